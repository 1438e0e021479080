// The page store's costs.
//
// CachedPageGet: GetPage plus PutPage of a page already in the shared cache
// (single-user, currency check asked for), in gets per second.
// RandomPageReads: 10,000 reads of random pages of a 2,000-page database
// through the page manager's ReadPage (file read, and for the encrypted
// database the AES-128 decryption and the CRC check), once for a database
// encrypted with cipher 0 and once for an unencrypted one, and 10,000
// decryptions of a page's data area alone, all in thread CPU time (the
// reads' time in the kernel included). "ratio" is encrypted time over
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

double ReadRandomPages(const BenchDatabase& db, const std::vector<size_t>& picks) {
  TKSTDiskPageManager pm;
  db.Open(pm);
  TKSTPage page(&pm, 0);
  page.AllocateBuffer();
  const double t0 = kst::bench::ThreadCpuNanos();
  for (size_t i : picks) {
    page.SetPageNo(db.pages[i]);
    benchmark::DoNotOptimize(pm.ReadPage(&page));
  }
  return kst::bench::ThreadCpuNanos() - t0;
}

// The decryption of one page's data area alone, as the page manager keys it.
double DecryptPages(int count) {
  kst::TKSTPageCipher cipher(Encrypted().password.Password);
  std::vector<uint8_t> area(4096 - kst::kPageHeaderLength, 0x5A);
  cipher.Decrypt(kst::caRijndael_128, area.data(), static_cast<int32_t>(area.size()));  // keyed before timing
  const double t0 = kst::bench::ThreadCpuNanos();
  for (int i = 0; i < count; ++i) {
    cipher.Decrypt(kst::caRijndael_128, area.data(), static_cast<int32_t>(area.size()));
    benchmark::DoNotOptimize(area.data());
  }
  return kst::bench::ThreadCpuNanos() - t0;
}

// Raw preads of the encrypted file's pages, each followed by a decryption
// of the page's data area when `decrypt` is set.
double RawReads(const std::vector<size_t>& picks, bool decrypt) {
  const BenchDatabase& db = Encrypted();
  TKSTDiskPageManager pm;
  db.Open(pm);
  kst::TKSTPageCipher cipher(db.password.Password);
  std::vector<uint8_t> page(4096, 0);
  uint8_t* area = page.data() + kst::kPageHeaderLength;
  const auto area_size = static_cast<int32_t>(page.size() - kst::kPageHeaderLength);
  cipher.Decrypt(kst::caRijndael_128, area, area_size);  // keyed before timing
  const int fd = ::open(db.path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const double t0 = kst::bench::ThreadCpuNanos();
  for (size_t i : picks) {
    benchmark::DoNotOptimize(::pread(fd, page.data(), page.size(), pm.PageOffset(db.pages[i])));
    if (decrypt) cipher.Decrypt(kst::caRijndael_128, area, area_size);
    benchmark::DoNotOptimize(page.data());
  }
  const double elapsed = kst::bench::ThreadCpuNanos() - t0;
  ::close(fd);
  return elapsed;
}

void BM_RandomPageReads(benchmark::State& state) {
  std::mt19937 rng(4242);
  std::uniform_int_distribution<size_t> pick(0, kDatabasePages - 1);
  std::vector<size_t> picks(kReads);
  for (size_t& p : picks) p = pick(rng);
  Plain();
  Encrypted();
  double encrypted = 0, plain = 0, decrypt = 0, raw = 0, raw_decrypt = 0;
  for (auto _ : state) {
    encrypted += ReadRandomPages(Encrypted(), picks);
    plain += ReadRandomPages(Plain(), picks);
    decrypt += DecryptPages(kReads);
    raw += RawReads(picks, false);
    raw_decrypt += RawReads(picks, true);
  }
  const double reads = double(state.iterations()) * kReads;
  state.SetItemsProcessed(static_cast<int64_t>(reads));
  state.counters["us_per_read_aes128"] = encrypted / 1e3 / reads;
  state.counters["us_per_read_plain"] = plain / 1e3 / reads;
  state.counters["us_per_page_decrypt"] = decrypt / 1e3 / reads;
  state.counters["ratio"] = plain > 0 ? encrypted / plain : 0.0;
  // What an encrypted read costs beyond a plain one, in page decryptions:
  // 1 would be the decryption and nothing else.
  state.counters["extra_per_decrypt"] = decrypt > 0 ? (encrypted - plain) / decrypt : 0.0;
  const double after_read = raw_decrypt - raw;
  state.counters["us_per_decrypt_after_read"] = after_read / 1e3 / reads;
  state.counters["extra_per_decrypt_after_read"] = after_read > 0 ? (encrypted - plain) / after_read : 0.0;
}

BENCHMARK(BM_RandomPageReads)->Unit(benchmark::kMillisecond);

}  // namespace
