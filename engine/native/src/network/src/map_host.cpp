// The map host: loading and verifying the package, the listening socket and
// the pumped service of up to four connections.
#include "qorv_native/map_host.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "http_text.h"
#include "qorv_native/map_transfer_protocol.h"
#include "qorv_native/network_sha256.h"
#include "socket_io.h"

namespace {

namespace sio = qorv_native::socket_io;
namespace http_text = qorv_native::http_text;
using qorv_native::kMapHostConnections;

// Start and the loading helpers use 0 for success, while the pump returns the same 0 when
// something happened and 1 when nothing did.
constexpr int kStarted = 0;
constexpr int kIdle = 1;
constexpr int kNotStarted = -1;
constexpr int kInvalid = -2;
constexpr int kUnresolved = -3;
constexpr int kIo = -4;
constexpr int kNoPackage = -6;
constexpr int kDigestDiffers = -7;
constexpr int kTooLarge = -9;
constexpr int kAlreadyStarted = -10;

constexpr int kFree = 0;
constexpr int kReading = 1;
constexpr int kWriting = 2;

// One accepted connection and its single request and response. A slot goes from free to reading to
// writing and back to free; it carries no second request.
struct MapHostConnection {
  int socket = -1;
  int state = kFree;
  char request[qorv_native::kMapRequestMaxBytes + 1] = {};
  std::size_t request_length = 0;
  char head[qorv_native::kMapResponseHeadMaxBytes] = {};
  std::size_t head_length = 0;
  std::size_t head_sent = 0;
  // The body is sent straight from the shared package by these offsets, so the slot owns no copy
  // of it.
  std::uint64_t body_position = 0;  // offsets into the package; both 0 without a body
  std::uint64_t body_end = 0;
  std::uint64_t last_activity = 0;  // monotonic milliseconds, 0 when never set
};

// The package stays in memory unchanged from Start to Stop, and the connections send from it, so
// it must outlive them; Stop frees the slots first.
struct MapHost {
  bool initialized = false;
  int listener = -1;
  std::uint16_t bound_port = 0;
  char artifact_hex[qorv_native::kMapDigestHexBytes + 1] = {};
  char package_hex[qorv_native::kMapDigestHexBytes + 1] = {};
  std::unique_ptr<std::uint8_t[]> package;
  std::uint64_t package_length = 0;
  std::array<MapHostConnection, kMapHostConnections> connections{};
  int next_connection = 0;
};

MapHost g_host;

// Returns 0 when the clock cannot be read, which the pump takes as no time known. 5 seconds and
// 250,000,000 nanoseconds give 5250.
std::uint64_t monotonic_milliseconds() {
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

qorv_native::MapHostClock g_clock = &monotonic_milliseconds;

// Closes the connection and resets the counters. The buffers are not wiped, since the lengths
// decide which of their bytes count.
void free_slot(MapHostConnection& slot) {
  sio::close_socket(slot.socket);
  slot.state = kFree;
  slot.request_length = 0;
  slot.request[0] = '\0';
  slot.head_length = slot.head_sent = 0;
  slot.body_position = slot.body_end = 0;
  slot.last_activity = 0;
}


// The last component of `path` (after the last '/' or '\') is
// "<artifact>.kelmap".
bool named_for(const char* path, const char* artifact) {
  const std::string_view p(path);
  const std::size_t slash = p.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // The 7 is the length of ".kelmap". With the total size fixed, prefix and suffix together cover
  // the whole name, so nothing can stand between them.
  return name.size() == qorv_native::kMapDigestHexBytes + 7 && name.starts_with(artifact) && name.ends_with(".kelmap");
}

// Reads the whole package into memory: 0, -4, -6 or -9.
int load_package(const char* path, std::unique_ptr<std::uint8_t[]>& bytes, std::uint64_t& length) {
  // O_NOFOLLOW makes a symbolic link as the last component fail with ELOOP, reported as no
  // package. O_NONBLOCK keeps the open from waiting on a FIFO, which the file type check then
  // turns away.
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? kNoPackage : kIo;
  const auto done = [fd](int status) {
    ::close(fd);
    return status;
  };
  struct stat st{};
  // Asks about the open descriptor and not the path, so the type and size belong to the file that
  // is read below.
  if (::fstat(fd, &st) != 0) return done(kIo);
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return done(kNoPackage);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > qorv_native::kMapPackageMaxBytes) return done(kTooLarge);
  // The nothrow form turns a failed allocation into a result code; an exception could not leave
  // the noexcept Start.
  bytes.reset(new (std::nothrow) std::uint8_t[size]);
  if (!bytes) return done(kIo);
  std::uint64_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, bytes.get() + got, static_cast<std::size_t>(size - got));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 here means the file ended before the size fstat gave, so it shrank in the
    // meantime.
    if (n <= 0) return done(kIo);
    got += static_cast<std::uint64_t>(n);
  }
  // One more read must find the end of the file; a byte here means the content no longer matches
  // the measured size.
  std::uint8_t extra = 0;
  ssize_t more = 0;
  do {
    more = ::read(fd, &extra, 1);
  } while (more < 0 && errno == EINTR);
  if (more != 0) return done(kIo);  // the file grew, or the read failed
  length = size;
  return done(kStarted);
}

