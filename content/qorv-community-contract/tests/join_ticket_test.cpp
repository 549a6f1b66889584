// Join-ticket claims: the payload bound, strict reading, and every claim rule
// in its order, each row a change of the full claims fixture.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "qorv_community_contract/join_ticket.h"
#include "test_json.h"

namespace join_ticket_test {
namespace {

namespace join_ticket = qorv_community_contract::join_ticket;
using join_ticket::JoinTicketClaimsCodec;
using join_ticket::JoinTicketClaimsError;
using Kind = join_ticket::JoinTicketClaimsErrorKind;
using community_test::Json;
using community_test::raw;
using community_test::all;
using community_test::Change;
using community_test::set;
using community_test::set_text;


// Carries no claim name, because a reading failure concerns the whole payload and not one claim.
const JoinTicketClaimsError kMalformed{Kind::Malformed, {}};
// Left empty on purpose: a row with no expected error is one that must decode.
const std::optional<JoinTicketClaimsError> kDecodes;
// The rows pass the JSON key of the refused claim. The exception is ticketLifetime, which is no
// key of the payload but stands for the rule over issuedAtUnix and expiresAtUnix together.
JoinTicketClaimsError invalid(std::string_view claim) { return JoinTicketClaimsError::invalid(claim); }

struct Row {
  std::string name;
  Change change;
  std::optional<JoinTicketClaimsError> expected;
};

// Renders each changed fixture to text and sends it through the real decoder, so a row can hold
// JSON that breaks the reading rules as well as claims that break the value rules.
void check(const std::vector<Row>& rows) {
  const Json full = community_test::fixture(community_test::kClaimsFixture);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy for each row, so that no change leaks into the next and rows can be reordered
    // or removed freely.
    Json claims = full;
    row.change(claims);
    const auto decoded = JoinTicketClaimsCodec::decode(community_test::render(claims));
    if (!row.expected) {
      EXPECT_TRUE(decoded.has_value()) << join_ticket::kind_name(decoded.error().kind) << " " << decoded.error().claim;
      continue;
    }
    // Must be fatal, since a successful result has no error to read below. It leaves only this
    // helper, so the rows after a wrongly accepted one are not run.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), *row.expected) << join_ticket::kind_name(decoded.error().kind) << " " << decoded.error().claim;
  }
}

TEST(JoinTicketClaims, TheFixtureDecodesIntoInlineValues) {
  // Rules out members such as std::string: each text has to be stored within the claims object
  // itself, which can then be copied as raw bytes.
  static_assert(std::is_trivially_copyable_v<join_ticket::JoinTicketClaims>, "claims hold no heap");
  const auto claims = JoinTicketClaimsCodec::decode(community_test::fixture_text(community_test::kClaimsFixture));
  ASSERT_TRUE(claims.has_value()) << join_ticket::kind_name(claims.error().kind);
  EXPECT_EQ(claims->ticket_id.as_str(), "tkt-7f3a9c.01");
  EXPECT_EQ(claims->placement_id.as_str(), "plc-eu-west-1_0042");
  EXPECT_EQ(claims->party_id.as_str(), "party-9x8k");
  EXPECT_EQ(claims->party_revision, 3);
  EXPECT_EQ(claims->party_size, 2);
  EXPECT_EQ(claims->worker_id.as_str(), "worker-eu-west-1");
  EXPECT_EQ(claims->operator_id.as_str(), "op-5521");
  // The one text whose field name differs from its JSON key, which is handle; errors use the key.
  EXPECT_EQ(claims->operator_handle.as_str(), "Nova_Pilot-7");
  EXPECT_EQ(claims->protocol_version, 19u);
  EXPECT_EQ(claims->build_id.as_str(), "qorv-alpha-0.1.7-p18");
  EXPECT_EQ(claims->ruleset_id.as_str(), "power-grid");
  EXPECT_EQ(claims->config_fingerprint.size(), 64u);
  EXPECT_EQ(claims->issued_at_unix, 1767225600);
  // 300 seconds after the issue time, which satisfies the rule that expiry lies strictly after
  // issue.
  EXPECT_EQ(claims->expires_at_unix, 1767225900);
}

TEST(JoinTicketClaims, PayloadBoundsAndReading) {
  const std::string plain = community_test::render(community_test::fixture(community_test::kClaimsFixture));
  const auto decodes = [](const std::string& bytes) { return JoinTicketClaimsCodec::decode(bytes).has_value(); };
  // Guards the unsigned subtraction on the next line, which would wrap to a huge length if the
  // fixture ever outgrew the bound.
  ASSERT_LT(plain.size(), JoinTicketClaimsCodec::kMaxPayloadBytes);
  // Trailing blanks are legal JSON white space, so the text stays valid and only its length is
  // tested: exactly the maximum is accepted, and one more blank is refused.
  const std::string padded = plain + std::string(JoinTicketClaimsCodec::kMaxPayloadBytes - plain.size(), ' ');
  EXPECT_TRUE(decodes(padded));
  EXPECT_EQ(JoinTicketClaimsCodec::decode(padded + " ").error(), kMalformed);
  EXPECT_EQ(JoinTicketClaimsCodec::decode("").error(), kMalformed);
  EXPECT_EQ(JoinTicketClaimsCodec::decode(plain + "{}").error(), kMalformed);

  Json full = community_test::fixture(community_test::kClaimsFixture);
  Json positional = Json::array();
  // The array form has no keys, so this works only while the fixture lists its members in the
  // order of the decoder's key table. Moving a key in the fixture breaks this check.
  for (const auto& [key, value] : full.members) positional.items.push_back(value);
  EXPECT_TRUE(decodes(community_test::render(positional))) << "the claims as an array in declaration order";
  // Every claim is required, so an array one value short is refused; no trailing value may be left
  // out.
  positional.items.pop_back();
  EXPECT_FALSE(decodes(community_test::render(positional)));

  // Reading failures come before any rule. 2.0 and 2e0 equal a valid size but are not plain
  // digits, and the repeated partySize is refused even though both values are 2.
  // 9223372036854775808 is one past the signed 64-bit range and malformed, while
  // -9223372036854775808 still fits, so it is read and then fails the lifetime rule; subtracting
  // it from the expiry would overflow. In the last row the malformed partySize wins over the
  // unsupported version, which shows that the whole payload is read before the version is judged.
  check({
      {"a seventeenth key", [](Json& d) { d.append("", "scope", Json::string("all")); }, kMalformed},
      {"a repeated key", [](Json& d) { d.append("", "partySize", raw("2")); }, kMalformed},
      {"a missing key", [](Json& d) { d.remove("workerId"); }, kMalformed},
      {"partySize as a text", set_text("partySize", "2"), kMalformed},
      {"partySize with a fraction", set("partySize", raw("2.0")), kMalformed},
      {"partySize with an exponent", set("partySize", raw("2e0")), kMalformed},
      {"issuedAtUnix beyond 64 bits", set("issuedAtUnix", raw("9223372036854775808")), kMalformed},
      {"issuedAtUnix at the 64-bit floor", set("issuedAtUnix", raw("-9223372036854775808")), invalid("ticketLifetime")},
      {"a text claim as a number", set("ticketId", raw("7")), kMalformed},
      {"a claim as null", set("handle", raw("null")), kMalformed},
      {"version as a text", set_text("version", "1"), kMalformed},
      {"a nested object for a claim", set("buildId", Json::object()), kMalformed},
      {"a bad claim and a reading failure", all({set("version", raw("2")), set_text("partySize", "2")}), kMalformed},
  });
}

// Rows with several wrong claims pin which error is reported: version before everything else,
// partySize before the lifetime, the lifetime before ticketId, then ticketId before handle, handle
// before buildId, and rulesetId before configFingerprint. Moving a check in the decoder past one
// of these neighbours changes the answer and fails here.
TEST(JoinTicketClaims, RulesInTheirOrder) {
  // The limits are tested from both sides: partySize 1 to 6, protocolVersion 1 to 4294967295, ids
  // up to 64 bytes, handles 3 to 24, fingerprints 8 to 128 hex digits of either case. 4294967296
  // and a negative partyRevision are invalid claims and not malformed, so they must be read as
  // wider or signed integers before their range is checked. Issue time must be at least 1 and
  // expiry later than it, so 1 and 2 decode. Expiry is not compared with a clock: the ticket that
  // ended at 200 decodes too.
  check({
      {"version 2", set("version", raw("2")), JoinTicketClaimsError{Kind::UnsupportedVersion, {}}},
      {"version 2 with every other claim wrong",
       all({set("version", raw("2")), set_text("audience", "x"), set("partyRevision", raw("0")), set("partySize", raw("9")),
            set("protocolVersion", raw("0")), set("expiresAtUnix", raw("0")), set_text("ticketId", "-"),
            set_text("configFingerprint", "g")}),
       JoinTicketClaimsError{Kind::UnsupportedVersion, {}}},
      {"version 0", set("version", raw("0")), JoinTicketClaimsError{Kind::UnsupportedVersion, {}}},
      {"an audience of another case", set_text("audience", "Skelvarn"), JoinTicketClaimsError{Kind::WrongAudience, {}}},
      {"an audience with a trailing blank", set_text("audience", "skelvarn "), JoinTicketClaimsError{Kind::WrongAudience, {}}},
      {"partyRevision 0", set("partyRevision", raw("0")), invalid("partyRevision")},
      {"partyRevision negative", set("partyRevision", raw("-4")), invalid("partyRevision")},
      {"partySize 0", set("partySize", raw("0")), invalid("partySize")},
      {"partySize 1", set("partySize", raw("1")), kDecodes},
      {"partySize 6", set("partySize", raw("6")), kDecodes},
      {"partySize 7", set("partySize", raw("7")), invalid("partySize")},
      {"protocolVersion 0", set("protocolVersion", raw("0")), invalid("protocolVersion")},
      {"protocolVersion 4294967295", set("protocolVersion", raw("4294967295")), kDecodes},
      {"protocolVersion 4294967296", set("protocolVersion", raw("4294967296")), invalid("protocolVersion")},
      {"expiry equal to issue", set("expiresAtUnix", raw("1767225600")), invalid("ticketLifetime")},
      {"expiry before issue", set("expiresAtUnix", raw("1767225599")), invalid("ticketLifetime")},
      {"issued at 0", all({set("issuedAtUnix", raw("0")), set("expiresAtUnix", raw("10"))}), invalid("ticketLifetime")},
      {"issued at 1", all({set("issuedAtUnix", raw("1")), set("expiresAtUnix", raw("2"))}), kDecodes},
      {"long expired", all({set("issuedAtUnix", raw("100")), set("expiresAtUnix", raw("200"))}), kDecodes},
      {"party size before lifetime", all({set("partySize", raw("7")), set("expiresAtUnix", raw("1"))}),
       invalid("partySize")},
      {"lifetime before the texts", all({set("expiresAtUnix", raw("1")), set_text("ticketId", "-")}),
       invalid("ticketLifetime")},
      {"an id of 64", set_text("ticketId", std::string(64, 'a')), kDecodes},
      {"an id of 65", set_text("ticketId", std::string(65, 'a')), invalid("ticketId")},
      {"an id beginning with -", set_text("placementId", "-p"), invalid("placementId")},
      {"an id beginning with .", set_text("partyId", ".p"), invalid("partyId")},
      {"an id beginning with _", set_text("workerId", "_w"), invalid("workerId")},
      {"an id with an upper-case letter", set_text("operatorId", "op-X"), invalid("operatorId")},
      {"an empty build id", set_text("buildId", ""), invalid("buildId")},
      {"a ruleset id with a slash", set_text("rulesetId", "power/grid"), invalid("rulesetId")},
      {"a handle of 2", set_text("handle", "ab"), invalid("handle")},
      {"a handle of 3", set_text("handle", "abc"), kDecodes},
      {"a handle of 24", set_text("handle", "Zz9_-" + std::string(19, 'Q')), kDecodes},
      {"a handle of 25", set_text("handle", std::string(25, 'h')), invalid("handle")},
      {"a handle with a dot", set_text("handle", "nova.pilot"), invalid("handle")},
      {"a handle beginning with _", set_text("handle", "_nova"), invalid("handle")},
      {"a handle with a non-ASCII letter", set_text("handle", "n\u00f6va"), invalid("handle")},
      {"a fingerprint of 7", set_text("configFingerprint", "abcdef1"), invalid("configFingerprint")},
      {"a fingerprint of 8", set_text("configFingerprint", "abcdef12"), kDecodes},
      {"a fingerprint with g", set_text("configFingerprint", "abcdefg1"), invalid("configFingerprint")},
      {"a fingerprint of 64 upper case", set_text("configFingerprint", std::string(64, 'F')), kDecodes},
      {"a fingerprint of 128", set_text("configFingerprint", std::string(128, '0')), kDecodes},
      {"a fingerprint of 129", set_text("configFingerprint", std::string(129, '0')), invalid("configFingerprint")},
      {"a bad ticketId and a bad handle", all({set_text("ticketId", "T"), set_text("handle", "x")}), invalid("ticketId")},
      {"a bad handle and a bad buildId", all({set_text("handle", "x"), set_text("buildId", "B")}), invalid("handle")},
      {"a bad rulesetId and a bad fingerprint", all({set_text("rulesetId", "R"), set_text("configFingerprint", "x")}),
       invalid("rulesetId")},
  });
}

TEST(JoinTicketClaims, FieldConstructorsAndNames) {
  EXPECT_EQ(join_ticket::operator_handle("Nova").value().as_str(), "Nova");
  // The field constructors apply the same text rules without a payload and name the claim by its
  // JSON key: the upper-case P is refused as placementId, while the dot in w.1 is allowed because
  // it is not the first character.
  EXPECT_EQ(join_ticket::placement_id("Plc").error(), invalid("placementId"));
  EXPECT_EQ(join_ticket::worker_id("w.1").value().as_str(), "w.1");
  EXPECT_EQ(join_ticket::kind_name(Kind::WrongAudience), "wrong-audience");
  EXPECT_EQ(join_ticket::kind_name(Kind::InvalidClaim), "invalid-claim");
}

}  // namespace

}  // namespace join_ticket_test
