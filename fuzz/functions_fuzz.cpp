// Fuzz target: random function calls over random values. The bytes choose a
// call (one of the text, mathematical, date, CAST, CASE/COALESCE, MIMETOBIN,
// system functions or an aggregate over three rows), its operands (fields
// of a record, literals at the edges, or another call) and the record's
// values. The call is written as SQL, parsed as a value over the record and
// evaluated with its type and size. It either answers or refuses with a
// clear error: the engine's own exception, or the platform's conversion
// error for a text that is no number or date. A float result is never a NaN
// or an infinity; a crash, leak, hang or any other exception is a fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/EngineErrors.h"
#include "engine/expr/Expression.h"
#include "platform/rtl/Exception.h"
#include "tests/support/TestCursor.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Reads the input front to back; past its end every read answers 0.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  template <class T>
  T Read() {
    T v{};
    uint8_t raw[sizeof(T)] = {};
    for (uint8_t& b : raw) b = Byte();
    std::memcpy(&v, raw, sizeof(T));
    return v;
  }
  bool Done() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

constexpr const char* kCalls[] = {
    "UPPER(%0)", "LOWER(%0)", "TRIM(%0)", "LTRIM(%0)", "RTRIM(%0)", "LENGTH(%0)", "POSITION(%0 IN %1)",
    "SUBSTRING(%0 FROM %1 FOR %2)", "SUBSTRING(%0, %1)", "%0 || %1", "ABS(%0)", "ACOS(%0)", "ASIN(%0)",
    "ATAN(%0)", "CEIL(%0)", "COS(%0)", "EXP(%0)", "FLOOR(%0)", "LOG(%0)", "POWER(%0, %1)", "RAND(%0)",
    "ROUND(%0)", "ROUND(%0, %1)", "ROUND(%0, %1, HALFUP)", "ROUND(%0, %1, RNDDOWN)", "SIGN(%0)", "SIN(%0)",
    "SQR(%0)", "SQRT(%0)", "CAST(%0 AS VARCHAR(%1))", "CAST(%0 AS VARCHAR)", "CAST(%0 AS WIDESTRING(%1))",
    "CAST(%0 AS INTEGER)", "CAST(%0 AS FLOAT)", "CAST(%0 AS DATE)", "CAST(%0 AS SMALLINT)",
    "CASE %0 WHEN %1 THEN %2 ELSE %0 END", "CASE WHEN %0 > %1 THEN %2 END", "COALESCE(%0, %1, %2)",
    "TODATE(%0, 'YYYY-MM-DD')", "TODATE(%0, 'HH24:NN:SS')", "TOSTRING(%0, 'YYYY.MM.DD HH24:NN')",
    "EXTRACT(YEAR FROM %0)", "EXTRACT(SECOND FROM %0)", "MIMETOBIN('AAEC/wBB')", "ROWNUM", "SYSDATE",
    "CURRENT_DATE",
};
constexpr const char* kAggregates[] = {"SUM(%0)", "AVG(%0)", "MIN(%0)", "MAX(%0)", "COUNT(%0)", "COUNT(*)",
                                       "SUM DISTINCT (%0)", "COUNT DISTINCT (%0)", "AVG DISTINCT (%0)"};
constexpr const char* kOperands[] = {
    "I", "L", "F", "S", "W", "D", "DT", "B", "C", "N", "NS", "SM",
    "'abc'", "'  x '", "''", "'12'", "'2008-03-15'", "0", "-1", "2147483647", "-2147483648",
    "9223372036854775807", "1e300", "-1e-300", "2.5", "NULL", "DATE '2008-03-15'", "TIME '23:59:59'",
};

std::string Call(Bytes& in, int depth) {
  std::string text = kCalls[in.Byte() % std::size(kCalls)];
  for (size_t at; (at = text.find('%')) != std::string::npos;) {
    std::string operand;
    const uint8_t pick = in.Byte();
    if (depth < 2 && pick % 8 == 0)
      operand = "(" + Call(in, depth + 1) + ")";
    else if (pick % 8 == 1)
      operand = std::to_string(in.Read<int16_t>());
    else
      operand = kOperands[in.Byte() % std::size(kOperands)];
    text.replace(at, 2, operand);
  }
  return text;
}

