/*
 * Computes SHA-256 over input that may arrive in pieces of any size. Hasher::update fills a
 * partial block first, compresses whole blocks straight from the input and buffers the tail;
 * finish adds the padding and the length, then writes the state out as big-endian bytes.
 * Compression runs either in a portable loop or with the x86 SHA instructions, picked once per
 * process, and both must produce the same state. finish alters the state and does not reset it, so
 * call it once, after the last update.
 */
#include "veva_varu/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "veva_varu/hex.h"
#include "veva_varu/panic.h"

namespace veva_varu::sha256 {
namespace {

constexpr std::size_t kBlockBytes = 64;

constexpr State kInitial = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                            0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

// Aligned so that the accelerated rounds load four constants at a time.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u};

// Needs n from 1 to 31: with 0 the left shift would be by 32, which is undefined.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Compresses `count` consecutive 64-byte blocks at `data`.
using CompressBlocks = void (*)(State& state, const std::uint8_t* data, std::size_t count);

void compress_blocks_portable(State& state, const std::uint8_t* data, std::size_t count) {
  for (; count > 0; --count, data += kBlockBytes) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Assembling the word byte by byte gives big-endian order on any host. The casts come before
      // the shifts so that the top byte is shifted as unsigned, not as int.
      w[i] = static_cast<std::uint32_t>(data[4 * i]) << 24 | static_cast<std::uint32_t>(data[4 * i + 1]) << 16 |
             static_cast<std::uint32_t>(data[4 * i + 2]) << 8 | static_cast<std::uint32_t>(data[4 * i + 3]);
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      // Reaches back as far as 16 words, so the schedule has to be filled in ascending order.
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      const std::uint32_t ch = (e & f) ^ (~e & g);
      // Unsigned addition wraps modulo 2^32, which the hash requires.
      const std::uint32_t t1 = h + s1 + ch + kRound[i] + w[i];
      const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      const std::uint32_t t2 = s0 + maj;
      // The variables shift down by one place per round. The order matters: each is copied on
      // before it is overwritten, and e reads d before d takes c.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Adding to the old state, instead of replacing it, chains each block to the ones before.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#if defined(__x86_64__)

bool cpu_has_sha_extensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  // Needed besides SHA itself because the accelerated rounds also use the SSSE3 byte shuffle and
  // align and the SSE4.1 blend.
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = (ebx & bit_SHA) != 0;
  return ssse3 && sse41 && sha;
}

// The rounds with the SHA extensions. The state travels in two registers in
// the order the instructions want (ABEF and CDGH); the message schedule in
// four registers of four words, each group of four rounds extending it by
// four words. The only function of this file built for those instructions.
__attribute__((target("sha,sse4.1"))) void compress_blocks_sha(State& state, const std::uint8_t* data,
                                                               std::size_t count) {
  // Byte order within each word: big-endian message words.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  // Register names list the words from the highest lane to the lowest. The loads put state[0]
  // lowest, hence dcba; swapping neighbours gives cdab, reversing hgfe gives efgh, and the halves
  // are then joined into abef and cdgh.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, data += kBlockBytes) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i w[4];
#pragma GCC unroll 16
    for (int group = 0; group < 16; ++group) {
      // The four registers form a ring: group 4 reuses w[0], which by then holds words 16 to 19.
      __m128i& current = w[group & 3];
      if (group < 4) {
        // The first four groups read the 64 bytes of the block. The load is the unaligned kind,
        // since data may start at any address.
        current = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)), byte_swap);
      }
      __m128i rounds = _mm_add_epi32(current, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * group])));
      // Runs two rounds with the low two words of rounds. The result is the new ABEF, while the
      // old ABEF serves as the new CDGH, so the two registers swap roles here and swap back at the
      // second call.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, rounds);
      if (group >= 3 && group <= 14) {
        // Words 4(group+1) to 4(group+1)+3 of the schedule.
        __m128i& next = w[(group + 1) & 3];
        // At group 3, w[0] already holds words 0 to 3 plus their s0 terms. This adds words 9 to
        // 12, taken across w[2] and w[3], and the next step adds the s1 terms, giving words 16 to
        // 19.
        next = _mm_add_epi32(next, _mm_alignr_epi8(current, w[(group + 3) & 3], 4));
        next = _mm_sha256msg2_epu32(next, current);
      }
      // Brings the upper two words down for the other two rounds of the group.
      rounds = _mm_shuffle_epi32(rounds, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, rounds);
      if (group >= 1 && group <= 12) {
        __m128i& previous = w[(group + 3) & 3];
        // Adds the s0 terms to the previous group's words, ready for their reuse two groups later.
        // It must follow the schedule step above, which still reads those words unchanged.
        previous = _mm_sha256msg1_epu32(previous, current);
      }
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  // Undoes the rearrangement made on entry, so that state gets its words back in the order a to h.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

