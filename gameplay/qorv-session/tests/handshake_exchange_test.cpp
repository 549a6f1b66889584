// One official handshake in process, both ends over the real host: the client
// says hello without a cookie, the test as server checks the hello proof and
// answers an address challenge, the client checks the server's proof and says
// hello again with the cookie; both ends derive the session keys from their
// own X25519 secrets, the server sends its first server configuration as the
// bootstrap packet, the client takes the key from its header, derives, opens
// and decodes it; then a thousand packets go each way.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_protocol/pair_writers.h"
#include "qorv_protocol/server_config.h"
#include "qorv_session/handshake_auth.h"
#include "qorv_session/key_schedule.h"
#include "qorv_session/official_packet.h"
#include "qorv_session/transcript.h"
#include "session_test_support.h"

namespace handshake_exchange_test {
namespace {

using namespace qorv_session;
using namespace session_test;
using namespace qorv_protocol;

// The session identity and the packet's identity field are both built from this one text. The
// client proves the first and the server recomputes the proof over the ticket it reads from the
// datagram, so the two must be the same string.
const std::string kTicket = "jt.v1.eyJzZXNzaW9uIjoiYXJlbmEtMDcifQ.c2lnbmF0dXJlLWJ5dGVz";

// What the server reads of a hello; the texts borrow the datagram.
struct ReadHello {
  std::string_view nonce, key_share, proof, ticket;
  // Stays empty when the datagram has no "ac" pair, which is how the test tells the first hello
  // from the second.
  std::optional<std::string_view> cookie;
};

// Walks the message once and keeps views of five texts. The result is usable only while the
// datagram lives, so the encoded hello is held in a named variable as long as the values read from
// it are in use.
ReadHello read_hello(std::span<const std::uint8_t> datagram) {
  ReadHello hello;
  const auto read = decode_message(datagram, "handshake", {kDatagramCapacity}, [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    // The key is tested before the value is read, so for a key outside these five the decoder is
    // left where it was and false reports that the pair was not taken here.
    if (key != "hn" && key != "ck" && key != "ap" && key != "jt" && key != "ac") return false;
    const auto text = d.text(768);
    if (!text) return std::unexpected(text.error());
    if (key == "hn") hello.nonce = *text;
    if (key == "ck") hello.key_share = *text;
    if (key == "ap") hello.proof = *text;
    if (key == "jt") hello.ticket = *text;
    if (key == "ac") hello.cookie = *text;
    return true;
  });
  EXPECT_TRUE(read) << debug_string(read.error());
  return hello;
}

// Builds the challenge pair by pair with the plain writers, so the client's decode later reads
// bytes that no packet encoder made. The proof is written as given; a wrong one would show only
// when the client recomputes it.
Encoder<kDatagramCapacity> address_challenge(std::uint32_t sequence, std::string_view nonce, std::string_view cookie,
                                             std::string_view proof) {
  Encoder<kDatagramCapacity> out;
  EXPECT_TRUE(write_message_start(out, "address-challenge"));
  EXPECT_TRUE(pair_unsigned(out, "sequence", sequence));
  EXPECT_TRUE(pair_text(out, "hn", nonce));
  EXPECT_TRUE(pair_text(out, "ac", cookie));
  EXPECT_TRUE(pair_text(out, "sp", proof));
  EXPECT_TRUE(write_message_end(out));
  return out;
}

class HandshakeExchange : public ::testing::Test {
 protected:
  // Runs after the test body, when its local key schedules and identity are already destroyed, so
  // a secret dropped there without being retired has left its report by now.
  void TearDown() override { EXPECT_TRUE(UnretiredSecretWatch::reports().empty()); }

  UnretiredSecretWatch watch;
  qorv_entry_abi::RawProductHost host = real_host();

  template <std::size_t N>
  std::array<std::uint8_t, N> random() {
    std::array<std::uint8_t, N> bytes{};
    // ASSERT can only return from a void function, so helpers that return a value use EXPECT: a
    // failure is recorded and the helper still runs to its end.
    EXPECT_TRUE(host.secure_random(bytes));
    return bytes;
  }

  bool equal_in_constant_time(std::string_view a, std::string_view b) {
    const auto equal = host.constant_time_equal(text_part(a), text_part(b));
    EXPECT_TRUE(equal.has_value());
    // A host error counts as unequal, so a failed comparison can't pass for a match.
    return equal.value_or(false);
  }

