// The UDP transport: one non-blocking socket per process, a fault-injection
// stage on the outbound path, traffic counters and sparse error lines.
#include "qorv_native/udp_transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "qorv_entry_abi/network_group.h"
#include "qorv_native/network_fault_injection.h"
#include "qorv_native/network_peer_key.h"

namespace {

namespace net = qorv_entry_abi::network;

// Sends and receives datagrams through one process-wide non-blocking socket, which networkInit
// opens and networkShutdown closes. An outbound datagram passes the argument checks, then the drop
// stage, then the reorder stage, and reaches the socket through a fresh address lookup. A poll
// makes one receive attempt and maps its outcome to a result code. The telemetry has a reset call
// of its own and outlives a shutdown.
constexpr int kSocketBufferBytes = 1 << 20;

// A datagram held back by injected reordering; owns its payload copy.
struct HeldDatagram {
  // Non-null exactly while a datagram is held; networkSend and the held count both test this
  // pointer.
  std::uint8_t* payload = nullptr;  // malloc'd
  std::uint64_t length = 0;
  char host[qorv_native::kNetworkHostField] = {};
  std::uint16_t port = 0;
};

// Process-wide transport state (main thread only).
bool g_initialized = false;
int g_socket = -1;
std::string g_bound_host;          // the host text the socket was bound with ("" for none)
std::uint16_t g_bound_port = 0;    // read back after bind (0 when unknown)
std::uint64_t g_send_counter = 0;  // send requests past the argument checks since bind
// A period of 0 turns its fault off, here and for reordering.
std::uint32_t g_drop_every = 0;
std::uint32_t g_reorder_every = 0;
HeldDatagram g_held;
qorv_native::NetworkTransportTelemetry g_telemetry;

void line(const char* text) {
  std::printf("[network] %s\n", text);
  std::fflush(stdout);
}

// The 1st, 2nd, 4th, 8th ... error of each operation prints one line.
void log_transport_error_evidence(const char* operation, std::uint64_t count) {
  // A power of two has one set bit, so 8 & 7 is 0 and prints, while 6 & 5 is 4 and stays silent.
  // Zero would pass that test as well, hence its own check.
  if (count == 0 || (count & (count - 1)) != 0) return;
  std::printf("[network-transport-error] operation=%s count=%llu policy=power-of-two\n", operation,
              static_cast<unsigned long long>(count));
  std::fflush(stdout);
}

// The longest port, 65535, takes five digits and a NUL, so eight bytes are enough.
void port_text(std::uint16_t port, char (&out)[8]) { std::snprintf(out, sizeof out, "%u", static_cast<unsigned>(port)); }

// True when the NUL of `text` comes within `field` bytes.
bool terminated_within(const char* text, std::size_t field) { return std::memchr(text, 0, field) != nullptr; }

// The whole text must be one number in range: "65536" sets the error, "80x" stops before the end,
// and both give nullopt.
std::optional<std::uint16_t> parse_port(const char* text) {
  std::uint16_t port = 0;
  const char* end = text + std::strlen(text);
  const auto [at, error] = std::from_chars(text, end, port);
  if (error != std::errc() || at != end || at == text) return std::nullopt;
  return port;
}

void forget_held() {
  std::free(g_held.payload);
  g_held = HeldDatagram{};
}

// Returns the first looked-up address that binds, as a non-blocking socket owned by the caller, or
// -1 after printing the reason.
int bind_socket(const char* host, std::uint16_t port) {
  char service[8];
  port_text(port, service);
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  if (host != nullptr) {
    hints.ai_family = AF_UNSPEC;
  } else {
    // With no host, AI_PASSIVE makes the lookup yield the wildcard address, here for IPv4 only. A
    // given host may resolve to either family.
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_PASSIVE;
  }
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host, service, &hints, &found); rc != 0) {
    // errno carries the reason only for EAI_SYSTEM, and later library calls may overwrite it, so
    // it is saved at once.
    const int saved = errno;
    char text[256];
    const char* reason = rc == EAI_SYSTEM ? std::strerror(saved) : ::gai_strerror(rc);
    std::snprintf(text, sizeof text, "getaddrinfo failed (%s)", reason != nullptr ? reason : std::strerror(saved));
    line(text);
    return -1;
  }
  int fd = -1;
  int bind_errno = 0;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int candidate = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (candidate < 0) {
      // Each failure replaces the one before, so the printed reason is that of the last address
      // tried.
      bind_errno = errno;
      continue;
    }
    const int on = 1;
    ::setsockopt(candidate, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(candidate, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    ::setsockopt(candidate, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
    if (::bind(candidate, a->ai_addr, a->ai_addrlen) == 0) {
      fd = candidate;
      break;
    }
    bind_errno = errno;
    ::close(candidate);
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    char text[256];
    std::snprintf(text, sizeof text, "Failed to bind UDP socket (%s)", std::strerror(bind_errno));
    line(text);
    return -1;
  }
  // networkPoll relies on this mode: a blocking recvfrom would stall the caller whenever no
  // datagram is waiting.
  if (const int flags = ::fcntl(fd, F_GETFL, 0); flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return fd;
}

// Reads the bound address back, prints the bound line and keeps the port.
void report_bound(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return;
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return;
  }
  // A requested port of 0 lets the system choose, so the real number is known only from this
  // read-back.
  g_bound_port = parse_port(service).value_or(0);
  // The line keeps at most 127 bytes after its tag.
  char text[sizeof host + sizeof service + 32];
  std::snprintf(text, sizeof text, "Bound UDP socket to %s:%s", host[0] != '\0' ? host : "*", service);
  // The buffer is far longer than 128 bytes, so the index is in range; a shorter text still ends
  // at its own NUL.
  text[127] = '\0';
  line(text);
}

std::uint32_t period_from(const char* variable) { return qorv_native::network_fault_period(std::getenv(variable)); }

// Sends now to the first resolved address that takes the whole payload.
int send_immediate(const std::uint8_t* payload, std::uint64_t length, const char* host, std::uint16_t port) {
  char service[8];
  port_text(port, service);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  bool sent = false;
  if (::getaddrinfo(host, service, &hints, &found) == 0) {
    for (const addrinfo* a = found; a != nullptr && !sent; a = a->ai_next) {
      const ssize_t n = ::sendto(g_socket, payload, length, 0, a->ai_addr, a->ai_addrlen);
      // A short count is treated as a failure, and the loop goes on to the next address.
      sent = n >= 0 && static_cast<std::uint64_t>(n) == length;
    }
    ::freeaddrinfo(found);
  }
  if (!sent) {
    // Counted once per datagram, however many addresses were tried; a failed lookup lands here
    // too.
    log_transport_error_evidence("send", ++g_telemetry.send_errors);
    return net::kFailed;
  }
  g_telemetry.send_packets += 1;
  g_telemetry.send_bytes += length;
  return net::kOk;
}

// Outcome of one receive attempt of a poll.
enum class Received { Delivered, Skipped, Nothing, Failed };

// Sender and length are written only for a delivered datagram, though the payload buffer may
// already hold bytes of one that is skipped.
Received receive_one(qorv_native::NetworkInboundDatagram& in) {
  sockaddr_storage from{};
  socklen_t from_length = sizeof from;
  // MSG_TRUNC reports the datagram's real length, so a longer one is seen.
  const ssize_t n = ::recvfrom(g_socket, in.buffer, in.capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                               &from_length);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Received::Nothing;
    log_transport_error_evidence("receive", ++g_telemetry.receive_errors);
    return Received::Failed;
  }
  if (n == 0) {
    // Zero does not mean a closed connection on UDP: it is an empty datagram, now consumed.
    g_telemetry.receive_no_data += 1;
    return Received::Skipped;
  }
  // With MSG_TRUNC, a 1500-byte datagram read into a 1200-byte buffer returns 1500. Its tail is
  // lost, so the datagram is passed over and not delivered cut short.
  if (static_cast<std::uint64_t>(n) > in.capacity) {
    log_transport_error_evidence("receive", ++g_telemetry.receive_errors);
    return Received::Skipped;
  }
  const auto sender = qorv_native::network_sender_text(reinterpret_cast<const sockaddr*>(&from), from_length);
  if (!sender) {
    g_telemetry.receive_address_errors += 1;
    return Received::Skipped;
  }
  // Equal sizes let the copy take the whole field without reading past the source.
  static_assert(sizeof in.sender_host == sizeof sender->host);
  std::memcpy(in.sender_host, sender->host, sizeof in.sender_host);
  in.sender_port = sender->port;
  in.received_length = static_cast<std::uint64_t>(n);
  g_telemetry.receive_packets += 1;
  g_telemetry.receive_bytes += static_cast<std::uint64_t>(n);
  return Received::Delivered;
}

}  // namespace

