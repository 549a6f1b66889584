// official-probe join's client against the server's own pieces over the real
// host's packet crypto: its hellos are decoded by the server's codec and
// judged by the server's handshake guard, the guard's challenge and the
// session the guard prepares are answered the server's way (an address
// challenge, a bootstrap sealed under the prepared keys), and every sealed
// packet the client sends is opened with the server's keys. No socket: the
// link records what the client sends, and the test hands it the answers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <chrono>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "join_client.h"
#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_protocol/world_frame_codec.h"
#include "qorv_arena_data/arena.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/session/official_handshake.h"
#include "qorv_session/address_cookie.h"
#include "qorv_session/handshake_auth.h"
#include "qorv_session/official_packet.h"
#include "session_test_support.h"
#include "qorv_testing/files.h"
#include "qorv_testing/loopback_socket.h"
#include "veva_varu/sha256.h"

namespace official_probe_test {
namespace {

using namespace official_probe;
using qorv_protocol::ClientControlPacket;
using qorv_protocol::MapAdmission;
using qorv_protocol::SessionResetReason;
using qorv_protocol::SessionRecoveryHint;
using qorv_protocol::ShipCatalogueIdentity;
using qorv_server::session::official_handshake::AuthenticatedOfficialHandshake;
using qorv_server::session::official_handshake::OfficialAddressChallenge;
using qorv_server::session::official_handshake::OfficialServerHandshakeGuard;
using qorv_server::session::official_handshake::OfficialSessionMaterial;
using qorv_server::source_admission::DatagramSourceKey;
using session_test::Bytes;

// The script and the option sets carry this text, and the first hello must bring it back unchanged
// as its identity.
const std::string kTicket = "jt.v1.eyJhcmVuYSI6InJpbmctMDcifQ.c2lnbmF0dXJlLWJ5dGVzLW9mLXRoZS10aWNrZXQ";
// One fixed token serves every session here, so the expected "established" lines can be written
// out in full. LoopServer puts it into each configuration it seals and binds server and client
// packets to it.
const std::string kToken = "00112233445566778899aabbccddeeff";
// Only the catalogue mismatch row uses this identity. What matters there is that the bootstrap
// carries one while the hello carried none.
constexpr ShipCatalogueIdentity kCatalogue = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Copies the bytes, because the spans passed in usually belong to an encoded packet that is a
// local of the caller and is gone when the result is used.
Bytes bytes_of(std::span<const std::uint8_t> span) { return Bytes(span.begin(), span.end()); }

// A configuration's fields; the server fills in the token, nonce and id.
qorv_protocol::ServerConfigFields config_fields() {
  // The results of try_new are dereferenced unchecked, so these placeholders must stay valid for
  // their types. The configuration sequence is left at its default, and a test that sends a
  // further configuration sets 2 to be newer than the bootstrap.
  return {.session_token = *qorv_protocol::SessionToken::try_new(kToken),
          .nonce = *qorv_protocol::HandshakeNonce::try_new(std::string(32, '0')),
          .client_id = *qorv_protocol::ClientId::try_new("client-1")};
}

// What the client sent, in order, and from which socket.
struct RecordingLink final : JoinLink {
  // Both send paths append to the same list, so the order between the two sockets is kept and a
  // test can compare a datagram with its neighbour.
  struct Sent {
    Bytes bytes;
    bool other_port = false;
  };
  std::vector<Sent> sent;
  // Sending succeeds every time here, so no test that uses this link shows the client a failed
  // send.
  bool send(std::span<const std::uint8_t> datagram) override {
    sent.push_back({bytes_of(datagram), false});
    return true;
  }
  bool send_from_other_port(std::span<const std::uint8_t> datagram) override {
    sent.push_back({bytes_of(datagram), true});
    return true;
  }
};

// The id and both digests come from the arena, and the tests compare them with what the client
// reports. The compatibility values are plain filler that no test here looks at.
qorv_protocol::MapOffer offer_of(const HeldArena& arena) {
  using Text = qorv_protocol::ProtocolText<128>;
  return *qorv_protocol::MapOffer::try_new(
      {.arena_id = *Text::try_new(arena.arena_id),
       .gameplay_digest = arena.gameplay_digest,
       .artifact_digest = arena.artifact_digest,
       .compatibility = {.module_pack_set_digest = arena.gameplay_digest,
                         .compiler_version = *Text::try_new("arena-compiler-v2"),
                         .ruleset_version = *Text::try_new("power-grid-v1"),
                         .generator_version = *Text::try_new("arena-gen-v2")}});
}

// The two digests get different fill bytes, so mixing them up would show: a fill of 7 gives a
// gameplay digest of 0x07 bytes and an artifact digest of 0x08 bytes. A fill of 255 wraps the
// artifact bytes to 0.
HeldArena arena_named(std::string id, std::uint8_t fill) {
  std::array<std::uint8_t, 32> gameplay{};
  std::array<std::uint8_t, 32> artifact{};
  gameplay.fill(fill);
  artifact.fill(static_cast<std::uint8_t>(fill + 1));
  return {std::move(id), qorv_protocol::Sha256Digest::from_bytes(gameplay),
          qorv_protocol::Sha256Digest::from_bytes(artifact)};
}

// The server's side, built from its real guard: answers hellos, seals
// configurations and replication under the session it prepared, and opens
// what the client seals.
class LoopServer {
 public:
  // The host is held by reference and must outlive the server. Each LoopServer draws its own
  // random cookie key, so a cookie issued by one is of no use to the next.
  LoopServer(qorv_host_api::ProductHost& host, const PacketKey& packet_key,
             std::optional<ShipCatalogueIdentity> catalogue)
      : host_(host), packet_key_(packet_key), guard_(catalogue, cookie_key(host)) {}

