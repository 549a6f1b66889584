// Join tickets over the real host's packet crypto: tickets minted here the way
// the community service signs them, inspected and consumed by the real
// authority. A recording host checks that every secret working copy is wiped
// on every path, a freed-memory scan that no key or ticket is left behind, and
// a handler counts every secret-holding value dropped unretired.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorv_server/admission/ticket_wire.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_testing/freed_memory_scan.h"
#include "session_test_support.h"
#include "veva_varu/base64url.h"
#include "veva_varu/secret_retirement.h"

namespace ticket_wire_test {
namespace {

using namespace qorv_server::admission::ticket_wire;
using namespace session_test;
using Kind = TicketRejectionKind;
using CryptoKind = PacketCryptoError::Kind;

// The time is passed to each inspection and consumption as an argument, so the results do not
// depend on the machine's clock.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::string_view kWorker = "worker-a";
constexpr std::string_view kFingerprint = "0123456789abcdef";

// The bytes rise by 7 modulo 256, so key_of(32, 0x10) starts 0x10, 0x17, 0x1e. As 7 is odd, no
// value repeats within 256 bytes, and two keys with different first bytes differ at every
// position.
Bytes key_of(std::size_t size, std::uint8_t first) {
  Bytes key(size);
  for (std::size_t i = 0; i < size; ++i) key[i] = static_cast<std::uint8_t>(first + 7 * i);
  return key;
}
// 32 bytes is the shortest key the secret takes; the test of the secret shows 31 refused.
const Bytes kKey = key_of(32, 0x10);

// The claims a ticket carries, valid for kWorker at kNow unless changed.
struct Claims {
  // The rows below set these fields with designated initialisers, which C++ accepts only in
  // declaration order. Moving a field can stop rows that set several of them from compiling.
  std::string ticket_id = "ticket-1";
  std::string placement_id = "placement-1";
  std::string party_id = "party-1";
  std::int64_t party_revision = 1;
  std::int64_t party_size = 1;
  std::string worker_id = std::string(kWorker);
  std::string operator_id = "operator-1";
  std::string handle = "Pilot_1";
  std::int64_t protocol_version = 19;
  std::string build_id = std::string(kTicketBuildId);
  std::string ruleset_id = std::string(kTicketRulesetId);
  std::string fingerprint = std::string(kFingerprint);
  std::int64_t issued_at = kNow;
  // 120 seconds is the longest lifetime admitted, so a default ticket sits exactly on that limit;
  // a row that moves only the expiry one second later is refused.
  std::int64_t expires_at = kNow + 120;
};

// Values are put between quotes without escaping, so a claim given here must hold no quote,
// backslash or control character. The version and the audience are fixed and cannot be varied
// through Claims.
std::string json(const Claims& c) {
  const auto text = [](const std::string& s) { return "\"" + s + "\""; };
  return "{\"version\":1,\"audience\":\"skelvarn\",\"ticketId\":" + text(c.ticket_id) +
         ",\"placementId\":" + text(c.placement_id) + ",\"partyId\":" + text(c.party_id) +
         ",\"partyRevision\":" + std::to_string(c.party_revision) + ",\"partySize\":" + std::to_string(c.party_size) +
         ",\"workerId\":" + text(c.worker_id) + ",\"operatorId\":" + text(c.operator_id) +
         ",\"handle\":" + text(c.handle) + ",\"protocolVersion\":" + std::to_string(c.protocol_version) +
         ",\"buildId\":" + text(c.build_id) + ",\"rulesetId\":" + text(c.ruleset_id) +
         ",\"configFingerprint\":" + text(c.fingerprint) + ",\"issuedAtUnix\":" + std::to_string(c.issued_at) +
         ",\"expiresAtUnix\":" + std::to_string(c.expires_at) + "}";
}

Key hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  auto host = real_host();
  Key out{};
  // EXPECT records a failure but does not stop the test: the caller would then go on with a MAC of
  // zeros.
  EXPECT_TRUE(host.hmac_sha256(key, message, out).has_value());
  return out;
}

// "<payload>.<signature>" with the signature over the payload text as given.
std::string sign(const Bytes& key, const std::string& payload) {
  // The payload is not checked, which lets tests sign text that is not base64url and so reach the
  // checks behind a valid signature. A 32-byte MAC encodes to 43 characters without padding, so
  // the dot and the signature always add 44 to the payload's length.
  return payload + "." + veva_varu::base64url::encode(hmac(key, ascii(payload)));
}
std::string mint(const Bytes& key, const Claims& claims) {
  return sign(key, veva_varu::base64url::encode(ascii(json(claims))));
}
std::string mint(const Claims& claims = {}) { return mint(kKey, claims); }

// Computes the packet key apart from the code under test: an HMAC over the label, one zero byte
// and the whole ticket text, signature included. Comparing with it fixes that message layout.
Key expected_packet_key(const Bytes& key, std::string_view ticket) {
  Bytes message = ascii(kPacketKeyLabel);
  message.push_back(0x00);
  message.insert(message.end(), ticket.begin(), ticket.end());
  return hmac(key, message);
}

// The result is dereferenced unchecked, which holds only while both constants are values
// try_current accepts.
CommunityJoinTicketContext context() { return *CommunityJoinTicketContext::try_current(kWorker, kFingerprint); }

// The key must have at least 32 bytes, as a refused secret is dereferenced here without a check.
CommunityJoinTicketAuthority authority_of(const Bytes& key) {
  return CommunityJoinTicketAuthority(*CommunityJoinTicketSecret::try_new(key));
}

// Makes the nth hmac call (1-based) fail through the recording host.
class FailNthHmac final : public qorv_host_api::PacketCrypto {
 public:
  FailNthHmac(RecordingCrypto& inner, int nth, PacketCryptoError error) : inner_(inner), nth_(nth), error_(error) {}
  bool packet_crypto_available() override { return inner_.packet_crypto_available(); }
  std::expected<void, PacketCryptoError> hmac_sha256(std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> message,
                                                     std::span<std::uint8_t, 32> out) override {
    // The count goes up before the comparison, so the first call is 1 and an nth of 0 never
    // matches. The failure is armed in the recorder just before the call is passed on, so the
    // failing call is recorded like the others and its buffers can be looked up afterwards.
    if (++seen_ == nth_) inner_.fail_next = {{"hmac", error_}};
    return inner_.hmac_sha256(key, message, out);
  }
  std::expected<void, PacketCryptoError> hkdf_sha256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                                     std::span<const std::uint8_t> c,
                                                     std::span<std::uint8_t> out) override {
    return inner_.hkdf_sha256(a, b, c, out);
  }
  std::expected<void, PacketCryptoError> generate_x25519_key_pair(std::span<std::uint8_t, 32> a,
                                                                  std::span<std::uint8_t, 32> b) override {
    return inner_.generate_x25519_key_pair(a, b);
  }
  std::expected<void, PacketCryptoError> x25519(std::span<const std::uint8_t, 32> a,
                                                std::span<const std::uint8_t, 32> b,
                                                std::span<std::uint8_t, 32> out) override {
    return inner_.x25519(a, b, out);
  }
  std::expected<void, PacketCryptoError> aead_seal(std::span<const std::uint8_t, 32> k,
                                                   std::span<const std::uint8_t, 12> n,
                                                   std::span<const std::uint8_t> ad, std::span<const std::uint8_t> p,
                                                   std::span<std::uint8_t> c, std::span<std::uint8_t, 16> t) override {
    return inner_.aead_seal(k, n, ad, p, c, t);
  }
  std::expected<void, PacketCryptoError> aead_open(std::span<const std::uint8_t, 32> k,
                                                   std::span<const std::uint8_t, 12> n,
                                                   std::span<const std::uint8_t> ad, std::span<const std::uint8_t> c,
                                                   std::span<const std::uint8_t, 16> t,
                                                   std::span<std::uint8_t> p) override {
    return inner_.aead_open(k, n, ad, c, t, p);
  }
  std::expected<bool, PacketCryptoError> constant_time_equal(std::span<const std::uint8_t> a,
                                                             std::span<const std::uint8_t> b) override {
    return inner_.constant_time_equal(a, b);
  }
  // Wipes go through the recorder too; otherwise was_cleansed could not see them.
  void cleanse_secret(std::span<std::uint8_t> buffer) override { inner_.cleanse_secret(buffer); }