  // The server's proof of an address challenge, from its parts.
  std::string server_challenge_proof(const Key& packet_key, std::string_view nonce, std::string_view key_share,
                                     std::string_view cookie) {
    // The order of the parts is part of the proof: nonce, key share, cookie. The server's sending
    // and the client's check both go through this function, so a change here moves both ends
    // together and the test would not notice it.
    const std::array<FramePart, 3> parts = {text_part(nonce), text_part(key_share), text_part(cookie)};
    const auto proof = handshake_auth::authenticated_hex(host, packet_key, kServerChallengeLabel, parts);
    EXPECT_TRUE(proof);
    return std::string(proof->as_str());
  }

  // Each end passes its own private key and the other's public key, and X25519 gives both the same
  // shared secret. The packet key and the transcript values must also match on both sides, or the
  // two schedules differ and nothing opens.
  OfficialPacketKeySchedule derive(const Key& packet_key, const Key& own_private, const X25519PublicKey& peer,
                                   const KeyTranscriptInput& values) {
    Key shared;
    EXPECT_TRUE(host.x25519(own_private, peer.bytes(), shared));
    auto transcript = key_schedule::encode_key_transcript(values);
    EXPECT_TRUE(transcript);
    auto keys = OfficialPacketKeySchedule::derive(host, packet_key, shared, transcript->view());
    EXPECT_TRUE(keys);
    return std::move(*keys);
  }
};

TEST_F(HandshakeExchange, TwoHellosAChallengeTheBootstrapPacketAndAThousandPacketsEachWay) {
  // Shared before the handshake: the packet key of the admission.
  const Key packet_key = random<32>();

  // --- Client: the first hello, without a cookie.
  auto identity = OfficialSessionIdentity::try_admission_ticket(kTicket);
  ASSERT_TRUE(identity);
  const HandshakeNonce nonce = HandshakeNonce::from_bytes(random<16>());
  Key client_private, client_public_bytes;
  ASSERT_TRUE(host.generate_x25519_key_pair(client_private, client_public_bytes));
  const X25519PublicKey client_public = *X25519PublicKey::try_from_bytes(client_public_bytes);
  // Kept for both hellos: the second changes only the address cookie, the fourth value, while
  // ticket, nonce and key share stay as they are here.
  ClientHelloValues hello{identity->wire().text, nonce, client_public.wire(), std::nullopt, std::nullopt};
  const auto first_proof = ClientHelloProof::authenticate(host, packet_key, hello);
  ASSERT_TRUE(first_proof);
  // Repeats the values that were proved above. The server has only this packet to recompute the
  // proof from, so key share, nonce and ticket must be the ones in hello.
  OfficialHandshakePacket packet{client_public.wire(),
                                 first_proof->text,
                                 nonce,
                                 *HandshakeIdentity::try_admission_ticket(kTicket),
                                 std::nullopt,
                                 std::nullopt,
                                 kProtocolVersion,
                                 1,
                                 *ProtocolText<64>::try_new("build-2024.1"),
                                 std::nullopt,
                                 std::nullopt};
  const auto first_hello = OfficialHandshakePacketCodec::encode(packet);
  ASSERT_TRUE(first_hello);

  // --- Server: check the proof from the hello's own values; challenge.
  const ReadHello received = read_hello(first_hello->bytes());
  EXPECT_FALSE(received.cookie) << "the first hello carries no cookie";
  // Recomputed from the texts read off the datagram, not from the client's variables, so a value
  // changed by encoding or reading would make the proofs differ.
  const auto expected_first = ClientHelloProof::authenticate(
      host, packet_key,
      {received.ticket, *HandshakeNonce::try_new(received.nonce), *ClientKeyShareText::try_new(received.key_share),
       std::nullopt, std::nullopt});
  ASSERT_TRUE(expected_first);
  EXPECT_TRUE(equal_in_constant_time(expected_first->as_str(), received.proof));
  // Known to the server side alone. The client can't make a cookie, only return the one it was
  // sent.
  const Key cookie_key = random<32>();
  // Ties the cookie to an address and to the ticket, nonce and key share of this hello; a change
  // in one of them gives a different cookie.
  const std::array<FramePart, 6> cookie_parts = {text_part("127.0.0.1"), text_part("40001"), text_part(received.ticket),
                                                 text_part(received.nonce), text_part(received.key_share),
                                                 text_part("0")};
  const auto cookie = handshake_auth::authenticated_hex(host, cookie_key, kAddressCookieLabel, cookie_parts);
  ASSERT_TRUE(cookie);
  // One copy serves three uses: the text sent, the text under the server's proof, and the text the
  // returned cookie is compared with.
  const std::string sent_cookie(cookie->as_str());
  const auto challenge = address_challenge(
      1, received.nonce, sent_cookie, server_challenge_proof(packet_key, received.nonce, received.key_share, sent_cookie));

  // --- Client: check the challenge, then hello again with the cookie.
  const auto decoded = AddressChallengePacketCodec::decode(challenge.bytes());
  ASSERT_TRUE(decoded) << debug_string(decoded.error());
  EXPECT_EQ(decoded->nonce, nonce);
  // The client uses its own nonce and key share and takes just the cookie from the datagram. A
  // match therefore shows that the sender holds the packet key and answered this very hello.
  EXPECT_TRUE(equal_in_constant_time(
      server_challenge_proof(packet_key, nonce.as_str(), client_public.wire().as_str(),
                             decoded->address_cookie.as_str()),
      decoded->server_proof.as_str()));
  // Must be set before the second proof is made, because the proof has to cover the cookie.
  hello.address_cookie = decoded->address_cookie;
  const auto second_proof = ClientHelloProof::authenticate(host, packet_key, hello);
  ASSERT_TRUE(second_proof);
  // Nothing in hello but the cookie has changed, so a different proof shows that the cookie really
  // goes into it.
  EXPECT_NE(second_proof->as_str(), first_proof->as_str());
  // Proof and cookie are replaced together. With the old proof left in place the server, which
  // recomputes with the cookie it reads, would find a mismatch.
  packet.proof = second_proof->text;
  packet.address_cookie = decoded->address_cookie;
  packet.sequence = 2;
  const auto second_hello = OfficialHandshakePacketCodec::encode(packet);
  ASSERT_TRUE(second_hello);

  // --- Server: the cookie is its own and the new proof covers it.
  const ReadHello again = read_hello(second_hello->bytes());
  ASSERT_TRUE(again.cookie);
  EXPECT_TRUE(equal_in_constant_time(sent_cookie, *again.cookie));
  // Same check as for the first hello, but with the returned cookie in fourth place.
  const auto expected_second = ClientHelloProof::authenticate(
      host, packet_key,
      {again.ticket, *HandshakeNonce::try_new(again.nonce), *ClientKeyShareText::try_new(again.key_share),
       AddressCookieText::try_new(*again.cookie), std::nullopt});
  ASSERT_TRUE(expected_second);
  EXPECT_TRUE(equal_in_constant_time(expected_second->as_str(), again.proof));

  // --- Server: its own key pair, the keys, and the bootstrap packet that
  // carries the first server configuration with the session token.
  Key server_private, server_public_bytes;
  ASSERT_TRUE(host.generate_x25519_key_pair(server_private, server_public_bytes));
  const X25519PublicKey server_public = *X25519PublicKey::try_from_bytes(server_public_bytes);
  // Taken from the second hello's text, so the server agrees with the key that came over the wire
  // and not with the client's variable.
  const X25519PublicKey hello_key =
      *X25519PublicKey::try_from_bytes(ClientKeyShareText::try_new(again.key_share)->to_bytes());
  // The transcript order is ticket, nonce, client key, server key, and it stays so on the client's
  // side although own and peer keys trade places there.
  OfficialPacketKeySchedule server_keys =
      derive(packet_key, server_private, hello_key,
             {again.ticket, *HandshakeNonce::try_new(again.nonce), hello_key, server_public});
  // The private key has done its work once the schedule exists, so it is wiped here and not at the
  // end of the test.
  host.cleanse_secret(server_private);
  const SessionToken token = SessionToken::from_bytes(random<16>());
  const auto server_config = ServerConfig::try_new(ServerConfigFields{
      .session_token = token,
      .nonce = *HandshakeNonce::try_new(again.nonce),
      .client_id = *ClientId::try_new("pilot-1"),
      .assigned_player_id = 0,
  });
  ASSERT_TRUE(server_config);
  const auto plaintext = ServerConfigPacketCodec::encode(*server_config);
  ASSERT_TRUE(plaintext);
  // This counter goes on into the loop below, because the bootstrap packet and the server's later
  // packets share the server-to-client key; a second counter would use the same sequences again
  // under it.
  OfficialSendCounter server_counter;
  // The packet is bound to the server's public key because the client has no session token yet:
  // the token travels inside this plaintext.
  const auto bootstrap = OfficialPacketEnvelope::seal(host, server_keys.server_to_client(), server_counter,
                                                      {OfficialPacketBinding::Bootstrap{server_public}},
                                                      plaintext->bytes());
  ASSERT_TRUE(bootstrap);

  // --- Client: the server's key from the header, then the keys, then open.
  const auto header = decode_header(bootstrap->datagram().first<64>());
  ASSERT_TRUE(header);
  // Has to stop the test on another kind, since the next statement dereferences the bootstrap key.
  ASSERT_EQ(header->kind, OfficialPacketKind::Bootstrap);
  OfficialPacketKeySchedule client_keys = derive(packet_key, client_private, *header->bootstrap_key,
                                                 {identity->wire().text, nonce, client_public, *header->bootstrap_key});
  host.cleanse_secret(client_private);
  EXPECT_EQ(hex_of(client_keys.bytes()), hex_of(server_keys.bytes()));
  OfficialReceiveWindow client_window;
  // Opening also records the packet's sequence in client_window, so that window enters the loop
  // with 1 already taken.
  auto config = OfficialPacketEnvelope::open(host, client_keys.server_to_client(),
                                             {OfficialPacketBinding::Bootstrap{*header->bootstrap_key}},
                                             bootstrap->datagram(), client_window);
  ASSERT_TRUE(config) << debug_string(config.error());
  EXPECT_EQ(ServerConfigPacketCodec::has_message_kind(config->bytes()), true);
  const auto received_config = ServerConfigPacketCodec::decode(config->bytes());
  // The plaintext holds the session token and is wiped as soon as it is decoded; later checks read
  // received_config.
  config->cleanse(host);
  ASSERT_TRUE(received_config) << qorv_protocol::debug_string(received_config.error());
  EXPECT_EQ(*received_config, *server_config);
  EXPECT_EQ(received_config->fields().nonce, nonce) << "the configuration answers the client's handshake";
  const SessionToken session = received_config->fields().session_token;

  // --- A thousand packets each way, kind 1 and kind 2.
  OfficialSendCounter client_counter;
  OfficialReceiveWindow server_window;
  const OfficialPacketBinding to_server{OfficialPacketBinding::ClientToServer{session}};
  const OfficialPacketBinding to_client{OfficialPacketBinding::ServerToClient{token}};
  int delivered = 0;
  for (int i = 1; i <= 1000; ++i) {
    const std::string input = "input " + std::to_string(i);
    // Varies the length through the modulo: packet 699 carries 15 characters and 699 dots, 714
    // bytes in all, and packet 700 is back to no dots.
    const std::string state = "world frame " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 700), '.');
    const auto up = OfficialPacketEnvelope::seal(host, client_keys.client_to_server(), client_counter, to_server,
                                                 text_part(input));
    const auto down = OfficialPacketEnvelope::seal(host, server_keys.server_to_client(), server_counter, to_client,
                                                   text_part(state));
    ASSERT_TRUE(up && down) << i;
    auto at_server =
        OfficialPacketEnvelope::open(host, server_keys.client_to_server(), to_server, up->datagram(), server_window);
    auto at_client =
        OfficialPacketEnvelope::open(host, client_keys.server_to_client(), to_client, down->datagram(), client_window);
    ASSERT_TRUE(at_server && at_client) << i;
    // Adds one for an exact match, so a full run gives 2 x 1000. The length is needed because the
    // plaintext array is larger than the text in it.
    delivered += std::string_view(reinterpret_cast<const char*>(at_server->plaintext.data()), at_server->length) == input;
    delivered += std::string_view(reinterpret_cast<const char*>(at_client->plaintext.data()), at_client->length) == state;
    // Wiped only after the comparison, which looks straight into the plaintext buffer.
    at_server->cleanse(host);
    at_client->cleanse(host);
  }
  EXPECT_EQ(delivered, 2000);
  EXPECT_EQ(server_window.highest, 1000u);
  EXPECT_EQ(client_window.highest, 1001u) << "the bootstrap packet took the server's first sequence";
  // Schedules and identity are wiped by hand before they leave scope, since the watch reports
  // secrets that are merely dropped.
  client_keys.cleanse(host);
  server_keys.cleanse(host);
  identity->retire(host);
  EXPECT_TRUE(all_zero(client_keys.bytes()));
}

}  // namespace

}  // namespace handshake_exchange_test
