// Runs the real community-config program on configuration files and URLs.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"
#include "test_json.h"
#include "veva_varu/sha256.h"

namespace community_config_tool_test {
namespace {

// QORV_BIN_DIR has to be a string literal set by the build. The path goes unquoted into shell
// commands, so the folder it names must hold no spaces or shell characters.
const std::string kTool = std::string(QORV_BIN_DIR) + "/community-config";

// The arguments are appended as raw text and the shell splits them, so a caller must quote
// whatever the shell would otherwise read as its own syntax.
qorv_testing::CapturedOutcome run(const std::string& arguments) {
  return qorv_testing::run_captured(kTool + " " + arguments);
}

// Each row's file can be read, so the verdict is a word on standard output, with status 0 for ok
// and 1 for a refusal. Standard error stays empty even when the contents are refused.
TEST(CommunityConfigTool, CheckPrintsTheResultName) {
  qorv_testing::ScratchDirectory dir;
  // A bare member without braces, so that a row can put it beside other members or a stray comma
  // and still differ from the ok row in one respect.
  const std::string url = "\"communityBaseUrl\":\"https://community.example.net:8443\"";
  struct Row {
    const char* name;
    std::string contents;
    std::string out;
    int status;
  };
  const Row rows[] = {
      {"ok", "{\"schemaVersion\":1," + url + "}\n", "ok\n", 0},
      {"plain http", "{\"schemaVersion\":1,\"communityBaseUrl\":\"http://127.0.0.1:8080\"}", "invalid-base-url\n", 1},
      {"schema 2", "{\"schemaVersion\":2," + url + "}", "unsupported-schema\n", 1},
      {"a trailing comma", "{\"schemaVersion\":1," + url + ",}", "invalid-json\n", 1},
      {"an extra member", "{\"schemaVersion\":1," + url + ",\"x\":1}", "invalid-json\n", 1},
      {"empty", "", "invalid-json\n", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one path and each overwrites the last, so the final empty row depends on the
    // write replacing the old contents.
    const std::string path = dir / "CommunityClientConfig.json";
    qorv_testing::write_text(path, row.contents);
    const auto r = run("check " + path);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, "");
  }
}

// These files fail before their contents are judged, so the tool prints a result word and also
// explains itself on standard error. A path that is missing or is a folder gives status 2, while
// an oversized file counts as a refusal and gives status 1.
TEST(CommunityConfigTool, FilesThatCannotBeRead) {
  qorv_testing::ScratchDirectory dir;
  std::filesystem::create_directory(dir.path() / "folder");
  // One byte over the 4096 limit. Blanks are not a JSON document either, so the expected too-large
  // shows that size is decided before parsing.
  qorv_testing::write_text(dir / "large.json", std::string(4097, ' '));
  struct Row {
    std::string path;
    std::string out;
    int status;
    std::string problem;
  };
  // /dev/zero never ends and has no useful file size, so the limit must be applied to the bytes
  // actually read. A tool that trusted the reported size or read to the end would fail this row or
  // hang.
  const Row rows[] = {
      {dir / "missing.json", "not-found\n", 2, "no such file"},
      {dir / "folder", "io-error\n", 2, "is a directory, not a file"},
      {dir / "large.json", "too-large\n", 1, "too large (more than 4096 bytes)"},
      {"/dev/zero", "too-large\n", 1, "too large (more than 4096 bytes)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto r = run("check " + row.path);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, "community-config: " + row.path + ": " + row.problem + "\n");
  }
}

TEST(CommunityConfigTool, ExplicitBaseUrls) {
  struct Row {
    const char* url;
    bool ok;
  };
  const Row rows[] = {
      {"https://community.example.net", true},   {"http://127.0.0.1:8080", true},
      {"http://localhost:3000", true},           {"http://[::1]:80", true},
      {"http://community.example.net", false},   {"http://192.168.1.20:8080", false},
      {"https://community.example.net/", false}, {"https://pilot@community.example.net", false},
      {"", false},
  };
  for (const Row& row : rows) {
    // The single quotes keep the shell from treating [::1] as a pattern, and they let the empty
    // URL arrive as a real argument. It is then judged invalid with status 1, whereas url with no
    // argument at all is a usage error with status 2.
    const auto r = run(std::string("url '") + row.url + "'");
    EXPECT_EQ(r.out, row.ok ? "ok\n" : "invalid\n") << row.url;
    EXPECT_EQ(r.status, row.ok ? 0 : 1) << row.url;
  }
}

// The server's documents, each output form once over the committed fixtures.
TEST(CommunityConfigTool, ServerDocuments) {
  qorv_testing::ScratchDirectory dir;
  using community_test::Json;
  // Returns the path it wrote, so a document can be created inside the expression that builds the
  // command line.
  const auto write = [&](const std::string& name, const std::string& contents) {
    const std::string path = dir / name;
    qorv_testing::write_text(path, contents);
    return path;
  };
  const std::string golden = qorv_testing::read_text(std::string(QORV_SOURCE_DIR) +
                                                     "/content/qorv-community-contract/tests/data/community-server.canonical.json");
  // Computed from the canonical file instead of being written out, which ties two outputs
  // together: the fingerprint printed by config must be the SHA-256 of exactly the bytes that
  // canonical prints.
  const std::string fingerprint = veva_varu::sha256::to_hex(veva_varu::sha256::digest(golden));
  const std::string config = write("community-server.json", community_test::fixture_text(community_test::kConfigFixture));

  auto r = run("config " + config);
  EXPECT_EQ(r.out, "ok fingerprint=" + fingerprint + " shipped=yes\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  // The comparison covers whitespace and the end of the file too, since these bytes are what the
  // fingerprint is taken over.
  r = run("canonical " + config);
  EXPECT_EQ(r.out, golden);
  EXPECT_EQ(r.status, 0);

  // Still a valid configuration, hence status 0, but no longer the shipped one. Two members are
  // set and the line is expected to end after a single path, network.tickRate.
  Json unshipped = community_test::fixture(community_test::kConfigFixture);
  unshipped.set("network.tickRate", Json::number(60));
  unshipped.set("lifecycle.lobbySeconds", Json::number(30));
  r = run("config " + write("unshipped.json", community_test::render(unshipped)));
  EXPECT_TRUE(r.out.starts_with("ok fingerprint=")) << r.out;
  EXPECT_TRUE(r.out.ends_with(" shipped=no path=network.tickRate\n")) << r.out;
  // The new digest is not pinned. It is enough that the fingerprint of the unmodified fixture does
  // not appear.
  EXPECT_EQ(r.out.find(fingerprint), std::string::npos) << "a different document, a different fingerprint";
  EXPECT_EQ(r.status, 0);

  // The document still parses, but the new port breaks a relation that the configuration must
  // satisfy. Both commands have to refuse it with the same message and print nothing on standard
  // output, so no partial canonical text can be taken for a result.
  Json relation = community_test::fixture(community_test::kConfigFixture);
  relation.set("network.publicPort", Json::number(40001));
  const std::string refused = write("refused.json", community_test::render(relation));
  for (const char* command : {"config ", "canonical "}) {
    r = run(command + refused);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "community-config: error: Community configuration relation network.publicPort is invalid\n");
    EXPECT_EQ(r.status, 1);
  }
  // An empty file was read successfully, so it is malformed content with status 1 and not an
  // unreadable file with status 2.
  r = run("config " + write("empty.json", ""));
  EXPECT_EQ(r.err, "community-config: error: Community configuration is malformed\n");
  EXPECT_EQ(r.status, 1);

  // This digest covers the file's text as it stands, unlike the configuration fingerprint, which
  // covers the canonical form. Reformatting the catalogue would therefore change the expected
  // sha256.
  const std::string catalogue_text = community_test::fixture_text(community_test::kCatalogueFixture);
  r = run("catalogue " + write("MapCatalogue.json", catalogue_text));
  EXPECT_EQ(r.out, "ok sha256=" + veva_varu::sha256::to_hex(veva_varu::sha256::digest(catalogue_text)) + " maps=3\n");
  EXPECT_EQ(r.status, 0);
  Json out_of_order = community_test::fixture(community_test::kCatalogueFixture);
  // Breaks the ordering through the first entry alone. The reported path is maps.order, without
  // the index of the entry that was changed.
  out_of_order.set("maps.0.order", Json::number(1));
  r = run("catalogue " + write("order.json", community_test::render(out_of_order)));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "community-config: error kind=inconsistent path=maps.order\n");
  EXPECT_EQ(r.status, 1);
  // An array is valid JSON but not a catalogue, so the kind is malformed, and a dash fills the
  // path field because no member is to blame.
  r = run("catalogue " + write("bad.json", "[]"));
  EXPECT_EQ(r.err, "community-config: error kind=malformed path=-\n");

  r = run("claims " + write("claims.json", community_test::fixture_text(community_test::kClaimsFixture)));
  EXPECT_EQ(r.out, "ok ticketId=tkt-7f3a9c.01 partySize=2\n");
  EXPECT_EQ(r.status, 0);
  Json bad_claims = community_test::fixture(community_test::kClaimsFixture);
  bad_claims.set("handle", Json::string("x"));
  r = run("claims " + write("bad-claims.json", community_test::render(bad_claims)));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "community-config: error kind=invalid-claim claim=handle\n");
  EXPECT_EQ(r.status, 1);
  // The bad handle set above is still in place, so this document has two faults. Expecting
  // unsupported-version shows that the version is judged before the individual claims.
  bad_claims.set("version", Json::number(2));
  r = run("claims " + write("bad-claims.json", community_test::render(bad_claims)));
  EXPECT_EQ(r.err, "community-config: error kind=unsupported-version claim=-\n");
}

// The server's community fixtures: maps/ and the configurations over them.
const std::string kServerData = std::string(QORV_SOURCE_DIR) + "/products/qorv-server/tests/data";

// Runs the tool in the fixture folder, so configured maps resolve under it.
qorv_testing::CapturedOutcome run_in_server_data(const std::string& arguments) {
  // The folder changes in the child shell, which leaves the test process where it was, and &&
  // keeps the tool from running if the folder cannot be entered. kTool has to be an absolute path,
  // because a relative one would be looked up after the cd.
  return qorv_testing::run_captured("cd " + kServerData + " && " + kTool + " " + arguments);
}

// The identity line is pinned in full, so a change to the harbor fixture means updating these
// digests and the configuration that declares them together.
TEST(CommunityConfigTool, MapPrintsWhatAConfigurationNamesOfAnArena) {
  auto r = run_in_server_data("map maps/harbor.runtime-arena.json");
  EXPECT_EQ(r.out,
            "arenaId=harbor gameplaySha256=7f0e32474ece8037969a7d35446b9e3d7f59b4b2930db52e72b1779554626b8a "
            "artifactSha256=c8c137ff89ce5b08c062a037ab3dcb289266b84db16bbf4390f73fe63483f9c5 schemaVersion=1 "
            "compilerVersion=arena-compiler-v2 generatorVersion=arena-gen-v2 rulesetVersion=power-grid-v1\n");
  EXPECT_EQ(r.status, 0);
  // The digests are the ones the fixture configuration declares.
  const std::string config = qorv_testing::read_text(kServerData + "/community-server.json");
  EXPECT_NE(config.find("7f0e32474ece8037969a7d35446b9e3d7f59b4b2930db52e72b1779554626b8a"), std::string::npos);
  EXPECT_NE(config.find("c8c137ff89ce5b08c062a037ab3dcb289266b84db16bbf4390f73fe63483f9c5"), std::string::npos);

  qorv_testing::ScratchDirectory dir;
  qorv_testing::write_text(dir / "bad.json", "{}");
  // The / operator binds tighter than +, so the scratch path is joined first and then appended to
  // the command word.
  r = run("map " + dir / "bad.json");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("community-config: error: Community arena is invalid: ")) << r.err;
  EXPECT_EQ(r.status, 1);
  // An arena that is absent gives status 2, while the one above that could be read but not
  // accepted gives 1.
  r = run("map " + dir / "absent.json");
  EXPECT_EQ(r.status, 2);
}

