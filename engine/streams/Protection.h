// `TProtection`: the common base of every cipher and hash.
//
// A protection processes bytes chunk by chunk and may be chained to a further
// protection that sees each chunk too, so a cipher and a hash can run over
// one pass of the data. Ownership of a chain is shared: an object holds a
// reference to the protection chained to it, so a chained object lives as
// long as anyone, including another chain, still refers to it; a chain can
// therefore never reach a freed object. A chain must not lead back to an
// object itself (that would be a reference cycle and endless recursion):
// SetProtection refuses it.
//
// An action number says what a processing run does:
//   paEncode (0), paScramble (2): the forward direction (a cipher encrypts);
//   paDecode (1): the inverse direction (a cipher decrypts);
//   paCalc (3): read only (a hash digests; nothing is written back);
//   paWipe (4): forward, then the running state is overwritten with
//              pseudo-random bytes.
// An action outside an object's allowed set, or above 7, passes through that
// object unchanged (its chained protections still see it).
//
// Not thread-safe: a protection object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/Exception.h"
#include "platform/rtl/Stream.h"

namespace kst {

class EProtection : public platform::Exception {
 public:
  using Exception::Exception;
};

enum TPAction : int { paEncode = 0, paDecode = 1, paScramble = 2, paCalc = 3, paWipe = 4 };

// A set of actions 0 to 7, bit n standing for action n.
using TPActions = uint8_t;
inline constexpr TPActions kDefaultAllowedActions = 0x1F;  // actions 0..4

class TProtection;

// Optional process-wide progress callback of the stream and file runs:
// (object, bytes done, bytes in all); (0, 0) marks the end of a run.
using TProgressHook = std::function<void(const TProtection& object, int64_t current, int64_t maximum)>;
void SetProgressHook(TProgressHook hook);

class TProtection {
 public:
  explicit TProtection(std::shared_ptr<TProtection> chained = nullptr);
  virtual ~TProtection();
  TProtection(const TProtection&) = delete;
  TProtection& operator=(const TProtection&) = delete;

  // The class's name, as messages show it.
  virtual const char* ClassName() const { return "TProtection"; }

  const std::shared_ptr<TProtection>& Protection() const { return protection_; }
  // Raises EProtection when the chain starting at `value` reaches this object.
  void SetProtection(std::shared_ptr<TProtection> value);

  TPActions AllowedActions() const { return allowed_actions_; }
  void SetAllowedActions(TPActions actions) { allowed_actions_ = actions; }
  bool IsActionAllowed(int action) const {
    return action >= 0 && action <= 7 && (allowed_actions_ & (1u << action)) != 0;
  }

  // The three processing steps; the base forwards each to the chained
  // protection. Ciphers and hashes override them.
  virtual void BeginProcessing(int action);
  virtual void EndProcessing(int action);
  virtual void ProcessChunk(uint8_t* buffer, int32_t size, int action);

  // Processes `count` bytes of `source` into `destination` (nullptr: back
  // into `source`, in place) in chunks of 4096 bytes; count < 0 means the
  // whole source from position 0. Action paCalc only reads.
  void ProcessStream(platform::TStream* source, platform::TStream* destination, int action,
                     int64_t count);

  // Processes a whole file into a new file (created, or cut to what was
  // written), or in place when the two names are the same file or the
  // destination is blank; paCalc only reads the source. A file that cannot
  // be opened or created raises the file stream's 10105 / 10104.
  void ProcessFile(const std::string& source, const std::string& destination, int action);

  // paDecode: `source` is text in `format_code`, decoded, processed and
  // returned raw. Other actions: the raw source is processed and returned as
  // text in `format_code`. Empty in, empty out.
  std::string ProcessString(const std::string& source, int action, int32_t format_code);

  // One Begin / ProcessChunk / End over the whole buffer; returns `size`.
  int32_t ProcessBuffer(void* buffer, int32_t size, int action);

 private:
  void StreamChunks(platform::TStream* source, platform::TStream* destination, int action, int64_t count);
  // EndProcessing for an error path: a second error is dropped so that the
  // first one reaches the caller.
  void EndQuietly(int action) noexcept;

  std::shared_ptr<TProtection> protection_;
  TPActions allowed_actions_ = kDefaultAllowedActions;
};

}  // namespace kst