 private:
  // Borrowed: the recorder has to outlive this wrapper.
  RecordingCrypto& inner_;
  int nth_;
  int seen_ = 0;
  PacketCryptoError error_;
};

// Every test counts the secret-holding values dropped unretired: none may be.
class TicketWire : public ::testing::Test {
 protected:
  // Declared first, so it is in place before the other members are made and is destroyed after
  // them.
  session_test::UnretiredSecretWatch unretired;

  void SetUp() override { authority.emplace(authority_of(kKey)); }
  // The order matters. The authority holds a secret, so it is retired before reset destroys it,
  // and the reports are read only after that, so that a drop during the reset still counts. A test
  // may leave a different authority here than SetUp made.
  void TearDown() override {
    if (authority) authority->retire(raw);
    authority.reset();
    EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty());
  }

  // The inspection's refusal, or none when admitted (the ticket is retired).
  std::optional<Kind> inspect_only(std::string_view ticket, std::int64_t seconds) {
    auto inspected = inspect(raw, *authority, ctx, ticket, seconds);
    if (!inspected) return inspected.error().kind;
    inspected->retire(raw);
    return std::nullopt;
  }
  // Inspection and, when it passes, consumption; none when admitted.
  std::optional<Kind> admit(std::string_view ticket, std::int64_t seconds) {
    auto inspected = inspect(raw, *authority, ctx, ticket, seconds);
    if (!inspected) return inspected.error().kind;
    auto consumed = authority->consume(std::move(*inspected), seconds);
    if (!consumed) {
      consumed.error().ticket.retire(raw);
      return consumed.error().reason;
    }
    consumed->retire(raw);
    return std::nullopt;
  }

  qorv_entry_abi::RawProductHost raw = real_host();
  CommunityJoinTicketContext ctx = context();
  std::optional<CommunityJoinTicketAuthority> authority;

 private:
};

