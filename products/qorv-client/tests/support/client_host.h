/*
 * Traffic passes through two lists: polls take from the front of the inbox, and accepted sends are
 * appended to the sent list. A test queues datagrams, runs the endpoint, then reads what went out
 * by its index. Failures are switched on through public fields that each call checks before it
 * counts or records anything. They stay on until the test clears them, so one host can play both
 * an outage and the recovery from it.
 */
#pragma once
// A host for driving the client's network endpoint in-process: datagrams the
// test queues (or a poll error in their place), every send recorded (or
// refused), a transport that can refuse to open, a counting random source
// that can fail, and the peer resolver comparing address and port.
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "null_product_host.h"

namespace client_test {

namespace host_api = qorv_host_api;

// Overrides just the network and random calls; everything else is left to `NullProductHost`.
class ClientHost : public qorv_game_product_testing::NullProductHost {
 public:
  // One result for one poll. When `error` is set, the payload and sender are ignored.
  struct Incoming {
    std::vector<std::uint8_t> payload;
    std::string address;
    std::uint16_t port = 0;
    std::optional<host_api::HostNetworkError> error;
  };
  struct Sent {
    std::string address;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> payload;
  };

  std::deque<Incoming> inbox;
  std::vector<Sent> sent;
  int opens = 0;
  int shutdowns = 0;
  std::optional<host_api::HostNetworkError> refuse_open;
  // Sends to this address are refused with the error.
  std::optional<std::string> refuse_sends_to;
  host_api::HostNetworkError send_error{host_api::HostNetworkError::Kind::HostRejected, 105};
  bool refuse_random = false;
  // Increased before each byte, so the first 32-byte draw is 1 to 32 and the next begins at 33.
  // Successive draws therefore differ, yet each run repeats them. The counter wraps from 255 to 0.
  std::uint8_t random_counter = 0;

  // Copies the payload, so the caller's buffer may go away before the poll.
  void queue(std::span<const std::uint8_t> payload, std::string address = "10.0.0.2", std::uint16_t port = 47070) {
    inbox.push_back({std::vector<std::uint8_t>(payload.begin(), payload.end()), std::move(address), port, {}});
  }
  void queue_error(host_api::HostNetworkError error) { inbox.push_back({{}, {}, 0, error}); }

  std::expected<void, host_api::HostNetworkError> initialize_transport(
      const host_api::TransportConfiguration&) override {
    // A refused open is not counted in `opens`.
    if (refuse_open) return std::unexpected(*refuse_open);
    ++opens;
    return {};
  }
  void shutdown_transport() override { ++shutdowns; }
  std::expected<host_api::DatagramPoll, host_api::HostNetworkError> poll_datagram(
      host_api::ReceivedDatagram& received) override {
    // Cleared first, so an empty or failed poll leaves nothing of an earlier datagram behind.
    received.payload_length = 0;
    received.sender_port = 0;
    received.sender_address.reset();
    if (inbox.empty()) return host_api::DatagramPoll::NothingWaiting;
    Incoming next = std::move(inbox.front());
    // Removed before the error is looked at, so a queued error is reported once and the next poll
    // moves on.
    inbox.pop_front();
    if (next.error) return std::unexpected(*next.error);
    // The queued payload must fit `payload_buffer`; its length is not checked here.
    std::memcpy(received.payload_buffer.data(), next.payload.data(), next.payload.size());
    received.payload_length = next.payload.size();
    received.sender_port = next.port;
    received.sender_address = host_api::NetworkAddress::try_new(next.address);
    return host_api::DatagramPoll::Received;
  }
  std::expected<void, host_api::HostNetworkError> send_datagram(const host_api::DatagramEndpoint& endpoint,
                                                                std::span<const std::uint8_t> payload) override {
    // Only the address is compared, so every port on it is refused. A refused datagram does not
    // appear in `sent`.
    if (refuse_sends_to && *refuse_sends_to == endpoint.address().as_str()) return std::unexpected(send_error);
    sent.push_back({std::string(endpoint.address().as_str()), endpoint.port(),
                    std::vector<std::uint8_t>(payload.begin(), payload.end())});
    return {};
  }
  std::expected<host_api::NetworkAddress, host_api::HostNetworkError> resolve_equivalent_peer(
      const host_api::DatagramEndpoint& configured, const host_api::DatagramEndpoint& received) override {
    if (configured == received) return received.address();
    return std::unexpected(host_api::HostNetworkError{host_api::HostNetworkError::Kind::AddressMismatch});
  }
  std::expected<void, host_api::HostNetworkError> secure_random(std::span<std::uint8_t> buffer) override {
    if (refuse_random) {
      // The failed draw overwrites the buffer with zeros, so a caller cannot go on with bytes from
      // an earlier draw.
      std::memset(buffer.data(), 0, buffer.size());
      return std::unexpected(host_api::HostNetworkError{host_api::HostNetworkError::Kind::HostRejected, -7});
    }
    for (auto& byte : buffer) byte = ++random_counter;
    return {};
  }
};

}  // namespace client_test
