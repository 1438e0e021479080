// The page store's costs.
//
// CachedPageGet: GetPage plus PutPage of a page already in the shared cache
// (single-user, currency check asked for), in gets per second.
// RandomPageReads: 10,000 reads of random pages of a 2,000-page database
// through the page manager's ReadPage (file read, and for the encrypted
// database the AES-128 decryption and the CRC check), once for a database
// encrypted with cipher 0 and once for an unencrypted one, and 10,000
// decryptions of a page's data area alone, all in thread CPU time (the
// reads' time in the kernel included). The loops run interleaved in chunks
// of 500 reads, and each loop that reads reads a file of its own, so that
// the load of the machine and the processor's cache of the kernel's page
// copies fall alike on every loop. "ratio" is encrypted time over
// unencrypted time; "extra_per_decrypt" is what an encrypted read costs
// beyond a plain one, counted in page decryptions.
//
// Those decryptions run back to back on one buffer, each starting where the
// last left the processor: warm code, keys and predictors. In a read the
// decryption follows a system call, and there the same decryption costs
// about a third more, whether it works on the page just read or on another
// buffer altogether: it is the call, not where the page's bytes sit, that
// makes the difference. "us_per_decrypt_after_read" measures that (a raw
// pread of a page of the encrypted file, then a decryption, less the pread
// alone) and "extra_per_decrypt_after_read" counts the encrypted read's
// extra cost in those. What remains beyond one decryption is the CRC check
// of the plain data area (about a sixth of a decryption, folded with
// carry-less multiplication and no table) and the page manager's few tests.
// So "extra_per_decrypt" is bounded below by what the system call costs the
// decryption after it (here a virtual machine whose kernel entry flushes the
// processor's caches and address translations) plus the CRC; the read path
// itself adds no copy and no key set-up (the page is decrypted in place by a
// cipher keyed once per page manager).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/ThreadCpuClock.h"
#include "engine/storage/file/DiskPageManager.h"
#include "engine/storage/format/PageFormat.h"
#include "platform/sys/File.h"

namespace {

const kst::bench::Peer kPeer("the plain (unencrypted) read of the same page, and one decryption of a page by the same cipher object");

using kst::TKSTDiskPageManager;
using kst::TKSTPage;
using kst::TKSTPageRef;
using kst::TKSTPassword;

constexpr int32_t kDatabasePages = 2000;
constexpr int kReads = 10000;

// A database file of kDatabasePages record pages, deleted at exit.
struct BenchDatabase {
  std::string path;
  TKSTPassword password;
  std::vector<int32_t> pages;

  explicit BenchDatabase(TKSTPassword pw) : password(std::move(pw)) {
    platform::MakeTemporaryFile(&path);
    TKSTDiskPageManager pm;
    pm.CreateDatabaseFile(path, password, 8, 4096);
    for (int32_t i = 0; i < kDatabasePages; ++i) {
      TKSTPageRef p(pm.AddPage(0, kst::kPageTypeTableRecord));
      std::memset(p->Data(), i & 0xFF, p->DataSize());
      pages.push_back(p->PageNo());
    }
    pm.ApplyChanges(0);
    pm.CloseDatabaseFile();
    SettleInPageCache(path);
  }

  // The two databases are compared read for read, so their bytes must sit in
  // the page cache alike: written out, dropped, and read back in order.
  // Otherwise each file keeps whatever shape its writes gave its cached
  // pages, and the kernel's copy alone differs by a tenth of a microsecond.
  static void SettleInPageCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
  ~BenchDatabase() { ::unlink(path.c_str()); }

