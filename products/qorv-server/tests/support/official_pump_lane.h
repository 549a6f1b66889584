#pragma once
// An official lane for driving the receive pump: a real admission record
// (join-ticket authority, session table, party reservations, guard) whose
// clock origin is the lane host's, and clients that hold their session's
// keys and seal their messages as a real client does.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "official_lane_bench.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_server/community_security.h"
#include "qorv_session/official_packet.h"

namespace official_pump_lane {

namespace qs = qorv_server::session;
namespace qp = qorv_protocol;
namespace cs = qorv_server::community_security;
namespace tw = qorv_server::admission::ticket_wire;
using session_test::Bytes;

// The admission record of a lane admitted at Unix second kNow and monotonic
// reading `monotonic_base`, with 24 sessions allowed.
inline std::unique_ptr<cs::OfficialCommunityServerSecurity> lane_admission(std::uint64_t monotonic_base) {
  std::array<std::uint8_t, 32> cookie{};
  cookie.fill(0x33);
  return std::make_unique<cs::OfficialCommunityServerSecurity>(cs::OfficialCommunityServerSecurity{
      .authority =
          tw::CommunityJoinTicketAuthority(*tw::CommunityJoinTicketSecret::try_new(official_lane_bench::ticket_key())),
      .sessions = *qs::OfficialServerSessions::try_with_maximum(24),
      .parties = {},
      .context = *tw::CommunityJoinTicketContext::try_current(official_lane_bench::kWorker,
                                                              official_lane_bench::kFingerprint),
      .admission_unix_seconds = official_lane_bench::kNow,
      .admission_monotonic_nanoseconds = monotonic_base,
      .guard = qs::official_handshake::OfficialServerHandshakeGuard(
          std::nullopt, std::move(*qorv_session::AddressCookieKey::try_from_bytes(cookie))),
      .maximum_active_sessions = 24});
}

// What CommunityServerSecurity::retire does to the record.
inline void retire_lane_admission(qorv_host_api::PacketCrypto& host, cs::OfficialCommunityServerSecurity& admission) {
  admission.sessions.retire_all(host, admission.parties);
  admission.guard.retire(host);
  admission.authority.retire(host);
  admission.retirement.retired();
}

// The fields every admitted session's configuration starts from.
inline qp::ServerConfigFields configuration_template() {
  return {.session_token = official_lane_bench::numbered<qp::SessionToken>(0, '0'),
          .nonce = official_lane_bench::numbered<qp::HandshakeNonce>(0, '0'),
          .client_id = *qp::ClientId::try_new("lane")};
}

// What an admitted client knows of its session.
struct Client {
  qs::OfficialPeerSnapshot peer;
  qp::SessionToken token;
  qp::ClientId client_id;
  std::array<std::uint8_t, 32> send_key{};     // client to server
  std::array<std::uint8_t, 32> receive_key{};  // server to client
  qorv_session::OfficialSendCounter counter{};
  qorv_session::OfficialReceiveWindow window{};
  std::uint32_t sequence = 1;  // the last message sequence used (the handshake's)
  std::uint16_t port = 0;
};

// The client of the established session `peer`, with the session's keys.
inline Client client_of(const cs::OfficialCommunityServerSecurity& admission, const qs::OfficialPeerSnapshot& peer) {
  const auto& server = *admission.sessions.session(peer.generation, peer.slot);
  Client client{.peer = peer, .token = server.session_token(), .client_id = server.client_id(), .port = peer.source.port};
  std::ranges::copy(server.keys().client_to_server(), client.send_key.begin());
  std::ranges::copy(server.keys().server_to_client(), client.receive_key.begin());
  return client;
}

// Admits session `n` (official_lane_bench::admit_session) and hands its
// client the keys.
inline Client admit_client(qorv_host_api::PacketCrypto& host, cs::OfficialCommunityServerSecurity& admission, int n) {
  const auto inventory = *qs::PartySlotInventory::for_players_per_team(12);
  return client_of(admission, official_lane_bench::admit_session(host, admission.authority, admission.sessions,
                                                                 inventory, admission.parties, n));
}

// The address text of a source key.
inline std::string_view address_of(const qorv_server::source_admission::DatagramSourceKey& key) {
  return {reinterpret_cast<const char*>(key.address.data()), key.address_length};
}

inline Bytes bytes_of(std::span<const std::uint8_t> span) { return Bytes(span.begin(), span.end()); }

inline qp::ClientControlPacket control(const Client& client, std::uint32_t sequence,
                                       qp::ClientControlPacket::Body body) {
  return {{sequence, client.client_id, client.token}, std::move(body)};
}

inline Bytes encoded(const qp::ClientControlPacket& packet) {
  return bytes_of(qp::ClientControlPacketCodec::encode(packet)->bytes());
}

// `plaintext` sealed as the client's next packet, bound to its token or to
// `binding`.
inline Bytes seal(qorv_host_api::PacketCrypto& host, Client& client, std::span<const std::uint8_t> plaintext,
                  std::optional<qp::SessionToken> binding = {}) {
  const qorv_session::OfficialPacketBinding bound{
      qorv_session::OfficialPacketBinding::ClientToServer{binding.value_or(client.token)}};
  return bytes_of(
      qorv_session::OfficialPacketEnvelope::seal(host, client.send_key, client.counter, bound, plaintext)->datagram());
}

inline Bytes heartbeat(qorv_host_api::PacketCrypto& host, Client& client) {
  return seal(host, client, encoded(control(client, ++client.sequence, {qp::ClientControlPacket::Heartbeat{}})));
}

inline Bytes map_status(qorv_host_api::PacketCrypto& host, Client& client) {
  return seal(host, client, encoded(control(client, ++client.sequence, official_lane_bench::Bench::verified())));
}

}  // namespace official_pump_lane