#endif

bool accelerated() {
#if defined(__x86_64__)
  // A function-local static is initialised once, even with several threads, so the processor is
  // queried a single time.
  static const bool available = cpu_has_sha_extensions();
  return available;
#else
  return false;
#endif
}

// The implementation for this processor, chosen on first use.
CompressBlocks compress_blocks() {
#if defined(__x86_64__)
  static const CompressBlocks chosen = accelerated() ? &compress_blocks_sha : &compress_blocks_portable;
  return chosen;
#else
  return &compress_blocks_portable;
#endif
}

void require_whole_blocks(std::span<const std::uint8_t> blocks) {
  // Without this check the division by 64 in the callers would silently drop a trailing partial
  // block.
  if (blocks.size() % kBlockBytes != 0) panic("SHA-256 compresses whole 64-byte blocks");
}

}  // namespace

namespace detail {

void compress_portable(State& state, std::span<const std::uint8_t> blocks) {
  require_whole_blocks(blocks);
  compress_blocks_portable(state, blocks.data(), blocks.size() / kBlockBytes);
}

void compress_accelerated(State& state, std::span<const std::uint8_t> blocks) {
  require_whole_blocks(blocks);
#if defined(__x86_64__)
  // Has to be tested before the call: a processor without these instructions would fault on them.
  if (accelerated()) {
    compress_blocks_sha(state, blocks.data(), blocks.size() / kBlockBytes);
    return;
  }
#endif
  panic("SHA-256 processor instructions are not available");
}

bool accelerated_available() { return accelerated(); }

}  // namespace detail

void compress(State& state, std::span<const std::uint8_t, 64> block) { compress_blocks()(state, block.data(), 1); }

Hasher::Hasher() : state_(kInitial) {}

void Hasher::update(std::span<const std::uint8_t> bytes) {
  const std::uint64_t room = UINT64_MAX - total_;
  // Saturates so that the count cannot wrap round to a small number.
  total_ = bytes.size() > room ? UINT64_MAX : total_ + bytes.size();
  if (bytes.empty()) return;  // its data may be null
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  if (buffered_ > 0) {
    // With 60 bytes buffered and 10 arriving, 4 complete the block and the other 6 end up in the
    // emptied buffer.
    const std::size_t take = std::min(kBlockBytes - buffered_, left);
    std::memcpy(block_.data() + buffered_, data, take);
    buffered_ += take;
    data += take;
    left -= take;
    // The input ran out before the block was full, so it waits for more.
    if (buffered_ < kBlockBytes) return;
    compress_blocks()(state_, block_.data(), 1);
    buffered_ = 0;
  }
  // Whole blocks straight from the input, all in one call.
  const std::size_t whole = left / kBlockBytes;
  if (whole > 0) compress_blocks()(state_, data, whole);
  data += whole * kBlockBytes;
  left -= whole * kBlockBytes;
  if (left > 0) std::memcpy(block_.data(), data, left);
  // Stays below 64 after each update, which leaves finish room for its marker byte.
  buffered_ = left;
}

void Hasher::update(std::string_view text) {
  update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Digest Hasher::finish() {
  // The length field is the bit count modulo 2^64, taken from the saturated
  // byte count as the hash definition prescribes.
  const std::uint64_t bits = total_ * 8u;
  block_[buffered_] = 0x80;
  std::memset(block_.data() + buffered_ + 1, 0, 64 - buffered_ - 1);
  // The length needs bytes 56 to 63. With 55 bytes buffered the marker sits at 55 and all fits;
  // from 56 on, this block is compressed as it is and the length goes into a further, zeroed one.
  if (buffered_ >= 56) {
    compress_blocks()(state_, block_.data(), 1);
    block_.fill(0);
  }
  // Most significant byte first: a three-byte message has 24 bits, so block_[63] becomes 0x18 and
  // the seven before it 0.
  for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  compress_blocks()(state_, block_.data(), 1);
  Digest out;
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(state_[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(state_[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(state_[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(state_[i]);
  }
  return out;
}

Digest digest(std::span<const std::uint8_t> bytes) {
  Hasher hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Digest digest(std::string_view text) {
  Hasher hasher;
  hasher.update(text);
  return hasher.finish();
}

std::string to_hex(const Digest& digest) { return hex::encode(digest); }

}  // namespace veva_varu::sha256