  // The guard's answer to a hello: an address challenge, or a bootstrap
  // carrying `fields` (its token, nonce and client id are filled in here).
  std::optional<Bytes> answer(std::span<const std::uint8_t> hello, qorv_protocol::ServerConfigFields fields = config_fields()) {
    // A hello that does not decode, one the guard does not admit and a session that cannot be
    // prepared all come back as nullopt. Tests that dereference the result directly rely on none
    // of these happening.
    auto message = qorv_protocol::OfficialHandshakePacketCodec::decode(hello);
    if (!message) return std::nullopt;
    // The guard sees each hello as coming from the one fixed source_, whatever socket carried it.
    // The cookie from its challenge therefore returns from the same address it was issued for.
    auto outcome = guard_.authenticate(host_, packet_key_, source_, 0, std::move(*message));
    if (const auto* challenge = std::get_if<OfficialAddressChallenge>(&outcome)) {
      const auto encoded = qorv_protocol::AddressChallengePacketCodec::encode(
          {challenge_sequence_++, challenge->nonce, challenge->address_cookie, challenge->server_proof});
      return bytes_of(encoded->bytes());
    }
    auto* admitted = std::get_if<AuthenticatedOfficialHandshake>(&outcome);
    if (admitted == nullptr) return std::nullopt;
    // The nonce has to be copied here, because the next statement moves from the admitted
    // handshake to prepare the session.
    nonce_ = admitted->nonce;
    auto material = std::move(*admitted).prepare_session(host_, packet_key_);
    if (!material) return std::nullopt;
    // An admitted hello replaces an earlier session. The old keys are retired before the new ones
    // take their place, since dropping them unretired would be reported in TearDown.
    retire();
    material_.emplace(std::move(*material));
    fields.session_token = *qorv_protocol::SessionToken::try_new(kToken);
    fields.nonce = *nonce_;
    fields.client_id = *qorv_protocol::ClientId::try_new("client-1");
    // The bootstrap is sealed with material_, so this call has to follow the emplace above.
    return seal_config(fields, true);
  }

  // A configuration sealed as a bootstrap (kind 3) or a server packet.
  Bytes seal_config(qorv_protocol::ServerConfigFields fields, bool bootstrap,
                    std::optional<qorv_protocol::HandshakeNonce> nonce = std::nullopt) {
    // Token and client id are overwritten whatever the caller put there. The nonce is that of the
    // admitted hello, unless the caller passes another one in order to build a bootstrap that
    // answers a different attempt. A hello must have been admitted first, because sealing needs
    // the prepared keys.
    fields.session_token = *qorv_protocol::SessionToken::try_new(kToken);
    if (nonce_) fields.nonce = nonce.value_or(*nonce_);
    fields.client_id = *qorv_protocol::ClientId::try_new("client-1");
    const auto encoded = qorv_protocol::ServerConfigPacketCodec::encode(*qorv_protocol::ServerConfig::try_new(fields));
    return seal(encoded->bytes(), bootstrap);
  }

  // Seals any plaintext under the current session, which must exist since material_ is
  // dereferenced unchecked. Each call passes the same counter_, so sealing the same plaintext
  // twice gives two datagrams that both open, while delivering one datagram twice is a replay.
  Bytes seal(std::span<const std::uint8_t> plaintext, bool bootstrap = false) {
    using Binding = qorv_session::OfficialPacketBinding;
    // The client learns its session token only from the configuration inside the bootstrap, so a
    // bootstrap is bound to the server's public key instead. Later server packets are bound to the
    // token.
    const Binding binding = bootstrap ? Binding{Binding::Bootstrap{material_->server_public_key}}
                                      : Binding{Binding::ServerToClient{token()}};
    const auto sealed = qorv_session::OfficialPacketEnvelope::seal(host_, material_->keys.server_to_client(),
                                                                   counter_, binding, plaintext);
    return bytes_of(sealed->datagram());
  }

  // A client packet opened and decoded as the server would; nothing when it
  // does not open under this session (another token, a replay).
  std::optional<qorv_protocol::ClientControlPacket> open(std::span<const std::uint8_t> datagram,
                                                         std::optional<qorv_protocol::SessionToken> bound = {}) {
    // The binding normally uses the session's own token. The foreign token test passes the token
    // found in the packet's header to show that the packet opens under that one.
    const qorv_session::OfficialPacketBinding binding{
        qorv_session::OfficialPacketBinding::ClientToServer{bound.value_or(token())}};
    // A successful open is remembered in window_, so a test can open each sent datagram only once.
    // A second call on the same bytes yields nothing, which is how the replay checks work.
    auto opened = qorv_session::OfficialPacketEnvelope::open(host_, material_->keys.client_to_server(), binding,
                                                             datagram, window_);
    if (!opened) return std::nullopt;
    auto decoded = qorv_protocol::ClientControlPacketCodec::decode(opened->bytes());
    // The plaintext is wiped before the decode result is examined, so it is cleansed on the
    // failing path as well.
    opened->cleanse(host_);
    if (!decoded) return std::nullopt;
    return *decoded;
  }

  qorv_protocol::SessionToken token() const { return *qorv_protocol::SessionToken::try_new(kToken); }
  const std::optional<qorv_protocol::HandshakeNonce>& nonce() const { return nonce_; }

  // Does nothing without a session, so it can be called before the first admission and more than
  // once.
  void retire() {
    if (material_) material_->retire(host_);
    material_.reset();
  }
  // Has to run before the server is destroyed, because the guard holds secrets of its own besides
  // the session keys.
  void retire_all() {
    retire();
    guard_.retire(host_);
  }

 private:
  static qorv_session::AddressCookieKey cookie_key(qorv_host_api::ProductHost& host) {
    std::array<std::uint8_t, 32> bytes{};
    EXPECT_TRUE(host.secure_random(bytes));
    return std::move(*qorv_session::AddressCookieKey::try_from_bytes(bytes));
  }

