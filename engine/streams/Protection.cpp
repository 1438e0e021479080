/*
 * Runs a chain of protections over streams, files, strings and buffers. Each public entry point
 * brackets its work with BeginProcessing and EndProcessing and hands bytes to the virtual
 * ProcessChunk, which the base forwards down the chain. File runs reduce to stream runs, and
 * string runs reduce to buffer runs. Stream runs feed chunks of at most 4096 bytes and report to a
 * process-wide progress hook. On an error the run is still ended, and the first error is rethrown.
 */
#include "engine/streams/Protection.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/streams/FileStream.h"
#include "engine/streams/StringFormat.h"
#include "platform/sys/File.h"

namespace kst {

namespace {

// These are function-local statics, so the mutex and the hook are built on first use, whatever
// order static initialization takes.
std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}

TProgressHook& Hook() {
  static TProgressHook hook;
  return hook;
}

// The hook is copied under the lock and the copy is called after the lock is released. A hook that
// calls SetProgressHook therefore does not deadlock on the non-recursive mutex.
void Progress(const TProtection& object, int64_t current, int64_t maximum) {
  TProgressHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = Hook();
  }
  if (hook) hook(object, current, maximum);
}

constexpr int32_t kChunkSize = 4096;

// File modes: read, letting others read and write; read and write.
constexpr uint16_t kReadSharingAll = 0x40;
constexpr uint16_t kReadWrite = 0x02;

// The same file under two names (or one name twice).
bool SameFile(const std::string& a, const std::string& b) {
  return a == b || platform::IsSameFile(a, b);
}

// An empty string counts as blank, because find_first_not_of then returns npos.
bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

void SetProgressHook(TProgressHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(hook);
}

TProtection::TProtection(std::shared_ptr<TProtection> chained) { SetProtection(std::move(chained)); }

TProtection::~TProtection() = default;

// Walks the chain that value would bring in and refuses it if the walk reaches this object.
// Example: with A chained to B, B.SetProtection(A) finds that A's protection_ is B and raises.
void TProtection::SetProtection(std::shared_ptr<TProtection> value) {
  if (value == protection_) return;
  for (const TProtection* p = value.get(); p != nullptr; p = p->protection_.get()) {
    if (p == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
  }
  protection_ = std::move(value);
}

void TProtection::BeginProcessing(int action) {
  if (protection_) protection_->BeginProcessing(action);
}

void TProtection::EndProcessing(int action) {
  if (protection_) protection_->EndProcessing(action);
}

void TProtection::ProcessChunk(uint8_t* buffer, int32_t size, int action) {
  if (protection_) protection_->ProcessChunk(buffer, size, action);
}

void TProtection::ProcessStream(platform::TStream* source, platform::TStream* destination, int action,
                                int64_t count) {
  if (source == nullptr) return;
  // A negative count reads the whole source from position 0. A count of zero or more starts at the
  // current position.
  if (destination == nullptr) destination = source;
  if (count < 0) {
    count = source->GetSize();
    source->SetPosition(0);
  }
  BeginProcessing(action);
  try {
    StreamChunks(source, destination, action, count);
  } catch (...) {
    Progress(*this, 0, 0);
    EndQuietly(action);
    throw;
  }
  Progress(*this, 0, 0);
  EndProcessing(action);
}

void TProtection::EndQuietly(int action) noexcept {
  try {
    EndProcessing(action);
  } catch (const std::exception&) {
    // Only called while another error is on its way out: that one is reported.
  }
}

void TProtection::StreamChunks(platform::TStream* source, platform::TStream* destination, int action,
                               int64_t count) {
  Progress(*this, 0, count);
  std::vector<uint8_t> chunk(kChunkSize, 0);
  int64_t done = 0;
  // paCalc only reads, so chunks go straight through in order and nothing is written. A read of
  // zero bytes or fewer ends the run before count is reached, in both branches.
  if (action == paCalc) {
    while (done < count) {
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(kChunkSize, count - done));
      const int32_t got = source->Read(chunk.data(), want);
      if (got <= 0) break;
      ProcessChunk(chunk.data(), got, action);
      done += got;
      Progress(*this, done, count);
    }
    return;
  }
  // Both positions are remembered and restored around every chunk, so the
  // source and the destination may be one stream processed in place.
  int64_t source_pos = source->GetPosition();
  int64_t dest_pos = destination->GetPosition();
  // Each read and each write starts where its own stream last stopped, whether or not the two are
  // one object.
  while (done < count) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(kChunkSize, count - done));
    source->SetPosition(source_pos);
    const int32_t got = source->Read(chunk.data(), want);
    if (got <= 0) break;
    source_pos = source->GetPosition();
    ProcessChunk(chunk.data(), got, action);
    destination->SetPosition(dest_pos);
    destination->WriteBuffer(chunk.data(), got);
    dest_pos = destination->GetPosition();
    done += got;
    Progress(*this, done, count);
  }
}

void TProtection::ProcessFile(const std::string& source, const std::string& destination, int action) {
  // Example: names of the same file, or an empty or all-blank destination, give an in-place run on
  // one read-write stream. paCalc always opens the source alone for reading, whatever the
  // destination.
  const bool separate = (!SameFile(source, destination) && !IsBlank(destination)) || action == paCalc;
  if (!separate) {
    TKSTFileStream in_place(source, kReadWrite, false);
    ProcessStream(&in_place, nullptr, action, -1);
    return;
  }
  TKSTFileStream in(source, kReadSharingAll, false);
  if (action == paCalc) {
    ProcessStream(&in, nullptr, action, -1);
    return;
  }
  TKSTFileStream out(destination, TKSTFileStream::kCreateMode, false);
  ProcessStream(&in, &out, action, -1);
  // Cuts the output at the last byte written.
  out.SetSize(out.GetPosition());
}

std::string TProtection::ProcessString(const std::string& source, int action, int32_t format_code) {
  if (source.empty()) return std::string();
  // Decoding turns text into bytes before processing. The other actions process the raw bytes
  // first and then encode them.
  if (action == paDecode) {
    std::string raw = DecodeText(source, format_code);
    ProcessBuffer(raw.data(), static_cast<int32_t>(raw.size()), action);
    return raw;
  }
  std::string raw = source;
  ProcessBuffer(raw.data(), static_cast<int32_t>(raw.size()), action);
  return EncodeText(raw, format_code);
}

int32_t TProtection::ProcessBuffer(void* buffer, int32_t size, int action) {
  BeginProcessing(action);
  try {
    ProcessChunk(static_cast<uint8_t*>(buffer), size, action);
  } catch (...) {
    EndQuietly(action);
    throw;
  }
  EndProcessing(action);
  return size;
}

}  // namespace kst
