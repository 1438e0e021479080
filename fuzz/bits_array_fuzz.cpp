// Fuzz target: a bitmap loaded from arbitrary stored bytes. A stored form is
// either refused with one of the bitmap's read codes or loaded with an exact
// set-bit count, on which the searches agree; saving it gives back the bytes
// that were read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/BitsArray.h"
#include "engine/core/CoreErrors.h"
#include "engine/core/EngineErrors.h"
#include "engine/streams/MemoryStream.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  kst::TKSTMemoryStream in;
  if (size > 0) in.Write(data, static_cast<int32_t>(size));
  in.SetPosition(0);
  kst::TKSTBitsArray bits;
  try {
    bits.LoadFromStream(in);
  } catch (const kst::EKSTException& e) {
    const int32_t code = e.NativeErrorCode();
    Check(code == kst::kErrBitCountRead.code || code == kst::kErrSetBitCountRead.code ||
          code == kst::kErrBitsRead.code || code == kst::kErrBitCountInvalid.code ||
          code == kst::kErrSetBitCountInvalid.code || code == kst::kErrSetBitCountMismatch.code);
    Check(bits.NumberOfBits() == 0);
    return 0;
  }
  const int32_t n = bits.NumberOfBits();
  Check(bits.CountSetBits() == bits.NumberOfSetBits());

  int32_t position = -1, ordinal = 0;
  for (bool found = bits.FindSetBit(true, true, position, 0); found;
       found = bits.FindSetBit(false, true, position, position)) {
    Check(bits.GetSetBitPosition(ordinal) == position);
    Check(bits.GetSetBitOrdinal(position) == ordinal);
    ++ordinal;
  }
  Check(ordinal == bits.NumberOfSetBits());

  kst::TKSTMemoryStream out;
  bits.SaveToStream(out);
  Check(out.GetSize() == in.GetPosition());
  Check(out.GetSize() == 0 || std::memcmp(out.Memory(), data, static_cast<size_t>(out.GetSize())) == 0);

  // Growing adds clear bits only, whatever the spare bits of the stored form.
  bits.SetSize(n + 9);
  Check(bits.CountSetBits() == bits.NumberOfSetBits() && bits.NumberOfSetBits() == ordinal);
  return 0;
}