  qorv_host_api::ProductHost& host_;
  PacketKey packet_key_;
  OfficialServerHandshakeGuard guard_;
  // This address is fixed and stays the same even in the loopback test, where the client's real
  // port is another one.
  DatagramSourceKey source_ = DatagramSourceKey::of("127.0.0.1", 40001);
  std::uint32_t challenge_sequence_ = 1;
  // Empty until a hello is admitted. It survives retire(), which drops only the keys.
  std::optional<qorv_protocol::HandshakeNonce> nonce_;
  std::optional<OfficialSessionMaterial> material_;
  // The counter and the replay window belong to the LoopServer and are not reset when a further
  // hello is admitted. start() builds a new server, so each attempt begins with fresh ones.
  qorv_session::OfficialSendCounter counter_;
  qorv_session::OfficialReceiveWindow window_;
};

class JoinClientTest : public ::testing::Test {
 protected:
  // Declared first, so it is constructed before the other members of the fixture and destroyed
  // after them.
  session_test::UnretiredSecretWatch unretired;
  qorv_entry_abi::RawProductHost host = session_test::real_host();
  // random_key() draws on host in this initialiser, so host must stay declared above it.
  PacketKey packet_key = random_key();
  RecordingLink link;
  std::vector<std::string> lines;
  std::optional<LoopServer> server;
  std::unique_ptr<JoinClient> client;

  // Both sides are retired and then destroyed before the watch is read, because a secret dropped
  // unretired is reported only once its holder has gone. A client or server that was never made is
  // skipped, as the loopback test needs.
  void TearDown() override {
    if (client) client->retire();
    client.reset();
    if (server) server->retire_all();
    server.reset();
    EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty()) << "a secret-holding value was dropped unretired";
  }

  PacketKey random_key() {
    PacketKey key{};
    EXPECT_TRUE(host.secure_random(key));
    return key;
  }

  // Tests that loop over rows call this several times, so it first retires the previous pair and
  // clears the records. The script's ticket and packet key are overwritten, and the other fields
  // are the caller's.
  void start(JoinScript script = {}, std::optional<ShipCatalogueIdentity> server_catalogue = std::nullopt) {
    if (client) client->retire();
    client.reset();
    if (server) server->retire_all();
    server.reset();
    link.sent.clear();
    lines.clear();
    script.ticket = kTicket;
    script.packet_key = packet_key;
    server.emplace(host, packet_key, server_catalogue);
    // The client keeps using link and the line callback, which captures this fixture. It must
    // therefore be gone before the fixture's members are.
    auto started = JoinClient::start(host, std::move(script), link, [this](const std::string& l) { lines.push_back(l); });
    // A failed ASSERT leaves only this helper and not the test that called it, so the test would
    // go on with a null client. The same holds for the ASSERTs in establish().
    ASSERT_TRUE(started) << started.error();
    client = std::move(*started);
  }

  // Refers into the vector of sent datagrams, so the reference does not survive the next send,
  // which may move the elements. At least one datagram must have been sent.
  const Bytes& last_sent() const { return link.sent.back().bytes; }

  // Hello, challenge, hello with the cookie, bootstrap of `fields`: the
  // client established at t = 0.
  void establish(qorv_protocol::ServerConfigFields fields = config_fields()) {
    client->update(0.0);
    const auto challenge = server->answer(last_sent());
    ASSERT_TRUE(challenge);
    // The client answers the challenge inside receive(), so on the next line last_sent() is
    // already the hello with the cookie. After establish() exactly two datagrams have been sent,
    // and the second is the one that was admitted.
    client->receive(*challenge, 0.0);
    const auto bootstrap = server->answer(last_sent(), fields);
    ASSERT_TRUE(bootstrap);
    client->receive(*bootstrap, 0.0);
    ASSERT_EQ(client->state(), JoinState::Established) << lines.back();
  }

  // The sealed packets sent since `from`, opened by the server.
  std::vector<qorv_protocol::ClientControlPacket> opened_since(std::size_t from) {
    // A datagram that does not open fails the test but is left out of the result, so positions in
    // the result match the sent ones only when all of them opened. Since opening uses up a
    // datagram, each range can be read only once.
    std::vector<qorv_protocol::ClientControlPacket> opened;
    for (std::size_t i = from; i < link.sent.size(); ++i) {
      auto packet = server->open(link.sent[i].bytes);
      EXPECT_TRUE(packet) << "sent datagram " << i << " does not open";
      if (packet) opened.push_back(*packet);
    }
    return opened;
  }
};

// The whole handshake against the server's guard: a hello without a cookie
// is challenged, the cookie hello leaves at once and is admitted, and the
// bootstrap sealed under the prepared session opens into an established
// session whose heartbeat the server opens with its own keys.
TEST_F(JoinClientTest, TheHandshakeIsAdmittedByTheServersGuardAndItsSessionKeysAgree) {
  start();
  // The first update sends the first hello. It carries no cookie yet, since only a challenge can
  // supply one.
  client->update(0.0);
  ASSERT_EQ(link.sent.size(), 1u);
  const auto first = qorv_protocol::OfficialHandshakePacketCodec::decode(last_sent());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sequence, 1u);
  EXPECT_FALSE(first->address_cookie);
  EXPECT_EQ(first->identity.as_str(), kTicket);

  // The client takes its time from the argument, not from a clock, so the 0.25 here reappears in
  // the printed lines.
  client->receive(*server->answer(last_sent()), 0.25);
  ASSERT_EQ(link.sent.size(), 2u) << "the answered challenge sends the cookie hello at once";
  qorv_protocol::ServerConfigFields fields = config_fields();
  fields.assigned_player_id = 3;
  client->receive(*server->answer(last_sent(), fields), 0.5);
  client->update(1.0);
  // The two updates after the bootstrap at 0.5 end one second after it, and just one heartbeat may
  // come of them.
  client->update(1.5);

  // Comparing the whole list also fails on any extra line. The hello with the cookie keeps
  // sequence 1, because it continues the same attempt.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "hello sequence=1 ac=0 t=0.000",
                       "challenge sequence=1 t=0.250",
                       "hello sequence=1 ac=1 t=0.250",
                       "established clientId=client-1 player=3 mapAdmission=0 token=" + kToken + " t=0.500",
                   }));
  ASSERT_EQ(link.sent.size(), 3u) << "one heartbeat a second";
  const auto heartbeat = server->open(last_sent());
  ASSERT_TRUE(heartbeat);
  EXPECT_TRUE(std::holds_alternative<ClientControlPacket::Heartbeat>(heartbeat->body));
  EXPECT_EQ(heartbeat->header.sequence, 2u) << "sealed messages are numbered after the hello's 1";
  EXPECT_EQ(heartbeat->header.session_token, server->token());
  EXPECT_EQ(heartbeat->header.client_id.as_str(), "client-1");
}

