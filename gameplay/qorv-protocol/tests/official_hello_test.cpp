// The server's reading of an official hello: hellos of every shape written by
// the client's encoder and read back, every refusal with its error, the order
// of the checks when a hello breaks more than one rule, the optional
// preferred-team text, and the address challenge the server answers with.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "packet_bytes.h"
#include "official_hello_samples.h"
#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/official_handshake_packet.h"

namespace official_hello_test {
namespace {

using namespace qorv_protocol;
using namespace qorv_protocol_test;
using Error = ProtocolCodecError;

// References give the shared samples short local names without copying them.
const std::string& kNonce = kSampleNonce;
const std::string& kToken = kSampleToken;
// 64 lower-case hex characters. The refusal rows derive bad shares from it by dropping a character
// or changing the case.
const std::string kKeyShare = "8f40c5adb68f25624ae5b214ea767a6ec94d829d3d7b5e1ad1ba6f3e2138285f";
const std::string& kProof = kSampleProof;
const std::string& kCookie = kSampleCookie;
const std::string& kTicket = kSampleTicket;
// Exactly 12 bytes, the one length a catalogue may have: the rows below refuse 11 and 13 with
// different errors.
const Bytes kCatalogue = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
// The single byte CBOR uses for null.
const Bytes kNull = {0xF6};

// A hello's body as ordered pairs, written by hand so that every key can be
// left out, repeated or given a value the client's encoder never writes.
class Body {
 public:
  // A valid ticket hello with only the required keys.
  Body() {
    set("sequence", cbor_uint(7));
    set("buildId", cbor_text("build-1"));
    set("hn", cbor_text(kNonce));
    set("jt", cbor_text(kTicket));
    set("pp", cbor_text("official-aead-v1"));
    set("ck", cbor_text(kKeyShare));
    set("ap", cbor_text(kProof));
  }

  // Replaces the first value of `key`, or appends the pair.
  Body& set(const std::string& key, Bytes value) {
    // Only the first match is replaced, and it keeps its place in the order. After an add of the
    // same key the later pair still stands, and the decoder takes the last value for most keys, so
    // set would not change what is read.
    for (auto& [k, v] : pairs_) {
      if (k == key) {
        v = std::move(value);
        return *this;
      }
    }
    return add(key, std::move(value));
  }
  // Appends the pair even when the key is already there.
  Body& add(const std::string& key, Bytes value) {
    // Duplicates are kept on purpose, which is how the tests send one key several times.
    pairs_.emplace_back(key, std::move(value));
    return *this;
  }
  Body& drop(const std::string& key) {
    // Removes every pair with the key, so a following add starts from a body without it.
    std::erase_if(pairs_, [&key](const auto& p) { return p.first == key; });
    return *this;
  }

  // Returns the pairs without a map head or break, so that a test can wrap them in a definite map,
  // an open one or a broken frame.
  Bytes pairs() const {
    Bytes out;
    for (const auto& [k, v] : pairs_) {
      const Bytes one = pair(k, v);
      out.insert(out.end(), one.begin(), one.end());
    }
    return out;
  }
  Bytes packet() const { return message("handshake", pairs()); }
  // Counts repeated keys separately, as the head of a definite map must.
  std::size_t size() const { return pairs_.size(); }

