// The canonical form of the community server configuration: the committed
// golden bytes of the full fixture, the writer's escapes and key order, and
// the section writers on their own.
#include <gtest/gtest.h>

#include <string>

#include "config_documents.h"
#include "qorv_community_contract/server_config/canonical.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_testing/files.h"
#include "test_json.h"
#include "veva_varu/sha256.h"

namespace qorv_community_contract_canonical_test {
namespace {

namespace server_config = qorv_community_contract::server_config;
using server_config::CanonicalValue;
using community_test::Json;

const std::string kGolden = std::string(QORV_TEST_DATA_DIR) + "/community-server.canonical.json";

// Writes the decoded document back through canonical_bytes and checks that the fingerprint from
// decode is the SHA-256 digest of exactly those bytes, so each test that calls this also covers
// the fingerprint. The function returns a value and so cannot use ASSERT macros, which is why a
// failed decode needs its own return before the document is touched.
std::string canonical_of(const std::string& bytes) {
  const auto decoded = server_config::CommunityServerConfigCodec::decode(bytes);
  EXPECT_TRUE(decoded.has_value()) << server_config::message(decoded.error());
  if (!decoded) return {};
  const auto canonical = server_config::canonical_bytes(decoded->document, bytes.size());
  EXPECT_TRUE(canonical.has_value());
  EXPECT_EQ(veva_varu::sha256::digest(canonical.value_or("")), decoded->fingerprint);
  return canonical.value_or("");
}

// True when a byte outside every string value is a blank, tab or line break.
bool has_white_space_outside_strings(std::string_view bytes) {
  bool in_string = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (in_string) {
      // The byte after a backslash is skipped unread, so an escaped quote does not end the string:
      // in "a\" b" the blank still counts as inside, while in "a\\" the second backslash is
      // skipped and the last quote closes the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return true;
    }
  }
  return false;
}

TEST(CommunityConfigCanonical, TheFullFixtureMatchesItsGoldenBytes) {
  const std::string canonical = canonical_of(community_test::fixture_text(community_test::kConfigFixture));
  EXPECT_EQ(canonical, qorv_testing::read_text(kGolden));
  // Comes from the fixture's own JSON tree without passing through the decoder, so a golden file
  // regenerated from faulty output would still fail here.
  EXPECT_EQ(canonical, community_test::naive_canonical(community_test::fixture(community_test::kConfigFixture)));
  EXPECT_FALSE(has_white_space_outside_strings(canonical));
  EXPECT_TRUE(canonical.starts_with("{\"administratorReason\":"));
  // Thirty seconds in nanoseconds, written as plain digits with no exponent; the comma in the
  // pattern makes sure that no further digit follows.
  EXPECT_NE(canonical.find("\"endpointIdleNanos\":30000000000,"), std::string::npos);
  EXPECT_NE(canonical.find("\"secretReferences\":{}"), std::string::npos);
  // Both keys share the prefix newEndpoint, and then B (0x42) sorts before s (0x73), so case
  // decides the order.
  EXPECT_NE(canonical.find("\"newEndpointBurst\":48,\"newEndpointsPerSecond\":24"), std::string::npos);
  // Escaped where it must be, plain everywhere else: the fixture spells the
  // solidus \/ and the accents as \u escapes.
  EXPECT_NE(canonical.find(R"(\"Rift\" & Crucible \\ ops/night )" "\u2014" " caf\u00e9 crew"), std::string::npos);
  EXPECT_NE(canonical.find("\"maps\":[{\"arenaId\":\"ash-basin-02\""), std::string::npos) << "maps sorted by id";
  // Unlike the maps, the rotation is not sorted: rift-crucible stays ahead of ash-basin because
  // the order of entries carries meaning.
  EXPECT_NE(canonical.find("\"rotation\":[\"rift-crucible\",\"ash-basin\"]"), std::string::npos);
  const auto decoded = server_config::CommunityServerConfigCodec::decode(community_test::fixture_text(community_test::kConfigFixture));
  EXPECT_EQ(veva_varu::sha256::to_hex(decoded->fingerprint), veva_varu::sha256::to_hex(veva_varu::sha256::digest(canonical)));
}

// An absent locator is left out altogether, not written as null. joinTicketKey is set second but
// written first, since the order comes from the key and not from when it was added.
TEST(CommunityConfigCanonical, SecretReferencesHoldOnlyThePresentLocators) {
  Json document = community_test::fixture(community_test::kConfigFixture);
  document.set("safety.secretReferences.workerCredential", Json::string("env:WORKER"));
  std::string canonical = canonical_of(community_test::render(document));
  EXPECT_NE(canonical.find("\"secretReferences\":{\"workerCredential\":\"env:WORKER\"}"), std::string::npos);
  document.set("safety.secretReferences.joinTicketKey", Json::string("env:JOIN"));
  canonical = canonical_of(community_test::render(document));
  EXPECT_NE(canonical.find("\"secretReferences\":{\"joinTicketKey\":\"env:JOIN\",\"workerCredential\":\"env:WORKER\"}"),
            std::string::npos);
}

TEST(CommunityConfigCanonical, StringsEscapeOnlyWhatTheyMust) {
  struct Row {
    std::string text;
    std::string written;
  };
  const Row rows[] = {
      {"plain/solidus", R"("plain/solidus")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f\xc2\x80\xc2\x9f", "\"\x7f\xc2\x80\xc2\x9f\""},
      {"\u00e9\u2028\xF0\x9F\x9A\x80", "\"\u00e9\u2028\xF0\x9F\x9A\x80\""},
      {"", R"("")"},
  };
  for (const Row& row : rows) {
    std::string out;
    server_config::write_canonical(CanonicalValue::string(row.text), out);
    EXPECT_EQ(out, row.written);
  }
}

TEST(CommunityConfigCanonical, ObjectsSortTheirKeysAtWriteTime) {
  // The keys are added out of order to pin a comparison by unsigned bytes: Z (0x5a) comes before a
  // (0x61), a before the longer ab, and the two-byte letter starting with 0xc3 comes last.
  // Comparing as signed char would put that one first.
  CanonicalValue object = CanonicalValue::object();
  object.add("newEndpointsPerSecond", CanonicalValue::unsigned_number(24));
  object.add("b", CanonicalValue::array());
  object.add("newEndpointBurst", CanonicalValue::unsigned_number(48));
  object.add("Z", CanonicalValue::object());
  object.add("a", CanonicalValue::boolean_value(false));
  object.add("\xc3\xa9", CanonicalValue::unsigned_number(0));
  // The largest unsigned 64-bit value; going through a double would round it up to
  // 18446744073709551616.
  object.add("ab", CanonicalValue::unsigned_number(18'446'744'073'709'551'615u));
  std::string out;
  server_config::write_canonical(object, out);
  EXPECT_EQ(out,
            "{\"Z\":{},\"a\":false,\"ab\":18446744073709551615,\"b\":[],\"newEndpointBurst\":48,"
            "\"newEndpointsPerSecond\":24,\"\xc3\xa9\":0}");
}

TEST(CommunityConfigCanonical, SectionWritersEmbedTheSameMembersInAnotherDocument) {
  const auto decoded = server_config::CommunityServerConfigCodec::decode(
      community_test::fixture_text(community_test::kConfigFixture));
  ASSERT_TRUE(decoded.has_value());
  const auto& document = decoded->document;
  CanonicalValue report = CanonicalValue::object();
  // Added first, yet expected between lifecycle and roster, which shows that the section writers
  // add ordinary members that are sorted together with the caller's own.
  report.add("reportVersion", CanonicalValue::unsigned_number(3));
  ASSERT_TRUE(server_config::serialize_roster_fields(document.roster, report));
  ASSERT_TRUE(server_config::serialize_lifecycle_fields(document.lifecycle, report));
  std::string out;
  server_config::write_canonical(report, out);
  EXPECT_EQ(out,
            "{\"lifecycle\":{\"intermissionSeconds\":10,\"lobbySeconds\":10},\"reportVersion\":3,"
            "\"roster\":{\"botFill\":true,\"joinPolicy\":\"replace-bot\",\"maxHumanSessions\":24,\"playersPerTeam\":12}}");

  CanonicalValue network = CanonicalValue::object();
  // Adds the bare member to the object it is given, whereas the roster and lifecycle writers above
  // wrap theirs in a named section.
  ASSERT_TRUE(server_config::serialize_udp_exposure_field(server_config::CommunityUdpExposure::Public, network));
  out.clear();
  server_config::write_canonical(network, out);
  EXPECT_EQ(out, "{\"udpExposure\":\"public\"}");

  // The whole tree is the top-level texts plus one member per section.
  const auto tree = server_config::canonical_tree(document);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->members.size(), 11u);
}

}  // namespace

}  // namespace qorv_community_contract_canonical_test