// Opens the listener on the first address of `host` (null or empty: the IPv4
// wildcard) that takes it and reads back its port: 0, -3 (the address did not
// resolve) or -4 (no address took it, or its port reads 0).
int open_listener(const char* host, std::uint16_t port, std::uint16_t& bound_port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  const bool named = host != nullptr && host[0] != '\0';
  hints.ai_family = named ? AF_UNSPEC : AF_INET;
  hints.ai_flags = named ? 0 : AI_PASSIVE;
  char port_text[8];
  std::snprintf(port_text, sizeof port_text, "%u", static_cast<unsigned>(port));
  sio::AddressList addresses;
  if (!addresses.resolve(named ? host : nullptr, port_text, hints)) return kUnresolved;
  // The listener is stored in g_host at once, so a failure after this loop leaves it open there,
  // and Start calls Stop to close it.
  for (const addrinfo* a = addresses.first(); a != nullptr && g_host.listener < 0; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 || ::bind(fd, a->ai_addr, a->ai_addrlen) != 0 ||
        ::listen(fd, kMapHostConnections) != 0 || !sio::set_non_blocking(fd)) {
      sio::close_socket(fd);
      continue;
    }
    g_host.listener = fd;
  }
  if (g_host.listener < 0) return kIo;
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // Needed for port 0, where the system picks a free port. The port is stored in network byte
  // order, hence ntohs.
  if (::getsockname(g_host.listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return kIo;
  if (bound.ss_family == AF_INET) bound_port = ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
  if (bound.ss_family == AF_INET6) bound_port = ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
  return bound_port != 0 ? kStarted : kIo;
}

// Writes the head and sets the body range, then switches the slot to writing. Statuses other than
// 200 and 206 keep an empty range and so send no body. An offset of 4096 in a package of 10000
// bytes sends bytes 4096 to 9999.
void prepare_response(MapHostConnection& slot, const qorv_native::MapHostDecision& decision) {
  slot.head_length = qorv_native::write_map_response_head(decision, g_host.package_hex, g_host.package_length,
                                                          slot.head, sizeof slot.head);
  slot.head_sent = 0;
  slot.body_position = slot.body_end = 0;
  if (decision.status == 200 || decision.status == 206) {
    slot.body_position = decision.offset;
    slot.body_end = g_host.package_length;
  }
  slot.state = kWriting;
}

// What one visit did to the pump's outcome.
struct Visit {
  bool happened = false;
  bool failed = false;
};

// Makes at most one send per visit, from the head while any of it is left and from the body
// afterwards. A partial send just advances the matching position, and the next visit goes on from
// there.
Visit write_slot(MapHostConnection& slot, std::uint64_t& budget, std::uint64_t now) {
  const void* from = nullptr;
  std::size_t want = 0;
  if (slot.head_sent < slot.head_length) {
    from = slot.head + slot.head_sent;
    want = static_cast<std::size_t>(std::min<std::uint64_t>(slot.head_length - slot.head_sent, budget));
  } else if (slot.body_position < slot.body_end) {
    from = g_host.package.get() + slot.body_position;
    want = static_cast<std::size_t>(
        std::min({slot.body_end - slot.body_position, qorv_native::kMapHostBodySendBytes, budget}));
  } else {
    // Nothing to send at all, as when the head writer returned 0: the connection is closed without
    // an answer.
    free_slot(slot);
    return {true, false};
  }
  const ssize_t sent = ::send(slot.socket, from, want, MSG_NOSIGNAL);
  if (sent < 0) {
    if (sio::not_now(errno)) return {};
    free_slot(slot);
    return {true, true};
  }
  if (sent == 0) return {};
  const auto n = static_cast<std::uint64_t>(sent);
  // Must be tested before head_sent changes, so that it picks the same part the bytes were taken
  // from.
  if (slot.head_sent < slot.head_length) {
    slot.head_sent += static_cast<std::size_t>(n);
  } else {
    slot.body_position += n;
  }
  budget -= n;
  slot.last_activity = now;
  // Freeing the slot closes the connection, as the "Connection: close" in the head announced.
  if (slot.head_sent == slot.head_length && slot.body_position == slot.body_end) free_slot(slot);
  return {true, false};
}

// Receives once and asks for a decision on all the bytes so far, so a request may arrive in
// pieces. Once a response is prepared, sending starts at the slot's next visit.
Visit read_slot(MapHostConnection& slot, std::uint64_t& budget, std::uint64_t now) {
  if (slot.request_length >= qorv_native::kMapRequestMaxBytes) {
    prepare_response(slot, {431, 0});
    return {true, false};
  }
  const auto want = static_cast<std::size_t>(
      std::min<std::uint64_t>(qorv_native::kMapRequestMaxBytes - slot.request_length, budget));
  const ssize_t got = ::recv(slot.socket, slot.request + slot.request_length, want, 0);
  if (got < 0) {
    if (sio::not_now(errno)) return {};
    free_slot(slot);
    return {true, true};
  }
  if (got == 0) {
    free_slot(slot);  // the peer closed
    return {true, false};
  }
  slot.request_length += static_cast<std::size_t>(got);
  slot.request[slot.request_length] = '\0';
  budget -= static_cast<std::uint64_t>(got);
  slot.last_activity = now;
  const qorv_native::MapHostDecision decision =
      qorv_native::decide_map_request(std::string_view(slot.request, slot.request_length), g_host.artifact_hex,
                                      g_host.package_hex, g_host.package_length);
  // Status 0 means the request is not complete yet; the slot stays in reading.
  if (decision.status != 0) prepare_response(slot, decision);
  return {true, false};
}

}  // namespace

