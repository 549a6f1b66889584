#pragma once
// The process's one UDP socket: bind, poll, send with fault injection,
// telemetry, peer equivalence and the secure random source. Process-wide
// state without locking: every function runs on the main thread.
//
// Statuses (qorv_entry_abi/network_group.h): 0 success, 1 poll found nothing,
// 2 endpoints differ (resolve; a second bind for another endpoint), 3 poll
// passed over one datagram, -1 not initialised, -2 invalid argument, -3
// failed.
#include <cstddef>
#include <cstdint>

namespace qorv_native {

// Traffic counters since the last reset. Neither bind nor shutdown clears
// them.
struct NetworkTransportTelemetry {
  std::uint64_t receive_packets = 0;         // datagrams delivered by a poll
  std::uint64_t receive_bytes = 0;           // their payload bytes
  std::uint64_t receive_no_data = 0;         // polls that found nothing waiting, and empty datagrams
  std::uint64_t receive_errors = 0;          // failed receives, truncated datagrams, polls with bad arguments
  std::uint64_t receive_address_errors = 0;  // datagrams skipped because the sender could not become text
  std::uint64_t send_packets = 0;            // datagrams sent
  std::uint64_t send_bytes = 0;              // their payload bytes
  std::uint64_t send_errors = 0;             // destinations that did not resolve or took nothing
  std::uint64_t injected_drops = 0;
  std::uint64_t injected_reorder_holds = 0;
  std::uint64_t injected_reorder_releases = 0;
};

// Size of the host text fields: at most 63 bytes and a NUL.
inline constexpr std::size_t kNetworkHostField = 64;

// One datagram to send. `host` is a numeric address or a name, resolved on
// every send.
struct NetworkOutboundDatagram {
  const std::uint8_t* payload = nullptr;
  std::uint64_t payload_length = 0;
  char host[kNetworkHostField] = {};
  std::uint16_t port = 0;
};

// The receive slot of a poll: the caller's buffer, and what the poll found.
struct NetworkInboundDatagram {
  std::uint8_t* buffer = nullptr;
  std::uint64_t capacity = 0;
  std::uint64_t received_length = 0;       // out
  char sender_host[kNetworkHostField] = {};  // out: numeric text, at most 63 bytes
  std::uint16_t sender_port = 0;           // out
};

// Is a configured peer (a name or number) the endpoint a datagram came from?
struct NetworkPeerResolution {
  char configured_host[kNetworkHostField] = {};
  char observed_host[kNetworkHostField] = {};  // numeric
  char canonical_host[kNetworkHostField] = {};  // out: the observed address as numeric text
  std::uint16_t configured_port = 0;
  std::uint16_t observed_port = 0;
};

}  // namespace qorv_native

extern "C" {
// Binds the socket: to the first address `host` resolves to that binds, or
// without a host (null or empty) to the IPv4 wildcard; port 0 lets the
// system choose. Broadcast on, 1 MiB buffers, non-blocking; reads the fault
// periods from QORV_NETWORK_DROP_EVERY and QORV_NETWORK_REORDER_EVERY.
// 0 bound; -3 when lookup or every bind fails (one "[network]" line). When
// already bound: 0 without change when the request names the bound endpoint
// (the same host text, and the bound port or 0) or no host and port 0;
// otherwise 2, and the socket stays as it is.
int networkInit(const char* host, std::uint16_t port);
// Closes the socket, forgets the fault periods, the send counter and a held
// datagram (never sent), and prints "[network] Networking shutdown". Nothing
// when not bound.
void networkShutdown();
// 1 while bound, else 0.
int networkIsInitialized();
// The local port the socket is bound to (the system's choice for a bind to
// port 0); 0 when not bound.
std::uint16_t networkBoundPort();
// 1 while a datagram is held back for injected reordering, else 0.
int getNetworkHeldDatagramCount();
// Takes at most one datagram: 0 delivered into `inbound` (1 to capacity
// bytes, numeric sender and non-zero port); 3 passed over (longer than the
// capacity, empty, or from a sender that cannot become text; counted, and
// more may be waiting); 1 nothing waiting; -1 not bound; -2 a null record or
// buffer or zero capacity; -3 receive failure.
int networkPoll(qorv_native::NetworkInboundDatagram* inbound);
// Sends one datagram through the fault-injection stage: 0 sent, dropped or
// held; -1 not bound; -2 no payload, empty host or port 0; -3 send failure.
int networkSend(const qorv_native::NetworkOutboundDatagram* outbound);
// 0 with the canonical host when both endpoints share an address and port;
// 2 when they do not; -2 for empty texts or ports 0; -3 when the shared
// address cannot become text.
int networkResolvePeer(qorv_native::NetworkPeerResolution* resolution);
// Fills 1 to 4,096 bytes from /dev/urandom: 0; -2 (buffer untouched); -3
// with the buffer zeroed.
int networkSecureRandom(void* buffer, std::size_t length);
// Copies the counters out (nothing for null).
void networkGetTransportTelemetry(qorv_native::NetworkTransportTelemetry* out);
void networkResetTransportTelemetry();
}