// The report is a prefix followed by one JSON object on a single line. Paths and secret references
// are replaced by placeholders, so the text does not depend on where the maps were found.
TEST(CommunityConfigTool, ReportResolvesTheConfigurationAndItsMaps) {
  const auto plain = run_in_server_data("report community-server.json");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  ASSERT_TRUE(plain.out.starts_with("[community-config-resolved] {\"config\":{")) << plain.out;
  ASSERT_TRUE(plain.out.ends_with("}\n"));
  // The first newline must also be the last character, which proves that the whole report is one
  // line.
  EXPECT_EQ(plain.out.find('\n'), plain.out.size() - 1);
  for (const char* part : {"\"validationOnly\":true", "\"exactPackage\":false", "\"packageCatalogueSha256\":null",
                           "\"secretReferences\":{\"joinTicketKey\":\"<redacted-reference>\"}",
                           "{\"arenaId\":\"harbor\",\"artifactSha256\":\"c8c137ff", "\"mapId\":\"two-hangar\""}) {
    EXPECT_NE(plain.out.find(part), std::string::npos) << part;
  }
  // Counts the placeholder, one for each map resolved. Stepping at forward by one after a match is
  // what ends the loop: a match at 100 is followed by a search from 101, while searching again
  // from 100 would find the same one forever.
  std::size_t resolved = 0;
  for (std::size_t at = 0; (at = plain.out.find("\"resolvedPath\":\"<logical-resource>\"", at)) != std::string::npos;
       ++at) {
    ++resolved;
  }
  EXPECT_EQ(resolved, 3u);
  // A secret reference is written as env: and a variable name, so finding that prefix would mean
  // the redaction had let one through.
  EXPECT_EQ(plain.out.find("env:"), std::string::npos);

  // The same maps read as members of the sealed package give the same report.
  const auto packaged = run_in_server_data("report community-server.json --package map-catalogue.json maps");
  EXPECT_EQ(packaged.status, 0) << packaged.err;
  // Equality covers every field, so exactPackage stays false and packageCatalogueSha256 stays null
  // even when --package is given.
  EXPECT_EQ(packaged.out, plain.out);
}

