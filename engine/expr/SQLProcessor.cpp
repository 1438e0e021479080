#include "engine/expr/SQLProcessor.h"

#include <atomic>

#include "engine/expr/ExprErrors.h"

namespace kst {

namespace {
std::atomic<TKSTSQLProcessorFactory> g_processor_factory{nullptr};
}  // namespace

void InstallSQLProcessorFactory(TKSTSQLProcessorFactory factory) { g_processor_factory.store(factory); }

std::unique_ptr<TKSTSQLProcessor> CreateSQLProcessor(TKSTQueryContext* query) {
  const TKSTSQLProcessorFactory factory = g_processor_factory.load();
  if (factory == nullptr) throw EKSTException(kErrSQLProcessorMissing);
  return factory(query);
}

}  // namespace kst
