#pragma once
// A session table filled the way the lane fills it: join tickets minted and
// inspected by the real authority over the real host's crypto, sessions
// prepared from them and admitted with admit_fresh, maps admitted by a
// "verified" map status through the application ingress. Every secret is
// retired when the bench goes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/server_config.h"
#include "qorv_server/admission/ticket_wire.h"
#include "qorv_server/session/application_ingress.h"
#include "qorv_server/session/official_sessions.h"
#include "qorv_server/session/party_reservations.h"
#include "session_test_support.h"
#include "veva_varu/base64url.h"

namespace official_lane_bench {

namespace tw = qorv_server::admission::ticket_wire;
namespace qs = qorv_server::session;
namespace qp = qorv_protocol;

inline constexpr std::int64_t kNow = 1'800'000'000;
inline constexpr std::string_view kWorker = "worker-a";
inline constexpr std::string_view kFingerprint = "0123456789abcdef";

inline session_test::Bytes ticket_key() {
  session_test::Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x10 + 7 * i);
  return key;
}

<<<<<<< HEAD
// The party a ticket names: party `id` of `size` players; id 0 is a party of
// the ticket's own.
struct TicketParty {
  int id = 0;
  int size = 1;
};

// "<payload>.<signature>" the way the community service signs a ticket.
inline std::string mint_ticket(int n, std::string_view handle, TicketParty party = {}) {
=======
// "<payload>.<signature>" the way the community service signs a ticket; the
// operator is "operator-<n>" unless named.
inline std::string mint_ticket(int n, std::string_view handle, std::string_view operator_id = {}) {
>>>>>>> s83-resp
  const auto text = [](const std::string& s) { return "\"" + s + "\""; };
  const std::string id = std::to_string(n);
  const std::string party_id = party.id == 0 ? "party-" + id : "shared-party-" + std::to_string(party.id);
  const std::string json =
      "{\"version\":1,\"audience\":\"skelvarn\",\"ticketId\":" + text("ticket-" + id) +
<<<<<<< HEAD
      ",\"placementId\":" + text("placement-1") + ",\"partyId\":" + text(party_id) +
      ",\"partyRevision\":1,\"partySize\":" + std::to_string(party.size) +
      ",\"workerId\":" + text(std::string(kWorker)) +
      ",\"operatorId\":" + text("operator-" + id) + ",\"handle\":" + text(std::string(handle)) +
=======
      ",\"placementId\":" + text("placement-1") + ",\"partyId\":" + text("party-" + id) +
      ",\"partyRevision\":1,\"partySize\":1,\"workerId\":" + text(std::string(kWorker)) +
      ",\"operatorId\":" + text(operator_id.empty() ? "operator-" + id : std::string(operator_id)) +
      ",\"handle\":" + text(std::string(handle)) +
>>>>>>> s83-resp
      ",\"protocolVersion\":19,\"buildId\":" + text(std::string(tw::kTicketBuildId)) +
      ",\"rulesetId\":" + text(std::string(tw::kTicketRulesetId)) +
      ",\"configFingerprint\":" + text(std::string(kFingerprint)) + ",\"issuedAtUnix\":" + std::to_string(kNow) +
      ",\"expiresAtUnix\":" + std::to_string(kNow + 120) + "}";
  const std::string payload = veva_varu::base64url::encode(session_test::ascii(json));
  auto host = session_test::real_host();
  session_test::Key mac{};
  const auto key = ticket_key();
  const auto message = session_test::ascii(payload);
  EXPECT_TRUE(host.hmac_sha256(key, message, mac).has_value());
  return payload + "." + veva_varu::base64url::encode(mac);
}

inline qp::Sha256Digest digest(char fill) { return *qp::Sha256Digest::try_new(std::string(64, fill)); }

inline qp::MapOffer map_offer() {
  const qp::MapOfferFields fields{
      .arena_id = *qp::ProtocolText<128>::try_new("arena-one"),
      .gameplay_digest = digest('a'),
      .artifact_digest = digest('b'),
      .compatibility = {.module_pack_set_digest = digest('c'),
                        .compiler_version = *qp::ProtocolText<128>::try_new("compiler-1"),
                        .ruleset_version = *qp::ProtocolText<128>::try_new("power-grid-v1"),
                        .generator_version = *qp::ProtocolText<128>::try_new("generator-1")}};
  return *qp::MapOffer::try_new(fields);
}

// The hex text of 32 characters numbered by `n`.
template <typename Text>
Text numbered(int n, char fill) {
  std::string text(32, fill);
  const std::string id = std::to_string(n);
  text.replace(32 - id.size(), id.size(), id);
  return *Text::try_new(text);
}

// Admits session `n` (operator, ticket, nonce and source 127.0.0.1:40000+n
// of its own) into `sessions` with the admitting handshake's sequence
// `handshake_sequence` and the ticket's `party`, the ticket inspected by
// `authority`.
inline qs::OfficialPeerSnapshot admit_session(qorv_host_api::PacketCrypto& host, tw::CommunityJoinTicketAuthority& authority,
                                            qs::OfficialServerSessions& sessions,
                                            const qs::PartySlotInventory& inventory,
                                            qs::PartyReservations& reservations, int n,
                                            std::string_view handle = "Pilot", std::uint32_t handshake_sequence = 1,
                                            TicketParty party = {}) {
  const std::string ticket = mint_ticket(n, handle, party);
  const auto context = *tw::CommunityJoinTicketContext::try_current(kWorker, kFingerprint);
  auto inspected = tw::inspect(host, authority, context, ticket, kNow);
  EXPECT_TRUE(inspected.has_value());

  std::array<std::uint8_t, 32> packet_key{};
  packet_key.fill(static_cast<std::uint8_t>(n));
  std::array<std::uint8_t, 32> shared{};
  shared.fill(0x5a);
  std::array<std::uint8_t, 8> transcript{};
  auto keys = qorv_session::OfficialPacketKeySchedule::derive(host, packet_key, shared, transcript);
  EXPECT_TRUE(keys.has_value());
  std::array<std::uint8_t, 32> public_bytes{};
  public_bytes.fill(0x09);
  const auto public_key = *qorv_session::X25519PublicKey::try_from_bytes(public_bytes);
  const auto source = qorv_server::source_admission::DatagramSourceKey::of("127.0.0.1", static_cast<std::uint16_t>(40000 + n));
  const auto nonce = numbered<qp::HandshakeNonce>(n, 'e');
  qs::official_handshake::OfficialSessionMaterial material{
      .keys = std::move(*keys),
      .handshake = {.nonce = nonce,
                    .client_public_key = public_key,
                    .identity = *qorv_session::OfficialSessionIdentity::try_admission_ticket(ticket),
                    .protocol_version = 19,
                    .sequence = handshake_sequence,
                    .source = source,
                    .build_id = *qp::ProtocolText<64>::try_new(tw::kTicketBuildId),
                    .requested_session = std::nullopt,
                    .preferred_team = std::nullopt,
                    .ship_catalogue = std::nullopt},
      .server_public_key = public_key};
  const auto client_id = *qp::ClientId::try_new("client-" + std::to_string(n));
  const auto token = numbered<qp::SessionToken>(n, 'd');
  qp::ServerConfigFields configuration{.session_token = token, .nonce = nonce, .client_id = client_id};
  configuration.map_offer = map_offer();
  configuration.players_per_team = 12;  // as the inventory offers
  qs::PreparedOfficialFreshServerSession prepared(client_id, token, std::move(material), std::move(*inspected),
                                                  configuration, source);
  auto admitted = sessions.admit_fresh(host, authority, std::move(prepared), inventory, reservations,
                                       {.now = {static_cast<std::uint64_t>(kNow), 0}, .nonce = nonce, .source = source});
  if (!admitted) {
    ADD_FAILURE() << "admission refused: " << static_cast<int>(admitted.error().reason());
    admitted.error().retire(host);
    return {};
  }
  return *admitted;
}

struct Bench {
  qorv_entry_abi::RawProductHost host = session_test::real_host();
  tw::CommunityJoinTicketAuthority authority{*tw::CommunityJoinTicketSecret::try_new(ticket_key())};
  qs::PartySlotInventory inventory = *qs::PartySlotInventory::for_players_per_team(12);
  qs::PartyReservations reservations{};
  qs::OfficialServerSessions sessions = *qs::OfficialServerSessions::try_with_maximum(24);
  std::unique_ptr<qs::OfficialApplicationIngress> ingress = std::make_unique<qs::OfficialApplicationIngress>();
  std::unique_ptr<qs::OfficialGameplayIngress> gameplay = std::make_unique<qs::OfficialGameplayIngress>();
  // Journal position handed to admit_packet.
  std::uint64_t journal_epoch = 1;
  std::uint64_t journal_last = 0;

  Bench() = default;
  Bench(const Bench&) = delete;
  ~Bench() {
    sessions.retire_all(host, reservations);
    authority.retire(host);
  }

  // Admits session `n` (see admit_session) into this bench's table.
  qs::OfficialPeerSnapshot admit(int n, std::string_view handle = "Pilot", std::uint32_t handshake_sequence = 1,
                                 TicketParty party = {}) {
    return admit_session(host, authority, sessions, inventory, reservations, n, handle, handshake_sequence, party);
  }

  qs::IngressMessage message(const qs::OfficialPeerSnapshot& peer, std::uint32_t sequence,
                             qs::IngressMessage::Body body) const {
    return {.generation = peer.generation,
            .session_slot = peer.slot,
            .player_slot = peer.player_slot,
            .sequence = sequence,
            .body = std::move(body)};
  }

  auto admit_packet(const qs::IngressMessage& message) {
    return ingress->admit_packet(sessions, message, journal_epoch, journal_last);
  }

  // A "verified" status naming the offered map.
  static qp::ClientControlPacket::MapStatus verified() {
    return {.gameplay_digest = digest('a'), .artifact_digest = digest('b')};
  }

  // Admits session `n` and its map (the status at handshake sequence + 1).
  qs::OfficialPeerSnapshot admit_with_map(int n, std::string_view handle = "Pilot", TicketParty party = {}) {
    const auto peer = admit(n, handle, 1, party);
    const auto status = admit_packet(message(peer, 2, verified()));
    EXPECT_TRUE(status.has_value());
    return peer;
  }

  qs::EstablishedOfficialPeerSession& record(const qs::OfficialPeerSnapshot& peer) {
    return *sessions.established(peer.generation, peer.slot);
  }
};

// Input frames numbered `first` to `last`.
inline qp::InputCommand frames(std::uint64_t first, std::uint64_t last) {
  std::array<qp::InputFrame, 4> list{};
  std::size_t count = 0;
  for (std::uint64_t f = first; f <= last; ++f) {
    list[count].tick = f;
    list[count].controls.fc_value = static_cast<std::uint32_t>(f);
    ++count;
  }
  return *qp::InputCommand::try_new(*qp::ClientId::try_new("client"), std::span(list.data(), count), 0);
}

// A test over one bench: once the bench is gone no secret-holding value may
// have been dropped unretired.
class BenchTest : public ::testing::Test {
 protected:
  session_test::UnretiredSecretWatch unretired;
  std::unique_ptr<Bench> bench = std::make_unique<Bench>();

  void TearDown() override {
    bench.reset();
    EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty());
  }
};

}  // namespace official_lane_bench
