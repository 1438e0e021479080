// Fuzz target: the SQL lexer over arbitrary text, with a parameter list of
// three values. A text is either tokenized or refused with the lexer's own
// error; then every command is walked with the token cursor, checking what
// parsers rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "engine/core/SQLLexer.h"
#include "engine/core/SQLParams.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckToken(const kst::TToken& token) {
  Check(token.Kind > kst::tktNone && token.Kind <= kst::tktDot);
  Check(token.Line >= 1 && token.Column >= 1);
  Check(token.Kind == kst::tktReservedWord || token.ReservedWordIndex == kst::kAnyReservedWord);
  Check((token.Kind == kst::tktParameter) == (token.Value != nullptr));
}

const kst::TKSTSQLParams& Params() {
  static const kst::TKSTSQLParams* params = [] {
    auto* p = new kst::TKSTSQLParams;
    kst::TKSTSQLParam* a = p->AddParam();
    a->ParamName = "a";
    a->SetAsInteger(1);
    kst::TKSTSQLParam* name = p->AddParam();
    name->ParamName = "my name";
    name->SetAsString("x");
    p->AddParam()->ParamName = "nothing";
    return p;
  }();
  return *params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string sql(reinterpret_cast<const char*>(data), size);
  try {
    kst::TKSTLexer lexer(sql, &Params());
    int32_t commands = 0;
    while (lexer.NextCommand()) {
      ++commands;
      const kst::TSQLCommand& cmd = lexer.Commands()[lexer.CurrentCommandIndex()];
      Check(cmd.TokenCount() > 0);  // no empty commands
      kst::TToken token;
      int32_t seen = 0;
      if (lexer.GetCurrentToken(token)) {
        ++seen;
        CheckToken(token);
        while (lexer.GetNextToken(token)) {
          ++seen;
          CheckToken(token);
        }
      }
      Check(seen == cmd.TokenCount());
      Check(!lexer.GetCurrentToken(token) && token.Kind == kst::tktNone);
      Check(lexer.GotoToken(0, token) && token.Line >= 1);
    }
    Check(commands == lexer.CommandCount());
  } catch (const kst::EKSTException& e) {
    const int32_t code = e.NativeErrorCode();
    Check(code == kst::kErrMissingRightParenthesis.code ||
          code == kst::kErrUnexpectedRightParenthesis.code ||
          code == kst::kErrUnmatchedRightParenthesis.code ||
          code == kst::kErrUnterminatedString.code || code == kst::kErrInvalidNumericSymbol.code ||
          code == kst::kErrParameterValueNotFound.code);
  }
  return 0;
}
