// Sealing and opening one official datagram (1,120 bytes of payload under a
// 64-byte header) through the logic's PacketCrypto, which fetches and frees
// its cipher context on every call, beside a raw EVP loop that reuses one
// context. The ratio of the two per-packet times is the figure to watch.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/network_service.h"

namespace {

// Four benchmarks seal or open the same fixed packet, two through the host-services table and two
// through OpenSSL directly. All of them count payload bytes only, so their throughput figures
// compare directly. A custom reporter keeps each benchmark's time under its name while the normal
// table prints, then pairs the names at the end to print one ratio for sealing and one for
// opening.
constexpr std::size_t kPayload = 1120;
constexpr std::size_t kHeader = 64;

struct Packet {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 12> nonce{};
  std::array<std::uint8_t, kHeader> header{};
  std::array<std::uint8_t, kPayload> plaintext{};
  std::array<std::uint8_t, kPayload> sealed{};
  std::array<std::uint8_t, kPayload> opened{};
  std::array<std::uint8_t, 16> tag{};
  // The contents are fixed so that every run and both implementations process identical bytes.
  // Values wrap at 256: plaintext byte 9 is 279 - 256 = 23.
  Packet() {
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<std::uint8_t>(i * 31);
  }
};

qorv_entry_abi::RawProductHost real_host() {
  const auto table = qorv_native::network_services_table();
  return std::move(*qorv_entry_abi::RawProductHost::read(table.data()));
}

void BM_PacketCryptoSeal(benchmark::State& state) {
  auto host = real_host();
  Packet p;
  for (auto _ : state) {
    if (!host.aead_seal(p.key, p.nonce, p.header, p.plaintext, p.sealed, p.tag)) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(p.tag);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void BM_PacketCryptoOpen(benchmark::State& state) {
  auto host = real_host();
  Packet p;
  // Sealed once outside the timed loop, because opening needs a ciphertext and tag that match the
  // key, nonce and header.
  if (!host.aead_seal(p.key, p.nonce, p.header, p.plaintext, p.sealed, p.tag)) state.SkipWithError("seal failed");
  for (auto _ : state) {
    if (!host.aead_open(p.key, p.nonce, p.header, p.sealed, p.tag, p.opened)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(p.opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

// One context for the whole loop, re-keyed per packet: the least work a
// caller of the library can do for one packet.
bool raw_once(EVP_CIPHER_CTX* context, Packet& p, bool seal) {
  int n = 0;
  int final_n = 0;
  // Passing cipher, key, nonce and direction every time starts a fresh operation on the reused
  // context, so nothing carries over from the previous packet.
  if (EVP_CipherInit_ex2(context, EVP_chacha20_poly1305(), p.key.data(), p.nonce.data(), seal ? 1 : 0, nullptr) != 1) {
    return false;
  }
  // When opening, the expected tag has to be in place before the final call, which is where it is
  // checked.
  if (!seal && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, 16, p.tag.data()) != 1) return false;
  // A null output marks these bytes as authenticated but not encrypted. They must go in before any
  // payload.
  if (EVP_CipherUpdate(context, nullptr, &n, p.header.data(), kHeader) != 1) return false;
  auto& out = seal ? p.sealed : p.opened;
  const auto& in = seal ? p.plaintext : p.sealed;
  if (EVP_CipherUpdate(context, out.data(), &n, in.data(), kPayload) != 1) return false;
  // This cipher has no padding, so no bytes are added here. When opening, this call fails if the
  // tag does not match.
  if (EVP_CipherFinal_ex(context, out.data() + n, &final_n) != 1) return false;
  // The tag exists only after the final call. Opening has nothing left to fetch and returns true
  // straight away.
  return !seal || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, 16, p.tag.data()) == 1;
}

void BM_RawEvpSeal(benchmark::State& state) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  Packet p;
  for (auto _ : state) {
    if (!raw_once(context, p, true)) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(p.tag);
  }
  EVP_CIPHER_CTX_free(context);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void BM_RawEvpOpen(benchmark::State& state) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  Packet p;
  raw_once(context, p, true);
  for (auto _ : state) {
    if (!raw_once(context, p, false)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(p.opened);
  }
  EVP_CIPHER_CTX_free(context);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

}  // namespace

// The reporter finds results by these function names. Renaming one without changing the strings in
// Finalize makes its ratio line disappear without an error.
BENCHMARK(BM_PacketCryptoSeal);
BENCHMARK(BM_PacketCryptoOpen);
BENCHMARK(BM_RawEvpSeal);
BENCHMARK(BM_RawEvpOpen);

namespace {

// Prints the usual table, then PacketCrypto's time over the raw loop's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The time is per iteration, in the benchmark's own unit. All four use the default unit, which
    // the ratio relies on. A later run with the same name replaces the earlier one.
    for (const auto& run : runs) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* operation : {"Seal", "Open"}) {
      const auto ours = seconds_.find(std::string("BM_PacketCrypto") + operation);
      const auto raw = seconds_.find(std::string("BM_RawEvp") + operation);
      // A command-line filter can leave out either half of a pair, in which case no ratio is
      // printed for that operation.
      if (ours == seconds_.end() || raw == seconds_.end()) continue;
      // For example, 300 ns through PacketCrypto against 200 ns raw prints 1.50.
      std::printf("%s of %zu bytes under a %zu-byte header: PacketCrypto/raw EVP = %.2f\n", operation, kPayload,
                  kHeader, ours->second / raw->second);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Passing this reporter replaces the library's default display, which is why its overrides call
  // the console versions first.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