// Unanswered, the counted hellos leave at 0, 1, 3 and 7 seconds, all of
// them the same attempt (sequence 1, one nonce); the attempt fails at 15.
TEST_F(JoinClientTest, UnansweredHellosFollowTheirScheduleThenTheAttemptFails) {
  start();
  // Most of these times come in pairs around a due time, such as 0.999 and 1.0 or 6.9 and 7.0, so
  // a hello that leaves early or late changes the printed times. The waits double from 1 to 2 to 4
  // seconds.
  for (const double t : {0.0, 0.5, 0.999, 1.0, 2.9, 3.0, 6.9, 7.0, 14.9}) client->update(t);
  EXPECT_EQ(lines, (std::vector<std::string>{"hello sequence=1 ac=0 t=0.000", "hello sequence=1 ac=0 t=1.000",
                                             "hello sequence=1 ac=0 t=3.000", "hello sequence=1 ac=0 t=7.000"}));
  std::optional<qorv_protocol::HandshakeNonce> nonce;
  for (const auto& sent : link.sent) {
    const auto hello = qorv_protocol::OfficialHandshakePacketCodec::decode(sent.bytes);
    ASSERT_TRUE(hello);
    if (nonce) {
      EXPECT_EQ(hello->nonce, *nonce);
    }
    // Each hello is compared with the one before it, which is enough to show that they all share
    // one nonce.
    nonce = hello->nonce;
  }
  EXPECT_EQ(client->state(), JoinState::Bootstrapping);
  client->update(15.0);
  EXPECT_EQ(client->state(), JoinState::Failed);
  // An update long after the failure checks that a failed client does not start sending again: the
  // count stays at the four scheduled hellos.
  client->update(30.0);
  EXPECT_EQ(link.sent.size(), 4u);
  EXPECT_EQ(client->summary(),
            "summary state=failed hellos=4 challenges=0 configs=0 staleConfigs=0 world=0 world-chunk=0 projectile=0 "
            "events=0 strategic=0 lobby=0 elimination=0 refused=0 acks=0 resets=0 sealedSent=0 fault=0 ignored=0");
}

// Whatever arrives during the handshake that is not a genuine answer to this
// attempt is ignored and counted, and the attempt is unchanged: the genuine
// challenge and bootstrap still establish it.
TEST_F(JoinClientTest, ForgedHandshakeAnswersAreIgnoredAndTheAttemptSurvivesThem) {
  // Each forgery is made from genuine values with as little changed as possible, so that it is
  // refused for the one thing under test and not for being malformed in some other way.
  start();
  client->update(0.0);
  const auto hello = qorv_protocol::OfficialHandshakePacketCodec::decode(last_sent());
  ASSERT_TRUE(hello);
  // The genuine challenge is decoded here but held back from the client. Its nonce and cookie
  // serve to build the forgeries, and it is delivered only after all of them.
  const auto challenge = qorv_protocol::AddressChallengePacketCodec::decode(*server->answer(last_sent()));
  ASSERT_TRUE(challenge);
  const PacketKey other_key = random_key();
  // The challenge proof covers the client's key share, so the share has to be read from the hello
  // to build a proof that differs from the genuine one in its key alone.
  const auto client_key = *qorv_session::X25519PublicKey::try_from_wire(hello->client_key_share.as_str());
  const auto reset_proof = [&](const PacketKey& key, SessionResetReason reason) {
    return qorv_session::SessionResetProof::authenticate(host, key, challenge->nonce, reason)->text;
  };

  // Keeps the genuine proof and changes only the nonce, so this challenge seems to answer some
  // other attempt.
  auto wrong_nonce = *challenge;
  wrong_nonce.nonce = *qorv_protocol::HandshakeNonce::try_new(std::string(32, 'f'));
  // The reverse case: nonce and cookie are right, but the proof was made with a packet key the
  // client does not hold.
  auto wrong_key = *challenge;
  wrong_key.server_proof = qorv_session::ServerChallengeProof::authenticate(host, other_key, challenge->nonce,
                                                                            client_key, challenge->address_cookie)
                               ->text;
  const qorv_protocol::SessionResetPacket forged_reset{.nonce = challenge->nonce,
                                                       .reason = SessionResetReason::ServerFull,
                                                       .server_proof = reset_proof(other_key, SessionResetReason::ServerFull)};
  const qorv_protocol::SessionResetPacket unproved_reset{.nonce = challenge->nonce,
                                                         .reason = SessionResetReason::ServerFull};
  // A genuine reset proof, but the recovery hint's proof is not.
  const qorv_protocol::SessionResetPacket unproved_hint{
      .nonce = challenge->nonce,
      .reason = SessionResetReason::JoinTicketRejected,
      .server_proof = reset_proof(packet_key, SessionResetReason::JoinTicketRejected),
      .recovery = qorv_protocol::SessionRecovery{SessionRecoveryHint::OperatorSessionActive,
                                                 *qorv_protocol::PacketProofText::try_new(std::string(64, 'a'))}};
  // Starts with the same four bytes as a real sealed packet, so it can be taken for one by its
  // prefix, but what follows cannot open.
  Bytes sealed_garbage(120, 0x11);
  sealed_garbage[0] = 'Q', sealed_garbage[1] = 'O', sealed_garbage[2] = 'R', sealed_garbage[3] = 'V';
  const std::vector<Bytes> forged = {
      bytes_of(qorv_protocol::AddressChallengePacketCodec::encode(wrong_nonce)->bytes()),
      bytes_of(qorv_protocol::AddressChallengePacketCodec::encode(wrong_key)->bytes()),
      bytes_of(qorv_protocol::SessionResetPacketCodec::encode(forged_reset)->bytes()),
      bytes_of(qorv_protocol::SessionResetPacketCodec::encode(unproved_reset)->bytes()),
      bytes_of(qorv_protocol::SessionResetPacketCodec::encode(unproved_hint)->bytes()),
      Bytes{0x01},
      Bytes(200, 0xFF),
      Bytes(1400, 0x00),
      sealed_garbage,
  };
  for (const Bytes& datagram : forged) client->receive(datagram, 0.1);
  EXPECT_EQ(client->state(), JoinState::Bootstrapping);
  // Nine datagrams were handed in and each one must be counted. The bootstrap with the foreign
  // nonce below brings the count to ten.
  EXPECT_EQ(client->tally().ignored, forged.size());
  EXPECT_EQ(link.sent.size(), 1u) << "no forged challenge was answered";

  client->receive(bytes_of(qorv_protocol::AddressChallengePacketCodec::encode(*challenge)->bytes()), 0.2);
  ASSERT_EQ(link.sent.size(), 2u);
  // Must come before the seal_config call below, because answer() prepares the session keys that
  // call seals with. The genuine bootstrap is thus sealed first but delivered second, and the
  // ignored one in between must not keep it from opening.
  const Bytes genuine = *server->answer(last_sent());
  // A bootstrap under the very session keys, but answering another nonce.
  const Bytes other_nonce = server->seal_config(config_fields(), true, *qorv_protocol::HandshakeNonce::try_new(std::string(32, 'e')));
  client->receive(other_nonce, 0.3);
  EXPECT_EQ(client->state(), JoinState::Bootstrapping);
  EXPECT_EQ(client->tally().ignored, forged.size() + 1);
  client->receive(genuine, 0.3);
  EXPECT_EQ(client->state(), JoinState::Established);
  // rfind with position 0 tests for a prefix, so the token and the time at the end of the line are
  // left out of the comparison.
  EXPECT_EQ(lines.back().rfind("established clientId=client-1 player=none mapAdmission=0 token=", 0), 0u) << lines.back();
}