TEST_F(TicketWire, AMintedTicketPassesWithItsClaimsPacketKeyAndText) {
  const std::string ticket = mint();
  auto inspected = inspect(raw, *authority, ctx, ticket, kNow);
  ASSERT_TRUE(inspected.has_value()) << reason_text(inspected.error().kind);
  EXPECT_EQ(inspected->claims().ticket_id.as_str(), "ticket-1");
  EXPECT_EQ(inspected->claims().operator_id.as_str(), "operator-1");
  EXPECT_EQ(inspected->claims().operator_handle.as_str(), "Pilot_1");
  EXPECT_EQ(inspected->claims().expires_at_unix, kNow + 120);
  EXPECT_EQ(inspected->ticket(), ticket);
  // The expected key comes from the test's own HMAC, not from derive_packet_key, so an error in
  // the derivation cannot hide on both sides.
  const Key packet_key = expected_packet_key(kKey, ticket);
  EXPECT_TRUE(std::ranges::equal(inspected->packet_key().bytes(), packet_key));
  // Inspection alone records nothing.
  EXPECT_TRUE(authority->ledger().empty());
  inspected->retire(raw);
}

TEST_F(TicketWire, ShapeRefusalsComeBeforeAnyHostCall) {
  const std::string good = mint();
  // The base64url alphabet has no dot, so the first dot of a minted ticket is its separator.
  const std::string signature = good.substr(good.find('.') + 1);
  std::string trailing_bits = good;
  // The last of 43 characters carries two unused bits: "B" sets one of them.
  trailing_bits.back() = 'B';
  std::string spaced = good;
  // Index 5 lies in the payload, so the signature part keeps its valid form and the changed
  // character alone causes the refusal.
  spaced[5] = ' ';
  std::string high = good;
  high[5] = '\x80';
  // Forty characters are more than the shortest length allowed, so this is refused for its missing
  // dot and not for its size.
  const std::string filler(40, 'A');
  // The first two rows lie one byte outside the range of 32 to 768: 20 + 1 + 10 = 31 and 725 + 1 +
  // 43 = 769. In the two-dot row the signature part is 21 + 1 + 21 = 43 characters, the correct
  // length, so only the second dot can make it fail.
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"31 bytes", std::string(20, 'A') + "." + std::string(10, 'A')},
      {"769 bytes", std::string(769 - 44, 'A') + "." + signature},
      {"a space", spaced},
      {"a tab", std::string(good).replace(3, 1, "\t")},
      {"a line feed", std::string(good).replace(3, 1, "\n")},
      {"a form feed", std::string(good).replace(3, 1, "\f")},
      {"a carriage return", std::string(good).replace(3, 1, "\r")},
      {"a byte above ASCII", high},
      {"no dot", filler},
      {"two dots: the signature part holds the second", "AAAA." + signature.substr(0, 21) + "." + signature.substr(22)},
      {"a 44-character signature", good + "A"},
      {"a 42-character signature", good.substr(0, good.size() - 1)},
      {"a padded signature", good.substr(0, good.size() - 1) + "="},
      {"non-zero trailing bits", trailing_bits},
      {"an empty signature", filler + "."},
  };
  for (const auto& [name, text] : rows) {
    RecordingCrypto host(raw);
    const auto result = inspect(host, *authority, ctx, text, kNow);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().kind, Kind::Shape) << name;
    // An empty call list shows that the form is judged before any key is used.
    EXPECT_TRUE(host.calls.empty()) << name;
    EXPECT_FALSE(CommunityJoinTicket::try_parse(text).has_value()) << name;
  }
  // 768 bytes is the longest ticket; its parts are split at the first dot.
  const std::string longest = std::string(768 - 44, 'A') + "." + signature;
  const auto parsed = CommunityJoinTicket::try_parse(longest);
  ASSERT_TRUE(parsed.has_value());
  // 768 less the dot and the 43 characters of the signature leaves 724.
  EXPECT_EQ(parsed->payload().size(), 724u);
  EXPECT_EQ(parsed->signature(), signature);
  // It is well formed but signed over another payload.
  EXPECT_EQ(inspect_only(longest, kNow), Kind::Signature);
}

TEST_F(TicketWire, SignaturesAndPayloadsThatDoNotHold) {
  const Bytes other_key = key_of(32, 0x90);
  const std::string good = mint();
  std::string tampered = good;
  // Replaced by another character of the alphabet, so the form still passes and the signature
  // check has to catch the change.
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  // The rows made with sign(kKey, ...) carry a valid signature, so they are refused by the payload
  // steps that follow it. "Zh" is 12 bits: one byte and four left over, and "h" is 33, binary
  // 100001, whose last four bits are not zero. "Zm9vY" ends in a lone character of six bits, which
  // cannot make a byte.
  const std::vector<std::tuple<const char*, std::string, Kind>> rows = {
      {"signed with another key", mint(other_key, {}), Kind::Signature},
      {"payload changed after signing", tampered, Kind::Signature},
      {"payload signed but not base64url", sign(kKey, "eyJ2ZXJzaW9uIjox+" + std::string(20, 'A')), Kind::Claims},
      {"payload with non-zero leftover bits", sign(kKey, "Zh"), Kind::Claims},
      {"payload of a length % 4 == 1", sign(kKey, "Zm9vY"), Kind::Claims},
      {"empty payload", sign(kKey, ""), Kind::Claims},
      {"payload that is not JSON", sign(kKey, veva_varu::base64url::encode(ascii("not json at all"))), Kind::Claims},
      {"claims the codec refuses", mint(Claims{.party_size = 7}), Kind::Claims},
      // The payload is the text before the first dot, not its decoded bytes:
      // a signature over the decoded JSON does not hold.
      {"signature over the decoded claims",
       veva_varu::base64url::encode(ascii(json({}))) + "." +
           veva_varu::base64url::encode(hmac(kKey, ascii(json({})))),
       Kind::Signature},
  };
  for (const auto& [name, text, kind] : rows) EXPECT_EQ(inspect_only(text, kNow), kind) << name;
}

