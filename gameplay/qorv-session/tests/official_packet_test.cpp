// The sealed official envelope over the real host: datagrams checked against
// a second implementation (Python's cryptography package), sizes, header
// rules, tampering, replay windows, bindings, keys of the wrong direction,
// exhausted counters, and no allocation.
#include "qorv_session/official_packet.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "qorv_testing/counting_allocator.h"
#include "session_test_support.h"

namespace official_packet_test {
namespace {

using namespace qorv_session;
using namespace session_test;
using qorv_protocol::SessionToken;
using Kind = OfficialPacketError::Kind;
using Binding = OfficialPacketBinding;

// The client-to-server and server-to-client keys of the key schedule's
// known answer.
const Key kClientToServer = fixed<32>("6c55120b2436627254c7e9a019fe954ee784637904a25713ca02733f429533bc");
const Key kServerToClient = fixed<32>("09bdbc70c45ef37ff981f8a06b50c411dc57d230ad802656bfd15e0fef0b24a9");
// 32 hex digits, which take up 16 bytes in the header's token area.
const std::string kToken = "0123456789abcdef0123456789abcdef";
const Key kBobPublic = fixed<32>("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

// The token is dereferenced unchecked, so it must be one SessionToken accepts. The all-zero token
// is accepted there and refused only later, by validate_binding, which lets the tests build such a
// binding.
Binding client_binding(std::string_view token = kToken) { return {Binding::ClientToServer{*SessionToken::try_new(token)}}; }
Binding server_binding(std::string_view token = kToken) { return {Binding::ServerToClient{*SessionToken::try_new(token)}}; }
// A bootstrap packet is bound to a public key instead of a session token, and that key travels in
// the last 32 header bytes.
Binding bootstrap_binding(const Key& key = kBobPublic) { return {Binding::Bootstrap{*X25519PublicKey::try_from_bytes(key)}}; }

OfficialPacketError error(Kind kind) { return OfficialPacketError::of(kind); }
// A tag that does not verify is reported by the host and wrapped, so it compares unequal to the
// errors the envelope raises itself, such as Replayed or KindMismatch.
OfficialPacketError authentication_failed() {
  return OfficialPacketError::from_host(PacketCryptoError{PacketCryptoError::Kind::AuthenticationFailed});
}

// A valid kind 1 header of sequence 5 to mutate.
std::array<std::uint8_t, 64> client_header() {
  // The bytes are magic (0 to 3), version (4), format (5), kind (6), flag (7), the sequence in
  // big-endian order (8 to 15), the token (16 to 31) and the key area (32 to 63), which must be
  // zero for kind 1.
  return fixed<64>(
      "514f525613010100" "0000000000000005" "0123456789abcdef0123456789abcdef"
      "0000000000000000000000000000000000000000000000000000000000000000");
}

class OfficialPacket : public ::testing::Test {
 protected:
  qorv_entry_abi::RawProductHost host = real_host();

  Bytes seal(const Key& key, std::uint64_t sequence, const Binding& binding, const Bytes& plaintext) {
    // A counter's `next` is the sequence the coming seal uses, so starting it at `sequence` picks
    // the number freely. Tests can then seal out of order or repeat a sequence.
    OfficialSendCounter counter{sequence};
    const auto sealed = OfficialPacketEnvelope::seal(host, key, counter, binding, plaintext);
    EXPECT_TRUE(sealed) << debug_string(sealed.error());
    if (!sealed) return {};
    return Bytes(sealed->datagram().begin(), sealed->datagram().end());
  }

  // The window is the caller's and is updated in place, but only when the packet is accepted.
  std::expected<OpenedOfficialPacket, OfficialPacketError> open(const Key& key, const Binding& expected,
                                                                const Bytes& datagram, OfficialReceiveWindow& window) {
    return OfficialPacketEnvelope::open(host, key, expected, datagram, window);
  }
};

TEST_F(OfficialPacket, DatagramsMatchASecondImplementation) {
  struct Row {
    const char* name;
    Key key;
    std::uint64_t sequence;
    Binding binding;
    std::string plaintext;
    const char* datagram;
  };
  const Row rows[] = {
      {"client to server", kClientToServer, 1, client_binding(), "hello official",
       "514f52561301010000000000000000010123456789abcdef0123456789abcdef0000000000000000000000000000000000000000"
       "0000000000000000000000003234b7c49e45b0066f0f957f8f15fd7a40e8369ae3546d912a2754b3027f"},
      {"bootstrap", kServerToClient, 7, bootstrap_binding(), "server-config",
       "514f525613010301000000000000000700000000000000000000000000000000de9edb7d7b7dc1b4d35b61c2ece435373f8343c8"
       "5b78674dadfc7e146f882b4fe402e9524cf58483ad622da920d6281debaf28d69b0588fdf1577ddf1b"},
  };
  for (const Row& row : rows) {
    const Bytes datagram = seal(row.key, row.sequence, row.binding, ascii(row.plaintext));
    EXPECT_EQ(hex_of(datagram), row.datagram) << row.name;
    // The literal datagram is opened, not the one just sealed, so a mistake made the same way in
    // seal and open cannot cancel itself out.
    OfficialReceiveWindow window;
    auto opened = open(row.key, row.binding, hex(row.datagram), window);
    ASSERT_TRUE(opened) << row.name << ": " << debug_string(opened.error());
    EXPECT_EQ(std::string(opened->bytes().begin(), opened->bytes().end()), row.plaintext) << row.name;
    EXPECT_EQ(opened->header.sequence, row.sequence) << row.name;
    EXPECT_EQ(opened->header.kind, row.binding.kind()) << row.name;
    // The window holds the highest accepted sequence and a bit mask in which bit n stands for that
    // sequence minus n. After one packet only bit 0, the packet itself, is set.
    EXPECT_EQ(window, (OfficialReceiveWindow{row.sequence, 1})) << row.name;
    opened->cleanse(host);
    EXPECT_EQ(opened->length, 0u);
    // The whole plaintext buffer must be zero, not just the part the message filled, and the
    // length drops to 0 so bytes() no longer covers anything.
    EXPECT_TRUE(all_zero(opened->plaintext)) << row.name;
  }
}

// A datagram is the 64-byte header, the plaintext and a 16-byte tag, 80 bytes more than the
// plaintext. The 1120-byte limit therefore gives 1200-byte datagrams, and one byte gives the
// minimum of 81.
TEST_F(OfficialPacket, PlaintextAndDatagramSizes) {
  struct Row {
    const char* name;
    std::size_t plaintext;
    std::optional<Kind> refused;
  };
  const Row rows[] = {
      {"one byte", 1, std::nullopt},
      {"the largest plaintext", 1120, std::nullopt},
      {"one byte more", 1121, Kind::PlaintextTooLarge},
      {"nothing", 0, Kind::EmptyPlaintext},
  };
  for (const Row& row : rows) {
    // A new counter starts at 1, as sequence 0 is not valid in a header. An accepted seal moves it
    // to 2 and a refused plaintext leaves it at 1.
    OfficialSendCounter counter;
    const Bytes plaintext(row.plaintext, 0x61);
    const auto sealed = OfficialPacketEnvelope::seal(host, kClientToServer, counter, client_binding(), plaintext);
    if (row.refused) {
      EXPECT_EQ(sealed.error(), error(*row.refused)) << row.name;
      EXPECT_EQ(counter.next, 1u) << row.name << ": a refused plaintext uses no sequence";
      continue;
    }
    ASSERT_TRUE(sealed) << row.name;
    EXPECT_EQ(sealed->length, row.plaintext + 80) << row.name;
    EXPECT_EQ(counter.next, 2u) << row.name;
    OfficialReceiveWindow window;
    const auto opened =
        OfficialPacketEnvelope::open(host, kClientToServer, client_binding(), sealed->datagram(), window);
    ASSERT_TRUE(opened) << row.name;
    EXPECT_EQ(opened->length, row.plaintext) << row.name;
  }
  // Datagrams outside 81..1,200 bytes are refused before the header is read.
  OfficialReceiveWindow window;
  // Just a header and room for a tag, with no plaintext: 80 bytes, one short of the minimum. The
  // valid header copied in leaves the size as the only cause for MalformedPacket.
  Bytes header_and_tag(80, 0);
  const auto header = client_header();
  std::ranges::copy(header, header_and_tag.begin());
  EXPECT_EQ(open(kClientToServer, client_binding(), header_and_tag, window).error(), error(Kind::MalformedPacket));
  // One byte over the maximum, again behind a valid header. Neither refusal may touch the window.
  Bytes oversized(1201, 0);
  std::ranges::copy(header, oversized.begin());
  EXPECT_EQ(open(kClientToServer, client_binding(), oversized, window).error(), error(Kind::MalformedPacket));
  EXPECT_EQ(window, OfficialReceiveWindow{});
}

TEST_F(OfficialPacket, HeaderRules) {
  struct Row {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  // Each mutation of a valid kind 1 header (sequence 5).
  const Row refused[] = {
      {"magic", 0, 'q'},
      {"magic, last letter", 3, 'W'},
      {"version 18", 4, 18},
      {"version 20", 4, 20},
      {"format 0", 5, 0},
      {"format 2", 5, 2},
      {"kind 0", 6, 0},
      {"kind 4", 6, 4},
      {"bootstrap flag on kind 1", 7, 1},
      {"flag 2", 7, 2},
      {"kind 1 with a byte in the key area", 63, 1},
      {"kind 1 with the key area's first byte", 32, 0x80},
  };
  // A fresh copy of the valid header is changed in one byte per row, so each refusal has a single
  // cause.
  for (const Row& row : refused) {
    auto header = client_header();
    header[row.at] = row.value;
    EXPECT_EQ(decode_header(header).error(), error(Kind::MalformedPacket)) << row.name;
  }
  // Whole-field rows.
  auto zero_sequence = client_header();
  std::fill(zero_sequence.begin() + 8, zero_sequence.begin() + 16, 0);
  EXPECT_FALSE(decode_header(zero_sequence)) << "sequence 0";
  auto zero_token = client_header();
  std::fill(zero_token.begin() + 16, zero_token.begin() + 32, 0);
  EXPECT_FALSE(decode_header(zero_token)) << "a kind 1 token of zeros";
  // Kind 2 needs a token and a clear flag, just like kind 1. The token here is still valid, so
  // only the flag can cause the refusal.
  auto server = client_header();
  server[6] = 2;
  server[7] = 1;
  EXPECT_FALSE(decode_header(server)) << "kind 2 with the bootstrap flag";

  // Turns the kind 1 header into a valid bootstrap: kind 3, flag set, token area zero and a key in
  // the last 32 bytes. The variants below each break one of these rules.
  auto bootstrap = client_header();
  bootstrap[6] = 3;
  bootstrap[7] = 1;
  std::fill(bootstrap.begin() + 16, bootstrap.begin() + 32, 0);
  std::ranges::copy(kBobPublic, bootstrap.begin() + 32);
  const auto decoded_bootstrap = decode_header(bootstrap);
  ASSERT_TRUE(decoded_bootstrap);
  EXPECT_EQ(decoded_bootstrap->kind, OfficialPacketKind::Bootstrap);
  EXPECT_EQ(decoded_bootstrap->bootstrap_key, X25519PublicKey::try_from_bytes(kBobPublic).value());
  EXPECT_FALSE(decoded_bootstrap->token);
  // The first and last bytes of the token area, to show that the zero check covers its whole
  // extent.
  for (const std::size_t at : {16u, 31u}) {
    auto with_token = bootstrap;
    with_token[at] = 1;
    EXPECT_FALSE(decode_header(with_token)) << "kind 3 with byte " << at << " of the token area";
  }
  auto no_key = bootstrap;
  std::fill(no_key.begin() + 32, no_key.end(), 0);
  EXPECT_FALSE(decode_header(no_key)) << "kind 3 with a zero key";
  auto no_flag = bootstrap;
  no_flag[7] = 0;
  EXPECT_FALSE(decode_header(no_flag)) << "kind 3 without the flag";

  // Decoding accepts the largest 64-bit sequence, although a sender never gets to use it, as the
  // exhaustion test shows. This header also shows that kind 2 yields a token and no bootstrap key.
  auto largest = client_header();
  std::fill(largest.begin() + 8, largest.begin() + 16, 0xFF);
  largest[6] = 2;
  const auto decoded = decode_header(largest);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->sequence, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(decoded->kind, OfficialPacketKind::ServerToClient);
  EXPECT_EQ(decoded->token->as_str(), kToken);
  EXPECT_FALSE(decoded->bootstrap_key);
}

TEST_F(OfficialPacket, EverySingleBitFlipFailsAndLeavesTheWindowAsItWas) {
  // Highest sequence 40 with bits 0, 1 and 3 set, so 40, 39 and 37 have been seen. A window with
  // history shows a stray change that an empty one might hide.
  const OfficialReceiveWindow before{40, 0b1011};
  const Bytes datagram = seal(kClientToServer, 41, client_binding(), ascii("twenty bytes of data"));
  // 20 bytes of plaintext plus 80. The loop therefore tries 800 flips, which the refusal count
  // below confirms.
  ASSERT_EQ(datagram.size(), 100u);
  std::size_t refusals = 0;
  for (std::size_t bit = 0; bit < datagram.size() * 8; ++bit) {
    Bytes flipped = datagram;
    // Flips reach the header, the ciphertext and the tag. The error depends on the field hit, for
    // example MalformedPacket for the magic and an authentication failure for the tag, so only the
    // refusal itself is checked.
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    OfficialReceiveWindow window = before;
    const auto opened = open(kClientToServer, client_binding(), flipped, window);
    refusals += !opened.has_value();
    EXPECT_FALSE(opened) << "bit " << bit;
    EXPECT_EQ(window, before) << "bit " << bit;
  }
  EXPECT_EQ(refusals, 800u);
  OfficialReceiveWindow window = before;
  EXPECT_TRUE(open(kClientToServer, client_binding(), datagram, window)) << "the datagram itself opens";
  // Moving from 40 to 41 shifts the mask by one, 0b1011 to 0b10110, and setting bit 0 for the new
  // packet gives 0b10111.
  EXPECT_EQ(window, (OfficialReceiveWindow{41, 0b10111}));
}

TEST_F(OfficialPacket, AnAcceptedPacketReplayedIsRefused) {
  OfficialReceiveWindow window;
  // Out of order, but with every number inside the final window: the highest is 64 and the lowest
  // is 1, at distance 63. Each replay is therefore refused because its bit is set, not because it
  // is too old.
  const std::vector<std::uint64_t> order = {5, 1, 3, 64, 7, 63, 6, 2};
  std::vector<Bytes> datagrams;
  for (const std::uint64_t sequence : order) {
    datagrams.push_back(seal(kServerToClient, sequence, server_binding(), ascii("state")));
    EXPECT_TRUE(open(kServerToClient, server_binding(), datagrams.back(), window)) << sequence;
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    const OfficialReceiveWindow before = window;
    EXPECT_EQ(open(kServerToClient, server_binding(), datagrams[i], window).error(), error(Kind::Replayed))
        << order[i];
    EXPECT_EQ(window, before);
  }
}

// A sequence is accepted if it is above the highest, or at most 63 below it with its bit still
// clear. Duplicates and packets that are too old both give Replayed.
TEST_F(OfficialPacket, TheWindowSlidesOverSixtyFourSequences) {
  struct Step {
    std::uint64_t sequence;
    bool accepted;
    OfficialReceiveWindow after;
  };
  // The oldest slot. Shifting a 64-bit value by 64 is undefined in C++, so a jump such as 100 to
  // 164 cannot be handled as a plain shift of the mask.
  const std::uint64_t bit63 = std::uint64_t{1} << 63;
  const Step steps[] = {
      {100, true, {100, 1}},
      {37, true, {100, 1 | bit63}},   // distance 63: the last slot
      {37, false, {100, 1 | bit63}},  // accepted once
      {36, false, {100, 1 | bit63}},  // distance 64: too old
      {164, true, {164, 1}},          // 64 ahead: the history is gone
      {100, false, {164, 1}},         // now outside the window
      {101, true, {164, 1 | bit63}},
      {165, true, {165, 0b11}},       // bit 63 falls out on the shift
      {101, false, {165, 0b11}},
  };
  // One window runs through all the steps, so each expected state builds on the one before and the
  // order of the rows matters.
  OfficialReceiveWindow window;
  for (const Step& step : steps) {
    const auto opened = open(kClientToServer, client_binding(), seal(kClientToServer, step.sequence, client_binding(),
                                                                     ascii("x")),
                             window);
    EXPECT_EQ(opened.has_value(), step.accepted) << step.sequence;
    if (!step.accepted) {
      EXPECT_EQ(opened.error(), error(Kind::Replayed)) << step.sequence;
    }
    EXPECT_EQ(window, step.after) << step.sequence;
  }
}

// If the window moved before the tag was checked, a forged packet with sequence 12 would mark that
// number as seen and the genuine one would then be refused as a replay.
TEST_F(OfficialPacket, AFailedTagDoesNotMoveTheWindow) {
  OfficialReceiveWindow window{10, 1};
  Bytes forged = seal(kClientToServer, 12, client_binding(), ascii("input"));
  const Bytes genuine = forged;
  // The last byte belongs to the tag, so the header and its sequence stay intact and the failure
  // can only come from authentication.
  forged.back() ^= 0x01;
  EXPECT_EQ(open(kClientToServer, client_binding(), forged, window).error(), authentication_failed());
  EXPECT_EQ(window, (OfficialReceiveWindow{10, 1}));
  EXPECT_TRUE(open(kClientToServer, client_binding(), genuine, window));
  // From 10 to 12 the mask shifts by two, 0b1 to 0b100, and bit 0 is set for 12. Bit 1 stays
  // clear, so 11 can still arrive.
  EXPECT_EQ(window, (OfficialReceiveWindow{12, 0b101}));
}

TEST_F(OfficialPacket, KeysKindsAndBindingsMustMatch) {
  const Bytes client = seal(kClientToServer, 3, client_binding(), ascii("input"));
  const Bytes bootstrap = seal(kServerToClient, 1, bootstrap_binding(), ascii("config"));
  // Differs from the sender's key in one bit. The binding the receiver expects is compared with
  // the key in the header, which gives KeyMismatch rather than an authentication failure.
  Key other_key = kBobPublic;
  other_key[0] ^= 1;
  struct Row {
    const char* name;
    Key key;
    Binding expected;
    // A reference, so the two sealed datagrams above must outlive the rows.
    const Bytes& datagram;
    OfficialPacketError refused;
  };
  const Row rows[] = {
      {"the other direction's key", kServerToClient, client_binding(), client, authentication_failed()},
      {"expected from the server", kClientToServer, server_binding(), client, error(Kind::KindMismatch)},
      {"another session", kClientToServer, client_binding("fedcba9876543210fedcba9876543210"), client,
       error(Kind::BindingMismatch)},
      {"the zero token", kClientToServer, client_binding("00000000000000000000000000000000"), client,
       error(Kind::BindingMismatch)},
      {"a bootstrap as a session packet", kServerToClient, server_binding(), bootstrap, error(Kind::KindMismatch)},
      {"another sender key", kServerToClient, bootstrap_binding(other_key), bootstrap, error(Kind::KeyMismatch)},
      {"a bootstrap under the client's key", kClientToServer, bootstrap_binding(), bootstrap, authentication_failed()},
  };
  // Each row opens against a new window, so none can be refused as a replay, and the window must
  // still be in its initial state afterwards.
  for (const Row& row : rows) {
    OfficialReceiveWindow window;
    EXPECT_EQ(open(row.key, row.expected, row.datagram, window).error(), row.refused) << row.name;
    EXPECT_EQ(window, OfficialReceiveWindow{}) << row.name;
  }
}

// Mirrors the header rule that refuses a kind 1 token of zeros. The binding is checked before a
// sequence is taken, so the counter stays at 1.
TEST_F(OfficialPacket, AZeroTokenCannotSeal) {
  for (const Binding& binding : {client_binding("00000000000000000000000000000000"),
                                 server_binding("00000000000000000000000000000000")}) {
    EXPECT_EQ(validate_binding(binding).error(), error(Kind::InvalidBinding));
    OfficialSendCounter counter;
    EXPECT_EQ(OfficialPacketEnvelope::seal(host, kClientToServer, counter, binding, ascii("x")).error(),
              error(Kind::InvalidBinding));
    EXPECT_EQ(counter.next, 1u);
  }
  // A single nonzero digit is enough to make a token valid. A bootstrap binding passes without any
  // token.
  EXPECT_TRUE(validate_binding(client_binding("00000000000000000000000000000001")));
  EXPECT_TRUE(validate_binding(bootstrap_binding()));
}

TEST_F(OfficialPacket, ACounterAtTheLargestValueIsExhaustedForGood) {
  const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // The last usable sequence is the largest value minus one. Sealing with it leaves `next` at the
  // largest value, which is never put into a packet.
  OfficialSendCounter counter{largest - 1};
  const auto last = OfficialPacketEnvelope::seal(host, kClientToServer, counter, client_binding(), ascii("x"));
  ASSERT_TRUE(last);
  EXPECT_EQ(decode_header(last->datagram().first<64>())->sequence, largest - 1);
  EXPECT_EQ(counter.next, largest);
  // The first attempt finds the largest value, fails and sets `next` to 0. Later attempts find 0
  // and fail the same way, so the counter cannot wrap round to 1 and reuse sequences under the
  // same key.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(OfficialPacketEnvelope::seal(host, kClientToServer, counter, client_binding(), ascii("x")).error(),
              error(Kind::SequenceExhausted))
        << attempt;
    EXPECT_EQ(counter.next, 0u) << attempt;
  }
}

// The sequence is spent before the host is called, so a retry after a failure seals under a new
// number. This differs from a refused plaintext or binding, which is found earlier and uses none.
TEST_F(OfficialPacket, AHostFailureKeepsTheCounterAdvanced) {
  auto none = empty_host();
  OfficialSendCounter counter;
  EXPECT_EQ(OfficialPacketEnvelope::seal(none, kClientToServer, counter, client_binding(), ascii("x")).error(),
            OfficialPacketError::from_host(PacketCryptoError{PacketCryptoError::Kind::Unavailable}));
  EXPECT_EQ(counter.next, 2u);
}

TEST_F(OfficialPacket, SealingAndOpeningAllocateNothing) {
  const Bytes plaintext(600, 0x5c);
  // The counter and the window live across all 100 rounds: sequences 1 to 100 are sealed and
  // opened in order, so the window accepts each one.
  OfficialSendCounter counter;
  OfficialReceiveWindow window;
  std::uint64_t opened = 0;
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int i = 0; i < 100; ++i) {
    const auto sealed = OfficialPacketEnvelope::seal(host, kServerToClient, counter, server_binding(), plaintext);
    if (!sealed) break;
    auto packet = OfficialPacketEnvelope::open(host, kServerToClient, server_binding(), sealed->datagram(), window);
    if (!packet) break;
    // The comparison adds 1 when the whole plaintext came back. The final count of 100 shows that
    // no round broke off early, which would make the allocation check meaningless.
    opened += packet->length == plaintext.size();
    packet->cleanse(host);
  }
  EXPECT_EQ(qorv_testing::allocation_count() - before, 0u);
  EXPECT_EQ(opened, 100u);
}

// Pins the exact wording. A host error is nested: its own text follows "official packet crypto
// failed: ", and its debug form goes inside Crypto(...), including the status for a rejected call.
TEST(OfficialPacketError, TextsAndDebugForms) {
  struct Row {
    OfficialPacketError error;
    const char* text;
    const char* debug;
  };
  const Row rows[] = {
      {OfficialPacketError::of(Kind::Replayed), "official packet was replayed", "Replayed"},
      {OfficialPacketError::of(Kind::PlaintextTooLarge), "official packet plaintext exceeds 1120 bytes",
       "PlaintextTooLarge"},
      {OfficialPacketError::of(Kind::SequenceExhausted), "official packet sequence is exhausted", "SequenceExhausted"},
      {authentication_failed(), "official packet crypto failed: packet crypto authentication failed",
       "Crypto(AuthenticationFailed)"},
      {OfficialPacketError::from_host(PacketCryptoError{PacketCryptoError::Kind::HostRejected, 7}),
       "official packet crypto failed: packet crypto host rejected status 7", "Crypto(HostRejected { status: 7 })"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_text(row.error), row.text);
    EXPECT_EQ(debug_string(row.error), row.debug);
  }
}

}  // namespace

}  // namespace official_packet_test
