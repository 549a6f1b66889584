#pragma once
// The map-transfer exchange (HTTP/1.1 over TCP, one request and one response
// per connection): the host's decision on a request and the head it answers
// with, and the client's parser of that head. Pure functions over bytes;
// `docs/map-transfer.md` describes the exchange.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qorv_native {

// The exchange's limits: a package, a request, a response head on either
// side, and the client's request text.
inline constexpr std::uint64_t kMapPackageMaxBytes = 16777216;
inline constexpr std::size_t kMapRequestMaxBytes = 8192;
inline constexpr std::size_t kMapResponseHeadMaxBytes = 1024;  // as the host writes it
inline constexpr std::size_t kMapHeadBufferBytes = 8192;       // as the client reads it
inline constexpr std::size_t kMapClientRequestMaxBytes = 1023;
inline constexpr std::size_t kMapDigestHexBytes = 64;

// The host's answer to one request: an HTTP status and, for 206, the first
// byte served.
struct MapHostDecision {
  std::uint32_t status = 0;  // 200, 206, 400, 404, 405, 412, 416 or 431
  std::uint64_t offset = 0;  // 206 only
};

// Decides the response to `request` (the bytes received so far, at most
// 8,192) for the package `artifact_hex` (the URL stem) with digest
// `package_hex` (the entity tag) and `package_length` bytes, in the order
// 431, 400, 405, 404, 412, range, 200. Status 0 while the request is not
// complete (no empty line yet and fewer than 8,192 bytes).
MapHostDecision decide_map_request(std::string_view request, std::string_view artifact_hex,
                                   std::string_view package_hex, std::uint64_t package_length);

// Writes the response head of `decision` (status line, header fields in their
// fixed order, empty line) into `out`; the length written, or 0 when it does
// not fit `capacity`.
std::size_t write_map_response_head(const MapHostDecision& decision, std::string_view package_hex,
                                    std::uint64_t package_length, char* out, std::size_t capacity);

// What the client's head parser found.
struct MapResponseHead {
  std::uint32_t status = 0;
  std::uint64_t head_length = 0;  // bytes up to and including the empty line
  std::uint64_t content_length = 0;
  std::uint64_t total = 0;  // the package length (416: the length the host reported)
};

}  // namespace qorv_native

extern "C" {
// Parses a response head from the first `length` (1 to 8,192) bytes received
// for a download of the package with digest `package_hex` (64 characters,
// NUL-terminated) resumed at `resume_offset`. 0 the head is usable; 1 it is
// not complete yet; -2 invalid argument; -5 malformed or unusable (a
// redirect, wrong framing, a missing or repeated field, a content encoding,
// an unexpected status or range); -6 404; -7 the entity tag is not the
// digest, or 412; -8 416 (total set); -9 a package above 16 MiB. The output
// is cleared first.
int networkContentParseResponseHeader(const char* bytes, std::size_t length, const char* package_hex,
                                      std::uint64_t resume_offset, qorv_native::MapResponseHead* head) noexcept;
}
