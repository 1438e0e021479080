// Fuzz target: the SQL statement parsers over arbitrary text, through the
// processor's dispatch, parse only (nothing runs). The first byte chooses
// whether the query is in memory and whether the parameters :p (an
// integer) and :t (a text that may hold a quoted database name) have
// values; the rest is the text. Every statement either parses into its
// tree, which is then walked, or is refused with an engine error (or a
// platform conversion error of a literal or a DEFAULT expression). A
// crash, leak, hang or any other exception is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/EngineErrors.h"
#include "engine/sql/LocalSQLProcessor.h"
#include "platform/rtl/Exception.h"
#include "tests/engine/sql/SQLShape.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Walk(const kst::TKSTSQLCommand& statement) {
  if (const auto* u = dynamic_cast<const kst::TKSTSQLUnion*>(&statement)) {
    Check(u->Root != nullptr);
    Check(!kst::test::ShapeOf(*u).empty());
  } else if (const auto* up = dynamic_cast<const kst::TKSTSQLUpdate*>(&statement)) {
    Check(up->RowSource != nullptr);
    Check(up->RowSubqueryForm || up->ColumnNames.size() == up->SetExpressions.size());
    kst::test::ShapeOf(*up->RowSource);
  } else if (const auto* d = dynamic_cast<const kst::TKSTSQLDelete*>(&statement)) {
    Check(d->RowSource != nullptr);
    kst::test::ShapeOf(*d->RowSource);
  } else if (const auto* i = dynamic_cast<const kst::TKSTSQLInsert*>(&statement)) {
    Check(i->Source != nullptr || !i->ValueRows.empty());
    for (const auto& row : i->ValueRows)
      Check(i->ColumnNames.empty() || row.size() == i->ColumnNames.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool installed = [] {
    kst::test::InstallParseOnlySubqueries();
    return true;
  }();
  (void)installed;
  const uint8_t mode = data[0];
  kst::test::TestQuery query;
  query.in_memory = (mode & 1) != 0;
  kst::TKSTLocalSQLProcessor processor(&query);
  if (mode & 2) {
    kst::TKSTSQLParam* p = processor.Params().AddParam();
    p->ParamName = "p";
    p->Clear(kst::vkInteger);
    p->SetAsInteger(3);
  }
  if (mode & 4) {
    kst::TKSTSQLParam* t = processor.Params().AddParam();
    t->ParamName = "t";
    t->Clear(kst::vkString);
    t->SetAsString((mode & 8) ? "\"db.kst\".Scores" : "\"db.kst");
  }
  processor.SetSQLText(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  try {
    processor.StartStatements();
  } catch (const kst::EKSTException&) {
    return 0;  // the lexer's refusals and the blank text
  }
  for (;;) {
    try {
      if (!processor.PrepareNextStatement()) break;
      Check(processor.Statement() != nullptr);
      Walk(*processor.Statement());
    } catch (const kst::EKSTException& e) {
      Check(e.NativeErrorCode() > 0);
      Check(processor.Statement() == nullptr);
    } catch (const platform::Exception&) {
      // a literal out of range, a DEFAULT or bound expression that fails
      Check(processor.Statement() == nullptr);
    }
  }
  return 0;
}