TEST_F(TicketWire, ClaimsAgainstTheContextAndTheClockInOrder) {
  struct Row {
    const char* name;
    Claims claims;
    std::int64_t seconds;
    std::optional<Kind> refused;
  };
  // Limits come in pairs, the last value admitted and the first refused: 30 and 31 seconds ahead,
  // 120 and 121 seconds of life, 59 and 60 seconds into a 60-second ticket. A clock at 0 also puts
  // the issue time far in the future, yet the answer is Clock, so that test comes first. In the
  // last row the lifetime is 99 seconds, but issued_at + 120 would pass INT64_MAX, so the limits
  // must not be computed by such a sum.
  const std::vector<Row> rows = {
      {"issued 30 s ahead", {.issued_at = kNow + 30, .expires_at = kNow + 90}, kNow, std::nullopt},
      {"issued 31 s ahead", {.issued_at = kNow + 31, .expires_at = kNow + 90}, kNow, Kind::Future},
      {"lifetime of 120 s", {.issued_at = kNow - 10, .expires_at = kNow + 110}, kNow, std::nullopt},
      {"lifetime of 121 s", {.issued_at = kNow - 10, .expires_at = kNow + 111}, kNow, Kind::Lifetime},
      {"one second before expiry", {.expires_at = kNow + 60}, kNow + 59, std::nullopt},
      {"at its expiry", {.expires_at = kNow + 60}, kNow + 60, Kind::Expired},
      {"clock at 0", {}, 0, Kind::Clock},
      {"clock negative", {}, -5, Kind::Clock},
      {"another worker", {.worker_id = "worker-b"}, kNow, Kind::Worker},
      {"another protocol", {.protocol_version = 18}, kNow, Kind::Protocol},
      {"another build", {.build_id = "qorv-alpha-0.1.7-p17"}, kNow, Kind::Build},
      {"another ruleset", {.ruleset_id = "power-grid-v2"}, kNow, Kind::Ruleset},
      {"another fingerprint", {.fingerprint = "0123456789abcdee"}, kNow, Kind::Fingerprint},
      {"a prefix of the fingerprint", {.fingerprint = "0123456789abcd"}, kNow, Kind::Fingerprint},
      {"the fingerprint in upper case", {.fingerprint = "0123456789ABCDEF"}, kNow, std::nullopt},
      // The first failing test decides.
      {"wrong worker and expired", {.worker_id = "worker-b"}, kNow + 500, Kind::Worker},
      {"wrong fingerprint and in the future",
       {.fingerprint = "ffffffff", .issued_at = kNow + 100, .expires_at = kNow + 200},
       kNow,
       Kind::Fingerprint},
      {"in the future with a long lifetime", {.issued_at = kNow + 100, .expires_at = kNow + 400}, kNow, Kind::Future},
      {"expired with a long lifetime", {.issued_at = kNow - 400, .expires_at = kNow - 1}, kNow, Kind::Expired},
      {"issued near the largest time", {.issued_at = INT64_MAX - 100, .expires_at = INT64_MAX - 1},
       INT64_MAX - 50, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(inspect_only(mint(row.claims), row.seconds), row.refused) << row.name;
  // An upper-case fingerprint on the server's side matches a lower-case ticket.
  ctx = *CommunityJoinTicketContext::try_current(kWorker, "0123456789ABCDEF");
  EXPECT_EQ(inspect_only(mint(), kNow), std::nullopt);
}

TEST_F(TicketWire, ATicketAdmitsOnceAndIsThenExpiredNotUsed) {
  const std::string ticket = mint(Claims{.expires_at = kNow + 60});
  // Two inspections before any consumption both pass; only one consumes.
  auto first = inspect(raw, *authority, ctx, ticket, kNow);
  auto second = inspect(raw, *authority, ctx, ticket, kNow);
  ASSERT_TRUE(first.has_value() && second.has_value());
  auto admitted = authority->consume(std::move(*first), kNow);
  ASSERT_TRUE(admitted.has_value());
  EXPECT_EQ(admitted->ticket(), ticket);
  admitted->retire(raw);
  // This ticket passed its inspection while the ledger was empty, so the refusal comes from
  // consume looking at the ledger again. Inspection alone does not promise admission.
  auto again = authority->consume(std::move(*second), kNow + 1);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().reason, Kind::Used);
  EXPECT_EQ(again.error().ticket.ticket(), ticket);  // handed back whole
  again.error().ticket.retire(raw);

  EXPECT_EQ(inspect_only(ticket, kNow + 59), Kind::Used);
  // At its expiry the entry leaves the ledger, and the ticket is refused for its age instead. An
  // entry therefore needs to be kept only as long as its ticket could still pass.
  EXPECT_EQ(inspect_only(ticket, kNow + 60), Kind::Expired);
  EXPECT_TRUE(authority->ledger().empty());

  // consume itself checks the clock and the expiry.
  const std::string late = mint(Claims{.ticket_id = "ticket-2", .expires_at = kNow + 60});
  // The same ticket goes through both rounds. A refused consumption must leave no entry, or the
  // admission after the loop would answer Used.
  for (const auto& [seconds, reason] : {std::pair{kNow + 60, Kind::Expired}, std::pair{std::int64_t{0}, Kind::Clock}}) {
    auto inspected = inspect(raw, *authority, ctx, late, kNow + 59);
    ASSERT_TRUE(inspected.has_value());
    auto refused = authority->consume(std::move(*inspected), seconds);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().reason, reason);
    refused.error().ticket.retire(raw);
  }
  EXPECT_EQ(admit(late, kNow + 59), std::nullopt);
}