 private:
  std::vector<std::pair<std::string, Bytes>> pairs_;
};

// Swaps the ticket for the token, since a hello with both is refused. The chain yields a reference
// to the temporary Body, which is copied into the return value before the temporary is destroyed.
Body reconnect() { return Body().drop("jt").set("reconnectToken", cbor_text(kToken)); }

// A text of `n` copies of `c`.
Bytes text_of(std::size_t n, char c) { return cbor_text(std::string(n, c)); }

// An item nested `levels` arrays deep around a 0.
Bytes nested(int levels) {
  // 0x81 is the head of an array with one item, so nested(2) is 81 81 00. As the value of an
  // unknown key, nested(7) is still skipped and nested(8) is refused.
  Bytes out(static_cast<std::size_t>(levels), 0x81);
  out.push_back(0x00);
  return out;
}

// One hello, or one broken frame, with the exact error that decoding it must give. The name
// identifies the row when it fails.
struct Refusal {
  const char* name;
  Bytes packet;
  Error error;
};

// Decodes each row and compares the whole error, so a row that is refused for another reason fails
// too.
void expect_refusals(const std::vector<Refusal>& rows) {
  for (const Refusal& row : rows) {
    const auto decoded = OfficialHandshakePacketCodec::decode(row.packet);
    if (decoded) {
      // Records the failure and goes on to the next row. An accepted packet has no error to
      // compare, so the line below must not be reached.
      ADD_FAILURE() << row.name << ": accepted";
      continue;
    }
    EXPECT_EQ(decoded.error(), row.error) << row.name << ": " << debug_string(decoded.error());
  }
}

// Fixes the key share, so the rows differ only in the identity and in what they change afterwards.
OfficialHandshakePacket packet(const HandshakeIdentity& identity) { return sample_official_hello(identity, kKeyShare); }

// Every field the client sent arrives, with the same value.
void expect_same(const OfficialHandshakePacket& sent, const OfficialHandshakeMessage& got, const char* name) {
  // The two structs name some fields differently: the client's proof arrives as admission_proof. A
  // field added to the hello needs a line here, or its loss in transit would go unnoticed.
  EXPECT_EQ(got.client_key_share, sent.client_key_share) << name;
  EXPECT_EQ(got.admission_proof, sent.proof) << name;
  EXPECT_EQ(got.nonce, sent.nonce) << name;
  EXPECT_EQ(got.identity, sent.identity) << name;
  EXPECT_EQ(got.protocol_version, sent.protocol_version) << name;
  EXPECT_EQ(got.sequence, sent.sequence) << name;
  EXPECT_EQ(got.build_id, sent.build_id) << name;
  EXPECT_EQ(got.requested_session, sent.requested_session) << name;
  EXPECT_EQ(got.address_cookie, sent.address_cookie) << name;
  EXPECT_EQ(got.preferred_team, sent.preferred_team) << name;
  EXPECT_EQ(got.ship_catalogue, sent.ship_catalogue) << name;
}

// Encodes each hello with the client's codec and decodes the bytes with the server's, so the two
// must agree on keys, bounds and the treatment of absent values.
TEST(OfficialHello, EveryShapeTheClientWritesReadsBack) {
  const auto ticket = *HandshakeIdentity::try_admission_ticket(kTicket);
  const auto token = *HandshakeIdentity::try_reconnect_token(kToken);
  // 768 bytes is the longest ticket that is read: one of 769 is refused with Capacity further
  // down.
  const auto longest_ticket = *HandshakeIdentity::try_admission_ticket(std::string(768, 't'));
  ShipCatalogueIdentity catalogue{};
  // The copy does not check its destination, so the sample must not be longer than the array it
  // fills.
  std::ranges::copy(kCatalogue, catalogue.begin());
  // Takes the packet by value, so setting every optional key leaves the caller's hello as it was.
  // The sequence 4294967295 is the largest one accepted.
  auto with_all = [&](OfficialHandshakePacket p) {
    p.ship_catalogue = catalogue;
    p.requested_session = RequestedSession::try_new("arena-07");
    p.protocol_version = 18;
    p.preferred_team = ProtocolText<32>::try_new("CROWN");
    p.address_cookie = AddressCookieText::try_new(kCookie);
    p.sequence = 4294967295u;
    return p;
  };
  // Applies one change to a copy, which lets each row below state only how it differs from a bare
  // hello.
  auto with = [](OfficialHandshakePacket p, auto change) {
    change(p);
    return p;
  };
  // The rows cover bare hellos, full ones, optional keys on their own and the limits of their
  // values. The version may be any signed 32-bit number, negative ones included. The empty
  // requested session must come back present and empty, not absent, and the longest session and
  // team lie exactly on their bounds of 128 and 32 bytes.
  const std::pair<const char*, OfficialHandshakePacket> rows[] = {
      {"a bare ticket hello", packet(ticket)},
      {"a bare reconnect", packet(token)},
      {"a ticket with every optional key", with_all(packet(ticket))},
      {"a reconnect with every optional key", with_all(packet(token))},
      {"the longest ticket", packet(longest_ticket)},
      {"a cookie alone", with(packet(ticket), [](auto& p) { p.address_cookie = AddressCookieText::try_new(kCookie); })},
      {"a catalogue alone", with(packet(token), [&](auto& p) { p.ship_catalogue = catalogue; })},
      {"a negative protocol version", with(packet(ticket), [](auto& p) { p.protocol_version = -5; })},
      {"the lowest protocol version", with(packet(ticket), [](auto& p) { p.protocol_version = INT32_MIN; })},
      {"the highest protocol version", with(packet(ticket), [](auto& p) { p.protocol_version = INT32_MAX; })},
      {"an empty requested session",
       with(packet(ticket), [](auto& p) { p.requested_session = RequestedSession::try_new(""); })},
      {"a requested session of 128 bytes",
       with(packet(token), [](auto& p) { p.requested_session = RequestedSession::try_new(std::string(128, 's')); })},
      {"a preferred team of 32 bytes",
       with(packet(token), [](auto& p) { p.preferred_team = ProtocolText<32>::try_new(std::string(32, 'T')); })},
  };
  for (const auto& [name, sent] : rows) {
    const auto encoded = OfficialHandshakePacketCodec::encode(sent);
    // A failed encoding ends the test here, since the line below needs its bytes.
    ASSERT_TRUE(encoded) << name;
    const auto decoded = OfficialHandshakePacketCodec::decode(encoded->bytes());
    ASSERT_TRUE(decoded) << name << ": " << debug_string(decoded.error());
    expect_same(sent, *decoded, name);
  }
}

TEST(OfficialHello, DefiniteFramesAndLooseBodiesAreRead) {
  const Body body;
  // The same hello with a definite array and map, unknown keys of every kind
  // on the way (skipped, nested up to the limit), and keys repeated: the last
  // value counts, a null clears.
  const Bytes definite = concat({cbor_head(4, 2), cbor_text("handshake"), cbor_head(5, body.size()), body.pairs()});
  // The definite map head carries body.size(), so the decoder stops after that many pairs and no
  // break byte follows.
  const auto plain = OfficialHandshakePacketCodec::decode(definite);
  ASSERT_TRUE(plain) << debug_string(plain.error());
  EXPECT_EQ(plain->identity.as_str(), kTicket);
  // The hand-written body has no protocolVersion key, so the decoder supplies the protocol's own
  // version when the client names none.
  EXPECT_EQ(plain->protocol_version, kProtocolVersion);
  EXPECT_FALSE(plain->requested_session || plain->address_cookie || plain->preferred_team || plain->ship_catalogue);

  // A second valid nonce, so that the result shows which of the two "hn" pairs was kept.
  const std::string other_nonce = "ffeeddccbbaa99887766554433221100";
  // The first two unknown values both reach the nesting limit: seven arrays, and one map around
  // six arrays. The 40-byte key inside that map passes because it is skipped with the value, while
  // a key of the body itself may have 32 bytes at most, as the row of 32 k's has. The team is set
  // and then cleared by a null, the cookie is set and then cleared by an empty text.
  const auto loose = OfficialHandshakePacketCodec::decode(
      Body()
          .add("x-future", nested(7))
          .add("x-map", map_of(pair(std::string(40, 'k'), nested(6))))
          .add("tagged", Bytes{0xC1, 0xFB, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18})
          .add(std::string(32, 'k'), cbor_bytes(Bytes(40, 0)))
          .add("hn", cbor_text(other_nonce))
          .add("preferredTeam", cbor_text("CROWN"))
          .add("preferredTeam", kNull)
          .add("ac", cbor_text(kCookie))
          .add("ac", cbor_text(""))
          .packet());
  ASSERT_TRUE(loose) << debug_string(loose.error());
  EXPECT_EQ(loose->nonce.as_str(), other_nonce);
  EXPECT_FALSE(loose->preferred_team);
  EXPECT_FALSE(loose->address_cookie);
}

TEST(OfficialHello, IdentityTextsThatCountAsAbsent) {
  // A null or empty ticket leaves the reconnect token as the identity.
  for (const Bytes& cleared : {kNull, cbor_text("")}) {
    // The valid ticket comes first and is then cleared. Had the clearing value been ignored,
    // ticket and token would both be present and the hello would be refused for its identity.
    const auto decoded = OfficialHandshakePacketCodec::decode(
        Body().drop("jt").add("jt", cbor_text(kTicket)).add("jt", cleared).add("reconnectToken", cbor_text(kToken)).packet());
    ASSERT_TRUE(decoded) << debug_string(decoded.error());
    EXPECT_EQ(decoded->identity.kind(), HandshakeIdentity::Kind::ReconnectToken);
    EXPECT_EQ(decoded->identity.as_str(), kToken);
  }
  // An empty requested session is present and empty, unlike the other texts.
  const auto empty_session =
      OfficialHandshakePacketCodec::decode(Body().set("requestedSession", cbor_text("")).set("preferredTeam", cbor_text("")).packet());
  ASSERT_TRUE(empty_session) << debug_string(empty_session.error());
  // Checks presence before the text, because an absent session must fail here and not be
  // dereferenced on the next line.
  ASSERT_TRUE(empty_session->requested_session);
  EXPECT_EQ(empty_session->requested_session->as_str(), "");
  EXPECT_FALSE(empty_session->preferred_team);
}

// Breaks the envelope around a body that is valid wherever one is given in full, so no field check
// can explain a refusal.
TEST(OfficialHello, RefusalsOfTheFrame) {
  // Bare pairs: the rows wrap them with map_of, with message or with a lone map head, depending on
  // what they break.
  const Bytes body = Body().pairs();
  const Bytes kind = cbor_text("handshake");
  // The errors separate input that stops too early from input that is wrong. An indefinite array
  // that ends after the body gives UnexpectedEnd, while the same array followed by 00 in place of
  // the break gives Malformed. The cut map head is B9 00: B9 announces a length of two bytes and
  // only one follows. An array that closes before the kind or the body names the missing part.
  expect_refusals({
      {"an empty datagram", {}, Error::unexpected_end()},
      {"1,201 bytes", Bytes(1201, 0x9F), Error::capacity()},
      {"a map for the frame", concat({Bytes{0xBF}, kind, Bytes{0xFF}}), Error::malformed()},
      {"an array with nothing in it", Bytes{0x80}, Error::missing_field("message kind")},
      {"an indefinite array closed at once", Bytes{0x9F, 0xFF}, Error::missing_field("message kind")},
      {"a kind of 33 bytes", concat({Bytes{0x82}, text_of(33, 'h'), Bytes{0xA0}}), Error::capacity()},
      {"another kind", message("address-challenge", body), Error::wrong_message_kind()},
      {"the kind alone", concat({Bytes{0x81}, kind}), Error::missing_field("message body")},
      {"the kind then the break", concat({Bytes{0x9F}, kind, Bytes{0xFF}}), Error::missing_field("message body")},
      {"an array for the body", concat({Bytes{0x9F}, kind, Bytes{0x80, 0xFF}}), Error::malformed()},
      {"a map head cut short", concat({Bytes{0x82}, kind, Bytes{0xB9, 0x00}}), Error::unexpected_end()},
      {"a body without its break", concat({Bytes{0x9F}, kind, Bytes{0xBF}, body}), Error::unexpected_end()},
      {"a definite array of three items", concat({Bytes{0x83}, kind, map_of(body), Bytes{0x00}}), Error::malformed()},
      {"an indefinite array not closed", concat({Bytes{0x9F}, kind, map_of(body)}), Error::unexpected_end()},
      {"an indefinite array closed by another byte", concat({Bytes{0x9F}, kind, map_of(body), Bytes{0x00}}),
       Error::malformed()},
      {"one trailing byte", concat({message("handshake", body), Bytes{0xFF}}), Error::malformed()},
  });
}

// These errors arise while the pairs are read, before any check of the finished fields. A text
// longer than its key allows gives Capacity, whatever it contains. A value of the wrong type or
// encoding gives Malformed, and so does a text or byte string sent in chunks (7F, 5F), even when
// the joined value would be valid.
TEST(OfficialHello, RefusalsWhileTheBodyIsRead) {
  // The version is read as a 64-bit integer and then narrowed: 2^31 and -2147483649 fit the first
  // step and fail the second, giving InvalidField, while 2^63 already fails the first and gives
  // Malformed. The build id 62 C3 28 has two bytes, but C3 needs a continuation byte and 28 is
  // none. The one cut short announces five bytes and has two. A second catalogue is refused even
  // when both are valid, unlike the other repeated keys, where the last value counts.
  expect_refusals({
      {"a key of 33 bytes the decoder would skip", Body().add(std::string(33, 'k'), cbor_uint(1)).packet(),
       Error::capacity()},
      {"an integer key", message("handshake", concat({cbor_uint(1), cbor_uint(2), Body().pairs()})), Error::malformed()},
      {"a skipped value nine levels deep", Body().add("x-future", nested(8)).packet(), Error::capacity()},
      {"a nonce of 33 bytes", Body().set("hn", text_of(33, 'a')).packet(), Error::capacity()},
      {"a nonce as an indefinite text", Body().set("hn", concat({Bytes{0x7F}, cbor_text(kNonce), Bytes{0xFF}})).packet(),
       Error::malformed()},
      {"a ticket of 769 bytes", Body().set("jt", text_of(769, 't')).packet(), Error::capacity()},
      {"a reconnect token of 33 bytes", reconnect().set("reconnectToken", text_of(33, 'a')).packet(), Error::capacity()},
      {"a profile of 33 bytes", Body().set("pp", text_of(33, 'p')).packet(), Error::capacity()},
      {"a key share of 65 bytes", Body().set("ck", text_of(65, 'a')).packet(), Error::capacity()},
      {"a proof of 65 bytes", Body().set("ap", text_of(65, 'b')).packet(), Error::capacity()},
      {"a cookie of 65 bytes", Body().set("ac", text_of(65, 'c')).packet(), Error::capacity()},
      {"a build id of 65 bytes", Body().set("buildId", text_of(65, 'b')).packet(), Error::capacity()},
      {"a build id of invalid UTF-8", Body().set("buildId", Bytes{0x62, 0xC3, 0x28}).packet(), Error::malformed()},
      {"a build id cut short", concat({Bytes{0x9F}, cbor_text("handshake"), Bytes{0xBF}, cbor_text("buildId"),
                                       Bytes{0x65, 'b', 'u'}}),
       Error::unexpected_end()},
      {"a preferred team of 33 bytes", Body().set("preferredTeam", text_of(33, 'T')).packet(), Error::capacity()},
      // The text bound refuses a longer session before any check could.
      {"a requested session of 129 bytes", Body().set("requestedSession", text_of(129, 's')).packet(),
       Error::capacity()},
      {"a negative sequence", Body().set("sequence", cbor_int(-1)).packet(), Error::malformed()},
      {"a sequence with a reserved argument", Body().set("sequence", Bytes{0x1C}).packet(), Error::malformed()},
      {"a sequence as text", Body().set("sequence", cbor_text("7")).packet(), Error::malformed()},
      {"a protocol version of 2^31", Body().set("protocolVersion", cbor_uint(1ull << 31)).packet(),
       Error::invalid_field("protocol version")},
      {"a protocol version below -2^31", Body().set("protocolVersion", cbor_int(-2147483649ll)).packet(),
       Error::invalid_field("protocol version")},
      {"a protocol version of 2^63", Body().set("protocolVersion", cbor_uint(1ull << 63)).packet(), Error::malformed()},
      {"a protocol version as text", Body().set("protocolVersion", cbor_text("19")).packet(), Error::malformed()},
      {"a catalogue of 13 bytes", Body().set("sc", cbor_bytes(Bytes(13, 1))).packet(), Error::capacity()},
      {"a catalogue of 11 bytes", Body().set("sc", cbor_bytes(Bytes(11, 1))).packet(),
       Error::invalid_field("ship catalogue")},
      {"two valid catalogues", Body().add("sc", cbor_bytes(kCatalogue)).add("sc", cbor_bytes(kCatalogue)).packet(),
       Error::invalid_field("ship catalogue")},
      {"a catalogue as text", Body().set("sc", text_of(12, 'c')).packet(), Error::malformed()},
      {"a catalogue in chunks", Body().set("sc", concat({Bytes{0x5F}, cbor_bytes(kCatalogue), Bytes{0xFF}})).packet(),
       Error::malformed()},
  });
}

// Every frame here is well formed and every value within its bound, so most rows are decided by
// the checks after reading.
TEST(OfficialHello, RefusalsOfTheFields) {
  // As long as a key share and a cookie must be, so only the upper case can be the reason for the
  // refusal.
  const std::string upper_hex(64, 'A');
  // Absent and wrong values are not reported alike for every key. A key share that is absent,
  // empty or null counts as missing, but an empty build id is invalid. An absent profile is
  // invalid and not missing, and a null one is Malformed because that key takes no null. Both
  // identities, none, or one that breaks its own rules all give the same identity error. The
  // sequence must lie between 1 and 4294967295, so 0 and 2^32 are refused.
  expect_refusals({
      {"no packet profile", Body().drop("pp").packet(), Error::invalid_field("packet profile")},
      {"the trusted profile", Body().set("pp", cbor_text("trusted-lan-v1")).packet(),
       Error::invalid_field("packet profile")},
      {"a null profile", Body().set("pp", kNull).packet(), Error::malformed()},
      {"a ticket and a reconnect token", Body().set("reconnectToken", cbor_text(kToken)).packet(),
       Error::invalid_field("handshake identity")},
      {"no identity", Body().drop("jt").packet(), Error::invalid_field("handshake identity")},
      {"a null ticket alone", Body().set("jt", kNull).packet(), Error::invalid_field("handshake identity")},
      {"an empty reconnect token alone", reconnect().set("reconnectToken", cbor_text("")).packet(),
       Error::invalid_field("handshake identity")},
      {"a ticket of 31 bytes", Body().set("jt", text_of(31, 't')).packet(), Error::invalid_field("handshake identity")},
      {"a ticket with a space", Body().set("jt", cbor_text("jt.v1.eyJzZXNzaW9uIjoiYXJlbmEt MDcifQ")).packet(),
       Error::invalid_field("handshake identity")},
      {"an upper-case reconnect token",
       reconnect().set("reconnectToken", cbor_text("0123456789ABCDEF0123456789ABCDEF")).packet(),
       Error::invalid_field("handshake identity")},
      {"no sequence", Body().drop("sequence").packet(), Error::missing_field("sequence")},
      {"sequence 0", Body().set("sequence", cbor_uint(0)).packet(), Error::invalid_field("sequence")},
      {"sequence 2^32", Body().set("sequence", cbor_uint(4294967296ull)).packet(), Error::invalid_field("sequence")},
      {"no build id", Body().drop("buildId").packet(), Error::missing_field("build id")},
      {"an empty build id", Body().set("buildId", cbor_text("")).packet(), Error::invalid_field("build id")},
      {"a build id with a trailing space", Body().set("buildId", cbor_text("build-1 ")).packet(),
       Error::invalid_field("build id")},
      {"no nonce", Body().drop("hn").packet(), Error::missing_field("handshake nonce")},
      {"an upper-case nonce", Body().set("hn", cbor_text("00112233445566778899AABBCCDDEEFF")).packet(),
       Error::invalid_field("handshake nonce")},
      {"a nonce of 31 characters", Body().set("hn", cbor_text(kNonce.substr(1))).packet(),
       Error::invalid_field("handshake nonce")},
      {"a preferred team with a control character", Body().set("preferredTeam", cbor_text("CROWN\x7f")).packet(),
       Error::invalid_field("preferred team")},
      {"a preferred team with a leading space", Body().set("preferredTeam", cbor_text(" CROWN")).packet(),
       Error::invalid_field("preferred team")},
      {"no key share", Body().drop("ck").packet(), Error::missing_field("client key share")},
      {"an empty key share", Body().set("ck", cbor_text("")).packet(), Error::missing_field("client key share")},
      {"a null key share", Body().set("ck", kNull).packet(), Error::missing_field("client key share")},
      {"a key share of 63 characters", Body().set("ck", cbor_text(kKeyShare.substr(1))).packet(),
       Error::invalid_field("client key share")},
      {"an upper-case key share", Body().set("ck", cbor_text(upper_hex)).packet(),
       Error::invalid_field("client key share")},
      {"no admission proof", Body().drop("ap").packet(), Error::missing_field("admission proof")},
      {"an admission proof with a g", Body().set("ap", cbor_text(std::string(63, 'b') + "g")).packet(),
       Error::invalid_field("admission proof")},
      {"a cookie of 63 characters", Body().set("ac", text_of(63, 'c')).packet(), Error::invalid_field("address cookie")},
      {"an upper-case cookie", Body().set("ac", cbor_text(upper_hex)).packet(), Error::invalid_field("address cookie")},
  });
}

// Each hello breaks two rules, and the expected error names the one checked first. Moving a check
// in the decoder changes which error is reported and fails a row here.
TEST(OfficialHello, TheEarlierCheckIsReported) {
  // The rows fix this order: profile, identity, sequence, build id, nonce, preferred team, key
  // share, proof, cookie. Nearly every pair of neighbours has its own row. The 11-byte catalogue,
  // the version of 2^31 and the trailing byte all win over the absent profile, because the whole
  // datagram is read to its end before the first field check.
  expect_refusals({
      // Anything found while reading comes before every field check.
      {"a short catalogue, no profile", Body().drop("pp").set("sc", cbor_bytes(Bytes(11, 1))).packet(),
       Error::invalid_field("ship catalogue")},
      {"a trailing byte, no profile", concat({Body().drop("pp").packet(), Bytes{0x00}}), Error::malformed()},
      {"a protocol version out of range, no profile",
       Body().drop("pp").set("protocolVersion", cbor_uint(1ull << 31)).packet(),
       Error::invalid_field("protocol version")},
      // Then the checks, one after the other.
      {"no profile, no identity", Body().drop("pp").drop("jt").packet(), Error::invalid_field("packet profile")},
      {"two identities, sequence 0", Body().set("reconnectToken", cbor_text(kToken)).set("sequence", cbor_uint(0)).packet(),
       Error::invalid_field("handshake identity")},
      {"sequence 0, no build id", Body().set("sequence", cbor_uint(0)).drop("buildId").packet(),
       Error::invalid_field("sequence")},
      {"a bad build id, no nonce", Body().set("buildId", cbor_text(" b")).drop("hn").packet(),
       Error::invalid_field("build id")},
      {"a bad nonce, a bad team", Body().set("hn", text_of(32, 'A')).set("preferredTeam", cbor_text(" t")).packet(),
       Error::invalid_field("handshake nonce")},
      {"a bad team, no key share", Body().set("preferredTeam", cbor_text(" t")).drop("ck").packet(),
       Error::invalid_field("preferred team")},
      {"no key share, no proof", Body().drop("ck").drop("ap").packet(), Error::missing_field("client key share")},
      {"a bad proof, a bad cookie", Body().set("ap", text_of(64, 'B')).set("ac", text_of(64, 'C')).packet(),
       Error::invalid_field("admission proof")},
  });
}

// Checks the wording for the two kinds of field error. Dropping the profile yields the "has
// invalid" text, dropping the key share the "is missing" text.
TEST(OfficialHello, RefusalsReadAsTheirMessages) {
  const auto decoded = OfficialHandshakePacketCodec::decode(Body().drop("pp").packet());
  ASSERT_FALSE(decoded);
  // This call takes an error and returns its text. The overload used elsewhere takes a kind and
  // its pairs and builds a packet.
  EXPECT_EQ(message(decoded.error()), "protocol packet has invalid packet profile");
  const auto no_key = OfficialHandshakePacketCodec::decode(Body().drop("ck").packet());
  ASSERT_FALSE(no_key);
  EXPECT_EQ(message(no_key.error()), "protocol packet is missing client key share");
}

TEST(OfficialHello, OptionalProtocolText) {
  using handshake_codec::optional_protocol_text;
  // The result has two layers: the outer one says whether the text was acceptable, the inner one
  // whether there was a text at all. No text is a success with an empty inner value.
  const auto none = optional_protocol_text(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(optional_protocol_text("CROWN")->value().as_str(), "CROWN");
  EXPECT_EQ(optional_protocol_text(std::string(32, 'x'))->value().as_str(), std::string(32, 'x'));
  // Called directly, the function refuses an empty text, whereas a hello with an empty
  // preferredTeam is read as having none. A text of 33 bytes is InvalidField here but Capacity in
  // a packet, where the text bound stops it first. C2 85 is the two-byte UTF-8 form of the control
  // character U+0085, so the check has to look beyond ASCII. The hex escapes end at the O, which
  // is not a hex digit.
  for (const std::string& bad : {std::string(), std::string(33, 'x'), std::string(" CROWN"), std::string("CROWN\t"),
                                std::string("CR\x01OWN"), std::string("CR\xc2\x85OWN")}) {
    const auto refused = optional_protocol_text(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), Error::invalid_field("preferred team")) << bad;
  }
}

// Fixes the bytes of the challenge, key order included, and then checks that decoding restores
// what was sent.
TEST(AddressChallengeEncoding, ExactBytesAndBackThroughTheDecoder) {
  // 300 is 0x012C, too large for a one-byte argument, so the expected bytes hold it as 19 01 2C.
  const AddressChallengeMessage challenge{300, *HandshakeNonce::try_new(kNonce), *AddressCookieText::try_new(kCookie),
                                          *PacketProofText::try_new(kProof)};
  const auto encoded = AddressChallengePacketCodec::encode(challenge);
  ASSERT_TRUE(encoded);
  // A text head of up to 23 bytes is 0x60 plus the length: the 17 characters of the kind give 71
  // and the 8 of "sequence" give 68. Longer texts put the length in a byte after 78, so the
  // 32-character nonce has 78 20 and the 64-character cookie and proof have 78 40. The two FF
  // bytes close the map and then the array.
  const Bytes expected = concat({Bytes{0x9F, 0x71}, ascii("address-challenge"), Bytes{0xBF},
                                 Bytes{0x68}, ascii("sequence"), Bytes{0x19, 0x01, 0x2C},
                                 Bytes{0x62}, ascii("hn"), Bytes{0x78, 0x20}, ascii(kNonce),
                                 Bytes{0x62}, ascii("ac"), Bytes{0x78, 0x40}, ascii(kCookie),
                                 Bytes{0x62}, ascii("sp"), Bytes{0x78, 0x40}, ascii(kProof), Bytes{0xFF, 0xFF}});
  // Compares hex texts, so a mismatch prints as readable bytes.
  EXPECT_EQ(hex_of(encoded->bytes()), hex_of(expected));

  // The values sit where the encoding changes its width: 23 is the last to fit in the head byte,
  // 24 needs one more byte, 65536 needs four, and 4294967295 is the largest a 32-bit sequence can
  // hold. The two-byte form is covered by the 300 above.
  for (const std::uint32_t sequence : {1u, 23u, 24u, 65536u, 4294967295u}) {
    AddressChallengeMessage sent = challenge;
    sent.sequence = sequence;
    const auto bytes = AddressChallengePacketCodec::encode(sent);
    ASSERT_TRUE(bytes);
    const auto back = AddressChallengePacketCodec::decode(bytes->bytes());
    ASSERT_TRUE(back) << debug_string(back.error());
    // Compares the whole message, so the nonce, cookie and proof must survive along with the
    // sequence.
    EXPECT_EQ(*back, sent);
  }
}

}  // namespace
}  // namespace official_hello_test
