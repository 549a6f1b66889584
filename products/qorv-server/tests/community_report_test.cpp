// The community configuration report: canonical JSON, the validation report
// of the fixture configuration with its admitted maps, the report lines and
// the reason of an "invalid reason=" line.
#include <gtest/gtest.h>

#include <string>

#include "qorv_json/json.h"
#include "qorv_server/community_report.h"
#include "qorv_testing/files.h"
#include "server_fixtures.h"
#include "test_json.h"

namespace community_report_test {
namespace {

namespace report = qorv_server::community_report;
namespace maps = qorv_server::community_maps;
namespace server_config = qorv_community_contract::server_config;
using Value = server_config::CanonicalValue;

// Admits the configured maps from memory instead of from disk. It throws on refusal because a
// gtest ASSERT cannot be used in a function that returns a value; the exception still fails the
// calling test.
maps::VerifiedCommunityServerMaps admitted(const server_config::DecodedCommunityServerConfig& config) {
  auto resources = server_test::MemoryResources::with_fixture_maps();
  auto verified = maps::admit_community_maps(resources, config.document.gameplay, nullptr);
  if (!verified) throw std::runtime_error(maps::message(verified.error()));
  // Moves the maps out of the local result, since returning the dereferenced value as it stands
  // would ask for a copy.
  return std::move(*verified);
}

// Runs admission first, because the report takes the admitted maps beside the configuration. A
// refusal by either step ends the test with its own message.
std::string validation_report(const server_config::DecodedCommunityServerConfig& config) {
  const auto text = report::validation_report(config, admitted(config));
  if (!text) throw std::runtime_error(std::string(report::message(text.error())));
  return *text;
}

TEST(CommunityCanonicalJson, SortsMembersByTheirBytesAndWritesCompactly) {
  // Members are added out of order on purpose. By bytes the empty name comes first, then "B"
  // (0x42) before "a" (0x61), and a prefix before the longer name: "a", "ab", "abc".
  Value object = Value::object();
  object.add("abc", Value::unsigned_number(3));
  object.add("a", Value::null_value());
  object.add("ab", Value::boolean_value(false));
  object.add("B", Value::string("q\"\\\n\x01/é"));
  Value list = Value::array();
  list.items.push_back(Value::unsigned_number(2));
  list.items.push_back(Value::object());
  object.add("", std::move(list));
  EXPECT_EQ(report::canonical_json(object), R"({"":[2,{}],"B":"q\"\\\n\u0001/é","a":null,"ab":false,"abc":3})");