kst::test::TestCursor& Record() {
  static auto* cursor = new kst::test::TestCursor({{"I", kst::fkInteger},
                                                   {"L", kst::fkLargeInt},
                                                   {"F", kst::fkFloat},
                                                   {"S", kst::fkString, 20},
                                                   {"W", kst::fkWideString, 20},
                                                   {"D", kst::fkDate},
                                                   {"DT", kst::fkDateTime},
                                                   {"B", kst::fkLogical},
                                                   {"C", kst::fkCurrency},
                                                   {"N", kst::fkInteger},
                                                   {"NS", kst::fkString, 20},
                                                   {"SM", kst::fkSmallInt}});
  return *cursor;
}

// Fills the record's non-null fields from the input.
void FillRecord(Bytes& in) {
  kst::test::TestCursor& c = Record();
  kst::TKSTVariant v;
  v.Clear(kst::vkInteger);
  v.SetAsInteger(in.Read<int32_t>());
  c.Set(0, v);
  v.Clear(kst::vkLargeInt);
  v.SetAsLargeint(in.Read<int64_t>());
  c.Set(1, v);
  double f = in.Read<double>();
  if (!std::isfinite(f)) f = 0;
  v.Clear(kst::vkFloat);
  v.SetAsDouble(f);
  c.Set(2, v);
  std::string s;
  for (int i = 0, n = in.Byte() % 21; i < n; ++i) s.push_back(static_cast<char>(in.Byte() | 1));
  v.Clear(kst::vkString);
  v.SetAsString(s);
  if (s.empty()) c.SetNull(3); else c.Set(3, v);
  if (s.empty()) c.SetNull(4); else c.Set(4, v);
  v.Clear(kst::vkDate);
  v.SetAsTDate(static_cast<double>(in.Read<int16_t>()) * 3);
  c.Set(5, v);
  v.Clear(kst::vkDateTime);
  v.SetAsTDateTime(static_cast<double>(in.Read<int16_t>()) + in.Byte() / 256.0);
  c.Set(6, v);
  v.Clear(kst::vkLogical);
  v.SetAsBoolean(in.Byte() & 1);
  c.Set(7, v);
  v.Clear(kst::vkCurrency);
  v.SetAsCurrency(static_cast<double>(in.Read<int32_t>()) / 100);
  c.Set(8, v);
  c.SetNull(9);
  c.SetNull(10);
  v.Clear(kst::vkSmallInt);
  v.SetAsSmallInt(in.Read<int16_t>());
  c.Set(11, v);
}

void CheckResult(const kst::TKSTVariant* v) {
  if (v == nullptr || v->IsNull()) return;
  if (v->Kind() == kst::vkFloat || v->Kind() == kst::vkSingle || v->Kind() == kst::vkExtended)
    Check(std::isfinite(static_cast<double>(v->GetAsExtended())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Bytes in(data, size);
  const uint8_t mode = in.Byte();
  std::string text = Call(in, 0);
  if (mode % 4 == 0) {
    std::string aggregate = kAggregates[in.Byte() % std::size(kAggregates)];
    aggregate.replace(aggregate.find('%') == std::string::npos ? 0 : aggregate.find('%'),
                      aggregate.find('%') == std::string::npos ? 0 : 2, text);
    text = aggregate;
  }
  kst::TKSTExpression e;
  e.Cursor = &Record();
  try {
    FillRecord(in);
    e.OwnLexer = std::make_unique<kst::TKSTLexer>(text);
    if (!e.OwnLexer->NextCommand()) return 0;
    e.ParseValue(nullptr, e.OwnLexer.get());
    if (!e.Root) return 0;
    if (e.IsAggregated()) {
      e.ResetAggregate();
      for (int row = 0; row < 3; ++row) {
        e.Accumulate();
        FillRecord(in);
      }
      CheckResult(e.GetValue(true));
      CheckResult(e.GetValue(true));
    } else {
      CheckResult(e.GetValue(true));
    }
    e.GetDataType();
    e.GetDataSize();
    CheckResult(e.GetValue(true));
  } catch (const kst::EKSTException&) {
    return 0;  // the engine's own refusal
  } catch (const platform::EConvertError&) {
    return 0;  // a text that is no number, date or time
  }
  return 0;
}
