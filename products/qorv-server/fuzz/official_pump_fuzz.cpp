// The official receive pump on arbitrary datagrams from a few sources, over
// a real admission record with one session admitted at start-up and the real
// host's packet crypto: no pump ever fails, the datagram and answer counters
// add up, no pump admits more than its datagram limit nor drains more
// refused and passed-over datagrams than its drain limit, the table never
// holds more sessions than its maximum and no secret is dropped unretired.
//
// Input: records of a little-endian header pair and a payload. Header bits
// 0-10: the payload length less one, taken modulo 1,400; bit 11: the payload
// is sealed as the admitted client's next packet (so it reaches the
// session's envelope and ingress) instead of sent as it is; bit 12: the record
// is a second pilot's real hello (its own ticket, a proof under the ticket's
// packet key) whose nonce is the payload's first 16 bytes, so handshakes are
// answered; bit 13: a datagram the host passes over (empty or too long) in
// the record's place; bits 14-15: the source (0: the admitted client's, 1-2:
// other ports, 3: another address).
// At most 70 records are read.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_protocol/server_config.h"
#include "qorv_server/community_security.h"
#include "qorv_server/session/official_receive_pump.h"
#include "qorv_session/handshake_auth.h"
#include "qorv_session/official_packet.h"
#include "sealing_lane_host.h"
#include "session_test_support.h"
#include "veva_varu/base64url.h"
#include "veva_varu/secret_retirement.h"

namespace {

namespace qs = qorv_server::session;
namespace qp = qorv_protocol;
namespace cs = qorv_server::community_security;
namespace tw = qorv_server::admission::ticket_wire;
using Counter = qs::OfficialReceiveCounter;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::string_view kWorker = "worker-fuzz";
constexpr std::string_view kFingerprint = "0123456789abcdef";
constexpr std::size_t kMostRecords = 70;
constexpr std::uint16_t kClientPort = 40001;
constexpr std::uint8_t kMaximumSessions = 24;

[[noreturn]] void unretired(std::string_view) { std::abort(); }

void check(bool condition) {
  if (!condition) std::abort();
}

session_test::Key ticket_key() {
  session_test::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x21 + 5 * i);
  return key;
}

// Join ticket `n` for the worker, signed with ticket_key().
std::string mint_ticket(qorv_host_api::PacketCrypto& host, int n) {
  const std::string id = std::to_string(n);
  const std::string json =
      std::string("{\"version\":1,\"audience\":\"skelvarn\",\"ticketId\":\"ticket-") + id +
      "\",\"placementId\":\"placement-1\",\"partyId\":\"party-" + id +
      "\",\"partyRevision\":1,\"partySize\":1,\"workerId\":\"" + std::string(kWorker) + "\",\"operatorId\":\"operator-" + id +
      "\",\"handle\":\"Pilot\",\"protocolVersion\":19,\"buildId\":\"" +
      std::string(tw::kTicketBuildId) + "\",\"rulesetId\":\"" + std::string(tw::kTicketRulesetId) +
      "\",\"configFingerprint\":\"" + std::string(kFingerprint) + "\",\"issuedAtUnix\":" + std::to_string(kNow) +
      ",\"expiresAtUnix\":" + std::to_string(kNow + 120) + "}";
  const std::string payload = veva_varu::base64url::encode(session_test::ascii(json));
  session_test::Key mac{};
  check(host.hmac_sha256(ticket_key(), session_test::ascii(payload), mac).has_value());
  return payload + "." + veva_varu::base64url::encode(mac);
}

std::unique_ptr<cs::OfficialCommunityServerSecurity> admission_at(std::uint64_t monotonic_base) {
  std::array<std::uint8_t, 32> cookie{};
  cookie.fill(0x33);
  const auto key = ticket_key();
  return std::make_unique<cs::OfficialCommunityServerSecurity>(cs::OfficialCommunityServerSecurity{
      .authority = tw::CommunityJoinTicketAuthority(*tw::CommunityJoinTicketSecret::try_new(key)),
      .sessions = *qs::OfficialServerSessions::try_with_maximum(kMaximumSessions),
      .parties = {},
      .context = *tw::CommunityJoinTicketContext::try_current(kWorker, kFingerprint),
      .admission_unix_seconds = kNow,
      .admission_monotonic_nanoseconds = monotonic_base,
      .guard = qs::official_handshake::OfficialServerHandshakeGuard(
          std::nullopt, std::move(*qorv_session::AddressCookieKey::try_from_bytes(cookie))),
      .maximum_active_sessions = kMaximumSessions});
}

// What the admitted client holds: its token and the key it seals with.
struct Client {
  qp::SessionToken token;
  session_test::Key send_key{};
  qorv_session::OfficialSendCounter counter{};
};

