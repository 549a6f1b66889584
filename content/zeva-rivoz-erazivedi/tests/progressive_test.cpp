// Progressive level-of-detail families: admission rules, canonical encoding,
// identity digests and bounding radius.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "catalogue_builder.h"
#include "qorv_testing/files.h"
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

namespace progressive_test {
namespace {

using namespace catalogue_test;
using zeva_rivoz_erazivedi::RuntimeModelCatalogue;
namespace progressive = zeva_rivoz_erazivedi::progressive;


// Level i of the one family of valid_document(), changed by `f`.
std::function<void(Document&)> level(std::size_t i, std::function<void(Level&)> f) {
  // Both captures are by value because the returned function runs after this call has ended, when
  // references to i and f would dangle.
  return [i, f](Document& d) { f(d.families[0].levels[i]); };
}
std::function<void(Document&)> tier(std::size_t i, std::function<void(Tier&)> f) {
  return [i, f](Document& d) { f(d.families[0].tiers[i]); };
}
std::function<void(Document&)> family(std::function<void(Family&)> f) {
  return [f](Document& d) { f(d.families[0]); };
}

// Gives level `i` a new catalogue model at `path`.
void move_level(Document& d, std::size_t i, const std::string& path) {
  Level& l = d.families[0].levels[i];
  // The catalogue model is found by the level's old path, so the level itself is renamed last. Its
  // digest stays the same on both sides, which leaves the path as the only change.
  for (Model& m : d.models) {
    if (m.path == l.path) m.path = path;
  }
  l.path = path;
}

TEST(ProgressiveFamilies, LevelRules) {
  const std::string long_dir = "models/" + std::string(229, 'd') + "/";  // 237 bytes with the slash
  // Vertices run from 3 to 2,000,000 and triangles from 1 to 2,000,000, both ends included.
  // Triangles must fall strictly from each level to the next coarser one, while vertices may stay
  // equal but not rise. In the path rows, 7 bytes of "models/", 229 x and 4 bytes of ".glb" make
  // 240, the longest path accepted; one more x is refused.
  run_rows(valid_document, {
      {"level path not in the model list", level(1, [](Level& l) { l.path = "models/props/crate/lod9.glb"; }),
       "ConflictingModelMetadata"},
      {"level names a compiled model",
       level(1,
             [](Level& l) {
               // Path and digest change together; the path alone would leave the old level's
               // digest beside it and test a mismatch instead.
               l.path = "models/props/crate.qvmt";
               l.sha256 = digest_hex("compiled crate");
             }),
       "ConflictingModelMetadata"},
      {"level path of 241 bytes in the list",
       [](Document& d) { move_level(d, 2, "models/" + std::string(230, 'x') + ".glb"); }, "ConflictingModelMetadata"},
      {"level path of 240 bytes in the list",
       [](Document& d) { move_level(d, 2, "models/" + std::string(229, 'x') + ".glb"); }, "ok"},
      {"level digest differs only in letter case",
       level(0,
             [](Level& l) {
               // Raises the first hex letter to upper case, for example 'c' - 'a' + 'A' = 'C'. The
               // digest still denotes the same 32 bytes, so the row shows that the spelling counts
               // too.
               const auto at = l.sha256.find_first_of("abcdef");
               l.sha256[at] = static_cast<char>(l.sha256[at] - 'a' + 'A');
             }),
       "ConflictingModelMetadata"},
      {"two levels with one digest",
       [](Document& d) {
         // The model and the level that names it get the same new digest, so they still agree and
         // the repeated digest is what remains to be refused.
         d.models[2].sha256 = d.models[0].sha256;
         d.families[0].levels[2].sha256 = d.models[0].sha256;
       },
       "ConflictingModelMetadata"},
      {"vertices 2", level(2, [](Level& l) { l.vertices = "2"; }), "ConflictingModelMetadata"},
      {"vertices 3", level(2, [](Level& l) { l.vertices = "3"; }), "ok"},
      {"vertices 2,000,000", level(0, [](Level& l) { l.vertices = "2000000"; }), "ok"},
      {"vertices 2,000,001", level(0, [](Level& l) { l.vertices = "2000001"; }), "ConflictingModelMetadata"},
      {"triangles 0", level(2, [](Level& l) { l.triangles = "0"; }), "ConflictingModelMetadata"},
      {"triangles 1", level(2, [](Level& l) { l.triangles = "1"; }), "ok"},
      {"triangles 2,000,001", level(0, [](Level& l) { l.triangles = "2000001"; }), "ConflictingModelMetadata"},
      {"equal triangles at two levels", level(1, [](Level& l) { l.triangles = "2000"; }), "ConflictingModelMetadata"},
      {"more triangles at a coarser level", level(2, [](Level& l) { l.triangles = "1001"; }),
       "ConflictingModelMetadata"},
      {"equal vertices at two levels", level(1, [](Level& l) { l.vertices = "1200"; }), "ok"},
      {"more vertices at a coarser level", level(2, [](Level& l) { l.vertices = "601"; }), "ConflictingModelMetadata"},
      {"vertices 4294967295 reads and fails the range", level(0, [](Level& l) { l.vertices = "4294967295"; }),
       "ConflictingModelMetadata"},
  });
}

TEST(ProgressiveFamilies, TierRules) {
  // Tier i has level i, the finer of its two levels, as parent. Bounds run from 0 to 2,000,000 and
  // may not fall from tier 0 to tier 1, where equal values pass. -0.0 compares equal to 0 and so
  // is not negative. 1e-400 underflows to 0 and is accepted, but 1e400 fits no double and already
  // fails as unreadable, hence the different error.
  run_rows(valid_document, {
      {"parent names the coarser level",
       [](Document& d) { d.families[0].tiers[0].parent = d.families[0].levels[1].sha256; }, "ConflictingModelMetadata"},
      {"correspondence in upper case",
       tier(0, [](Tier& t) { t.correspondence = std::string(64, 'A'); }), "ConflictingModelMetadata"},
      {"correspondence of 63 characters", tier(1, [](Tier& t) { t.correspondence.pop_back(); }),
       "ConflictingModelMetadata"},
      {"bound 0", tier(0, [](Tier& t) { t.bound = "0"; }), "ok"},
      {"bound -0.0", tier(0, [](Tier& t) { t.bound = "-0.0"; }), "ok"},
      {"bound below the smallest float reads as 0", tier(0, [](Tier& t) { t.bound = "1e-400"; }), "ok"},
      {"negative bound", tier(0, [](Tier& t) { t.bound = "-0.5"; }), "ConflictingModelMetadata"},
      {"bound 2,000,000", tier(1, [](Tier& t) { t.bound = "2000000"; }), "ok"},
      {"bound above 2,000,000", tier(1, [](Tier& t) { t.bound = "2000000.5"; }), "ConflictingModelMetadata"},
      {"bound beyond a float", tier(1, [](Tier& t) { t.bound = "1e400"; }), "InvalidModelPath"},
      {"tier 0 bound above tier 1", tier(0, [](Tier& t) { t.bound = "0.75"; }), "ConflictingModelMetadata"},
      {"equal tier bounds", tier(0, [](Tier& t) { t.bound = "0.5"; }), "ok"},
      {"companion null on a static family", tier(0, [](Tier& t) { t.companion = "null"; }), "ok"},
      {"companion as a number", tier(0, [](Tier& t) { t.companion = "5"; }), "InvalidModelPath"},
  });
}

TEST(ProgressiveFamilies, BoxAndPolicyRules) {
  // Coordinates may reach 1,000,000 either way, and no minimum may exceed its maximum. enterPixels
  // must be above 0 and strictly below exitPixels, which may be at most 16, and transitionSeconds
  // lies from 0.05 to 1 inclusive. The values just outside each limit show which ends are
  // included.
  run_rows(valid_document, {
      {"coordinate 1,000,000", family([](Family& f) { f.maximum[0] = "1000000"; }), "ok"},
      {"coordinate -1,000,000", family([](Family& f) { f.minimum[2] = "-1000000"; }), "ok"},
      {"coordinate above 1,000,000", family([](Family& f) { f.maximum[0] = "1000000.5"; }),
       "ConflictingModelMetadata"},
      {"coordinate below -1,000,000", family([](Family& f) { f.minimum[1] = "-1000000.5"; }),
       "ConflictingModelMetadata"},
      {"minimum above maximum", family([](Family& f) { f.minimum[1] = "2.5"; }), "ConflictingModelMetadata"},
      {"a single point",
       family([](Family& f) {
         // One point in two spellings, "1" and "1.0": the corners are compared as numbers, and a
         // box without extent on any axis is refused.
         f.minimum = {"1", "2", "3"};
         f.maximum = {"1.0", "2.0", "3.0"};
       }),
       "ConflictingModelMetadata"},
      {"flat on two axes",
       family([](Family& f) {
         // Only the third axis has an extent, from -3 to 3, and that is enough.
         f.minimum = {"1", "2", "-3"};
         f.maximum = {"1", "2", "3"};
       }),
       "ok"},
      {"enterPixels equal to exitPixels", family([](Family& f) { f.enter = "4"; }), "ConflictingModelMetadata"},
      {"enterPixels above exitPixels", family([](Family& f) { f.enter = "5"; }), "ConflictingModelMetadata"},
      {"enterPixels 0", family([](Family& f) { f.enter = "0"; }), "ConflictingModelMetadata"},
      {"exitPixels 16", family([](Family& f) { f.exit = "16"; }), "ok"},
      {"exitPixels above 16", family([](Family& f) { f.exit = "16.000001"; }), "ConflictingModelMetadata"},
      {"transitionSeconds 0.05", family([](Family& f) { f.seconds = "0.05"; }), "ok"},
      {"transitionSeconds 1", family([](Family& f) { f.seconds = "1"; }), "ok"},
      {"transitionSeconds 0.04", family([](Family& f) { f.seconds = "0.04"; }), "ConflictingModelMetadata"},
      {"transitionSeconds 1.01", family([](Family& f) { f.seconds = "1.01"; }), "ConflictingModelMetadata"},
  });
}

TEST(ProgressiveFamilies, FamilyAndDocumentRules) {
  // Families must stand in ascending order of their level-0 paths, so the order of records in the
  // document matters: an added drum passes, an added barrel does not.
  run_rows(valid_document, {
      {"format differs", family([](Family& f) { f.format = "rira-zizuzovadir-arov-e2"; }), "ConflictingModelMetadata"},
      {"coordinate space differs", family([](Family& f) { f.coordinate_space = "Identity-node-object-v1"; }),
       "ConflictingModelMetadata"},
      {"families in ascending level-0 order",
       [](Document& d) { add_static_family(d, "props/drum"); }, "ok"},
      {"families in descending level-0 order",
       [](Document& d) { add_static_family(d, "props/barrel"); }, "ConflictingModelMetadata"},
      {"two families with one level-0 path",
       [](Document& d) {
         d.families.push_back(d.families[0]);
       },
       "ConflictingModelMetadata"},
      {"one catalogue model in two families",
       [](Document& d) {
         // Builds a second family that borrows the first one's coarsest model. The last model
         // added is dropped, and the borrowed level's counts go down to the minimum of 3 vertices
         // and 1 triangle so that they still fall from level to level. That leaves the shared
         // model as the reason for the refusal.
         add_static_family(d, "props/drum");
         d.models.pop_back();
         d.families[1].levels[2] = d.families[0].levels[2];
         d.families[1].levels[2].vertices = "3";
         d.families[1].levels[2].triangles = "1";
         d.families[1].tiers[1].parent = d.families[1].levels[1].sha256;
       },
       "ConflictingModelMetadata"},
      {"the first failing family fails the whole document",
       [](Document& d) {
         // The first family stays valid; a fault in the second one is enough to lose both.
         add_static_family(d, "props/drum");
         d.families[1].enter = "0";
       },
       "ConflictingModelMetadata"},
  });
}

TEST(ProgressiveFamilies, FamilyCount) {
  Document doc;
  // Starting at 100 keeps the numbers at three digits, so f100 to f184 ascend as text as well as
  // by number; with plain counting, f10 would sort before f2. Three models per family give 85 * 3
  // = 255.
  for (int i = 0; i < 85; ++i) add_static_family(doc, "f" + std::to_string(100 + i));
  ASSERT_EQ(doc.models.size(), 255u);
  const auto catalogue = RuntimeModelCatalogue::decode(to_json(doc));
  ASSERT_TRUE(catalogue);
  EXPECT_EQ(catalogue->families().size(), 85u);
  EXPECT_EQ(catalogue->families()[84].models[0].path, "models/f184/lod0.glb");

  // 86 records over the same three models: the count is checked before any
  // family, which would otherwise fail on the reused models.
  Document many = valid_document();
  // The document already holds one family, so 85 copies make 86, one over the limit. Dropping one
  // gets past the count check, and the reused models then cause the other error.
  for (int i = 0; i < 85; ++i) many.families.push_back(many.families[0]);
  EXPECT_EQ(outcome(many), "InvalidModelCount");
  many.families.pop_back();
  EXPECT_EQ(outcome(many), "ConflictingModelMetadata");
}

TEST(ProgressiveFamilies, MalformedRecordsAreUnreadable) {
  // InvalidModelPath stands here for a record whose shape or types cannot be read, as opposed to
  // ConflictingModelMetadata for one that reads but breaks a rule. Counts must be unsigned 32-bit
  // integers: 4294967296 is unreadable, while 4294967295 in LevelRules reads and then fails the
  // range. Unknown and repeated keys are refused as well.
  run_rows(valid_document, {
      {"two levels", family([](Family& f) { f.levels.pop_back(); }), "InvalidModelPath"},
      {"four levels", family([](Family& f) { f.levels.push_back(f.levels[2]); }), "InvalidModelPath"},
      {"one tier", family([](Family& f) { f.tiers.pop_back(); }), "InvalidModelPath"},
      {"three tiers", family([](Family& f) { f.tiers.push_back(f.tiers[1]); }), "InvalidModelPath"},
      {"box corner of two numbers", family([](Family& f) { f.minimum[2] = ""; }), "InvalidModelPath"},
      {"box corner holding text", family([](Family& f) { f.maximum[1] = "\"2\""; }), "InvalidModelPath"},
      {"extra family key", family([](Family& f) { f.extra = ",\"name\":\"crate\""; }), "InvalidModelPath"},
      {"repeated family key", family([](Family& f) { f.extra = ",\"format\":\"rira-zizuzovadir-arov-e1\""; }),
       "InvalidModelPath"},
      {"vertices 1.0", level(0, [](Level& l) { l.vertices = "1.0"; }), "InvalidModelPath"},
      {"vertices -1", level(0, [](Level& l) { l.vertices = "-1"; }), "InvalidModelPath"},
      {"vertices 4294967296", level(0, [](Level& l) { l.vertices = "4294967296"; }), "InvalidModelPath"},
      {"enterPixels as text", family([](Family& f) { f.enter = "\"2\""; }), "InvalidModelPath"},
      {"authority missing", family([](Family& f) { f.authority = "null"; }), "InvalidModelPath"},
      {"motion as text", family([](Family& f) { f.extra = ",\"motion\":\"none\""; }), "InvalidModelPath"},
  });
  // These two edits change the JSON text directly, one removing the whole policy object and the
  // other giving a corner a fourth number. The text searched for must match what to_json writes,
  // so a change to its spacing or number forms has to be repeated here.
  Document doc = valid_document();
  const std::string json = to_json(doc);
  EXPECT_EQ(outcome(replace_once(json, ",\"policy\":{\"enterPixels\":2.0,\"exitPixels\":4.0,\"transitionSeconds\":0.25}", "")),
            "InvalidModelPath");
  EXPECT_EQ(outcome(replace_once(json, "\"minimum\":[-1.0,-2.0,-3.0]", "\"minimum\":[-1.0,-2.0,-3.0,0]")),
            "InvalidModelPath");
}

TEST(ProgressiveFamilies, GoldenEncodingsAndDigests) {
  const std::string dir = QORV_TEST_DATA_DIR;
  const auto catalogue = RuntimeModelCatalogue::decode(qorv_testing::read_text(dir + "/golden-catalogue.json"));
  ASSERT_TRUE(catalogue) << debug_string(catalogue.error());
  ASSERT_EQ(catalogue->families().size(), 3u);
  struct Case {
    const char* file;
    const char* digest;
  };
  // The cases stand in the order of the families in the golden catalogue, since the loop pairs
  // them by index.
  const Case cases[] = {
      {"golden-family-static.canonical.json", "b4434dee98d4e5761ed5fd9b28da33d420cf63985c5375bfd3771f9a9b8e59fa"},
      {"golden-family-ship.canonical.json", "f351d9e234fcd7b3fab63f50aa81eb5d331e9414ad4168db95362f284522cefc"},
      {"golden-family-motion.canonical.json", "f6c3ce5201e90d4d05e21e72158e9977b79bcaedfd5d3c665934795e7419ec45"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& family = catalogue->families()[i];
    const std::string expected = qorv_testing::read_text(dir + "/" + cases[i].file);
    // The encoding must equal the golden file byte for byte. The digest is then checked on its
    // own, as decoding stored it in the record, so a change to the canonical form shows up in
    // both.
    EXPECT_EQ(progressive::encode_family(family), expected) << cases[i].file;
    EXPECT_EQ(veva_varu::sha256::to_hex(family.family_sha256), cases[i].digest) << cases[i].file;
  }
  // What the golden families hold besides their encodings.
  const auto& ship = catalogue->families()[1];
  // An ASSERT, because std::get on the next line throws if the variant holds another authority.
  ASSERT_TRUE(std::holds_alternative<zeva_rivoz_erazivedi::ShipAuthority>(ship.authority));
  EXPECT_EQ(std::get<zeva_rivoz_erazivedi::ShipAuthority>(ship.authority).artifact_id, "re-d2-erozivadev");
  EXPECT_FALSE(ship.motion);
  const auto& rock = catalogue->families()[2];
  ASSERT_TRUE(rock.motion);
  EXPECT_EQ(rock.motion->transitions[0].root_motion_bound, 2.5e-7);
  // -0.0 == 0.0 is true, so a plain comparison would miss a lost sign; signbit sees it.
  EXPECT_TRUE(std::signbit(catalogue->families()[0].bounds.minimum[1])) << "-0.0 keeps its sign";
}

TEST(ProgressiveFamilies, AbsentAndNullMotionAndCompanionEncodeAlike) {
  Document absent = valid_document();
  Document null_motion = valid_document();
  // Writes the motion and one companion as explicit nulls, which must decode to the same empty
  // values as leaving them out.
  null_motion.families[0].motion_null = true;
  null_motion.families[0].tiers[0].companion = "null";
  const auto a = RuntimeModelCatalogue::decode(to_json(absent));
  const auto b = RuntimeModelCatalogue::decode(to_json(null_motion));
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->families()[0].motion);
  EXPECT_FALSE(b->families()[0].tiers[0].companion_sha256);
  // Equal digests show that both spellings share one identity. The encoding treats the two fields
  // differently, though: an empty motion loses its key, while an empty companion is written as
  // null.
  EXPECT_EQ(a->families()[0].family_sha256, b->families()[0].family_sha256);
  const std::string encoding = progressive::encode_family(b->families()[0]);
  EXPECT_EQ(encoding.find("\"motion\""), std::string::npos);
  EXPECT_NE(encoding.find("\"companionSha256\":null"), std::string::npos);
}

TEST(ProgressiveFamilies, NumberForms) {
  struct Case {
    double value;
    const char* text;
  };
  // Numbers take the shortest digits that read back as the same double. Plain notation runs from
  // 0.00001 up to below 1e16 and has at least one decimal, so 1e15 becomes 1000000000000000.0.
  // Outside that range an exponent is used, with a plus sign when positive and no padding: 1e-6,
  // 1e+16. The rows include the smallest and largest positive doubles, and negative zero keeps its
  // sign.
  const Case cases[] = {
      {2.0, "2.0"},        {0.05, "0.05"},      {0.00001, "0.00001"}, {0.000001, "1e-6"},   {1e-6, "1e-6"},
      {-0.0, "-0.0"},      {0.0, "0.0"},        {2.5e-7, "2.5e-7"},   {1e16, "1e+16"},      {100.0, "100.0"},
      {12.5, "12.5"},      {-3.0, "-3.0"},      {1e15, "1000000000000000.0"}, {1.5e16, "1.5e+16"},
      {0.1, "0.1"},        {1.0 / 3.0, "0.3333333333333333"}, {123456.789, "123456.789"},
      {0.000012345, "0.000012345"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
      {2000000.0, "2000000.0"}, {-2.5e-7, "-2.5e-7"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressive::canonical_number(c.value), c.text) << c.text;
}

TEST(ProgressiveFamilies, TextEscapesInTheEncoding) {
  zeva_rivoz_erazivedi::FamilyRecord record;
  record.format = std::string("q\"b\\s\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 15);
  const std::string encoding = progressive::encode_family(record);
  const std::string expected = "{\"format\":\"q\\\"b\\\\s\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\",";
  // The format is the first key of the encoding, so comparing this prefix leaves the remaining
  // default fields out of the test.
  EXPECT_EQ(encoding.substr(0, expected.size()), expected);
}

TEST(ProgressiveFamilies, BoundingRadius) {
  // The corner (-3, 4, 0) lies sqrt(9 + 16) = 5 from the origin; half the diagonal would give only
  // 2.5. The result is then widened by the factor 1 + 2^-49, about 9e-15 here. Both expectations
  // compare exactly, so a change in rounding fails them.
  zeva_rivoz_erazivedi::Bounds box{{-3.0, 0.0, 0.0}, {0.0, 4.0, 0.0}};
  EXPECT_EQ(progressive::bounding_radius(box), 5.000000000000009);
  EXPECT_EQ(progressive::bounding_radius(box), 5.0 * (1.0 + 0x1p-49));
  // The same box as JSON text, to show that decoding stores this widened radius in the family.
  Document doc = valid_document();
  doc.families[0].minimum = {"-3", "0", "0"};
  doc.families[0].maximum = {"0", "4", "0"};
  const auto catalogue = RuntimeModelCatalogue::decode(to_json(doc));
  ASSERT_TRUE(catalogue);
  EXPECT_EQ(catalogue->families()[0].bounding_radius, 5.000000000000009);
}

}  // namespace

}  // namespace progressive_test