extern "C" int networkInit(const char* host, std::uint16_t port) {
  const char* requested = host != nullptr && host[0] != '\0' ? host : nullptr;
  if (g_initialized) {
    if (requested == nullptr && port == 0) return net::kOk;
    const bool same_host = g_bound_host == (requested != nullptr ? requested : "");
    const bool same_port = port == 0 || port == g_bound_port;
    return same_host && same_port ? net::kOk : net::kMismatch;
  }
  const int fd = bind_socket(requested, port);
  if (fd < 0) return net::kFailed;
  g_socket = fd;
  g_bound_host = requested != nullptr ? requested : "";
  // Set before report_bound, which replaces it with the port read back and leaves it alone if the
  // address cannot be read.
  g_bound_port = port;
  report_bound(fd);
  g_initialized = true;
  g_send_counter = 0;
  g_drop_every = period_from("QORV_NETWORK_DROP_EVERY");
  g_reorder_every = period_from("QORV_NETWORK_REORDER_EVERY");
  return net::kOk;
}

extern "C" void networkShutdown() {
  if (!g_initialized) return;
  ::close(g_socket);
  g_socket = -1;
  g_initialized = false;
  g_bound_host.clear();
  g_bound_port = 0;
  g_send_counter = 0;
  g_drop_every = 0;
  g_reorder_every = 0;
  // A datagram still held at shutdown is discarded unsent.
  forget_held();
  line("Networking shutdown");
}