// Admits the one session from 127.0.0.1:kClientPort, as a completed
// handshake would, and hands back its client.
Client admit_client(qorv_host_api::PacketCrypto& host, cs::OfficialCommunityServerSecurity& admission,
                    const qs::PartySlotInventory& inventory) {
  const std::string ticket = mint_ticket(host, 1);
  auto ticket_record = tw::inspect(host, admission.authority, admission.context, ticket, kNow);
  check(ticket_record.has_value());
  std::array<std::uint8_t, 32> packet_key{};
  packet_key.fill(0x01);
  std::array<std::uint8_t, 32> shared{};
  shared.fill(0x5a);
  std::array<std::uint8_t, 8> transcript{};
  auto keys = qorv_session::OfficialPacketKeySchedule::derive(host, packet_key, shared, transcript);
  check(keys.has_value());
  std::array<std::uint8_t, 32> public_bytes{};
  public_bytes.fill(0x09);
  const auto public_key = *qorv_session::X25519PublicKey::try_from_bytes(public_bytes);
  const auto source = qorv_server::source_admission::DatagramSourceKey::of("127.0.0.1", kClientPort);
  const auto nonce = *qp::HandshakeNonce::try_new("eeeeeeeeeeeeeeeeeeeeeeeeeeeeeee1");
  qs::official_handshake::OfficialSessionMaterial material{
      .keys = std::move(*keys),
      .handshake = {.nonce = nonce,
                    .client_public_key = public_key,
                    .identity = *qorv_session::OfficialSessionIdentity::try_admission_ticket(ticket),
                    .protocol_version = 19,
                    .sequence = 1,
                    .source = source,
                    .build_id = *qp::ProtocolText<64>::try_new(tw::kTicketBuildId),
                    .requested_session = std::nullopt,
                    .preferred_team = std::nullopt,
                    .ship_catalogue = std::nullopt},
      .server_public_key = public_key};
  const auto client_id = *qp::ClientId::try_new("client-1");
  const auto token = *qp::SessionToken::try_new("dddddddddddddddddddddddddddddd01");
  qp::ServerConfigFields configuration{.session_token = token, .nonce = nonce, .client_id = client_id};
  configuration.players_per_team = 12;
  qs::PreparedOfficialFreshServerSession prepared(client_id, token, std::move(material), std::move(*ticket_record),
                                                  configuration, source);
  auto admitted = admission.sessions.admit_fresh(
      host, admission.authority, std::move(prepared), inventory, admission.parties,
      {.now = {static_cast<std::uint64_t>(kNow), 0}, .nonce = nonce, .source = source});
  check(admitted.has_value());
  const auto& server = *admission.sessions.session(admitted->generation, admitted->slot);
  Client client{.token = server.session_token()};
  std::ranges::copy(server.keys().client_to_server(), client.send_key.begin());
  return client;
}

// The hello of the second pilot with `nonce_bytes` (zero-padded to 16) as its
// nonce, proved as the game's client proves it; none when it cannot be built.
std::optional<session_test::Bytes> second_hello(qorv_host_api::PacketCrypto& host,
                                                std::span<const std::uint8_t> nonce_bytes) {
  static const std::string ticket = mint_ticket(host, 2);
  auto key = tw::derive_packet_key(host, ticket_key(), ticket);
  if (!key) return std::nullopt;
  std::array<std::uint8_t, 16> raw_nonce{};
  std::ranges::copy(nonce_bytes.first(std::min(nonce_bytes.size(), raw_nonce.size())), raw_nonce.begin());
  const auto nonce = qp::HandshakeNonce::from_bytes(raw_nonce);
  std::array<std::uint8_t, 32> public_bytes{};
  public_bytes.fill(0x42);
  const auto key_share = qorv_session::X25519PublicKey::try_from_bytes(public_bytes)->wire();
  const qorv_session::ClientHelloValues values{ticket, nonce, key_share, std::nullopt, std::nullopt};
  auto proof = qorv_session::ClientHelloProof::authenticate(host, key->bytes(), values);
  key->retire(host);
  if (!proof) return std::nullopt;
  const qp::OfficialHandshakePacket packet{
      .client_key_share = key_share,
      .proof = proof->text,
      .nonce = nonce,
      .identity = *qp::HandshakeIdentity::try_admission_ticket(ticket),
      .ship_catalogue = std::nullopt,
      .requested_session = std::nullopt,
      .protocol_version = 19,
      .sequence = 1,
      .build_id = *qp::ProtocolText<64>::try_new(tw::kTicketBuildId),
      .preferred_team = std::nullopt,
      .address_cookie = std::nullopt,
  };
  const auto encoded = qp::OfficialHandshakePacketCodec::encode(packet);
  if (!encoded) return std::nullopt;
  return session_test::Bytes(encoded->bytes().begin(), encoded->bytes().end());
}

