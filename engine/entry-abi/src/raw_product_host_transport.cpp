// The DatagramTransport operations of RawProductHost: each checks what it can
// without the host, calls one function of the transport group with its
// context, and checks what the host hands back.
#include <algorithm>
#include <array>
#include <string_view>

#include "qorv_entry_abi/network_group.h"
#include "qorv_entry_abi/raw_product_host.h"

namespace qorv_entry_abi {

namespace {

namespace net = network;
using qorv_host_api::DatagramPoll;
using qorv_host_api::HostGroup;
using qorv_host_api::HostNetworkError;
using qorv_host_api::NetworkAddress;
using Kind = HostNetworkError::Kind;

// Wraps a kind decided on this side of the boundary, whereas fail_with translates a number the
// host returned.
std::unexpected<HostNetworkError> fail(Kind kind) { return std::unexpected(HostNetworkError{kind}); }
std::unexpected<HostNetworkError> fail_with(std::int32_t status) {
  return std::unexpected(qorv_host_api::network_error_from_status(status));
}

// Turns the status of a call that hands back no data into a result: kOk becomes an empty success,
// and everything else goes through network_error_from_status.
RawProductHost::NetworkResult from_status(std::int32_t status) {
  if (status == net::kOk) return {};
  return fail_with(status);
}

// The numeric address text a host wrote into `text`: 1 to 63 bytes that pass
// NetworkAddress (valid UTF-8 without white space).
std::optional<NetworkAddress> host_address(const std::array<char, net::kHostTextMaxBytes>& text,
                                           std::uint32_t length) {
  // The length comes from the host, so it is bounded before the view is built; a larger one would
  // make the view read past the array.
  if (length == 0 || length > text.size()) return std::nullopt;
  return NetworkAddress::try_new(std::string_view(text.data(), length));
}

}  // namespace

// Checks the bind address before looking the function up, so a malformed address gives
// InvalidArgument even when the host has no transport. The port is passed on unchecked.
RawProductHost::NetworkResult RawProductHost::initialize_transport(
    const qorv_host_api::TransportConfiguration& configuration) {
  std::optional<NetworkAddress> address;
  if (configuration.bind_address) {
    address = NetworkAddress::try_new(*configuration.bind_address);
    if (!address) return fail(Kind::InvalidArgument);
  }
  const auto initialize = function<net::InitializeFunction>(HostGroup::DatagramTransport, net::kInitializeSlot);
  if (!initialize) return fail(Kind::Unavailable);
  // Without a configured address the view is empty, and the host then receives a null pointer with
  // length 0. The view points into `address`, which must outlive the call below.
  const std::string_view text = address ? address->as_str() : std::string_view();
  return from_status(initialize(group(HostGroup::DatagramTransport).context, text.empty() ? nullptr : text.data(),
                                static_cast<std::uint32_t>(text.size()), configuration.bind_port));
}

// Does nothing when the host lent no shutdown function, so it can be called whether or not a
// transport exists.
void RawProductHost::shutdown_transport() {
  const auto shutdown = function<net::ShutdownFunction>(HostGroup::DatagramTransport, net::kShutdownSlot);
  if (shutdown) shutdown(group(HostGroup::DatagramTransport).context);
}

// Fills `received` only for the Received answer. A missing poll function counts as nothing
// waiting, not as an error, unlike in send_datagram.
std::expected<DatagramPoll, HostNetworkError> RawProductHost::poll_datagram(qorv_host_api::ReceivedDatagram& received) {
  // Cleared before anything can return, so a sender or length from the previous poll is not
  // mistaken for a new datagram. The payload bytes themselves are not cleared.
  received.payload_length = 0;
  received.sender_port = 0;
  received.sender_address.reset();
  const auto poll = function<net::PollFunction>(HostGroup::DatagramTransport, net::kPollSlot);
  if (!poll) return DatagramPoll::NothingWaiting;

  std::uint32_t length = 0;
  std::array<char, net::kHostTextMaxBytes> address{};
  std::uint32_t address_length = 0;
  std::uint16_t port = 0;
  // The host is told kPollPayloadCapacity while it writes into the caller's buffer, so the two
  // sizes must stay equal or it could write past the end.
  static_assert(qorv_host_api::kDatagramReceiveCapacity == net::kPollPayloadCapacity);
  const std::int32_t status =
      poll(group(HostGroup::DatagramTransport).context, received.payload_buffer.data(), net::kPollPayloadCapacity,
           &length, address.data(), static_cast<std::uint32_t>(address.size()), &address_length, &port);
  if (status == net::kNothingWaiting) return DatagramPoll::NothingWaiting;
  if (status == net::kSkipped) return DatagramPoll::Skipped;
  if (status != net::kOk) return fail_with(status);

  // Both lengths are the host's claims about buffers it was given, so they are checked against the
  // real capacities before either is used.
  if (length > net::kPollPayloadCapacity || address_length > address.size()) return fail(Kind::InvalidHostResponse);
  const auto sender = host_address(address, address_length);
  if (!sender || port == 0) return fail(Kind::InvalidHostResponse);
  // An empty datagram from a valid sender has its own error kind; the sender check comes first, so
  // a bad sender with length 0 is InvalidHostResponse.
  if (length == 0) return fail(Kind::InvalidArgument);
  // Stored only after the last check, so each failure leaves the cleared values from the top of
  // the method.
  received.payload_length = length;
  received.sender_port = port;
  received.sender_address = *sender;
  return DatagramPoll::Received;
}

RawProductHost::NetworkResult RawProductHost::send_datagram(const qorv_host_api::DatagramEndpoint& endpoint,
                                                            std::span<const std::uint8_t> payload) {
  // Both size checks come before the lookup and the call. The upper bound also has to precede the
  // cast to 32 bits in the call.
  if (payload.empty()) return fail(Kind::InvalidArgument);
  if (payload.size() > net::kMaxSendPayload) return fail(Kind::Capacity);
  const auto send = function<net::SendFunction>(HostGroup::DatagramTransport, net::kSendSlot);
  if (!send) return fail(Kind::Unavailable);
  const std::string_view host = endpoint.address().as_str();
  return from_status(send(group(HostGroup::DatagramTransport).context, payload.data(),
                          static_cast<std::uint32_t>(payload.size()), host.data(),
                          static_cast<std::uint32_t>(host.size()), endpoint.port()));
}

// Hands the host both endpoints, configured first, and returns the one address it writes back. The
// ports go in with the addresses, but the answer carries no port.
std::expected<NetworkAddress, HostNetworkError> RawProductHost::resolve_equivalent_peer(
    const qorv_host_api::DatagramEndpoint& configured, const qorv_host_api::DatagramEndpoint& received) {
  const auto resolve = function<net::ResolvePeerFunction>(HostGroup::DatagramTransport, net::kResolvePeerSlot);
  if (!resolve) return fail(Kind::Unavailable);
  const std::string_view configured_host = configured.address().as_str();
  const std::string_view received_host = received.address().as_str();
  std::array<char, net::kHostTextMaxBytes> address{};
  std::uint32_t address_length = 0;
  const std::int32_t status =
      resolve(group(HostGroup::DatagramTransport).context, configured_host.data(),
              static_cast<std::uint32_t>(configured_host.size()), configured.port(), received_host.data(),
              static_cast<std::uint32_t>(received_host.size()), received.port(), address.data(),
              static_cast<std::uint32_t>(address.size()), &address_length);
  if (status != net::kOk) return fail_with(status);
  const auto shared = host_address(address, address_length);
  // A kOk status with an empty, overlong or malformed address is still refused, so the caller gets
  // a usable address or an error.
  if (!shared) return fail(Kind::InvalidHostResponse);
  return *shared;
}

RawProductHost::NetworkResult RawProductHost::secure_random(std::span<std::uint8_t> buffer) {
  // Every failure goes through here and zeroes the whole buffer, so bytes the host wrote before
  // failing cannot pass for random data. The span is captured by value but still refers to the
  // caller's memory.
  const auto refuse = [buffer](std::unexpected<HostNetworkError> error) {
    std::ranges::fill(buffer, std::uint8_t{0});
    return error;
  };
  if (buffer.empty()) return refuse(fail(Kind::InvalidArgument));
  if (buffer.size() > net::kMaxRandomBytes) return refuse(fail(Kind::Capacity));
  const auto fill = function<net::SecureRandomFunction>(HostGroup::DatagramTransport, net::kSecureRandomSlot);
  if (!fill) return refuse(fail(Kind::Unavailable));
  const std::int32_t status =
      fill(group(HostGroup::DatagramTransport).context, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  if (status != net::kOk) return refuse(fail_with(status));
  return {};
}

}  // namespace qorv_entry_abi