// An authenticated reset ends the attempt with its reason and hint, and so
// does a bootstrap whose ship catalogue identity is not the hello's; nothing
// is sent afterwards.
TEST_F(JoinClientTest, AuthenticatedResetsAndACatalogueMismatchEndTheAttempt) {
  using Hint = std::optional<SessionRecoveryHint>;
  // Describes one way for an attempt to end, with the exact line the client must print for it.
  struct Row {
    std::optional<SessionResetReason> reset;  // none: the bootstrap carries an "sc" the hello lacked
    Hint hint;
    std::string line;
  };
  // With a recovery hint, the printed reason is the hint's name and not the ticket rejection
  // underneath. The last row has no reset packet at all: the client itself turns the catalogue
  // difference into a BUILD_MISMATCH, and that counts as a reset too.
  const std::vector<Row> rows = {
      {SessionResetReason::JoinTicketRejected, SessionRecoveryHint::OperatorSessionActive,
       "reset reason=OPERATOR_SESSION_ACTIVE hint=OPERATOR_SESSION_ACTIVE t=0.500"},
      {SessionResetReason::JoinTicketRejected, SessionRecoveryHint::OperatorReconnectLeaseActive,
       "reset reason=OPERATOR_RECONNECT_LEASE_ACTIVE hint=OPERATOR_RECONNECT_LEASE_ACTIVE t=0.500"},
      {SessionResetReason::BuildMismatch, std::nullopt, "reset reason=BUILD_MISMATCH hint=none t=0.500"},
      {SessionResetReason::ServerFull, std::nullopt, "reset reason=SERVER_FULL hint=none t=0.500"},
      {std::nullopt, std::nullopt, "reset reason=BUILD_MISMATCH hint=none t=0.500"},
  };
  for (const Row& row : rows) {
    start();
    client->update(0.0);
    const auto challenge = qorv_protocol::AddressChallengePacketCodec::decode(*server->answer(last_sent()));
    ASSERT_TRUE(challenge);
    Bytes answer;
    if (row.reset) {
      qorv_protocol::SessionResetPacket reset{
          .nonce = challenge->nonce,
          .reason = *row.reset,
          .server_proof = qorv_session::SessionResetProof::authenticate(host, packet_key, challenge->nonce, *row.reset)
                              ->text};
      if (row.hint) {
        // The hint needs a proof of its own, made over the nonce, the reason and the hint. The
        // reset proof alone does not vouch for it, as the forged answers test shows.
        reset.recovery = qorv_protocol::SessionRecovery{
            *row.hint, qorv_session::SessionRecoveryProof::authenticate(host, packet_key, challenge->nonce,
                                                                        *row.reset, *row.hint)
                           ->text};
      }
      answer = bytes_of(qorv_protocol::SessionResetPacketCodec::encode(reset)->bytes());
    } else {
      // This row needs the challenge delivered first, because only the hello with the cookie is
      // admitted and answered with a bootstrap. The reset rows end the attempt while the first
      // hello is still unanswered.
      client->receive(bytes_of(qorv_protocol::AddressChallengePacketCodec::encode(*challenge)->bytes()), 0.2);
      qorv_protocol::ServerConfigFields fields = config_fields();
      fields.ship_catalogue = kCatalogue;
      answer = *server->answer(last_sent(), fields);
    }
    // Counted after the cookie hello has left, so the comparison below covers only what follows
    // the end of the attempt.
    const std::size_t sent = link.sent.size();
    client->receive(answer, 0.5);
    EXPECT_EQ(lines.back(), row.line);
    EXPECT_EQ(client->state(), JoinState::Ended) << row.line;
    EXPECT_EQ(client->tally().resets, 1u);
    // 1, 3 and 7 are the times at which an attempt still running would repeat its hello, and 20
    // lies past its 15 second limit.
    for (const double t : {1.0, 3.0, 7.0, 20.0}) client->update(t);
    EXPECT_EQ(link.sent.size(), sent) << row.line;
  }
}