TEST_F(TicketWire, AFullLedgerRefusesUntilItsOldestEntryExpires) {
  // The oldest expires at +30, the others at +90.
  for (int i = 0; i < 256; ++i) {
    // Each ticket needs its own id to take an entry of its own. Only entry 0 expires early, so
    // exactly one place becomes free at +30.
    const Claims claims{.ticket_id = "ticket-" + std::to_string(i), .expires_at = kNow + (i == 0 ? 30 : 90)};
    ASSERT_EQ(admit(mint(claims), kNow), std::nullopt) << i;
  }
  ASSERT_EQ(authority->ledger().size(), 256u);
  const std::string next = mint(Claims{.ticket_id = "ticket-next", .expires_at = kNow + 100});
  EXPECT_EQ(inspect_only(next, kNow), Kind::LedgerFull);
  // One second before the oldest entry expires there is still no room: entries in force are not
  // pushed out for a new ticket.
  EXPECT_EQ(inspect_only(next, kNow + 29), Kind::LedgerFull);

  // At +30 the oldest is dropped: two tickets pass inspection against 255
  // entries, and the second is refused when it is consumed.
  const std::string other = mint(Claims{.ticket_id = "ticket-other", .expires_at = kNow + 100});
  auto a = inspect(raw, *authority, ctx, next, kNow + 30);
  auto b = inspect(raw, *authority, ctx, other, kNow + 30);
  ASSERT_TRUE(a.has_value() && b.has_value());
  auto consumed = authority->consume(std::move(*a), kNow + 30);
  ASSERT_TRUE(consumed.has_value());
  consumed->retire(raw);
  // The first consumption took the one free place, so consume has to check the capacity itself and
  // not rely on the earlier inspection.
  auto full = authority->consume(std::move(*b), kNow + 30);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().reason, Kind::LedgerFull);
  full.error().ticket.retire(raw);

  // The others kept their order, the new one at the end.
  const auto ledger = authority->ledger();
  // Entry 0 is gone, so ticket-1 is at the front, ticket-255 has moved to index 254 and the new
  // ticket is at index 255.
  ASSERT_EQ(ledger.size(), 256u);
  EXPECT_EQ(ledger.front().ticket_id.as_str(), "ticket-1");
  EXPECT_EQ(ledger[254].ticket_id.as_str(), "ticket-255");
  EXPECT_EQ(ledger.back().ticket_id.as_str(), "ticket-next");
  EXPECT_EQ(ledger.back().expires_at_unix, kNow + 100);
  // When the 255 expire together only the newest remains.
  EXPECT_EQ(admit(other, kNow + 90), std::nullopt);
  // The two are ticket-next, which lasts until +100, and ticket-other, admitted on the line above.
  // The earlier refusal of ticket-other left no trace.
  EXPECT_EQ(authority->ledger().size(), 2u);
}

TEST_F(TicketWire, ALongKeyIsUsedWholeForSignatureAndPacketKey) {
  const Bytes long_key = key_of(64, 0x33);
  // The first half of the same key, used to show that the bytes after the 32nd count.
  const Bytes prefix(long_key.begin(), long_key.begin() + 32);
  const std::string ticket = mint(long_key, {});
  // Emplace destroys the authority in place, so its secret has to be retired first or the drop is
  // reported.
  authority->retire(raw);
  authority.emplace(authority_of(long_key));

  RecordingCrypto host(raw);
  auto inspected = inspect(host, *authority, ctx, ticket, kNow);
  ASSERT_TRUE(inspected.has_value());
  const Key packet_key = expected_packet_key(long_key, ticket);
  EXPECT_TRUE(std::ranges::equal(inspected->packet_key().bytes(), packet_key));
  // Shows that the two keys give different results; were they equal, the comparison above would
  // say nothing about the key's length.
  EXPECT_FALSE(std::ranges::equal(packet_key, expected_packet_key(prefix, ticket)));
  for (const auto& call : host.of("hmac")) EXPECT_EQ(call.buffer("key").size, 64u);
  inspected->retire(raw);

  // The first 32 bytes alone neither verify it nor derive its key.
  authority->retire(raw);
  authority.emplace(authority_of(prefix));
  EXPECT_EQ(inspect_only(ticket, kNow), Kind::Signature);
  // Called with the whole key, the derivation gives the same packet key as the inspection did,
  // although the fixture's authority now holds the short one.
  auto derived = derive_packet_key(raw, long_key, ticket);
  ASSERT_TRUE(derived.has_value());
  EXPECT_TRUE(std::ranges::equal(derived->bytes(), packet_key));
  derived->retire(raw);
}