  // The writer appends to the caller's string and keeps what is already there, so the "x" has to
  // survive.
  std::string appended = "x";
  report::write_canonical(Value::null_value(), appended);
  EXPECT_EQ(appended, "xnull");
}

TEST(CommunityCanonicalJson, RefusesTextThatIsNotUtf8) {
  Value object = Value::object();
  // The byte 0xff cannot occur in UTF-8. The whole document is refused; no replacement character
  // is written.
  object.add("name", Value::string("\xff"));
  EXPECT_EQ(report::canonical_json(object), std::unexpected(report::CommunityReportError::Serialization));
}

// 0xab must give "ab", not "ba", and 0x0f must keep its leading zero, so the result stays at 64
// characters.
TEST(CommunityReport, HexDigestIsLowerCaseHighNibbleFirst) {
  veva_varu::sha256::Digest digest{};
  digest[0] = 0xab;
  digest[31] = 0x0f;
  EXPECT_EQ(report::hex_digest(digest), "ab" + std::string(60, '0') + "0f");
}

// Parses the report and checks members by name, so this test does not depend on their order in the
// text.
TEST(CommunityValidationReport, DescribesTheConfigurationAndEveryVerifiedMap) {
  const auto config = server_test::fixture_config();
  const std::string text = validation_report(config);
  const auto parsed = qorv_json::parse(text);
  ASSERT_TRUE(parsed.has_value());
  const auto root = parsed->root();
  EXPECT_EQ(root.find("validationOnly")->boolean(), true);
  // The helper passes no package catalogue, so the report says it is not an exact package and
  // writes the catalogue digest as null.
  EXPECT_EQ(root.find("exactPackage")->boolean(), false);
  EXPECT_TRUE(root.find("packageCatalogueSha256")->is_null());
  EXPECT_EQ(root.find("schemaVersion")->text(), "1");
  EXPECT_EQ(root.find("revisionId")->text(), "fixture-rev-1");
  EXPECT_EQ(root.find("fingerprint")->text(), veva_varu::sha256::to_hex(config.fingerprint));
  // Absent altogether, unlike the catalogue digest above, which is present and null.
  EXPECT_FALSE(root.find("admissionFingerprint").has_value());

  const auto identity = root.find("config")->find("identity");
  ASSERT_TRUE(identity.has_value());
  // The member count fails the test when a member is added to the identity without a check here.
  EXPECT_EQ(identity->members().size(), 3u);
  EXPECT_EQ(identity->find("environment")->text(), "private-lan");
  EXPECT_EQ(identity->find("instanceId")->text(), "fixture-1");
  EXPECT_EQ(identity->find("displayName")->text(), "Fixture Server");

  const auto verified = root.find("verifiedMaps");
  ASSERT_TRUE(verified.has_value());
  ASSERT_EQ(verified->items().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Report entries are compared by index, so they must keep the order of the configured maps.
    const auto entry = verified->items()[i];
    const auto& configured = config.document.gameplay.maps[i];
    EXPECT_EQ(entry.members().size(), 5u);
    EXPECT_EQ(entry.find("mapId")->text(), configured.id);
    // The path member holds a fixed placeholder, so a reader of the report does not learn where
    // the map was found.
    EXPECT_EQ(entry.find("resolvedPath")->text(), "<logical-resource>");
    EXPECT_EQ(entry.find("arenaId")->text(), configured.arena_id);
    EXPECT_EQ(entry.find("gameplaySha256")->text(), configured.gameplay_sha256);
    EXPECT_EQ(entry.find("artifactSha256")->text(), configured.artifact_sha256);
  }
  // The content root is shown, never a joined locator.
  EXPECT_EQ(text.find("maps/harbor"), std::string::npos);
}

// The report contains the configuration's fingerprint, so equal reports also show that the
// fingerprint does not depend on the raw bytes of the document.
TEST(CommunityValidationReport, KeyOrderAndWhiteSpaceOfTheDocumentDoNotMatter) {
  const std::string original = server_test::data_file("community-server.json");
  const std::string expected = validation_report(server_test::decode_config(original));
  const auto tree = community_test::parse(original);
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    community_test::Style style;
    style.shuffle_seed = seed;
    style.whitespace_seed = seed;
    const std::string reshaped = community_test::render(tree, style);
    // Without this, a seed that left the text unchanged would make the comparison below pass
    // without testing anything.
    ASSERT_NE(reshaped, original);
    EXPECT_EQ(validation_report(server_test::decode_config(reshaped)), expected);
  }
}

