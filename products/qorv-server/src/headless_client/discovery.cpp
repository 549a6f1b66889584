/*
 * Looks for servers by broadcasting a query at intervals and logging a line for each answer meant
 * for this client. try_new draws a random nonce, update sends it with each query, and only
 * advertisements that carry the same nonce are reported. Sending and receiving both happen inside
 * update, so the caller has to keep calling it with the elapsed seconds. Servers already seen are
 * not remembered, so one that answers again is logged again.
 */
#include "qorv_server/headless_client/discovery.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "qorv_host_api/datagram_values.h"
#include "qorv_host_api/product_host.h"
#include "qorv_protocol/discovery_packet.h"
#include "qorv_protocol/protocol_codec_error.h"
#include "qorv_server/headless_client/trusted_client.h"
#include "veva_varu/int_math.h"

namespace qorv_server::headless_client {

namespace {

// Datagrams taken per update; the rest wait for the next one.
constexpr int kPollsPerUpdate = 64;
// Seconds between two queries.
constexpr float kQueryInterval = 1.0f;
constexpr std::string_view kBroadcastAddress = "255.255.255.255";

HeadlessClientError network(const qorv_host_api::HostNetworkError& error) {
  return HeadlessClientError::of(HeadlessClientErrorKind::Network, qorv_host_api::error_text(error));
}

// "[discovery] found ..." for an advertisement that came from `from`; the
// endpoint is where the answer came from, with the port it advertises.
std::string found_line(const qorv_protocol::DiscoveryAdvertisement& advertisement,
                       const qorv_host_api::NetworkAddress& from) {
  // Both protocol version and build id must match. A mismatch only changes the printed flag; the
  // server is still listed.
  const bool compatible =
      advertisement.protocol_version == static_cast<std::int32_t>(kProtocolVersion) &&
      advertisement.build_id.as_str() == kBuildId;
  std::string line = "[discovery] found id=";
  line += advertisement.server_id.as_str();
  line += " name=";
  line += advertisement.server_name.as_str();
  line += " endpoint=";
  line += from.as_str();
  line += ':';
  line += std::to_string(advertisement.join_port);
  line += " arena=";
  line += advertisement.arena_id.as_str();
  line += compatible ? " compatible=true" : " compatible=false";
  return line;
}

}  // namespace

std::expected<HeadlessDiscovery, HeadlessClientError> HeadlessDiscovery::try_new(qorv_host_api::ProductHost& host) {
  std::array<std::uint8_t, 4> bytes{};
  if (auto drawn = host.secure_random(bytes); !drawn) return std::unexpected(network(drawn.error()));
  std::uint32_t nonce = 0;
  // The bytes are taken in the machine's own order, which does no harm as the nonce is random and
  // only compared for equality.
  std::memcpy(&nonce, bytes.data(), sizeof nonce);
  return HeadlessDiscovery(nonce);
}

HeadlessResult HeadlessDiscovery::update(qorv_host_api::ProductHost& host, float dt) {
  // Not a number counts as no time, like a negative delta.
  accumulator_ += dt > 0.0f ? dt : 0.0f;
  if (accumulator_ >= kQueryInterval) {
    // Reset to zero rather than reduced by the interval, so a delta of 3.5 seconds sends one
    // query, not three, and the remainder is dropped. It happens before sending, so a failed query
    // is not retried until another interval has passed.
    accumulator_ = 0.0f;
    qorv_protocol::DiscoveryQuery query;
    query.sequence = sequence_;
    query.nonce = nonce_;
    const auto encoded = qorv_protocol::DiscoveryPacketCodec::encode_query(query);
    if (!encoded) {
      return std::unexpected(HeadlessClientError::of(HeadlessClientErrorKind::Protocol,
                                                     qorv_protocol::message(encoded.error())));
    }
    const auto broadcast = qorv_host_api::DatagramEndpoint::try_new(kBroadcastAddress, kDiscoveryPort);
    if (!broadcast) return std::unexpected(HeadlessClientError::invalid_configuration());
    if (auto sent = host.send_datagram(*broadcast, encoded->bytes()); !sent) {
      return std::unexpected(network(sent.error()));
    }
    // Reached only after a successful send, so a query that failed leaves its sequence number for
    // the next attempt.
    sequence_ = veva_varu::next_sequence_nonzero(sequence_);
  }

  qorv_host_api::ReceivedDatagram received;
  // Skipped and ignored datagrams count towards the limit too, which bounds the work of one update
  // even under a flood of unrelated traffic.
  for (int polls = 0; polls < kPollsPerUpdate; ++polls) {
    const auto polled = host.poll_datagram(received);
    if (!polled) return std::unexpected(network(polled.error()));
    if (*polled == qorv_host_api::DatagramPoll::NothingWaiting) break;
    if (*polled == qorv_host_api::DatagramPoll::Skipped) continue;  // one odd datagram taken
    // An answer without a source names no endpoint to join.
    if (received.sender_port == 0 || !received.sender_address) continue;
    const auto advertisement = qorv_protocol::DiscoveryPacketCodec::decode_advertisement(received.payload());
    // Undecodable packets and answers to another client's query are passed over, not treated as
    // errors, since a single stray datagram should not end the search.
    if (!advertisement || advertisement->nonce != nonce_) continue;
    if (auto written = write_info(host, "discovery", found_line(*advertisement, *received.sender_address));
        !written) {
      return written;
    }
  }
  return {};
}

}  // namespace qorv_server::headless_client
