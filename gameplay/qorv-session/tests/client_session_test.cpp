// The client's established official session sealing its input: the sealed
// datagram opens under the server's copy of the keys and decodes as the
// input message, and a refused input uses no packet sequence.
#include "qorv_session/client_session.h"

#include <gtest/gtest.h>

#include <string>

#include "qorv_protocol/input_packet_codec.h"
#include "qorv_session/key_agreement.h"
#include "session_test_support.h"

namespace client_session_test {
namespace {

using namespace qorv_session;
using namespace session_test;
using namespace qorv_protocol;

const SessionToken kToken = *SessionToken::try_new("0123456789abcdef0123456789abcdef");
const ClientId kClient = *ClientId::try_new("pilot-1");
const Key kPacketKey = fixed<32>("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
const std::string kIdentity = "ticket-0123456789-abcdefghijklmn";

// Each test gets a fresh pair of key schedules and one receive window. The window is shared by the
// `open` calls of a test, so a repeated packet sequence would be refused as a replay.
class ClientSession : public ::testing::Test {
 protected:
  // Both ends of one real agreement: the client's session and the server's
  // copy of the keys.
  void SetUp() override {
    auto client = EphemeralX25519KeyPair::generate(real);
    auto server = EphemeralX25519KeyPair::generate(real);
    // A fatal failure in `SetUp` skips the test body, but `TearDown` still runs. That is why
    // `TearDown` checks both optionals before using them.
    ASSERT_TRUE(client && server);
    // Both derivations take this same input, with the client's public key ahead of the server's.
    // The two sides must use one order, or their transcripts and keys would differ.
    const KeyTranscriptInput values{kIdentity, *HandshakeNonce::try_new("00112233445566778899aabbccddeeff"),
                                    client->public_key(), server->public_key()};
    // Each side combines its own private key with the other's public key. X25519 gives both the
    // same shared secret, so the two schedules match although they are derived separately.
    auto client_keys =
        OfficialPacketKeySchedule::derive(real, kPacketKey, std::move(*client->agree(real, server->public_key())), values);
    auto server_keys =
        OfficialPacketKeySchedule::derive(real, kPacketKey, std::move(*server->agree(real, client->public_key())), values);
    ASSERT_TRUE(client_keys && server_keys);
    // Input sequences start at 7 while packet sequences start at 1. Keeping the two apart makes a
    // mix-up of the counters visible in the checks.
    session.emplace(std::move(*client_keys), kToken, kClient, 7);
    server_side.emplace(std::move(*server_keys));
  }
  void TearDown() override {
    // Retiring goes through the fixture's own host, because a recording host made in a test body
    // is already gone by now. Both key holders must be retired before the watch is read.
    if (session) session->retire(real);
    if (server_side) server_side->retire(real);
    EXPECT_TRUE(UnretiredSecretWatch::reports().empty());
  }

  // Opens `sealed` as the server would and decodes the input message.
  std::optional<InputMessage> open(const SealedOfficialPacket& sealed) {
    // The expected direction and token come from the test's constants and not from the datagram
    // being opened.
    const OfficialPacketBinding binding{OfficialPacketBinding::ClientToServer{kToken}};
    auto opened = OfficialPacketEnvelope::open(real, server_side->client_to_server(), binding, sealed.datagram(), window);
    // This is an EXPECT followed by a return because gtest's ASSERT macros need a function
    // returning void. The conditional keeps `error()` from being called on a success.
    EXPECT_TRUE(opened) << (opened ? "" : debug_string(opened.error()));
    if (!opened) return std::nullopt;
    auto decoded = InputPacketCodec::decode(opened->bytes());
    // The wipe has to follow the decoding, which reads these bytes, and comes before the check of
    // its result so that a decoding failure does not skip it.
    opened->cleanse(real);
    EXPECT_TRUE(decoded);
    if (!decoded) return std::nullopt;
    return *decoded;
  }

  // Declared first, the watch is constructed before the host and the keys and destroyed after
  // them.
  UnretiredSecretWatch watch;
  qorv_entry_abi::RawProductHost real = real_host();
  std::optional<EstablishedOfficialClientSession> session;
  std::optional<OfficialPacketKeySchedule> server_side;
  OfficialReceiveWindow window;
};

TEST_F(ClientSession, SealsInputThatTheServerOpensAndDecodes) {
  const InputFrame frames[] = {{40, {}}, {41, {}}};
  RecordingCrypto host(real);
  auto sealed = session->seal_input(host, frames, 33);
  ASSERT_TRUE(sealed) << message(sealed.error());
  ASSERT_EQ(host.of("seal").size(), 1u);
  // One seal moves both counters by one: packets from 1 to 2, inputs from 7 to 8.
  EXPECT_EQ(session->next_packet_sequence(), 2u);
  EXPECT_EQ(session->next_input_sequence(), 8u);

  // The header is read straight from the sealed bytes without a key, so it is not encrypted. It
  // carries packet sequence 1, while input sequence 7 is found only after opening.
  const auto header = decode_header(std::span<const std::uint8_t, kOfficialHeaderBytes>(sealed->bytes.data(),
                                                                                       kOfficialHeaderBytes));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->kind, OfficialPacketKind::ClientToServer);
  EXPECT_EQ(header->sequence, 1u);
  EXPECT_EQ(header->token, kToken);

  const auto opened = open(*sealed);
  ASSERT_TRUE(opened);
  const InputMessage& input = *opened;
  EXPECT_EQ(input.sequence, 7u);
  EXPECT_EQ(input.session_token, kToken);
  EXPECT_EQ(input.payload.client_id(), kClient);
  ASSERT_EQ(input.payload.frames().size(), 2u);
  EXPECT_EQ(input.payload.frames()[1].tick, 41u);
  EXPECT_EQ(input.payload.last_received_snapshot_tick(), 33);

  // The next one carries the next sequences and is not a replay.
  const InputFrame next[] = {{42, {}}};
  auto second = session->seal_input(host, next, 34);
  ASSERT_TRUE(second);
  EXPECT_EQ(open(*second)->sequence, 8u);
  // The window follows packet sequences, so its highest is 2 here and not the input sequence 8.
  EXPECT_EQ(window.highest, 2u);

  // The keys are the client-to-server key: the server's other key cannot open it.
  const OfficialPacketBinding binding{OfficialPacketBinding::ClientToServer{kToken}};
  // A new window rules out a replay as the cause of the refusal. The binding is the same one that
  // worked before, which leaves the key as the only difference.
  OfficialReceiveWindow fresh;
  EXPECT_FALSE(OfficialPacketEnvelope::open(real, server_side->server_to_client(), binding, second->datagram(), fresh));
}

// The frames are checked before anything is sealed, so both counters must still hold their
// starting values, 1 and 7, after every row.
TEST_F(ClientSession, RefusedFramesUseNeitherAPacketNorAnInputSequence) {
  const InputFrame repeated[] = {{5, {}}, {5, {}}};
  const InputFrame five[] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}};
  struct Row {
    const char* name;
    std::span<const InputFrame> frames;
    const char* text;
  };
  const Row rows[] = {
      {"no frame", {}, "invalid input frames: input command must contain a frame"},
      {"five frames", five, "invalid input frames: input command exceeds frame capacity"},
      {"ticks 5, 5", repeated, "invalid input frames: input command frames must be strictly ordered"},
  };
  RecordingCrypto host(real);
  for (const Row& row : rows) {
    const auto sealed = session->seal_input(host, row.frames, 0);
    ASSERT_FALSE(sealed) << row.name;
    // The error is a variant. This alternative means the input was refused, as opposed to a
    // failure while sealing the packet.
    EXPECT_TRUE(std::holds_alternative<InputPreparationError>(sealed.error())) << row.name;
    EXPECT_EQ(message(sealed.error()), row.text) << row.name;
    EXPECT_EQ(session->next_packet_sequence(), 1u) << row.name;
    EXPECT_EQ(session->next_input_sequence(), 7u) << row.name;
  }
  EXPECT_TRUE(host.of("seal").empty());
  EXPECT_EQ(message(SealInputError{InputPreparationError{ProtocolCodecError::capacity()}}),
            "input packet encoding failed: protocol packet exceeds a fixed codec bound");

  // After the refusals the first input still takes packet sequence 1.
  const InputFrame one[] = {{9, {}}};
  auto sealed = session->seal_input(host, one, 0);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(open(*sealed)->sequence, 7u);
  EXPECT_EQ(window.highest, 1u);
}

// The frame itself is valid, so the call gets as far as the host's seal, which is told to fail
// with status 3. That status must survive in the packet error.
TEST_F(ClientSession, ASealingFailureIsAPacketError) {
  RecordingCrypto host(real);
  host.fail_next = {"seal", PacketCryptoError{PacketCryptoError::Kind::HostRejected, 3}};
  const InputFrame one[] = {{9, {}}};
  const auto sealed = session->seal_input(host, one, 0);
  ASSERT_FALSE(sealed);
  // `get_if` gives null when the variant holds the other alternative, so the pointer is checked
  // before it is read.
  const auto* packet = std::get_if<OfficialPacketError>(&sealed.error());
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(*packet, OfficialPacketError::from_host(PacketCryptoError{PacketCryptoError::Kind::HostRejected, 3}));
  // A packet error's message is its own text, with no prefix added for the session.
  EXPECT_EQ(message(sealed.error()), error_text(*packet));
}

}  // namespace
}  // namespace client_session_test
