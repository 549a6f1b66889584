#pragma once
// SHA-256 (FIPS 180-4): content identities of packages, arenas, ships,
// residency values, match documents and configuration fingerprints.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace veva_varu::sha256 {

using Digest = std::array<std::uint8_t, 32>;
using State = std::array<std::uint32_t, 8>;

// One application of the compression function to a 64-byte block. Uses the
// processor's SHA instructions where it has them; the result is the same.
void compress(State& state, std::span<const std::uint8_t, 64> block);

// Incremental hashing. Feed any number of pieces of any length, then finish()
// once.
class Hasher {
 public:
  Hasher();
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text);
  Digest finish();

 private:
  std::array<std::uint8_t, 64> block_{};
  State state_;
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;  // bytes fed; saturates instead of wrapping
};

// The digest of `bytes` in one call, on the stack.
Digest digest(std::span<const std::uint8_t> bytes);
Digest digest(std::string_view text);

// 64 lower-case hex digits.
std::string to_hex(const Digest& digest);

// The two implementations behind compress(), for tests and benchmarks. Each
// compresses `blocks` (a whole number of 64-byte blocks, else an invariant
// violation) into `state` one block after the other.
namespace detail {
// Plain integer code; every processor.
void compress_portable(State& state, std::span<const std::uint8_t> blocks);
// The x86-64 SHA extensions; calling it where accelerated_available() is
// false is an invariant violation.
void compress_accelerated(State& state, std::span<const std::uint8_t> blocks);
// True when this processor has the SHA extensions (with SSSE3 and SSE4.1).
bool accelerated_available();
}  // namespace detail

}  // namespace veva_varu::sha256
