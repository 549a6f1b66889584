/*
 * Lets a test play the server against a client without a real network. ServerScript turns values
 * into encoded datagrams, ClientHost::serve() queues them as if they came from the server's
 * endpoint, and what the client sends back is decoded on request from the host's record of sent
 * datagrams. Configurations and resets carry a nonce, so a test first lets the client send its
 * handshake, reads the nonce through handshakes() and answers with it. The builders dereference
 * each construction and encoding result unchecked, so their arguments must be valid for the
 * protocol.
 */
#pragma once
// The trusted headless client's side of a test: the lane tests' host that
// also tells its server endpoint apart (the equivalent-peer check), serves a
// start file as content kind 4 and can refuse its random source, and a
// server script that writes the packets a trusted-LAN server sends, with the
// protocol's own encoders, and reads back what the client sent.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lane_host.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/input_packet_codec.h"
#include "qorv_protocol/lobby_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/projectile_events_codec.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_protocol/trusted_handshake_packet.h"
#include "qorv_protocol/world_frame_codec.h"

namespace client_test {

namespace qp = qorv_protocol;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kServerAddress = "127.0.0.1";
inline constexpr std::uint16_t kServerPort = 40000;

class ClientHost : public server_test::LaneHost {
 public:
  // The first line of the pilot's start file (content kind 4); none: absent.
  std::optional<std::string> start_file;
  // Comes before the start file, so a test can set both and still get the error. It applies to
  // kind 4 alone: other kinds are absent whatever is set here.
  std::optional<qorv_host_api::HostContentError> content_error;
  std::optional<qorv_host_api::HostNetworkError> random_error;

  std::expected<qorv_host_api::NetworkAddress, qorv_host_api::HostNetworkError> resolve_equivalent_peer(
      const qorv_host_api::DatagramEndpoint& configured, const qorv_host_api::DatagramEndpoint& received) override {
    // The whole endpoint has to match, so a datagram from the right address but another port is a
    // mismatch as well.
    if (configured == received) return received.address();
    return std::unexpected(qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::AddressMismatch});
  }
  std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    // Cleared on every path, including absent and failed reads, so that bytes from an earlier read
    // are never taken for this one's.
    buffer.clear();
    if (kind != 4) return qorv_host_api::ContentRead::Absent;
    if (content_error) return std::unexpected(*content_error);
    if (!start_file) return qorv_host_api::ContentRead::Absent;
    for (const char c : *start_file) {
      // The buffer is bounded, and a start file longer than its limit ends in a Capacity error.
      // The bytes that fitted are still in it then, so the buffer counts only when the result is
      // Found.
      if (!buffer.push(static_cast<std::uint8_t>(c))) {
        return std::unexpected(qorv_host_api::HostContentError{qorv_host_api::HostContentError::Kind::Capacity});
      }
    }
    return qorv_host_api::ContentRead::Found;
  }
  std::expected<void, qorv_host_api::HostNetworkError> secure_random(std::span<std::uint8_t> buffer) override {
    if (random_error) {
      // The buffer is zeroed even though the call fails, so a client that went on regardless would
      // show all-zero values and not whatever was there before.
      std::memset(buffer.data(), 0, buffer.size());
      return std::unexpected(*random_error);
    }
    return LaneHost::secure_random(buffer);
  }

  // A datagram from the server's endpoint.
  void serve(std::span<const std::uint8_t> payload) { queue(payload, kServerPort, std::string(kServerAddress)); }

  // What the client sent, decoded by kind, in order.
  std::vector<qp::TrustedHandshakePacket> handshakes() const {
    return decoded<qp::TrustedHandshakePacket, qp::TrustedHandshakePacketCodec>();
  }
  std::vector<qp::ClientControlPacket> controls() const {
    return decoded<qp::ClientControlPacket, qp::ClientControlPacketCodec>();
  }
  std::vector<qp::InputMessage> inputs() const { return decoded<qp::InputMessage, qp::InputPacketCodec>(); }
  // The control packets of one body kind.
  template <typename Body>
  std::vector<qp::ClientControlPacket> controls_of() const {
    // Filters the decoded control packets and keeps the order in which they were sent.
    std::vector<qp::ClientControlPacket> out;
    for (const auto& packet : controls()) {
      if (std::holds_alternative<Body>(packet.body)) out.push_back(packet);
    }
    return out;
  }
  // Lines under "network" that start with `prefix`.
  std::vector<std::string> lines_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& message : messages()) {
      if (message.starts_with(prefix)) out.push_back(message);
    }
    return out;
  }

 private:
  // Each sent datagram is tried with the one codec and skipped if it does not decode. Datagrams of
  // other kinds drop out this way, and so would a malformed one, so a test that cares should check
  // the number of results.
  template <typename Packet, typename Codec>
  std::vector<Packet> decoded() const {
    std::vector<Packet> out;
    for (const auto& datagram : sent) {
      if (auto packet = Codec::decode(datagram.payload)) out.push_back(*packet);
    }
    return out;
  }
};

// Repeats the character 32 times, so different digits give tokens that are easy to tell apart,
// such as one session and its successor.
inline qp::SessionToken session_token(char digit) { return *qp::SessionToken::try_new(std::string(32, digit)); }

// Only the gameplay digest depends on the argument. Two offers made with different characters name
// the same arena but disagree on its gameplay, which is enough to tell them apart.
inline qp::MapOffer map_offer(char gameplay = 'a') {
  using Text = qp::ProtocolText<128>;
  const qp::MapOfferFields fields{
      .arena_id = *Text::try_new("rift-crucible"),
      .gameplay_digest = *qp::Sha256Digest::try_new(std::string(64, gameplay)),
      .artifact_digest = *qp::Sha256Digest::try_new(std::string(64, 'b')),
      .compatibility = {.module_pack_set_digest = *qp::Sha256Digest::try_new(std::string(64, 'c')),
                        .compiler_version = *Text::try_new("arena-compiler-v2"),
                        .ruleset_version = *Text::try_new("power-grid-v1"),
                        .generator_version = *Text::try_new("arena-gen-v2")}};
  return *qp::MapOffer::try_new(fields);
}

