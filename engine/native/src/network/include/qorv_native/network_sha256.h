#pragma once
// SHA-256 (FIPS 180-4) of the native side, over OpenSSL's digest interface:
// the map host verifies its package with it and the content store its stages
// and packages. Statuses: 0 done, -2 invalid argument, -3 the library failed.
// A context belongs to one thread at a time.
#include <cstddef>
#include <cstdint>

namespace qorv_native {

// An incremental hash. `state` is the library's digest context, owned by the
// hash from init until final; null before init and after final.
struct NetworkSha256Context {
  void* state = nullptr;
};

// Closes an abandoned hash (final without a digest) when it goes out of scope.
class ScopedSha256 {
 public:
  ScopedSha256() = default;
  ~ScopedSha256();
  ScopedSha256(const ScopedSha256&) = delete;
  ScopedSha256& operator=(const ScopedSha256&) = delete;
  NetworkSha256Context* get() { return &context_; }

 private:
  NetworkSha256Context context_;
};

// Writes `length` bytes as 2 * length lower-case hexadecimal characters and a
// NUL into `out` (digits "0123456789abcdef").
void write_lower_hex(const std::uint8_t* bytes, std::size_t length, char* out) noexcept;

// True when `text` is exactly `length` characters of '0'-'9' and 'a'-'f'.
bool is_lower_hex(const char* text, std::size_t length) noexcept;

}  // namespace qorv_native

extern "C" {
// Starts a hash; a context that was still open is closed first.
int networkSha256Init(qorv_native::NetworkSha256Context* context) noexcept;
// Feeds `length` bytes; `data` may be null only with length 0.
int networkSha256Update(qorv_native::NetworkSha256Context* context, const void* data, std::size_t length) noexcept;
// Writes the 32-byte digest into `out32` and closes the context. A null
// `out32` closes it without a digest (an abandoned hash); the context is
// closed on every path.
int networkSha256Final(qorv_native::NetworkSha256Context* context, std::uint8_t* out32) noexcept;
// The digest of a buffer as 64 lower-case hexadecimal characters and a NUL in
// `out65`. On failure `out65` holds "".
int networkSha256Hex(const void* data, std::size_t length, char* out65) noexcept;
}
