// Sealed-package checks: the membership of the fixture catalogue under
// changes of either document, and the package fingerprint's exact text.
#include <gtest/gtest.h>

#include <functional>

#include "qorv_server/community_package.h"
#include "server_fixtures.h"

namespace community_package_test {
namespace {

namespace package = qorv_server::community_package;
namespace server_config = qorv_community_contract::server_config;
namespace package_catalogue = qorv_community_contract::package_catalogue;

// Baseline for the table below: the unchanged fixtures agree, so a refusal there can come only
// from the row's own change.
TEST(CommunityPackageMembership, TheFixtureCatalogueMatchesItsConfiguration) {
  EXPECT_TRUE(package::validate_membership(server_test::fixture_config(), server_test::fixture_catalogue()));
}

// Each row damages one side of an agreeing pair. Both the error value and its message are checked,
// so rewording the message or renaming a relation path breaks this test.
TEST(CommunityPackageMembership, EachDisagreementNamesItsRelation) {
  struct Row {
    const char* name;
    std::function<void(server_config::CommunityGameplay&, package_catalogue::CommunityPackageCatalogueDocument&)>
        change;
    const char* path;
  };
  // Swapping rotation entries 0 and 2 keeps the same names and count, so neither the length nor
  // the rotation relation catches it; the file names, paired in another order, do. A name outside
  // the map list is a separate relation.
  const Row rows[] = {
      {"one member fewer", [](auto&, auto& c) { c.maps.pop_back(); }, "maps.length"},
      {"one rotation entry fewer", [](auto& g, auto&) { g.rotation.pop_back(); }, "maps.length"},
      {"rotation names no map", [](auto& g, auto&) { g.rotation[1] = "lagoon"; }, "maps.rotation"},
      {"rotation in another order", [](auto& g, auto&) { std::swap(g.rotation[0], g.rotation[2]); },
       "maps.filename"},
      {"file name", [](auto& g, auto&) { g.maps[0].file = "harbour.runtime-arena.json"; }, "maps.filename"},
      {"arena id", [](auto&, auto& c) { c.maps[1].arena_id = "minimal-2"; }, "maps.arenaId"},
      {"gameplay digest", [](auto& g, auto&) { g.maps[2].gameplay_sha256 = std::string(64, 'e'); },
       "maps.gameplaySha256"},
      {"artifact digest", [](auto&, auto& c) { c.maps[2].artifact_sha256 = std::string(64, 'e'); },
       "maps.artifactSha256"},
      {"another compiler", [](auto&, auto& c) { c.maps[0].compiler_version = "arena-compiler-v3"; },
       "maps.compilerVersion"},
      {"another ruleset", [](auto&, auto& c) { c.maps[0].ruleset_version = "power-grid-v2"; },
       "maps.rulesetVersion"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Fresh copies for each row, because the change edits them in place and would otherwise carry
    // over into the next row.
    auto config = server_test::fixture_config();
    auto catalogue = server_test::fixture_catalogue();
    row.change(config.document.gameplay, catalogue.document);
    const auto refused = package::validate_membership(config, catalogue);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), server_config::CommunityServerConfigError::relation(row.path));
    EXPECT_EQ(server_config::message(refused.error()),
              "Community configuration relation " + std::string(row.path) + " is invalid");
  }
}

TEST(CommunityPackageFingerprint, HashesTheCompactTextOfBothDigests) {
  veva_varu::sha256::Digest configuration{};
  // Bytes 0 to 31 all differ, so a reversed digest or swapped nibbles would show in the expected
  // hex.
  for (std::size_t i = 0; i < configuration.size(); ++i) configuration[i] = static_cast<std::uint8_t>(i);
  package_catalogue::CommunityPackageCatalogueDigest catalogue;
  catalogue.bytes.fill(0xab);

  std::string ab;
  for (int i = 0; i < 32; ++i) ab += "ab";
  const std::string text = package::package_fingerprint_text(configuration, catalogue);
  // The text is hashed, so member order and the absence of white space are part of the
  // fingerprint. Its length is 70 fixed characters plus two digests of 64 hex digits: 198.
  EXPECT_EQ(text,
            "{\"configFingerprint\":\"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\","
            "\"packageCatalogueSha256\":\"" + ab + "\",\"schemaVersion\":1}");
  EXPECT_EQ(text.size(), 198u);
  // Pins the SHA-256 of exactly that text; one added space would give another digest.
  EXPECT_EQ(veva_varu::sha256::to_hex(package::package_fingerprint(configuration, catalogue)),
            "2309867e77bf94cda5ebbb7c7ea4948fcc30f45fed740af8953536dbf432657f");
}

}  // namespace

}  // namespace community_package_test
