// Level-of-detail authority: reading, the rules of validate_authority and the
// canonical member.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "catalogue_builder.h"
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

namespace authority_test {
namespace {

using namespace catalogue_test;
using zeva_rivoz_erazivedi::RuntimeModelCatalogue;

// A document whose one family has a ship authority over "models/ships/a/...",
// with the manifest "models/ships/a.runtime.json".
Document ship_document() {
  Document doc;
  add_ship_family(doc, "ships/a");
  return doc;
}

// Joins the arguments without escaping, so a quote or backslash in them would change the JSON
// around it. Exactly the four keys are written.
std::string ship_authority(const std::string& path, const std::string& sha, const std::string& artifact,
                           const std::string& resource) {
  return R"({"kind":"ship-render-v1","manifestPath":")" + path + R"(","manifestSha256":")" + sha +
         R"(","artifactID":")" + artifact + R"(","resourceID":")" + resource + "\"}";
}

// The ship document with its authority fields replaced.
std::string with_ship(const std::string& path, const std::string& sha = digest_hex("m"),
                      const std::string& artifact = "artifact", const std::string& resource = "resource") {
  // The tiers keep the companions from add_ship_family, so the authority text is the part that can
  // make a case fail.
  Document doc = ship_document();
  doc.families[0].authority = ship_authority(path, sha, artifact, resource);
  return to_json(doc);
}

// A ship document whose level 0 sits at `level0`.
std::string with_level0(const std::string& manifest, const std::string& level0) {
  Document doc = ship_document();
  Level& l = doc.families[0].levels[0];
  // The path stands both in the model list and in the level, and both must change, or find_model
  // would miss it and the case would fail for another reason. The digest stays that of the old
  // path on both sides, so the comparison in level_holds still passes.
  for (Model& m : doc.models) {
    if (m.path == l.path) m.path = level0;
  }
  // Set after the loop, which still compares against the old path.
  l.path = level0;
  doc.families[0].authority = ship_authority(manifest, digest_hex("m"), "artifact", "resource");
  return to_json(doc);
}

// The expected codes tell two stages apart: decode maps a reading failure to InvalidModelPath,
// while a broken family rule gives ConflictingModelMetadata. The models in these documents are
// valid, so each rejected row fails in read_document, before the family rules run.
TEST(LodAuthority, Reading) {
  const std::string ship_json = to_json(ship_document());
  const std::string static_json = to_json(valid_document());
  const std::string kind = R"("kind":"static-render-v1")";
  struct Case {
    const char* what;
    std::string json;
    const char* expected;
  };
  // A static authority takes further keys, even repeated ones, as long as kind appears exactly
  // once; a ship authority takes its four keys and no others. In the array row, substr(7) cuts the
  // seven characters of "kind": and leaves the quoted value, giving ["static-render-v1"].
  const Case cases[] = {
      {"ship authority as built", ship_json, "ok"},
      {"static authority with further keys",
       replace_once(static_json, kind, kind + R"(,"manifestPath":7,"x":{"y":[null,true]})"), "ok"},
      {"static authority with a further key twice", replace_once(static_json, kind, kind + R"(,"x":1,"x":2)"), "ok"},
      {"kind missing", replace_once(static_json, kind, R"("x":1)"), "InvalidModelPath"},
      {"kind twice", replace_once(static_json, kind, kind + "," + kind), "InvalidModelPath"},
      {"kind twice, ship then static", replace_once(static_json, kind, R"("kind":"ship-render-v1",)" + kind),
       "InvalidModelPath"},
      {"kind as a number", replace_once(static_json, kind, R"("kind":1)"), "InvalidModelPath"},
      {"kind spelled Static", replace_once(static_json, kind, R"("kind":"Static")"), "InvalidModelPath"},
      {"kind spelled Ship", replace_once(ship_json, R"("kind":"ship-render-v1")", R"("kind":"Ship")"),
       "InvalidModelPath"},
      {"ship authority with a fifth key", replace_once(ship_json, R"("kind":"ship-render-v1")",
                                                       R"("kind":"ship-render-v1","note":"x")"),
       "InvalidModelPath"},
      {"ship authority without resourceID", replace_once(ship_json, R"(,"resourceID":"resource/ships/a")", ""),
       "InvalidModelPath"},
      {"ship authority with resourceID twice",
       replace_once(ship_json, R"(,"resourceID":"resource/ships/a")",
                    R"(,"resourceID":"resource/ships/a","resourceID":"resource/ships/a")"),
       "InvalidModelPath"},
      {"ship text as a number", replace_once(ship_json, R"("artifactID":"artifact-a")", R"("artifactID":5)"),
       "InvalidModelPath"},
      {"authority as a string", replace_once(static_json, "{" + kind + "}", "\"static-render-v1\""),
       "InvalidModelPath"},
      {"authority as null", replace_once(static_json, "{" + kind + "}", "null"), "InvalidModelPath"},
      {"authority as an array", replace_once(static_json, "{" + kind + "}", "[" + kind.substr(7) + "]"),
       "InvalidModelPath"},
  };
  // EXPECT_EQ lets the remaining rows run after a failure, and what names the row that failed.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.json), c.expected) << c.what;
}

// The paths here are well-formed JSON text, so they pass the reader and are refused by the rules,
// hence ConflictingModelMetadata instead of InvalidModelPath.
TEST(LodAuthority, ManifestPathRules) {
  struct Case {
    const char* what;
    std::string json;
    const char* expected;
  };
  // Prefix and suffix are 13 bytes each, so 214 letters make 240 bytes, the longest accepted, and
  // 215 make 241.
  const std::string m240 = "models/ships/" + std::string(240 - 13 - 13, 'p') + ".runtime.json";
  const std::string m241 = "models/ships/" + std::string(241 - 13 - 13, 'p') + ".runtime.json";
  // The 20-byte row is "models/" with 7 bytes and ".runtime.json" with 13. The last rows hold
  // level 0 against the manifest's directory including its slash: "models/ships/" covers
  // models/ships/hull.glb and models/ships/a/hull.glb but not models/shipsb/hull.glb.
  const Case cases[] = {
      {"models/ships/a.runtime.json", with_ship("models/ships/a.runtime.json"), "ok"},
      {"the 20-byte models/.runtime.json", with_ship("models/.runtime.json"), "ok"},
      {"240 bytes", with_ship(m240), "ok"},
      {"241 bytes", with_ship(m241), "ConflictingModelMetadata"},
      {"two slashes in a row", with_ship("models//ships/a.runtime.json"), "ConflictingModelMetadata"},
      {"slash at the end", with_ship("models/ships/a.runtime.json/"), "ConflictingModelMetadata"},
      {"dot segment", with_ship("models/./a.runtime.json"), "ConflictingModelMetadata"},
      {"dot-dot segment", with_ship("models/ships/../a.runtime.json"), "ConflictingModelMetadata"},
      {"blank", with_ship("models/ships/a b.runtime.json"), "ConflictingModelMetadata"},
      {"plus sign", with_ship("models/ships/a+b.runtime.json"), "ConflictingModelMetadata"},
      {"non-ASCII byte", with_ship("models/ships/\u00E9.runtime.json"), "ConflictingModelMetadata"},
      {"other extension", with_ship("models/ships/a.json"), "ConflictingModelMetadata"},
      {"outside models", with_ship("assets/ships/a.runtime.json"), "ConflictingModelMetadata"},
      {"level 0 in the manifest's own directory", with_level0("models/ships/a.runtime.json", "models/ships/hull.glb"),
       "ok"},
      {"level 0 below the manifest's directory",
       with_level0("models/ships/a.runtime.json", "models/ships/a/hull.glb"), "ok"},
      {"level 0 in a sibling directory sharing the prefix",
       with_level0("models/ships/a.runtime.json", "models/shipsb/hull.glb"), "ConflictingModelMetadata"},
      {"level 0 above the manifest's directory", with_level0("models/ships/a.runtime.json", "models/hull.glb"),
       "ConflictingModelMetadata"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.json), c.expected) << c.what;
}

TEST(LodAuthority, DigestAndIdentifierRules) {
  const std::string path = "models/ships/a.runtime.json";
  const std::string sha = digest_hex("m");
  std::string upper = sha;
  // Breaks the case rule alone, as the length stays 64. The digest has to contain a letter, since
  // find_first_of would otherwise return npos and the index would be out of range.
  upper[upper.find_first_of("abcdef")] = 'A';
  struct Case {
    const char* what;
    std::string json;
    const char* expected;
  };
  // substr(1) and the added 0 keep the digits lower-case, so only the length is wrong. Both
  // identifiers accept 1 to 128 bytes. In the last row one identifier ends and the other starts
  // with a slash, so they share the byte set of paths but not the segment rules.
  const Case cases[] = {
      {"manifest digest with an upper-case digit", with_ship(path, upper), "ConflictingModelMetadata"},
      {"manifest digest of 63 characters", with_ship(path, sha.substr(1)), "ConflictingModelMetadata"},
      {"manifest digest of 65 characters", with_ship(path, sha + "0"), "ConflictingModelMetadata"},
      {"artifactID of 128 bytes", with_ship(path, sha, std::string(128, 'a')), "ok"},
      {"artifactID of 129 bytes", with_ship(path, sha, std::string(129, 'a')), "ConflictingModelMetadata"},
      {"empty artifactID", with_ship(path, sha, ""), "ConflictingModelMetadata"},
      {"resourceID of 128 bytes", with_ship(path, sha, "a", std::string(128, 'r')), "ok"},
      {"resourceID of 129 bytes", with_ship(path, sha, "a", std::string(129, 'r')), "ConflictingModelMetadata"},
      {"empty resourceID", with_ship(path, sha, "a", ""), "ConflictingModelMetadata"},
      {"artifactID with a plus sign", with_ship(path, sha, "a+b"), "ConflictingModelMetadata"},
      {"resourceID with a blank", with_ship(path, sha, "a", "r s"), "ConflictingModelMetadata"},
      {"identifiers with every path byte", with_ship(path, sha, "Az09-._/", "/._-90zA"), "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.json), c.expected) << c.what;
}

// A ship authority needs a digest on both tiers and a static one on neither. The upper-case row
// already fails in step_holds, which runs before validate_authority; the code is the same either
// way.
TEST(LodAuthority, CompanionDigestsFollowTheKind) {
  struct Case {
    const char* what;
    std::function<Document()> make;
    const char* expected;
  };
  // Each row holds a function that builds a fresh document, so its change cannot reach the other
  // rows.
  const Case cases[] = {
      {"ship authority with a companion on one tier only",
       [] {
         Document d = ship_document();
         // reset leaves the companionSha256 key out of the tier, whereas the null row below writes
         // the key with a null value.
         d.families[0].tiers[1].companion.reset();
         return d;
       },
       "ConflictingModelMetadata"},
      {"ship authority with a null companion",
       [] {
         Document d = ship_document();
         d.families[0].tiers[0].companion = "null";
         return d;
       },
       "ConflictingModelMetadata"},
      {"ship authority with an upper-case companion",
       [] {
         Document d = ship_document();
         // The companion is raw JSON text, so the quotes belong to the value. 64 characters is the
         // right length, which leaves the case as the only fault.
         d.families[0].tiers[0].companion = "\"" + std::string(64, 'F') + "\"";
         return d;
       },
       "ConflictingModelMetadata"},
      {"static authority with a companion on tier 0",
       [] {
         Document d = valid_document();
         // A well-formed digest passes step_holds, so the refusal comes from the authority kind.
         d.families[0].tiers[0].companion = "\"" + digest_hex("c") + "\"";
         return d;
       },
       "ConflictingModelMetadata"},
      {"static authority with a companion on tier 1",
       [] {
         Document d = valid_document();
         d.families[0].tiers[1].companion = "\"" + digest_hex("c") + "\"";
         return d;
       },
       "ConflictingModelMetadata"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.make()), c.expected) << c.what;
}

TEST(LodAuthority, StaticMemberIsOnlyItsKind) {
  const std::string kind = R"("kind":"static-render-v1")";
  const std::string plain = to_json(valid_document());
  const auto a = RuntimeModelCatalogue::decode(plain);
  const auto b = RuntimeModelCatalogue::decode(replace_once(plain, kind, R"("manifestPath":"models/x",)" + kind));
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // Equal digests show that the extra key does not reach the canonical text, as family_sha256 is
  // computed from encode_family.
  EXPECT_EQ(a->families()[0].family_sha256, b->families()[0].family_sha256);
  const std::string encoding = zeva_rivoz_erazivedi::progressive::encode_family(b->families()[0]);
  // The closing brace is part of the search, which proves that kind is the only member written.
  EXPECT_NE(encoding.find(R"("authority":{"kind":"static-render-v1"})"), std::string::npos);
}

}  // namespace

}  // namespace authority_test