// Reasons are the library's messages with spaces turned into hyphens, while colons and dots stay:
// "Community configuration is malformed" becomes Community-configuration-is-malformed. The
// wrong-artifact configuration appears twice because its reason depends on the source: the arena
// mismatches when read directly, but with --package the maps.artifactSha256 relation is what
// fails.
TEST(CommunityConfigTool, ReportRefusalsGiveTheSanitisedReason) {
  const struct {
    const char* arguments;
    const char* err;
  } rows[] = {
      {"report community-server-wrong-artifact.json",
       "community-config: invalid reason=Community-arena-mismatch:-artifactSha256\n"},
      {"report community-server-missing-maps.json", "community-config: invalid reason=Community-arena-is-unavailable\n"},
      {"report community-server.json --package map-catalogue.json elsewhere",
       "community-config: invalid reason=Community-arena-is-unavailable\n"},
      {"report map-catalogue.json", "community-config: invalid reason=Community-configuration-is-malformed\n"},
      {"report community-server-wrong-artifact.json --package map-catalogue.json maps",
       "community-config: invalid reason=Community-configuration-relation-maps.artifactSha256-is-invalid\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments);
    const auto r = run_in_server_data(row.arguments);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.status, 1);
  }
  // A configuration that cannot be opened keeps the separate status 2, as it does for check and
  // map.
  EXPECT_EQ(run_in_server_data("report absent.json").status, 2);
}

