/*
 * Keeps the installed processor factory in one atomic pointer and makes processors through it. A
 * query can park one recyclable processor: KeepSpareSQLProcessor fills the spare, and the
 * two-argument CreateSQLProcessor takes it back out.
 */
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

std::unique_ptr<TKSTSQLProcessor> CreateSQLProcessor(TKSTQueryContext* query, TKSTSpareSQLProcessor& spare) {
  const TKSTSQLProcessorFactory factory = g_processor_factory.load();
  // Moving the processor out empties the spare, so it serves one run until it is kept again.
  if (spare.processor && spare.factory == factory) return std::move(spare.processor);
  // A spare made by a different factory is dropped before a new one is built.
  spare.processor.reset();
  std::unique_ptr<TKSTSQLProcessor> processor = CreateSQLProcessor(query);
  // Recorded only after creation succeeds; if creation throws, the spare stays empty.
  spare.factory = factory;
  return processor;
}

void KeepSpareSQLProcessor(std::unique_ptr<TKSTSQLProcessor> processor, TKSTSpareSQLProcessor& spare) {
  // A processor refusing Recycle is freed when the parameter goes out of scope.
  if (processor && processor->Recycle()) spare.processor = std::move(processor);
}

}  // namespace kst