// Once established: the map status names the held arena the offer names,
// readiness waits for the map admission, configurations are taken only when
// newer, replication is printed by kind and sequence, and eliminations are
// acknowledged with the receiver's epoch and sequence.
TEST_F(JoinClientTest, TheEstablishedSessionAnswersWhatTheServerSends) {
  const HeldArena held = arena_named("rift-crucible", 7);
  JoinScript script;
  // The offered arena stands second, so the client has to search its list and cannot simply report
  // the first one it holds.
  script.arenas = {arena_named("another-arena", 9), held};
  script.ready = true;
  start(std::move(script));
  qorv_protocol::ServerConfigFields fields = config_fields();
  fields.map_offer = offer_of(held);
  fields.assigned_player_id = 0;
  // The bootstrap carries the map offer but no admission yet, which is why the update below may
  // send the map status and must hold back the readiness.
  establish(fields);

  std::size_t from = link.sent.size();
  client->update(0.1);
  auto opened = opened_since(from);
  ASSERT_EQ(opened.size(), 1u) << "only the map status: readiness waits for the admission";
  const auto* status = std::get_if<ClientControlPacket::MapStatus>(&opened[0].body);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, qorv_protocol::MapStatusKind::Verified);
  EXPECT_EQ(status->gameplay_digest, held.gameplay_digest);
  EXPECT_EQ(status->artifact_digest, held.artifact_digest);

  // Must be higher than the bootstrap's sequence, or the client would count this configuration as
  // stale and never see the admission.
  fields.sequence = 2;
  fields.map_admission = MapAdmission::Admitted;
  const Bytes admitting = server->seal_config(fields, false);
  client->receive(admitting, 0.2);
  client->receive(admitting, 0.2);                          // a replay does not open
  client->receive(server->seal_config(fields, false), 0.2);  // sealed anew, but not a newer sequence
  EXPECT_EQ(lines.back(), "config sequence=2 mapAdmission=1 epoch=1 t=0.200");
  // Of the three deliveries, the first is taken, the replay fails to open and counts as ignored,
  // and the resealed one opens but is stale. The bootstrap is not included in this count, and the
  // two rejected deliveries printed no line.
  EXPECT_EQ(client->tally().configs, 1u);
  EXPECT_EQ(client->tally().stale_configs, 1u);
  EXPECT_EQ(client->tally().ignored, 1u);

  // The server numbers configurations, replication and eliminations with
  // three counters: a world packet may carry a configuration's sequence, and
  // the elimination stream starts at 1 whatever the others reached.
  const auto world = [&](std::uint32_t sequence, std::int64_t tick) {
    const auto encoded = qorv_protocol::WorldFramePacketCodec::encode(
        {{.sequence = sequence, .session_token = server->token()}, *qorv_protocol::WorldFrame::try_new(tick, {})});
    return server->seal(encoded->bytes());
  };
  qorv_protocol::EliminationEvent event{.sequence = 1, .victim_name = *qorv_protocol::ProtocolText<64>::try_new("Vesper")};
  const auto eliminations = qorv_protocol::EliminationEventsPacketCodec::encode(
      {{.sequence = 1, .session_token = server->token()},
       *qorv_protocol::EliminationEventFrame::try_new(1, 1, 1, false, std::span(&event, 1))});
  ASSERT_TRUE(eliminations);
  // Sequence 2 was already used by a configuration and the elimination frame below is 1 after a
  // world packet of 100. A client that kept one shared counter would refuse them, and the refused
  // count of 0 rules that out.
  client->receive(world(2, 5), 0.3);
  client->receive(world(100, 6), 0.3);
  client->receive(server->seal(eliminations->bytes()), 0.3);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"replication kind=world sequence=2 ack=0", "replication kind=world sequence=100 ack=0",
                                      "replication kind=elimination sequence=1 ack=0"}));
  EXPECT_EQ(client->tally().refused, 0u);

  // Taken after the deliveries, so the two packets found below are shown to leave on the next
  // update and not from inside receive().
  from = link.sent.size();
  client->update(0.4);
  opened = opened_since(from);
  ASSERT_EQ(opened.size(), 2u);
  const auto* lobby = std::get_if<ClientControlPacket::LobbyCommand>(&opened[0].body);
  ASSERT_TRUE(lobby);
  EXPECT_EQ(lobby->ready, true);
  const auto* ack = std::get_if<ClientControlPacket::EliminationAcknowledgement>(&opened[1].body);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->epoch, 1u);
  EXPECT_EQ(ack->sequence, 1u);
  EXPECT_EQ(opened[1].header.sequence, 4u) << "map status 2, lobby 3, acknowledgement 4";

  from = link.sent.size();
  // The session was established at 0, so its first heartbeat is due at 1.0. Readiness and the
  // acknowledgement have been sent once and must not be repeated here.
  client->update(0.9);
  EXPECT_EQ(link.sent.size(), from) << "nothing more is due before the heartbeat";
  EXPECT_EQ(client->tally().refused, 0u);
}

// A held arena that is not the one offered gets no map status at all.
TEST_F(JoinClientTest, NoMapStatusForAnOfferOfAnArenaNotHeld) {
  JoinScript script;
  script.arenas = {arena_named("rift-crucible", 7)};
  start(std::move(script));
  qorv_protocol::ServerConfigFields fields = config_fields();
  auto other = arena_named("rift-crucible", 7);
  // Id and gameplay digest still match the held arena. Only the artifact digest differs, with
  // bytes of 41 instead of 8, and that alone must be enough to withhold the status.
  other.artifact_digest = arena_named("x", 40).artifact_digest;  // same id, another build of it
  fields.map_offer = offer_of(other);
  establish(fields);
  const std::size_t from = link.sent.size();
  // At 0.5 no heartbeat is due yet, so any datagram sent here could only be an unwanted answer to
  // the offer.
  client->update(0.5);
  EXPECT_EQ(link.sent.size(), from);
}