namespace qorv_native {

// Replaces the time source of the idle check; null brings back the monotonic clock.
void set_map_host_clock(MapHostClock clock) { g_clock = clock != nullptr ? clock : &monotonic_milliseconds; }

}  // namespace qorv_native

extern "C" int networkContentHostStart(const char* listen_host, std::uint16_t port, const char* artifact_hex,
                                       const char* package_hex, const char* path) noexcept {
  if (g_host.initialized) return kAlreadyStarted;
  // The digest checks come before named_for, which builds views from both texts and needs them to
  // be terminated strings.
  if (!http_text::is_digest_text(artifact_hex) || !http_text::is_digest_text(package_hex) || path == nullptr ||
      path[0] == '\0' || !named_for(path, artifact_hex)) {
    return kInvalid;
  }
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint64_t length = 0;
  // Loading and checking the digest come before the listener opens, so no connection is taken for
  // a package that does not match.
  if (const int loaded = load_package(path, bytes, length); loaded != kStarted) return loaded;
  char actual[qorv_native::kMapDigestHexBytes + 1];
  if (networkSha256Hex(bytes.get(), static_cast<std::size_t>(length), actual) != 0) return kIo;
  if (std::strcmp(actual, package_hex) != 0) return kDigestDiffers;
  g_host.package = std::move(bytes);
  g_host.package_length = length;

  std::uint16_t bound = 0;
  if (const int listening = open_listener(listen_host, port, bound); listening != kStarted) {
    // Stop also works on a half-started host: it releases the package stored above and any
    // listener left open.
    networkContentHostStop();
    return listening;
  }
  g_host.bound_port = bound;
  // Copies the terminator too; the digest check has made sure it sits right after the last digit.
  std::memcpy(g_host.artifact_hex, artifact_hex, sizeof g_host.artifact_hex);
  std::memcpy(g_host.package_hex, package_hex, sizeof g_host.package_hex);
  for (MapHostConnection& slot : g_host.connections) free_slot(slot);
  g_host.next_connection = 0;
  g_host.initialized = true;
  return kStarted;
}

