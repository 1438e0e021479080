// `TKSTStream`: the base of every stream the engine moves bytes through.
//
// It adds to the platform stream a chunk size for whole-stream copies, a
// progress event those copies report through, a `Modified` flag that the BLOB
// layers set when a write or a size change took effect (the engines store a
// BLOB handed back to them only when its stream is modified), and a lock of its
// own. Descendants implement Read, Write, Seek and SetSize; the size comes
// from the platform's seek-to-the-end.
//
// Whole-stream copies report progress as a percentage: exactly 0 first and
// exactly 100 last. A failed copy leaves both positions where it stopped.
// A stream is used by one thread at a time; Lock/Unlock exist for callers
// that share one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/rtl/Stream.h"
#include "platform/sys/CriticalSection.h"

namespace kst {

class TKSTStream;

// Progress of a whole-stream copy: the stream and a percentage from 0 to 100.
using TKSTStreamProgressEvent = std::function<void(TKSTStream& sender, double percent)>;

class TKSTStream : public platform::TStream {
 public:
  static constexpr int32_t kDefaultBlockSize = 102400;

  TKSTStream() = default;

  int32_t BlockSize() const { return block_size_; }
  void SetBlockSize(int32_t block_size) { block_size_ = block_size; }

  const TKSTStreamProgressEvent& OnProgress() const { return on_progress_; }
  void SetOnProgress(TKSTStreamProgressEvent handler) { on_progress_ = std::move(handler); }

  bool Modified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }

  virtual void Lock() { stream_lock_.Enter(); }
  virtual void Unlock() { stream_lock_.Leave(); }

  // Calls the progress handler, when one is assigned.
  void ReportProgress(double percent);

  // Copies the whole stream, from its position 0, into `dest` at dest's
  // current position (dest is not emptied). Both positions are restored.
  // Raises 10418 for a block size of 0 or less, 10146 / 10147 for a short
  // read / write.
  void SaveToStream(platform::TStream& dest);

  // Replaces this stream's contents with `count` bytes of `source` starting at
  // `offset`. Both positions are restored afterwards. Raises 10419 for a block
  // size of 0 or less, 10148 / 10149 for a short read / write.
  void LoadFromStreamRange(platform::TStream& source, int64_t count, int64_t offset);

  // The whole of `source`.
  void LoadFromStream(platform::TStream& source);

 protected:
  // The position a seek asks for: `offset` from 0, from `current` or from
  // `end` (origins 0, 1, 2). Empty for any other origin or a position that
  // 64 bits cannot hold.
  // Inline: every seek of every engine stream passes here.
  static std::optional<int64_t> SeekTarget(int64_t offset, uint16_t origin, int64_t current,
                                           int64_t end) {
    int64_t base;
    switch (origin) {
      case platform::soFromBeginning:
        base = 0;
        break;
      case platform::soFromCurrent:
        base = current;
        break;
      case platform::soFromEnd:
        base = end;
        break;
      default:
        return std::nullopt;
    }
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target)) return std::nullopt;
    return target;
  }

 private:
  platform::TCriticalSection stream_lock_;
  int32_t block_size_ = kDefaultBlockSize;
  TKSTStreamProgressEvent on_progress_;
  bool modified_ = false;
};

}  // namespace kst
