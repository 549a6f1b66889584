#pragma once
// Values of the datagram transport: where a datagram goes, what a poll fills
// and how the transport is opened. All inline, so a packet can be sent or
// received without touching the heap.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_host_api/network_values.h"

namespace qorv_host_api {

// The most payload bytes one poll can deliver (the receive buffer's size).
inline constexpr std::size_t kDatagramReceiveCapacity = 1400;
// The most payload bytes one send may carry.
inline constexpr std::size_t kDatagramSendCapacity = 1200;
// The most bytes one secure-random request may fill.
inline constexpr std::size_t kSecureRandomCapacity = 4096;

// A UDP peer: a host name or numeric address and a non-zero port.
class DatagramEndpoint {
 public:
  // Nothing for port 0.
  static std::optional<DatagramEndpoint> try_new(NetworkAddress address, std::uint16_t port);
  // Nothing for port 0 or text that NetworkAddress refuses.
  static std::optional<DatagramEndpoint> try_new(std::string_view address, std::uint16_t port);

  const NetworkAddress& address() const { return address_; }
  std::uint16_t port() const { return port_; }
  friend bool operator==(const DatagramEndpoint&, const DatagramEndpoint&) = default;

 private:
  DatagramEndpoint(NetworkAddress address, std::uint16_t port) : address_(address), port_(port) {}
  NetworkAddress address_;
  std::uint16_t port_;
};

// How the transport binds its one socket. Without an address the host binds
// the IPv4 wildcard; port 0 lets the system choose the port.
struct TransportConfiguration {
  std::optional<std::string_view> bind_address;  // must pass NetworkAddress when given
  std::uint16_t bind_port = 0;
};

// What one poll found.
enum class DatagramPoll : std::uint8_t {
  NothingWaiting,
  Received,  // the ReceivedDatagram holds one datagram
  // One datagram was taken off the socket but cannot be handed over (empty,
  // longer than the receive capacity, or from a sender without numeric
  // text); more may be waiting.
  Skipped,
};

// The caller's receive slot. A poll clears the length and sender first and
// fills them only when it delivers a datagram; the payload bytes past the
// length are left as they were.
struct ReceivedDatagram {
  std::array<std::uint8_t, kDatagramReceiveCapacity> payload_buffer{};
  std::uint64_t payload_length = 0;  // 1 to 1,400 after a delivery
  std::uint16_t sender_port = 0;     // non-zero after a delivery
  std::optional<NetworkAddress> sender_address;  // numeric text after a delivery

  std::span<const std::uint8_t> payload() const {
    const auto length = payload_length < payload_buffer.size() ? payload_length : payload_buffer.size();
    return std::span<const std::uint8_t>(payload_buffer).first(length);
  }
};

}  // namespace qorv_host_api
