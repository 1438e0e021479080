// Page encryption speed per cipher id: 4056-byte page data areas (a 4096-byte
// page less its header) encrypted and decrypted in place, in pages per
// second, next to Crypto++'s own ECB over the same bytes with its key
// schedule made once. ECB is the ceiling: no chaining, and free to work on
// several blocks at once; the page chaining must feed each block's result
// into the next encryption, while its decryption can run blocks side by side.
//
//   BM_PageEncrypt/<id>, BM_PageDecrypt/<id>: keyed once per password and
//       id (TKSTPageCipher), as a page manager runs them. The counter
//       `vs_ecb` is pages/s divided by ECB's pages/s over the same bytes
//       (whole blocks; the final 8-byte piece of the 16-byte ciphers is not
//       in the ECB run).
//   BM_PageEncryptFresh/<id>: a new cipher keyed from the password for every
//       page (EncryptPageData), to show what the key setup costs.
#include <benchmark/benchmark.h>

#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/modes.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/streams/PageCipher.h"

namespace {

const kst::bench::Peer kPeer("Crypto++ ECB of the same cipher over the same bytes, keyed once (vs_ecb = our pages/s over ECB pages/s)");

constexpr int32_t kPageArea = 4056;
const std::string kPassword = "Brumvest";

std::vector<uint8_t> PageBytes() {
  std::vector<uint8_t> page(kPageArea);
  uint32_t s = 12345;
  for (auto& b : page) {
    s = s * 134775813u + 1u;
    b = static_cast<uint8_t>(s >> 24);
  }
  return page;
}

// One ECB pass over a page's whole blocks with a schedule made once.
using EcbPass = std::function<void(uint8_t*, size_t)>;

template <class Cipher>
EcbPass MakeEcb(bool encrypt, size_t key_bytes) {
  std::vector<uint8_t> key(key_bytes, 0x5A);
  if (encrypt) {
    auto mode = std::make_shared<typename CryptoPP::ECB_Mode<Cipher>::Encryption>(key.data(), key.size());
    return [mode](uint8_t* p, size_t n) { mode->ProcessData(p, p, n); };
  }
  auto mode = std::make_shared<typename CryptoPP::ECB_Mode<Cipher>::Decryption>(key.data(), key.size());
  return [mode](uint8_t* p, size_t n) { mode->ProcessData(p, p, n); };
}

// The nearest Crypto++ ECB of each id: the same primitive and key size; for
// the 24-byte triple-DES layering (nine DES operations per 24 bytes) it is
// three-key triple DES (three per 8 bytes).
EcbPass EcbFor(int id, bool encrypt) {
  switch (id) {
    case 0: return MakeEcb<CryptoPP::AES>(encrypt, 16);
    case 1: return MakeEcb<CryptoPP::AES>(encrypt, 32);
    case 2: return MakeEcb<CryptoPP::DES>(encrypt, 8);
    case 3: return MakeEcb<CryptoPP::DES_EDE3>(encrypt, 24);
    case 4: return MakeEcb<CryptoPP::Blowfish>(encrypt, 32);
    case 5: return MakeEcb<CryptoPP::Twofish>(encrypt, 16);
    case 6: return MakeEcb<CryptoPP::Twofish>(encrypt, 32);
    default: return MakeEcb<CryptoPP::Square>(encrypt, 16);
  }
}

// ECB pages per second, measured over about 50 ms.
double EcbPagesPerSecond(int id, bool encrypt) {
  const EcbPass pass = EcbFor(id, encrypt);
  const size_t block = static_cast<size_t>(kst::CryptoAlgorithm(id).block_bytes == 24 ? 8 : kst::CryptoAlgorithm(id).block_bytes);
  const size_t bytes = kPageArea / block * block;
  std::vector<uint8_t> page = PageBytes();
  int64_t pages = 0;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::duration<double> elapsed{};
  do {
    for (int i = 0; i < 64; ++i) pass(page.data(), bytes);
    pages += 64;
    elapsed = std::chrono::steady_clock::now() - start;
  } while (elapsed.count() < 0.05);
  benchmark::DoNotOptimize(page.data());
  return static_cast<double>(pages) / elapsed.count();
}

void RunPages(benchmark::State& state, bool encrypt) {
  const int id = static_cast<int>(state.range(0));
  state.SetLabel(kst::CryptoAlgorithm(id).name);
  kst::TKSTPageCipher pages(kPassword);
  std::vector<uint8_t> page = PageBytes();
  pages.Encrypt(id, page.data(), kPageArea);  // keyed before timing
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (encrypt) {
      pages.Encrypt(id, page.data(), kPageArea);
    } else {
      pages.Decrypt(id, page.data(), kPageArea);
    }
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> ours = std::chrono::steady_clock::now() - start;
  const double ours_rate = static_cast<double>(state.iterations()) / ours.count();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kPageArea);
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["vs_ecb"] = ours_rate / EcbPagesPerSecond(id, encrypt);
}

void BM_PageEncrypt(benchmark::State& state) { RunPages(state, true); }
void BM_PageDecrypt(benchmark::State& state) { RunPages(state, false); }

void BM_PageEncryptFresh(benchmark::State& state) {
  const int id = static_cast<int>(state.range(0));
  state.SetLabel(kst::CryptoAlgorithm(id).name);
  std::vector<uint8_t> page = PageBytes();
  for (auto _ : state) {
    kst::EncryptPageData(id, page.data(), kPageArea, kPassword);
    benchmark::ClobberMemory();
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PageEncrypt)->DenseRange(0, 7);
BENCHMARK(BM_PageDecrypt)->DenseRange(0, 7);
BENCHMARK(BM_PageEncryptFresh)->DenseRange(0, 7);

}  // namespace