TEST_F(TicketWire, EverySingleCharacterChangeIsRefused) {
  const std::string ticket = mint();
  // Holds the 64 base64url characters, the dot, and four characters that are not allowed. A
  // ticket's own characters are all among these 69, so each position is tried with 68 others. Some
  // changes break the form and others the signature, so only the refusal is checked, not its kind.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.=+/ ";
  for (std::size_t i = 0; i < ticket.size(); ++i) {
    for (const char c : alphabet) {
      if (c == ticket[i]) continue;
      std::string changed = ticket;
      changed[i] = c;
      EXPECT_NE(inspect_only(changed, kNow), std::nullopt) << "position " << i << " to " << c;
    }
  }
  // The unchanged ticket still passes, so the refusals above were due to the changes. It was only
  // inspected, never consumed, so no ledger entry could have caused them.
  EXPECT_EQ(inspect_only(ticket, kNow), std::nullopt);
}

TEST_F(TicketWire, ThePayloadBufferHoldsAtMost3072Bytes) {
  std::array<std::uint8_t, kMaxPayloadBytes> buffer{};
  // 4,096 characters are 3,072 bytes; 4,098 would be 3,073.
  EXPECT_EQ(decode_payload(std::string(4096, 'A'), buffer), 3072u);
  // "A" stands for six zero bits, so no leftover bit is set and the size is the only ground for
  // refusal.
  EXPECT_EQ(decode_payload(std::string(4098, 'A'), buffer), std::nullopt);
  // One character more than a multiple of four carries six bits, too few for a byte, so no
  // encoding has this length.
  EXPECT_EQ(decode_payload(std::string(4097, 'A'), buffer), std::nullopt);
  // Empty text is a refusal and not a decoding of zero bytes.
  EXPECT_EQ(decode_payload("", buffer), std::nullopt);
  EXPECT_EQ(decode_payload("Zm9v", buffer), 3u);
  EXPECT_EQ(decode_payload("Zm9v=", buffer), std::nullopt);
}

// Each refusal and each host failure, under the recording host: the MAC and
// the decoded signature, the payload buffer once it was filled, and the
// packet key's message and output are all wiped through the host.
TEST_F(TicketWire, EveryWorkingCopyIsWipedOnEveryPath) {
  // The 7 serves as a mark: the error must reach the caller unchanged, which is compared further
  // down.
  const PacketCryptoError rejected{CryptoKind::HostRejected, 7};
  struct Row {
    const char* name;
    std::string ticket;
    std::int64_t seconds;
    // In an inspection the first HMAC checks the signature and the second derives the packet key,
    // so 1 and 2 choose the step that fails.
    int failing_hmac;  // 0: none
    bool failing_compare;
    std::optional<Kind> refused;
    // Whether the inspection gets as far as the payload buffer. It is true even for a payload that
    // does not decode, since part of the buffer may be filled by then, and false wherever the
    // signature step ends the inspection.
    bool payload_decoded;
  };
  const std::vector<Row> rows = {
      {"admitted", mint(), kNow, 0, false, std::nullopt, true},
      {"hmac fails at the signature", mint(), kNow, 1, false, Kind::Crypto, false},
      {"compare fails", mint(), kNow, 0, true, Kind::Crypto, false},
      {"hmac fails at the packet key", mint(), kNow, 2, false, Kind::Crypto, true},
      {"wrong signature", mint(key_of(32, 0x90), {}), kNow, 0, false, Kind::Signature, false},
      {"payload not base64url", sign(kKey, "e+" + std::string(40, 'A')), kNow, 0, false, Kind::Claims, true},
      {"claims refused", mint(Claims{.party_size = 0}), kNow, 0, false, Kind::Claims, true},
      {"clock", mint(), 0, 0, false, Kind::Clock, true},
      {"worker", mint(Claims{.worker_id = "worker-b"}), kNow, 0, false, Kind::Worker, true},
      {"fingerprint", mint(Claims{.fingerprint = "abcdef12"}), kNow, 0, false, Kind::Fingerprint, true},
      {"future", mint(Claims{.issued_at = kNow + 31, .expires_at = kNow + 60}), kNow, 0, false, Kind::Future, true},
      {"expired", mint(), kNow + 120, 0, false, Kind::Expired, true},
      {"lifetime", mint(Claims{.expires_at = kNow + 121}), kNow, 0, false, Kind::Lifetime, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingCrypto recording(raw);
    // Calls pass from inspect through the counting wrapper to the recorder and on to the real
    // host. Both are made anew for each row, so counts and recorded wipes do not carry over.
    FailNthHmac host(recording, row.failing_hmac, rejected);
    if (row.failing_compare) recording.fail_next = {{"compare", rejected}};
    auto result = inspect(host, *authority, ctx, row.ticket, row.seconds);
    if (row.refused) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, *row.refused);
      if (*row.refused == Kind::Crypto) {
        EXPECT_EQ(result.error().crypto, rejected);
      }
    } else {
      ASSERT_TRUE(result.has_value());
    }

    // The buffers are looked up by address after inspect has returned; they are compared as ranges
    // and not read.
    const auto hmacs = recording.of("hmac");
    ASSERT_GE(hmacs.size(), 1u);
    // The computed MAC, and the decoded signature it was compared with.
    EXPECT_TRUE(recording.was_cleansed(hmacs[0].buffer("out")));
    for (const auto& compare : recording.of("compare")) {
      EXPECT_TRUE(recording.was_cleansed(compare.buffer("first")));
      EXPECT_TRUE(recording.was_cleansed(compare.buffer("second")));
      EXPECT_EQ(compare.buffer("second").size, 32u);
    }
    // The whole 3,072-byte payload buffer.
    const bool payload_wiped = std::ranges::any_of(recording.cleansed, [](Range r) { return r.size == 3072; });
    // Checked in both directions: a filled buffer must be wiped whole, and a run that stops at the
    // signature must not have wiped one.
    EXPECT_EQ(payload_wiped, row.payload_decoded);
    // The packet key: its message always; a failed output where it was
    // made, a refused key (moved out of the derivation) wherever it is held:
    // a third 32-byte wipe after the MAC and the signature.
    if (hmacs.size() >= 2) {
      EXPECT_TRUE(recording.was_cleansed(hmacs[1].buffer("message")));
      // The recorded message is the label, one zero byte and the full ticket, so the wipe covers
      // the copy of the ticket as well as the label.
      EXPECT_EQ(hmacs[1].buffer("message").size, kPacketKeyLabel.size() + 1 + row.ticket.size());
      if (row.failing_hmac == 2) {
        EXPECT_TRUE(recording.was_cleansed(hmacs[1].buffer("out")));
      }
      const auto key_wipes = std::ranges::count_if(recording.cleansed, [](Range r) { return r.size == 32; });
      // Counted before an admitted ticket is retired below. Its packet key is still in use at this
      // point, which leaves the two wipes of the MAC and the decoded signature; a refusal adds the
      // key's.
      EXPECT_EQ(key_wipes, row.refused ? 3 : 2);
    }
    if (result) {
      // Both ranges are taken before the retirement, because afterwards the ticket may no longer
      // give them. The first covers the full capacity of kMaxTicketBytes, not just the length of
      // this ticket.
      const Range ticket_bytes{reinterpret_cast<const std::uint8_t*>(result->ticket().data()), kMaxTicketBytes};
      const Range key_bytes = range_of(result->packet_key().bytes());
      result->retire(recording);
      EXPECT_TRUE(recording.was_cleansed(ticket_bytes));
      EXPECT_TRUE(recording.was_cleansed(key_bytes));
    }
  }
}

