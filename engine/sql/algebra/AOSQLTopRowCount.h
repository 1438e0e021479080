// `TKSTAOSQLTopRowCount`: TOP. It holds the row limit and the first row,
// passes them to its child, and copies the child's rows under the limit.
#pragma once

#include "engine/sql/algebra/AO.h"

namespace kst {

class TKSTAOSQLTopRowCount : public TKSTAO {
 public:
  explicit TKSTAOSQLTopRowCount(std::unique_ptr<TKSTAO> child);

  void SetTop(int64_t first_row, int64_t row_count) override;

 protected:
  void InternalFirst() override { LeftChild->First(); }
  void InternalNext() override { LeftChild->Next(); }
  bool InternalEof() override { return LeftChild->Eof(); }
  int64_t InternalRecordCount() override { return LeftChild->RecordCount(); }
};

}  // namespace kst