// Each fault is sent once, where the script puts it, and is what it says.
TEST_F(JoinClientTest, EachFaultIsSentOnceAsDescribed) {
  // Each fault gets a fresh client and server through start(), so replay windows and sequence
  // numbers do not carry over from the previous one.
  for (const JoinFault fault : {JoinFault::Replay, JoinFault::OtherPort, JoinFault::ForeignToken,
                                JoinFault::RepeatHello}) {
    SCOPED_TRACE(static_cast<int>(fault));
    JoinScript script;
    script.fault = fault;
    start(std::move(script));
    establish();
    // The index of the first datagram after the handshake, so sent[from - 1] is the hello that was
    // admitted.
    const std::size_t from = link.sent.size();
    client->update(0.5);
    client->update(1.0);
    // With the session established at 0, the updates at 1.0 and 2.0 each bring a heartbeat. The
    // fault adds one datagram, which makes three, and a fault sent twice would make four.
    client->update(2.0);
    ASSERT_TRUE(client->tally().fault_sent);
    const auto& sent = link.sent;
    switch (fault) {
      case JoinFault::Replay:
      case JoinFault::OtherPort: {
        ASSERT_EQ(sent.size(), from + 3);  // heartbeat, its copy, heartbeat
        EXPECT_EQ(sent[from].bytes, sent[from + 1].bytes);
        // Both faults send the same bytes again. They differ only in the socket, which the
        // recording link notes.
        EXPECT_EQ(sent[from + 1].other_port, fault == JoinFault::OtherPort);
        // The order of these three checks matters. The original must be opened first so that its
        // copy is the replay, and the last one shows that the session still works after the
        // refusal.
        EXPECT_TRUE(server->open(sent[from].bytes));
        EXPECT_FALSE(server->open(sent[from + 1].bytes)) << "the copy is a replay";
        EXPECT_TRUE(server->open(sent[from + 2].bytes));
        break;
      }
      case JoinFault::ForeignToken: {
        ASSERT_EQ(sent.size(), from + 3);
        // The token can be read from the first 64 bytes of the datagram without opening it, which
        // is how the test learns which foreign token the client used.
        const auto header = qorv_session::decode_header(std::span(sent[from + 1].bytes).first<64>());
        ASSERT_TRUE(header && header->token);
        EXPECT_NE(*header->token, server->token());
        // The packet is refused under the session's own token because the binding does not match.
        // The refusal does not use the datagram up, so it can be opened right afterwards with the
        // token from its header.
        EXPECT_FALSE(server->open(sent[from + 1].bytes));
        const auto foreign = server->open(sent[from + 1].bytes, *header->token);
        ASSERT_TRUE(foreign) << "sealed under this session's key";
        EXPECT_TRUE(std::holds_alternative<ClientControlPacket::Heartbeat>(foreign->body));
        EXPECT_EQ(foreign->header.session_token, *header->token);
        break;
      }
      case JoinFault::RepeatHello: {
        ASSERT_EQ(sent.size(), from + 3);  // the admitting hello, then two heartbeats
        // The repeat goes out before the first heartbeat and is the cookie hello byte for byte,
        // not a newly built one.
        EXPECT_EQ(sent[from].bytes, sent[from - 1].bytes);
        EXPECT_TRUE(server->open(sent[from + 1].bytes));
        break;
      }
      // The loop never takes this value; the case only completes the switch.
      case JoinFault::None: break;
    }
  }
}

// After --silent-after nothing leaves, hellos included, but what arrives is
// still read and printed.
TEST_F(JoinClientTest, SilenceStopsSendingButNotReading) {
  JoinScript script;
  // Lies between the heartbeats due at 1.0 and 2.0, so the first still leaves and the later ones
  // are held back.
  script.silent_after = 1.5;
  start(std::move(script));
  establish();
  client->update(1.0);
  // Counted after the heartbeat at 1.0, so the updates below must add nothing to it.
  const std::size_t sent = link.sent.size();
  for (const double t : {1.5, 2.0, 3.0, 9.0}) client->update(t);
  EXPECT_EQ(link.sent.size(), sent);
  qorv_protocol::ServerConfigFields fields = config_fields();
  fields.sequence = 2;
  // The printed time is the one passed to receive(), even though update() has already been given
  // 9.0. The client must read the configuration although it is silent.
  client->receive(server->seal_config(fields, false), 4.0);
  EXPECT_EQ(lines.back(), "config sequence=2 mapAdmission=0 epoch=1 t=4.000");
}

// join itself over loopback sockets, against the server's guard and keys on
// the other end: the handshake, a heartbeat the server opens, the other-port
// fault from a second socket, and a stranger's datagram counted as ignored.
TEST_F(JoinClientTest, JoinRunsOverLoopbackSockets) {
  // start() is not used, because join() makes its own client from the options. The fixture's
  // client stays empty and its recording link is not involved.
  server.emplace(host, packet_key, std::nullopt);
  const qorv_testing::LoopbackSocket lane;
  const qorv_testing::LoopbackSocket stranger;
  JoinOptions options;
  options.host = "127.0.0.1";
  options.port = lane.port();
  options.ticket = kTicket;
  options.packet_key_hex = session_test::hex_of(packet_key);
  // Long enough for the heartbeat one second after the handshake and too short for the next, so
  // exactly one heartbeat and one faulty copy are expected.
  options.seconds = 1.6;
  options.fault = JoinFault::OtherPort;
  // Capturing starts before the thread does, so the first lines join prints are not lost.
  testing::internal::CaptureStdout();
  int status = -1;
  std::thread run([&] { status = join(options); });
  std::optional<std::uint16_t> client_port;
  std::vector<Bytes> sealed;
  std::vector<Bytes> elsewhere;
  // Runs past the 1.6 seconds of the client, so the last datagrams are still collected. An empty
  // receive goes round again, and only this deadline ends the loop.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2200);
  while (std::chrono::steady_clock::now() < end) {
    const auto got = lane.receive(50);
    if (!got) continue;
    const Bytes bytes(got->first.begin(), got->first.end());
    // The first datagram is the client's hello, and its sender's port is what the later ones are
    // measured against. The stranger's text is sent once at this point and is the single ignored
    // datagram in the summary.
    if (!client_port) {
      client_port = got->second;
      stranger.send_to(*client_port, "not a datagram of the lane");
    }
    // A datagram from any other port is the fault's copy. It is tested for before the prefix,
    // since its bytes look like those of the real heartbeat.
    if (got->second != *client_port) {
      elsewhere.push_back(bytes);
    } else if (got->first.starts_with("QORV")) {
      // Sealed packets are only stored here and opened after the run. Whatever else comes from the
      // client's port is tried as a hello.
      sealed.push_back(bytes);
    } else if (const auto answer = server->answer(bytes)) {
      lane.send_to(*client_port, std::string(answer->begin(), answer->end()));
    }
  }
  // The thread writes status and the captured output, so neither may be read before it has been
  // joined.
  run.join();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("\nestablished clientId=client-1 player=none mapAdmission=0 token=" + kToken + " t="),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nsummary state=established hellos=2 challenges=1 "), std::string::npos) << out;
  // The two sealed sends are the heartbeat and its copy from the second socket, so the fault's
  // datagram is counted as well.
  EXPECT_NE(out.find(" sealedSent=2 fault=1 ignored=1\n"), std::string::npos) << out;
  ASSERT_EQ(sealed.size(), 1u) << out;
  const auto heartbeat = server->open(sealed[0]);
  ASSERT_TRUE(heartbeat);
  EXPECT_TRUE(std::holds_alternative<ClientControlPacket::Heartbeat>(heartbeat->body));
  ASSERT_EQ(elsewhere.size(), 1u);
  EXPECT_EQ(elsewhere[0], sealed[0]);
}

