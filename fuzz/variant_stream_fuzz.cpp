// Fuzz target: a value loaded from arbitrary stream bytes, as schema
// definitions and temporary data are read back. A stream is either loaded or
// refused with an engine or platform error; a loaded value must save and load
// again to the same bytes, and reading or comparing it must not touch memory
// it does not own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/Variant.h"
#include "engine/streams/MemoryStream.h"
#include "platform/rtl/Exception.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kst::TKSTMemoryStream input;
  if (size > 0) input.Write(data, static_cast<int32_t>(size));
  input.Seek(0, 0);
  kst::TKSTVariant value;
  try {
    value.LoadFromStream(input);
  } catch (const platform::Exception&) {
    return 0;  // refused: a short stream or a field that does not fit its kind
  }

  kst::TKSTMemoryStream saved;
  value.SaveToStream(saved);
  saved.Seek(0, 0);
  kst::TKSTVariant again;
  again.LoadFromStream(saved);
  kst::TKSTMemoryStream resaved;
  again.SaveToStream(resaved);
  Check(saved.GetSize() == resaved.GetSize());
  Check(saved.GetSize() == 0 ||
        std::memcmp(saved.Memory(), resaved.Memory(), static_cast<size_t>(saved.GetSize())) == 0);

  // Not every kind reads as every other (conversion errors are refusals);
  // what matters is that reading never touches memory the value does not own.
  try {
    (void)value.GetAsString();
  } catch (const platform::Exception&) {
  }
  try {
    (void)value.GetAsWideString();
  } catch (const platform::Exception&) {
  }
  try {
    (void)value.GetAsDouble();
  } catch (const platform::Exception&) {
  }
  try {
    (void)value.Compare(again, false, true, false);
    (void)value.Compare(again, true, false, true);
  } catch (const platform::Exception&) {
  }
  return 0;
}
