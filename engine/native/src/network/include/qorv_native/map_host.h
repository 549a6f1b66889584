#pragma once
// The map host: a minimal single-file HTTP/1.1 server that serves one map
// package, held whole in memory and verified against its SHA-256 before the
// port opens, to at most four connections at a time (a fifth waits in the
// listen backlog of 4). Each connection carries exactly one GET of that file,
// optionally resumed with a byte range, and is closed once the response is
// written, after a malformed request's 4xx answer, or after 10 s without
// progress. It works only inside networkContentHostPump, on the caller's
// thread, over non-blocking sockets; its state is process-wide and
// unsynchronised. Nothing is printed.
//
// Statuses: 0 started, or the pump did something; 1 the pump found nothing to
// do; -1 not started; -2 invalid argument; -3 the listen address did not
// resolve; -4 input/output failure (file, allocation, listening socket, port,
// or a connection that failed during the pump, reported once while the host
// keeps serving); -6 the package is missing, a symbolic link, not a regular
// file or empty; -7 its SHA-256 is not the package digest; -9 it is larger
// than 16 MiB; -10 already started.
#include <cstdint>

namespace qorv_native {

// At most this many connections are served at once, and pumped bytes are
// capped at this many per call; bodies go out in sends of at most 64 KiB.
inline constexpr int kMapHostConnections = 4;
inline constexpr std::uint64_t kMapHostMaxBudget = 262144;
inline constexpr std::uint64_t kMapHostBodySendBytes = 65536;
// A connection without progress for longer than this is closed.
inline constexpr std::uint64_t kMapHostIdleMilliseconds = 9999;

// The clock of the idle sweep: monotonic milliseconds; 0 means the clock
// could not be read (no sweep then).
using MapHostClock = std::uint64_t (*)();
// Replaces the host's clock (tests); null restores the monotonic clock.
void set_map_host_clock(MapHostClock clock);

}  // namespace qorv_native

extern "C" {
// Loads the package at `path` (its last component must be
// "<artifact_hex>.kelmap"; both digests are 64 characters of '0'-'9' and
// 'a'-'f', NUL-terminated) and listens on `listen_host` (null or empty: the
// IPv4 wildcard) at `port` (0: any free port).
int networkContentHostStart(const char* listen_host, std::uint16_t port, const char* artifact_hex,
                            const char* package_hex, const char* path) noexcept;
// Closes every connection and the listener and frees the package; safe when
// not started.
void networkContentHostStop() noexcept;
// Accepts, sweeps idle connections and moves at most `budget` (capped at
// 262,144, not 0) bytes received plus sent, starting the service pass one slot
// later than the previous pump did.
int networkContentHostPump(std::uint64_t budget) noexcept;
// The bound TCP port; 0 when not started.
std::uint16_t networkContentHostPort() noexcept;
}
