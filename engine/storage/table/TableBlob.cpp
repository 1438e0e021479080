#include "engine/storage/table/TableBlob.h"

#include <algorithm>

namespace kst {

KSTBlock TKSTTableBlob::TakeStoredForm() {
  KSTBlock data;
  auto* temporary = work_ ? &*work_ : dynamic_cast<TKSTTemporaryStream*>(stored_);
  if (temporary != nullptr) {
    data.ref() = temporary->ReleaseMemoryBlock();
    if (temporary->InMemory()) return data;
  }
  const int64_t size = stored_->GetSize();
  if (size <= 0) return data;
  data = KSTBlock(size);
  stored_->SetPosition(0);
  constexpr int64_t kChunk = int64_t{1} << 30;
  for (int64_t done = 0; done < size;) {
    const auto n = static_cast<int32_t>(std::min(size - done, kChunk));
    stored_->ReadBuffer(data.data() + done, n);
    done += n;
  }
  return data;
}

}  // namespace kst