void queue_records(server_test::SealingLaneHost& host, Client& client, std::span<const std::uint8_t> input) {
  static constexpr std::array<std::uint16_t, 4> kPorts{kClientPort, 40002, 40003, kClientPort};
  std::size_t at = 0;
  for (std::size_t record = 0; record < kMostRecords && at + 2 < input.size(); ++record) {
    const auto header = static_cast<std::uint16_t>(input[at] | (input[at + 1] << 8));
    at += 2;
    const std::size_t wanted = (header & 0x7ffu) % qs::kOfficialReceiveBufferBytes + 1;
    const auto payload = input.subspan(at, std::min(wanted, input.size() - at));
    at += payload.size();
    const std::size_t source = header >> 14;
    const std::string address = source == 3 ? "127.0.0.2" : "127.0.0.1";
    if ((header & 0x2000u) != 0) {
      host.queue_skipped(1);
      continue;
    }
    if ((header & 0x1000u) != 0) {
      if (auto hello = second_hello(host.real, payload)) {
        host.queue(*hello, kPorts[source], address);
        continue;
      }
    }
    if ((header & 0x800u) != 0) {
      const qorv_session::OfficialPacketBinding binding{
          qorv_session::OfficialPacketBinding::ClientToServer{client.token}};
      auto sealed = qorv_session::OfficialPacketEnvelope::seal(host.real, client.send_key, client.counter, binding,
                                                               payload);
      if (sealed) {
        host.queue(sealed->datagram(), kPorts[source], address);
        continue;
      }
    }
    host.queue(payload, kPorts[source], address);
  }
}

// What must hold after every pump, whatever arrived.
void check_pump(const qs::OfficialReceivePump& pump, const qs::OfficialReceiveReport& report,
                const cs::OfficialCommunityServerSecurity& admission) {
  const auto& counters = pump.counters();
  check(report.admitted_datagrams <= qs::kOfficialReceiveDatagramLimit);
  check(std::size_t{report.refused_datagrams} + report.skipped_datagrams <= qs::kOfficialReceiveDrainLimit);
  check(report.datagrams == report.admitted_datagrams + report.refused_datagrams);
  check(report.bytes == report.admitted_bytes + report.refused_bytes);
  check(counters[Counter::Datagrams] == counters[Counter::AdmittedDatagrams] + counters[Counter::RefusedDatagrams]);
  check(counters[Counter::Bytes] == counters[Counter::AdmittedBytes] + counters[Counter::RefusedBytes]);
  check(counters[Counter::AnswersSent] + counters[Counter::AnswersNotSent] == counters[Counter::HandshakeAnswers]);
  check(admission.sessions.active_count() + admission.sessions.reconnectable_count() <= admission.sessions.maximum());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veva_varu::set_unretired_secret_handler(unretired);
  server_test::SealingLaneHost host;
  host.step_per_reading = 1'000;
  host.record_sends = false;
  std::uint64_t sends = 0;
  host.before_send = [&sends](std::uint16_t) { ++sends; };

  const auto inventory = *qs::PartySlotInventory::for_players_per_team(12);
  auto admission = admission_at(host.now);
  auto pump = std::move(*qs::OfficialReceivePump::try_with_source_policy(
      qorv_server::source_admission::kSourceAdmissionPolicy, inventory,
      {.session_token = *qp::SessionToken::try_new("00000000000000000000000000000000"),
       .nonce = *qp::HandshakeNonce::try_new("00000000000000000000000000000000"),
       .client_id = *qp::ClientId::try_new("lane")}));
  auto client = admit_client(host.real, *admission, inventory);
  queue_records(host, client, std::span(data, size));

  const std::size_t queued = host.inbox.size();
  // Each pump takes at least one datagram while any waits; once more after.
  for (std::size_t round = 0; round <= queued + 1; ++round) {
    const bool drained = host.inbox.empty();
    auto report = pump->pump(host, *admission, qs::SessionSeconds{});
    check(report.has_value());
    check_pump(*pump, report->get(), *admission);
    if (drained) break;
  }
  check(host.inbox.empty());
  check(pump->counters()[Counter::Datagrams] + pump->counters()[Counter::SkippedDatagrams] == queued);

  admission->sessions.retire_all(host.real, admission->parties);
  admission->guard.retire(host.real);
  admission->authority.retire(host.real);
  admission->retirement.retired();
  return 0;
}