extern "C" int networkIsInitialized() { return g_initialized ? 1 : 0; }

extern "C" std::uint16_t networkBoundPort() {
  if (!g_initialized) return 0;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(g_socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
  return 0;
}

extern "C" int getNetworkHeldDatagramCount() { return g_held.payload != nullptr ? 1 : 0; }

extern "C" int networkPoll(qorv_native::NetworkInboundDatagram* inbound) {
  if (!g_initialized) return net::kNotInitialized;
  if (inbound == nullptr || inbound->buffer == nullptr || inbound->capacity == 0) {
    g_telemetry.receive_errors += 1;
    return net::kInvalidArgument;
  }
  // The outputs are cleared before the attempt, so they stay zero when nothing is delivered.
  inbound->received_length = 0;
  std::memset(inbound->sender_host, 0, sizeof inbound->sender_host);
  inbound->sender_port = 0;
  // One datagram at most a poll, delivered or passed over: the caller's
  // own budgets decide how many a flood of odd ones may take, and it can
  // count them.
  switch (receive_one(*inbound)) {
    case Received::Delivered: return net::kOk;
    case Received::Failed: return net::kFailed;
    case Received::Skipped: return net::kSkipped;
    case Received::Nothing: break;
  }
  g_telemetry.receive_no_data += 1;
  return net::kNothingWaiting;
}

extern "C" int networkSend(const qorv_native::NetworkOutboundDatagram* outbound) {
  if (!g_initialized) return net::kNotInitialized;
  // The terminator is checked because the host goes on to getaddrinfo as a C string, which would
  // otherwise be read past its field.
  if (outbound == nullptr || outbound->payload == nullptr || outbound->payload_length == 0 ||
      outbound->host[0] == '\0' || !terminated_within(outbound->host, sizeof outbound->host) || outbound->port == 0) {
    return net::kInvalidArgument;
  }
  const std::uint64_t n = ++g_send_counter;
  // With a period of 3, sends 3, 6 and 9 vanish and the caller still gets kOk. This stage comes
  // first, so a dropped send neither releases a held datagram nor becomes one.
  if (g_drop_every != 0 && n % g_drop_every == 0) {
    g_telemetry.injected_drops += 1;
    std::printf("[network] injected outbound drop packet=%llu every=%u\n", static_cast<unsigned long long>(n),
                g_drop_every);
    std::fflush(stdout);
    return net::kOk;
  }
  // The current datagram goes out before the held one, which swaps the two: with a period of 4,
  // send 5 leaves and then send 4. Testing this before the hold stage keeps at most one datagram
  // held, even with a period of 1.
  if (g_held.payload != nullptr) {
    const int current = send_immediate(outbound->payload, outbound->payload_length, outbound->host, outbound->port);
    const int held = send_immediate(g_held.payload, g_held.length, g_held.host, g_held.port);
    g_telemetry.injected_reorder_releases += 1;
    std::printf("[network] injected outbound reorder release packet=%llu\n", static_cast<unsigned long long>(n));
    std::fflush(stdout);
    forget_held();
    // The hold already returned kOk, so a failure of the held datagram can surface only here, and
    // only if the current one went out.
    return current != net::kOk ? current : held;
  }
  if (g_reorder_every != 0 && n % g_reorder_every == 0) {
    // The payload is copied because the caller may reuse its buffer once this call returns.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(outbound->payload_length));
    if (copy == nullptr) return net::kFailed;
    std::memcpy(copy, outbound->payload, outbound->payload_length);
    g_held.payload = copy;
    g_held.length = outbound->payload_length;
    std::memcpy(g_held.host, outbound->host, sizeof g_held.host);
    g_held.port = outbound->port;
    g_telemetry.injected_reorder_holds += 1;
    std::printf("[network] injected outbound reorder hold packet=%llu every=%u\n", static_cast<unsigned long long>(n),
                g_reorder_every);
    std::fflush(stdout);
    return net::kOk;
  }
  return send_immediate(outbound->payload, outbound->payload_length, outbound->host, outbound->port);
}

extern "C" void networkGetTransportTelemetry(qorv_native::NetworkTransportTelemetry* out) {
  if (out != nullptr) *out = g_telemetry;
}

// The error lines follow these counters, so a reset also restarts their 1, 2, 4, 8 series.
extern "C" void networkResetTransportTelemetry() { g_telemetry = qorv_native::NetworkTransportTelemetry{}; }