  void Open(TKSTDiskPageManager& pm) const {
    bool multi_user = false, needs_repair = false, read_only = false;
    pm.OpenDatabaseFile(path, password, multi_user, false, needs_repair, read_only);
  }
};

const BenchDatabase& Plain() {
  static BenchDatabase db({});
  return db;
}

const BenchDatabase& Encrypted() {
  static BenchDatabase db({"bench password", kst::caRijndael_128});
  return db;
}

// A byte copy of the encrypted database for one raw-read loop, settled in the
// page cache like the databases, deleted at exit. Each loop that reads a file
// reads one of its own: the loops take the same pages chunk by chunk, and a
// loop reading pages another loop has just read would find the kernel's copy
// of them already in the processor's cache.
struct RawCopy {
  std::string path;
  RawCopy() {
    platform::MakeTemporaryFile(&path);
    std::filesystem::copy_file(Encrypted().path, path, std::filesystem::copy_options::overwrite_existing);
    BenchDatabase::SettleInPageCache(path);
  }
  ~RawCopy() { ::unlink(path.c_str()); }
};

void BM_CachedPageGet(benchmark::State& state) {
  TKSTDiskPageManager pm;
  Plain().Open(pm);
  const int32_t page_no = Plain().pages[0];
  TKSTPageRef(pm.GetPage(0, page_no, true, kst::kPageTypeTableRecord)).Reset();
  for (auto _ : state) {
    TKSTPage* p = pm.GetPage(0, page_no, true, kst::kPageTypeTableRecord);
    benchmark::DoNotOptimize(p->Data());
    pm.PutPage(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedPageGet);

// The five loops the figures compare. Each keeps its page manager, cipher
// and file open across chunks, so a chunk times only its reads.
class ReadLoops {
 public:
  explicit ReadLoops(const std::vector<size_t>& picks) : picks_(picks) {
    Encrypted().Open(encrypted_pm_);
    Plain().Open(plain_pm_);
    for (TKSTPage* p : {&encrypted_page_, &plain_page_}) p->AllocateBuffer();
    // Keyed before timing.
    warm_cipher_.Decrypt(kst::caRijndael_128, area_.data(), static_cast<int32_t>(area_.size()));
    raw_cipher_.Decrypt(kst::caRijndael_128, RawArea(), RawAreaSize());
    raw_fd_ = ::open(raw_copy_.path.c_str(), O_RDONLY);
    raw_decrypt_fd_ = ::open(raw_decrypt_copy_.path.c_str(), O_RDONLY);
  }
  ~ReadLoops() {
    for (int fd : {raw_fd_, raw_decrypt_fd_})
      if (fd >= 0) ::close(fd);
  }
  ReadLoops(const ReadLoops&) = delete;
  ReadLoops& operator=(const ReadLoops&) = delete;

  bool ok() const { return raw_fd_ >= 0 && raw_decrypt_fd_ >= 0; }

  // Loop `which` over picks [from, to), in thread CPU nanoseconds.
  double Run(int which, size_t from, size_t to) {
    const double t0 = kst::bench::ThreadCpuNanos();
    switch (which) {
      case kEncrypted: PageManagerReads(Encrypted(), encrypted_pm_, encrypted_page_, from, to); break;
      case kPlain: PageManagerReads(Plain(), plain_pm_, plain_page_, from, to); break;
      case kDecrypt:
        // The decryption of one page's data area alone, back to back on one
        // buffer, as the page manager keys it.
        for (size_t i = from; i < to; ++i) {
          warm_cipher_.Decrypt(kst::caRijndael_128, area_.data(), static_cast<int32_t>(area_.size()));
          benchmark::DoNotOptimize(area_.data());
        }
        break;
      case kRaw: RawReads(from, to, false); break;
      default: RawReads(from, to, true); break;
    }
    return kst::bench::ThreadCpuNanos() - t0;
  }

  enum { kEncrypted, kPlain, kDecrypt, kRaw, kRawDecrypt, kLoops };

 private:
  void PageManagerReads(const BenchDatabase& db, TKSTDiskPageManager& pm, TKSTPage& page, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      page.SetPageNo(db.pages[picks_[i]]);
      benchmark::DoNotOptimize(pm.ReadPage(&page));
    }
  }

  // Raw preads of the encrypted file's pages (from a copy of it), each
  // followed by a decryption of the page's data area when `decrypt` is set.
  void RawReads(size_t from, size_t to, bool decrypt) {
    const int fd = decrypt ? raw_decrypt_fd_ : raw_fd_;
    for (size_t i = from; i < to; ++i) {
      benchmark::DoNotOptimize(
          ::pread(fd, raw_page_.data(), raw_page_.size(), encrypted_pm_.PageOffset(Encrypted().pages[picks_[i]])));
      if (decrypt) raw_cipher_.Decrypt(kst::caRijndael_128, RawArea(), RawAreaSize());
      benchmark::DoNotOptimize(raw_page_.data());
    }
  }
  uint8_t* RawArea() { return raw_page_.data() + kst::kPageHeaderLength; }
  int32_t RawAreaSize() const { return static_cast<int32_t>(raw_page_.size() - kst::kPageHeaderLength); }

  const std::vector<size_t>& picks_;
  TKSTDiskPageManager encrypted_pm_, plain_pm_;
  TKSTPage encrypted_page_{&encrypted_pm_, 0}, plain_page_{&plain_pm_, 0};
  kst::TKSTPageCipher warm_cipher_{Encrypted().password.Password};
  kst::TKSTPageCipher raw_cipher_{Encrypted().password.Password};
  std::vector<uint8_t> area_ = std::vector<uint8_t>(4096 - kst::kPageHeaderLength, 0x5A);
  std::vector<uint8_t> raw_page_ = std::vector<uint8_t>(4096, 0);
  RawCopy raw_copy_, raw_decrypt_copy_;
  int raw_fd_ = -1, raw_decrypt_fd_ = -1;
};

// The loops run interleaved, a chunk of reads each in turn and in a rotating
// order, so that the machine's state while one loop runs (other processes,
// the clock, the page cache) is what the others see too: run one after the
// other, each 10,000 reads long, the ratios moved by a third between runs.
constexpr size_t kChunk = 500;

void BM_RandomPageReads(benchmark::State& state) {
  std::mt19937 rng(4242);
  std::uniform_int_distribution<size_t> pick(0, kDatabasePages - 1);
  std::vector<size_t> picks(kReads);
  for (size_t& p : picks) p = pick(rng);
  ReadLoops loops(picks);
  if (!loops.ok()) {
    state.SkipWithError("cannot open the copies of the encrypted database");
    return;
  }
  double t[ReadLoops::kLoops] = {};
  int turn = 0;
  for (auto _ : state) {
    for (size_t from = 0; from < picks.size(); from += kChunk, ++turn) {
      const size_t to = std::min(picks.size(), from + kChunk);
      for (int k = 0; k < ReadLoops::kLoops; ++k) {
        const int which = (k + turn) % ReadLoops::kLoops;
        t[which] += loops.Run(which, from, to);
      }
    }
  }
  const double encrypted = t[ReadLoops::kEncrypted], plain = t[ReadLoops::kPlain];
  const double decrypt = t[ReadLoops::kDecrypt];
  const double reads = double(state.iterations()) * kReads;
  state.SetItemsProcessed(static_cast<int64_t>(reads));
  state.counters["us_per_read_aes128"] = encrypted / 1e3 / reads;
  state.counters["us_per_read_plain"] = plain / 1e3 / reads;
  state.counters["us_per_page_decrypt"] = decrypt / 1e3 / reads;
  state.counters["ratio"] = plain > 0 ? encrypted / plain : 0.0;
  // What an encrypted read costs beyond a plain one, in page decryptions:
  // 1 would be the decryption and nothing else.
  state.counters["extra_per_decrypt"] = decrypt > 0 ? (encrypted - plain) / decrypt : 0.0;
  const double after_read = t[ReadLoops::kRawDecrypt] - t[ReadLoops::kRaw];
  state.counters["us_per_decrypt_after_read"] = after_read / 1e3 / reads;
  state.counters["extra_per_decrypt_after_read"] = after_read > 0 ? (encrypted - plain) / after_read : 0.0;
}

BENCHMARK(BM_RandomPageReads)->Unit(benchmark::kMillisecond);

}  // namespace