template <typename Encoded>
Bytes bytes_of(const Encoded& encoded) {
  // The bytes are copied out because callers pass temporaries, and the span would dangle once the
  // calling expression ends.
  const auto span = encoded.bytes();
  return Bytes(span.begin(), span.end());
}

// What a trusted-LAN server says to one client.
struct ServerScript {
  // Used for every packet that carries a token. In config() it overrides the token inside
  // `fields`, so a new session is played by changing this one member.
  qp::SessionToken token = session_token('1');
  qp::ServerConfigFields fields = defaults();

  static qp::ServerConfigFields defaults() {
    qp::ServerConfigFields f{.session_token = session_token('1'),
                             .nonce = *qp::HandshakeNonce::try_new(std::string(32, '0')),
                             .client_id = *qp::ClientId::try_new("client-1")};
    f.players_per_team = 1;
    f.map_offer = map_offer();
    return f;
  }

  // The configuration answering `nonce` with `sequence`.
  Bytes config(const qp::HandshakeNonce& nonce, std::uint32_t sequence) const {
    // Works on a copy, so the nonce and sequence of one answer do not leak into the next. Other
    // changes a test makes to `fields` carry over to later configurations.
    auto f = fields;
    f.session_token = token;
    f.nonce = nonce;
    f.sequence = sequence;
    return bytes_of(*qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(f)));
  }
  // Carries no session token: the nonce is what ties the reset to a client's request, and the
  // sequence is fixed at 1.
  Bytes reset(const qp::HandshakeNonce& nonce, qp::SessionResetReason reason) const {
    return bytes_of(*qp::SessionResetPacketCodec::encode({.sequence = 1, .nonce = nonce, .reason = reason}));
  }
  // Both acknowledgement fields are 0, so scripted packets confirm nothing the client has sent.
  qp::ReplicationHeader header(std::uint32_t sequence) const { return {sequence, 0, 0, token}; }
  Bytes world(std::uint32_t sequence, std::int64_t tick, std::span<const qp::ReplicatedShip> ships) const {
    return bytes_of(*qp::WorldFramePacketCodec::encode({header(sequence), *qp::WorldFrame::try_new(tick, ships)}));
  }
  Bytes lobby(std::uint32_t sequence, std::int64_t timeline, const qp::LobbyState& state) const {
    // Kept in a variable because the chunk is built from a view of its bytes. The whole document
    // goes into a single chunk, so the encoded state has to fit in one.
    const auto document = *qp::LobbyStateCodec::encode(state);
    const auto chunk = *qp::LobbySnapshotChunk::try_new(1, timeline, 0, 1, document.bytes());
    return bytes_of(*qp::LobbySnapshotChunkPacketCodec::encode({sequence, token, chunk}));
  }
  Bytes projectile_events(std::uint32_t sequence, std::int64_t tick,
                          std::span<const qp::ReplicatedProjectileEvent> events) const {
    return bytes_of(
        *qp::ProjectileEventsPacketCodec::encode({header(sequence), *qp::ProjectileEventFrame::try_new(tick, events)}));
  }
  // Journal events first..last of `epoch`, the journal holding just them.
  Bytes eliminations(std::uint32_t sequence, std::uint64_t epoch, std::uint64_t first, std::uint64_t last) const {
    std::vector<qp::EliminationEvent> events;
    for (std::uint64_t q = first; q <= last; ++q) {
      // The tick follows from the sequence, so event 3 is at tick 103 and later events have later
      // ticks. Just the victim is named; no attacker is set.
      events.push_back(*qp::EliminationEvent::try_new({.epoch = epoch,
                                                       .sequence = q,
                                                       .server_tick = static_cast<std::int64_t>(100 + q),
                                                       .victim_id = 1,
                                                       .victim_name = *qp::ProtocolText<64>::try_new("pilot")}));
    }
    // The range given is also the range retained, and no history is reported lost. A range that
    // starts above 1 therefore looks like a journal whose oldest event is `first`.
    const auto frame = *qp::EliminationEventFrame::try_new(epoch, first, last, false, events);
    return bytes_of(*qp::EliminationEventsPacketCodec::encode({header(sequence), frame}));
  }
};

// A roster of 2 × `per_team` slots; the listed player ids are flown by bots.
inline qp::LobbyState lobby_state(std::uint8_t per_team, qp::LobbyPhase phase, std::vector<std::uint8_t> bots = {}) {
  std::vector<qp::LobbySlot> slots;
  // Ids run through both teams: with two per team, 0 and 1 are on team A and 2 and 3 on team B. A
  // bot id outside that range matches no slot and has no effect.
  for (std::uint8_t id = 0; id < 2 * per_team; ++id) {
    const bool bot = std::find(bots.begin(), bots.end(), id) != bots.end();
    slots.push_back({qorv_simulation::ShipFrameId::RorarizivoV2,
                     bot ? qp::LobbyController::Bot : qp::LobbyController::Human, true,
                     id < per_team ? qp::ReplicatedTeam::A : qp::ReplicatedTeam::B, id,
                     *qp::LobbyDisplayName::try_new("pilot " + std::to_string(id))});
  }
  return *qp::LobbyState::try_new(slots, 0, *qp::ProtocolText<128>::try_new("rift-crucible"),
                                  qp::IntermissionState::Waiting, phase, std::nullopt, qp::SideAssignment::Normal);
}

}  // namespace client_test