// A --map document names its arena as the server's own preinstalled offer of
// that document does, so a client holding the server's map reports it
// verified; what is not an arena document is refused with its path.
TEST(JoinArena, AHeldArenaIsNamedAsTheServersOfferNamesIt) {
  const std::string path = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json";
  const auto held = read_held_arena(path);
  ASSERT_TRUE(held) << held.error();
  // The file is read a second time, apart from read_held_arena, so that the expected values come
  // from the server's own functions and not from the code under test.
  const auto bytes = qorv_testing::read_file(path);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto arena = qorv_arena_data::arena::prepare(text);
  ASSERT_TRUE(arena);
  // The artifact digest is the SHA-256 of the document's exact text, so even a change of white
  // space makes it another artifact.
  const auto offer = qorv_server::community_maps::preinstalled_map_offer(*arena, veva_varu::sha256::digest(text));
  ASSERT_TRUE(offer);
  EXPECT_EQ(held->arena_id, offer->fields().arena_id.as_str());
  EXPECT_EQ(held->gameplay_digest, offer->fields().gameplay_digest);
  EXPECT_EQ(held->artifact_digest, offer->fields().artifact_digest);

  const auto missing = read_held_arena("/nonexistent/arena.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "/nonexistent/arena.json: no such file");
  // A file that exists but is no arena document. Only the path at the start of its error is
  // compared, so the wording after it may change.
  const std::string not_arena = std::string(QORV_SOURCE_DIR) + "/README.md";
  ASSERT_FALSE(read_held_arena(not_arena));
  EXPECT_EQ(read_held_arena(not_arena).error().rfind(not_arena + ": ", 0), 0u);
}

// Options join cannot use end the run with status 2 and one line naming the
// problem, before anything is sent.
TEST(JoinOptionsTest, UnusableOptionsAreRefusedWithTheirProblem) {
  // Builds a set of options in which each row spoils a single field, so that the problem reported
  // can only come from that field.
  const auto valid = [] {
    JoinOptions options;
    options.host = "127.0.0.1";
    options.port = 9;
    options.ticket = kTicket;
    options.packet_key_hex = std::string(64, 'a');
    options.seconds = 0.0;
    return options;
  };
  struct Row {
    std::function<void(JoinOptions&)> change;
    std::string problem;
  };
  // The catalogue rows test the length and the characters apart: 22 digits are too few, while 23
  // digits and a g have the right length. The nan rows are there because nan compares false with
  // every number, so a plain check for values below 0 would let it through.
  const std::vector<Row> rows = {
      {[](JoinOptions& o) { o.port = 0; }, "PORT must be 1 to 65535"},
      {[](JoinOptions& o) { o.packet_key_hex.pop_back(); }, "--packet-key must be 64 lower-case hex characters"},
      {[](JoinOptions& o) { o.packet_key_hex[0] = 'A'; }, "--packet-key must be 64 lower-case hex characters"},
      {[](JoinOptions& o) { o.ship_catalogue = std::string(22, '0'); }, "--sc must be 24 lower-case hex characters or none"},
      {[](JoinOptions& o) { o.ship_catalogue = std::string(23, '0') + "g"; }, "--sc must be 24 lower-case hex characters or none"},
      {[](JoinOptions& o) { o.seconds = -1.0; }, "--seconds must be 0 or more"},
      {[](JoinOptions& o) { o.seconds = std::nan(""); }, "--seconds must be 0 or more"},
      {[](JoinOptions& o) { o.silent_after = std::nan(""); }, "--silent-after must be 0 or more"},
      {[](JoinOptions& o) { o.maps = {"/nonexistent/arena.json"}; }, "/nonexistent/arena.json: no such file"},
      {[](JoinOptions& o) { o.host = "not an address!"; }, "HOST is not an address"},
      {[](JoinOptions& o) { o.ticket = "short"; }, "the ticket is not an admission identity"},
  };
  for (const Row& row : rows) {
    // Starts from a fresh valid set for each row, so a change made by one row does not reach the
    // next.
    JoinOptions options = valid();
    row.change(options);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(join(options), 2) << row.problem;
    // Compared as a whole, so a second line or a second problem would fail. Each capture ends when
    // it is read, which is why both are started anew for every row.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "official-probe: " + row.problem + "\n");
    // Starting a run prints a hello line, so empty output also shows that the handshake was never
    // begun.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << row.problem;
  }
}

}  // namespace
}  // namespace official_probe_test