// A reference that is set shows as a marker, and one that is not set is left out rather than
// written as null; with neither, the object stays but is empty.
TEST(CommunityValidationReport, RedactsEverySecretReferenceThatIsSet) {
  struct Row {
    const char* name;
    std::optional<std::string> join_ticket_key;
    std::optional<std::string> worker_credential;
    std::string shown;
  };
  const Row rows[] = {
      {"both", "env:QORV_JOIN_TICKET_KEY", "env:QORV_WORKER",
       R"("secretReferences":{"joinTicketKey":"<redacted-reference>","workerCredential":"<redacted-reference>"})"},
      {"join-ticket key only", "env:QORV_JOIN_TICKET_KEY", std::nullopt,
       R"("secretReferences":{"joinTicketKey":"<redacted-reference>"})"},
      {"neither", std::nullopt, std::nullopt, R"("secretReferences":{})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto config = server_test::fixture_config();
    // Filled by position: the join-ticket key first, then the worker credential.
    config.document.safety.secret_references = {row.join_ticket_key, row.worker_credential};
    const std::string text = *report::validation_report(config, admitted(config));
    EXPECT_NE(text.find(row.shown), std::string::npos) << text;
    // Searches the whole report, so a locator repeated in some other member would be caught as
    // well.
    EXPECT_EQ(text.find("env:"), std::string::npos);
  }
}

// The expected text is compared as written, so it also pins the members in name order:
// displayName, environment, instanceId.
TEST(CommunityValidationReport, AnInvitedAlphaIdentityIsNamedSo) {
  auto config = server_test::fixture_config();
  config.document.identity.environment = server_config::CommunityEnvironment::InvitedAlpha;
  EXPECT_NE(validation_report(config).find(
                R"("identity":{"displayName":"Fixture Server","environment":"invited-alpha","instanceId":"fixture-1"})"),
            std::string::npos);
}

TEST(CommunityReportLines, WriteInfoLogsOneLineOrRefusesBeforeTheHost) {
  server_test::RecordingLog log;
  ASSERT_TRUE(report::write_info(log, "[community-config] ready"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, 1u);
  EXPECT_EQ(log.lines[0].category, "community-config");
  EXPECT_EQ(log.lines[0].message, "[community-config] ready");

  using Kind = qorv_host_api::HostLogWriteError::Kind;
  // The refused texts hold a tab, a DEL, the control character U+0085 in its two UTF-8 bytes,
  // nothing at all, and one byte more than 128 KiB.
  for (const std::string& bad : {std::string("tab\there"), std::string("del\x7fhere"), std::string("c1\xc2\x85"),
                                 std::string(), std::string(131'073, 'x')}) {
    const auto refused = report::write_info(log, bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, Kind::InvalidMessage);
  }
  // Still the single line from the first write, so the refused texts never reached the log.
  EXPECT_EQ(log.lines.size(), 1u);

  // A refusal by the host is a different kind from a bad message, and carries the host's own error
  // with its status 9 unchanged.
  const qorv_host_api::HostLogError host{qorv_host_api::HostLogError::Kind::HostRejected, 9};
  log.refuse(host);
  const auto refused = report::write_info(log, "refused by the host");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (qorv_host_api::HostLogWriteError{Kind::Host, host}));
}

// Uses the shipped map, not a fixture. A change to that asset which alters its gameplay digest or
// terrain counts needs a new expected line here.
TEST(CommunityReportLines, TheDefaultArenaLineCarriesItsIdDigestAndTerrainCounts) {
  const std::string bytes =
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
  const auto arena = qorv_arena_data::arena::prepare(bytes);
  ASSERT_TRUE(arena.has_value());
  server_test::RecordingLog log;
  ASSERT_TRUE(report::write_local_arena_report(log, *arena));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].category, "community-config");
  EXPECT_EQ(log.lines[0].message,
            "[arena] loaded rift-crucible: "
            "gameplaySha256=5fa6b6addc9fad3c8c535a331bfde8e100393222a17676e32b68f90e0927895d "
            "terrain=1786v/10080t owner=logic");
}

TEST(CommunityReportReason, KeepsTheFirstLineInSafeCharacters) {
  // Only the first line counts, and its line ending is dropped, not replaced. An empty first line
  // gives the fallback even when text follows. The limit of 240 applies to the result: 239 letters
  // leave room for one "-", so the second é is cut.
  const struct {
    std::string text;
    std::string reason;
  } rows[] = {
      {"Community arena mismatch: packageMember", "Community-arena-mismatch:-packageMember"},
      {"first line\r\nsecond line", "first-line"},
      {"a/b.c_d-e:f", "a/b.c_d-e:f"},
      {"café \"x\"", "caf---x-"},  // one "-" per character, not per byte
      {"", "validation-failed"},
      {"\nonly the second line", "validation-failed"},
      {std::string(300, 'z'), std::string(240, 'z')},
      {std::string(239, 'z') + "éé", std::string(239, 'z') + "-"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(report::sanitized_reason(row.text), row.reason);
  }
}

}  // namespace

}  // namespace community_report_test