TEST_F(TicketWire, DerivingThePacketKeyWipesItsMessageAndAFailedOutput) {
  const std::string ticket = mint();
  RecordingCrypto host(raw);
  host.fail_next = {{"hmac", PacketCryptoError{CryptoKind::Unavailable}}};
  const auto failed = derive_packet_key(host, kKey, ticket);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), PacketCryptoError{CryptoKind::Unavailable});
  // The expectation above stops nothing if no call was made, so at() is used: it throws on an
  // empty list where an index would read past the end.
  const auto call = host.of("hmac").at(0);
  EXPECT_TRUE(host.was_cleansed(call.buffer("message")));
  EXPECT_TRUE(host.was_cleansed(call.buffer("out")));
  EXPECT_EQ(call.buffer("key").size, kKey.size());
}

TEST_F(TicketWire, TheContextAndTheSecretRefuseWhatTheyCannotHold) {
  // The rows mark the limits. A worker id may have 64 characters but not 65 and may not be empty;
  // dots, underscores and hyphens pass inside it, yet a leading hyphen, a capital or a space is
  // refused. A fingerprint needs 8 to 128 hexadecimal digits of either case: 7, 129 and a "g" are
  // refused. With both empty, the worker id is reported, so it is tested first.
  const std::vector<std::tuple<std::string, std::string, std::optional<CommunityJoinTicketContext::Error>>> rows = {
      {"worker-a", "0123abcd", std::nullopt},
      {"0.a_b-c", "ABCDEF0123456789", std::nullopt},
      {std::string(64, 'w'), std::string(128, 'f'), std::nullopt},
      {"", "0123abcd", CommunityJoinTicketContext::Error::WorkerId},
      {std::string(65, 'w'), "0123abcd", CommunityJoinTicketContext::Error::WorkerId},
      {"-worker", "0123abcd", CommunityJoinTicketContext::Error::WorkerId},
      {"Worker", "0123abcd", CommunityJoinTicketContext::Error::WorkerId},
      {"worker a", "0123abcd", CommunityJoinTicketContext::Error::WorkerId},
      {"worker-a", "0123abc", CommunityJoinTicketContext::Error::Fingerprint},
      {"worker-a", std::string(129, 'f'), CommunityJoinTicketContext::Error::Fingerprint},
      {"worker-a", "0123abcg", CommunityJoinTicketContext::Error::Fingerprint},
      {"", "", CommunityJoinTicketContext::Error::WorkerId},
  };
  for (const auto& [worker, fingerprint, error] : rows) {
    const auto made = CommunityJoinTicketContext::try_current(worker, fingerprint);
    if (error) {
      ASSERT_FALSE(made.has_value()) << worker << " " << fingerprint;
      EXPECT_EQ(made.error(), *error);
    } else {
      ASSERT_TRUE(made.has_value()) << worker << " " << fingerprint;
      EXPECT_EQ(made->worker_id.as_str(), worker);
      EXPECT_EQ(made->build_id.as_str(), kTicketBuildId);
      EXPECT_EQ(made->ruleset_id.as_str(), kTicketRulesetId);
      EXPECT_EQ(made->protocol_version, 19u);
    }
  }
  EXPECT_EQ(field_name(CommunityJoinTicketContext::Error::WorkerId), "worker identifier");
  EXPECT_EQ(field_name(CommunityJoinTicketContext::Error::Fingerprint), "configuration fingerprint");

  EXPECT_FALSE(CommunityJoinTicketSecret::try_new(key_of(31, 1)).has_value());
  // A key of 100 bytes is held at full length, neither cut nor hashed down, as the size check
  // below shows.
  auto secret = CommunityJoinTicketSecret::try_new(key_of(100, 1));
  ASSERT_TRUE(secret.has_value());
  // The range is noted before the retirement, since bytes() is empty afterwards and the wiped
  // address could not be found through it.
  const Range held = range_of(secret->bytes());
  EXPECT_EQ(held.size, 100u);
  RecordingCrypto host(raw);
  secret->retire(host);
  EXPECT_TRUE(host.was_cleansed(held));
  EXPECT_TRUE(secret->bytes().empty());
}

