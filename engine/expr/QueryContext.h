// `TKSTQueryContext`: what an expression asks of the query component that
// built it: the database and session it runs in and whether its tables are
// the in-memory ones. The dataset layer's query implements it.
#pragma once

#include <string>

namespace kst {

class TKSTQueryContext {
 public:
  virtual ~TKSTQueryContext() = default;
  virtual std::string DatabaseName() const = 0;
  virtual std::string SessionName() const = 0;
  virtual bool InMemory() const = 0;
};

}  // namespace kst
