// Fuzz target: the expression grammar over arbitrary text, as a cursor's
// filter (ParseFilter) or as a value expression (ParseValue), then
// evaluated on a fixed record of every kind. The first byte chooses the
// entry point and the filter's case and partial-compare flags; the rest is
// the text. Parsing either builds a tree or refuses the text with a lexer,
// grammar or conversion error; evaluating either answers or raises an
// engine or platform error. A crash, leak or hang is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/EngineErrors.h"
#include "engine/expr/Expression.h"
#include "platform/rtl/Exception.h"
#include "tests/support/TestCursor.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The codes parsing may raise: the lexer's, the grammar's (a number literal
// out of range included), and a field the record does not have.
bool IsParseCode(int32_t code) {
  return (code >= 30059 && code <= 30062) || code == 30540 || code == 30358 || (code >= 20261 && code <= 20294) ||
         (code >= 30064 && code <= 30109) || code == 30115 || (code >= 30118 && code <= 30119) || code == 30136 ||
         (code >= 30465 && code <= 30506) || (code >= 30640 && code <= 30645) || code == 30930;
}

kst::test::TestCursor& Record() {
  static kst::test::TestCursor* cursor = [] {
    auto* c = new kst::test::TestCursor({{"I", kst::fkInteger},
                                         {"L", kst::fkLargeInt},
                                         {"F", kst::fkFloat},
                                         {"S", kst::fkString, 20},
                                         {"W", kst::fkWideString, 20},
                                         {"D", kst::fkDate},
                                         {"B", kst::fkLogical},
                                         {"N", kst::fkInteger}});
    kst::TKSTVariant i{kst::vkInteger};
    i.SetAsInteger(7);
    c->Set(0, i);
    c->Set(1, i);
    kst::TKSTVariant f{kst::vkFloat};
    f.SetAsDouble(1.5);
    c->Set(2, f);
    kst::TKSTVariant s{kst::vkString};
    s.SetAsString("Smith");
    c->Set(3, s);
    c->Set(4, s);
    kst::TKSTVariant d{kst::vkDate};
    d.SetAsTDate(39522);
    c->Set(5, d);
    kst::TKSTVariant b{kst::vkLogical};
    b.SetAsBoolean(true);
    c->Set(6, b);
    return c;
  }();
  return *cursor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  kst::TKSTExpression e;
  try {
    if (mode & 1) {
      e.Cursor = &Record();
      e.OwnLexer = std::make_unique<kst::TKSTLexer>(text);
      if (!e.OwnLexer->NextCommand()) return 0;
      e.ParseValue(nullptr, e.OwnLexer.get());
      Check(e.OwnLexer->GetTokenPosition() <= e.OwnLexer->Commands()[0].TokenCount());
    } else {
      e.ParseFilter(&Record(), text, (mode & 2) != 0, (mode & 4) != 0);
      Check(e.Root != nullptr);
      Check(e.CurrentToken.Kind == kst::tktNone);
    }
  } catch (const kst::EKSTException& ex) {
    Check(IsParseCode(ex.NativeErrorCode()));
    return 0;
  } catch (const platform::EConvertError&) {
    return 0;  // a number or date literal out of range
  }
  try {
    if (e.Root) e.GetValue(true);
  } catch (const platform::Exception&) {
    // the evaluators' own refusals (conversions, arithmetic, functions)
  }
  return 0;
}