TEST_F(TicketWire, NothingIsLeftInFreedMemoryAfterRetirement) {
  // The test's own copies of the key, the ticket and the packet key are made before a scan starts
  // and outlive it, so freeing them later adds no hits.
  const Bytes key = key_of(48, 0xc1);
  const std::string ticket = mint(key, {});
  const Key packet_key = expected_packet_key(key, ticket);
  const Bytes ticket_bytes = ascii(ticket);

  {
    // The scan sees a block freed with the pattern in it.
    qorv_testing::FreedMemoryScan scan(key);
    { auto copy = std::make_unique<Bytes>(key); }
    // A check of the scan itself: without it, the zero hits expected below could also come from a
    // scan that finds nothing.
    EXPECT_GE(scan.hits(), 1u);
  }
  // A scan looks for one pattern, so the whole life of a ticket is run again for each secret.
  for (const auto& [name, pattern] : {std::pair{"key", std::span<const std::uint8_t>(key)},
                                      std::pair{"ticket", std::span<const std::uint8_t>(ticket_bytes)},
                                      std::pair{"packet key", std::span<const std::uint8_t>(packet_key)}}) {
    qorv_testing::FreedMemoryScan scan(pattern);
    {
      // Held on the heap so that its storage is returned while the scan is watching. The inner
      // block ends before the hits are read, which puts the freeing of the authority within the
      // count.
      auto held = std::make_unique<CommunityJoinTicketAuthority>(authority_of(key));
      auto inspected = inspect(raw, *held, ctx, ticket, kNow);
      ASSERT_TRUE(inspected.has_value());
      // The pump keeps admitted tickets in storage of its own.
      auto kept = std::make_unique<InspectedCommunityJoinTicket>(std::move(*inspected));
      auto consumed = held->consume(std::move(*kept), kNow);
      ASSERT_TRUE(consumed.has_value());
      // The assignment frees the first block, whose ticket was moved from but never retired
      // through the host. A hit here would mean that moving a ticket leaves its bytes in the old
      // place.
      kept = std::make_unique<InspectedCommunityJoinTicket>(std::move(*consumed));
      kept->retire(raw);
      kept.reset();
      held->retire(raw);
    }
    EXPECT_EQ(scan.hits(), 0u) << name;
    // At least one block was freed under the scan, so the zero above was not reached by watching
    // nothing.
    EXPECT_GT(scan.freed(), 0u) << name;
  }
}

// The ledger's storage is reserved when the authority is made: consuming
// allocates nothing, nor do the shape and signature steps of an inspection.
// (The claims decoding reads the payload through the JSON document of the
// community contract, which allocates.)
TEST_F(TicketWire, TheLedgerAndTheSignatureStepsAllocateNothing) {
  std::vector<InspectedCommunityJoinTicket> inspected;
  inspected.reserve(300);
  // These are 300 tickets for a ledger of 256. They all pass because nothing is consumed until the
  // loop is over, so each inspection meets an empty ledger.
  for (int i = 0; i < 300; ++i) {
    auto one = inspect(raw, *authority, ctx, mint(Claims{.ticket_id = "t-" + std::to_string(i)}), kNow);
    ASSERT_TRUE(one.has_value());
    inspected.push_back(std::move(*one));
  }
  // Both texts are made before the count starts, as building them allocates. The forged one fails
  // at the signature; the malformed one, with a 44-character signature, fails on its form. Neither
  // reaches the JSON decoding.
  const std::string forged = mint(key_of(32, 0x90), {});
  const std::string malformed = forged + "A";
  // From here to the comparison the loop must not allocate on its own account, so it only adds to
  // integers and leaves the expectations until afterwards.
  const auto before = qorv_testing::allocation_count();
  int admitted = 0;
  int refusals = 0;
  for (auto& ticket : inspected) {
    auto consumed = authority->consume(std::move(ticket), kNow);
    if (consumed) {
      ++admitted;
      consumed->retire(raw);
    } else {
      // The 44 tickets beyond the ledger's capacity take this way, so the refusal and its
      // hand-back are under the allocation count too.
      consumed.error().ticket.retire(raw);
    }
    refusals += inspect(raw, *authority, ctx, forged, kNow).has_value() ? 0 : 1;
    refusals += inspect(raw, *authority, ctx, malformed, kNow).has_value() ? 0 : 1;
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_EQ(admitted, 256);
  // Two refused inspections in each of the 300 rounds, and they stay refused after the ledger has
  // filled up.
  EXPECT_EQ(refusals, 600);
  for (auto& ticket : inspected) ticket.retire(raw);  // the moved-from ones hold nothing
}

}  // namespace
}  // namespace ticket_wire_test