extern "C" void networkContentHostStop() noexcept {
  for (MapHostConnection& slot : g_host.connections) free_slot(slot);
  sio::close_socket(g_host.listener);
  g_host.package.reset();
  g_host.package_length = 0;
  std::memset(g_host.artifact_hex, 0, sizeof g_host.artifact_hex);
  std::memset(g_host.package_hex, 0, sizeof g_host.package_hex);
  g_host.bound_port = 0;
  g_host.next_connection = 0;
  g_host.initialized = false;
}

extern "C" int networkContentHostPump(std::uint64_t budget) noexcept {
  if (!g_host.initialized) return kNotStarted;
  if (budget == 0) return kInvalid;
  // Caps the bytes moved by one pump, sent and received together, and with them the time a call
  // can take.
  budget = std::min(budget, qorv_native::kMapHostMaxBudget);
  const std::uint64_t now = g_clock();
  bool happened = false;
  int failure = 0;

  // Accepts while a slot is free, at most one round of them. Further connections wait in the
  // listen queue until a slot is released.
  for (int accepted = 0; accepted < kMapHostConnections; ++accepted) {
    const auto free = std::find_if(g_host.connections.begin(), g_host.connections.end(),
                                   [](const MapHostConnection& c) { return c.state == kFree; });
    if (free == g_host.connections.end()) break;
    const int fd = ::accept4(g_host.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (sio::not_now(errno)) break;
      return kIo;
    }
    free_slot(*free);
    free->socket = fd;
    free->state = kReading;
    free->last_activity = now;
    happened = true;
  }

  // Without a clock reading nobody is dropped. The test that now is later keeps the unsigned
  // subtraction from wrapping when the clock steps back, and a wait of exactly the limit is still
  // allowed.
  if (now != 0) {
    for (MapHostConnection& slot : g_host.connections) {
      if (slot.state != kFree && slot.last_activity != 0 && now > slot.last_activity &&
          now - slot.last_activity > qorv_native::kMapHostIdleMilliseconds) {
        free_slot(slot);
        happened = true;
      }
    }
  }

  // Visits each slot at most once, beginning at next_connection: with four slots and a start at 2
  // the order is 2, 3, 0, 1.
  for (int visit = 0; visit < kMapHostConnections; ++visit) {
    // With no budget left a recv would ask for zero bytes and return 0, which read_slot takes for
    // a closed peer.
    if (visit > 0 && budget == 0) break;
    MapHostConnection& slot = g_host.connections[static_cast<std::size_t>((g_host.next_connection + visit) %
                                                                          kMapHostConnections)];
    Visit done;
    if (slot.state == kWriting) {
      done = write_slot(slot, budget, now);
    } else if (slot.state == kReading) {
      done = read_slot(slot, budget, now);
    }
    happened = happened || done.happened;
    // One broken connection does not stop the others from being served; the failure is returned
    // after the round.
    if (done.failed && failure == 0) failure = kIo;
  }
  // Moves the start by one each pump, so that a busy slot cannot take the budget first every time.
  g_host.next_connection = (g_host.next_connection + 1) % kMapHostConnections;
  if (failure != 0) return failure;
  return happened ? kStarted : kIdle;
}

extern "C" std::uint16_t networkContentHostPort() noexcept { return g_host.initialized ? g_host.bound_port : 0; }
