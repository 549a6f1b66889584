#pragma once
// The map client: one non-blocking HTTP/1.1 download of a map package from a
// peer's map host, resumable at a byte offset. It checks the response
// strictly (status, framing, entity tag, content range, size limit) and hands
// the body to the caller chunk by chunk with each chunk's offset in the file;
// it never holds the whole package. It has no timer: the caller's pumps
// decide when to give up. Process-wide, one download at a time, on the
// caller's thread only. Nothing is printed.
//
// States: idle -> (start) connecting or sending -> sending -> reading the
// head -> reading the body -> complete; any state can fail. Complete and
// failed last until stop, which returns to idle from any state.
//
// Statuses: 0 started, or the pump made progress; 1 nothing could be done
// now; 2 the download is complete; -1 no download started; -2 invalid
// argument; -3 the address did not resolve; -4 connection failure; -5 an
// invalid or unusable response (redirect, framing, early end, oversized
// head); -6 404; -7 the entity tag is not the package digest, or 412; -8 416:
// the resume offset is at or beyond the end (total reported); -9 a package
// above 16 MiB; -10 a download is already in progress. A failure closes the
// socket at once and every later pump repeats it until stop.
#include <cstdint>

namespace qorv_native {

// What one pump hands the caller.
struct MapDownloadProgress {
  std::uint8_t* buffer = nullptr;  // caller-owned
  std::uint64_t capacity = 0;      // 1 to 65,536 useful; more is capped per pump
  std::uint64_t delivered = 0;     // out: bytes placed in the buffer by this pump
  std::uint64_t position = 0;      // out: file offset of the first delivered byte
  std::uint64_t total = 0;         // out: the package length the response announced
  std::uint32_t complete = 0;      // out: 1 once the whole body arrived
  std::uint32_t status = 0;        // out: the response's HTTP status, 0 before it is known
};

// The most bytes one pump moves and one chunk holds.
inline constexpr std::uint64_t kMapClientMaxBudget = 262144;
inline constexpr std::uint64_t kMapClientMaxChunk = 65536;
inline constexpr std::uint64_t kMapClientMaxResumeOffset = 16777215;

}  // namespace qorv_native

extern "C" {
// Starts a download of "/maps/<artifact_hex>.kelmap" from `address` (1 to
// 255 characters of 33 to 126; a name or a numeric address) at `port`
// (non-zero), requiring the entity tag `package_hex` (both digests 64
// characters of '0'-'9' and 'a'-'f'), resumed at `resume_offset` (at most
// 16,777,215; a Range field only when non-zero). 0, -2, -3, -4 or -10.
int networkContentClientStart(const char* address, std::uint16_t port, const char* artifact_hex,
                              const char* package_hex, std::uint64_t resume_offset) noexcept;
// Moves at most `budget` (capped at 262,144) bytes sent plus received and
// delivers at most min(capacity, budget, 65,536) body bytes into the buffer.
int networkContentClientPump(qorv_native::MapDownloadProgress* progress, std::uint64_t budget) noexcept;
// Closes the socket and returns to idle; safe in any state.
void networkContentClientStop() noexcept;
}