// The default community content in assets/community is what `example`
// writes over the shipped arenas, byte for byte (the invited alpha differs
// from the private LAN only in its environment, discovery and key
// reference), and the tool's own report accepts it from beside the maps it
// names.
TEST(CommunityConfigTool, ExampleWritesTheShippedCommunityContent) {
  qorv_testing::ScratchDirectory dir;
  const std::string source = QORV_SOURCE_DIR;
  const auto r = run("example " + source + " " + dir / "out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote " + dir / "out/private-lan.community-server.json\nwrote " +
                       dir / "out/invited-alpha.community-server.json\nwrote " + dir / "out/MapCatalogue.json\n");
  // A byte comparison, so whatever alters the output of example, such as a changed arena, requires
  // the committed files to be regenerated with it.
  for (const char* name :
       {"private-lan.community-server.json", "invited-alpha.community-server.json", "MapCatalogue.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(qorv_testing::read_text(dir / (std::string("out/") + name)),
              qorv_testing::read_text(source + "/assets/community/" + name));
  }
  // Run from beside the configuration, because the catalogue name and ../maps are relative to that
  // folder.
  const auto report = qorv_testing::run_captured("cd " + source + "/assets/community && " + kTool +
                                                 " report private-lan.community-server.json --package "
                                                 "MapCatalogue.json ../maps");
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("\"mapId\":\"rift-crucible\""), std::string::npos) << report.out;
  const std::string invited = qorv_testing::read_text(source + "/assets/community/invited-alpha.community-server.json");
  std::string lan = qorv_testing::read_text(source + "/assets/community/private-lan.community-server.json");
  // Turns the LAN text into the invited one by three replacements, each at the first occurrence.
  // The final equality then proves that nothing else differs, including indentation, which is why
  // the last replacement spells out its line breaks and spaces.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"environment\": \"private-lan\"",
                                                                     "\"environment\": \"invited-alpha\""},
                                 {"\"lanDiscovery\": true", "\"lanDiscovery\": false"},
                                 {"\"secretReferences\": {}",
                                  "\"secretReferences\": {\n      \"joinTicketKey\": \"env:VORTANIS_JOIN_TICKET_KEY\"\n    }"}}) {
    const std::size_t at = lan.find(from);
    // Must stop the test here, since replace throws when given npos as a position.
    ASSERT_NE(at, std::string::npos) << from;
    lan.replace(at, from.size(), to);
  }
  EXPECT_EQ(invited, lan);

  // A repository without arenas has nothing to offer.
  std::filesystem::create_directories(dir.path() / "empty/assets/maps");
  // The output folder must not exist afterwards, so the tool has to look for arenas before it
  // creates anything.
  const auto empty = run("example " + dir / "empty" + " " + dir / "none");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "community-config: no arena in " + dir / "empty/assets/maps" + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none"));
}

TEST(CommunityConfigTool, UsageAndLibraries) {
  // Each row has a missing, surplus or unknown word. "report a --package b" lacks the maps folder
  // that must follow the catalogue, and --pkg has the right number of words but the wrong option.
  for (const char* usage : {"", "check", "url", "check a b", "verify x", "config", "claims a b", "map", "report",
                            "report a --package b", "report a --pkg b c", "example", "example a"}) {
    const auto r = run(usage);
    EXPECT_EQ(r.status, 2) << usage;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("usage: ")) << r.err;
  }
  // ldd lists the shared libraries the program loads, indirect ones included, so a dependency that
  // pulled in libcurl would also be caught.
  const auto ldd = qorv_testing::run_command("ldd " + kTool);
  EXPECT_EQ(ldd.out.find("libcurl"), std::string::npos) << ldd.out;
}

}  // namespace

}  // namespace community_config_tool_test
