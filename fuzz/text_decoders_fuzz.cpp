// Fuzz target: the text decoders (hexadecimal, Base64, UU, XX and the plain
// copy) over arbitrary text. The first byte picks the format and whether the
// registry's checked DecodeText or the Base64 class's own lenient decoder
// reads the rest. A text is either decoded or refused with EStringFormat;
// what comes out is never longer than what went in, and encoding it again
// and decoding that gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/streams/StringFormat.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const int32_t kCodes[] = {1, 16, 1016, 4196, 21845, 22616};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const int32_t code = kCodes[selector % 6];

  std::string decoded;
  if (selector & 0x80) {
    // The lenient Base64 decoder never refuses anything.
    decoded = kst::TStringFormat_MIME64().Decode(text);
  } else {
    try {
      decoded = kst::DecodeText(text, code);
    } catch (const kst::EStringFormat&) {
      return 0;
    }
  }
  Check(decoded.size() <= text.size());

  const int32_t round_code = (selector & 0x80) ? 4196 : code;
  const std::string encoded = kst::EncodeText(decoded, round_code);
  Check(kst::DecodeText(encoded, round_code) == decoded);
  return 0;
}
