// Typed reading, the top-level fields in their fixed order, the whole-ship
// sections and the artifact identity match, over the shipped manifest.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "support/ship_fixture.h"
#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/model_reader.h"
#include "vevo_daza_dove/model_writer.h"

namespace top_level_test {
namespace {

using namespace vevo_daza_dove;
using ship_fixture::admitted;
using ship_fixture::Manifest;
using ship_fixture::refused_with;
using Kind = ShipDataErrorKind;

// One change to the shipped manifest and the refusal it must cause. The kind is part of the row
// because these tests meet Validation and UnsupportedSchema refusals alike.
struct MutationRow {
  const char* name;
  std::function<void(Manifest&)> change;
  Kind kind;
  std::string_view message;
};

// Each row starts from a fresh golden manifest, so rows are independent and may be reordered.
// prepare() renews the artifact identity unless the row calls keep_artifact_id(), so a row's own
// fault is not hidden behind an identity mismatch. A failed row prints its name and the loop goes
// on.
void expect_rows(const std::vector<MutationRow>& rows) {
  for (const auto& row : rows) {
    Manifest m = Manifest::golden();
    row.change(m);
    EXPECT_TRUE(refused_with(m.prepare(), row.kind, row.message)) << row.name;
  }
}

TEST(GoldenManifest, IsAdmitted) {
  // Passes the file's text directly instead of going through Manifest, so nothing is renewed and
  // the digest checked below covers the shipped bytes themselves.
  const auto ship = prepare(ship_fixture::golden_manifest_text());
  ASSERT_TRUE(admitted(ship));
  EXPECT_EQ(ship->manifest().ship_id, "re-d2-erozivadev");
  // The identity computed at admission must equal the hex text stored in the file, so a content
  // edit to the shipped manifest needs a new artifactID too.
  EXPECT_EQ(document::to_hex(ship->artifact_identity()), ship->manifest().artifact_id);
  EXPECT_EQ(ship->manifest_sha256(), veva_varu::sha256::digest(ship_fixture::golden_manifest_text()));
}

// The numeric rows sit just past a type's range: 2147483648 is one above the int32 maximum,
// -2147483649 one below its minimum, and 65536 one above the u16 maximum. Spelling counts as well:
// 4.0, 4e0 and 10429.0 are whole in value but are refused for integer fields. Null is refused
// where text or a list is required, although some optional keys accept it.
TEST(TypedReading, AnyDeviationFromTheRecordsIsTheSchemaMessage) {
  const std::pair<const char*, std::function<void(Manifest&)>> rows[] = {
      {"extra top-level key", [](Manifest& m) { m.set("extra", "null"); }},
      {"extra key in a node", [](Manifest& m) { m.set("nodes/1/name", "\"x\""); }},
      {"vector with a fourth key", [](Manifest& m) { m.set("nodes/0/localFrame/position/w", "0"); }},
      {"bounds without maximum", [](Manifest& m) { m.remove("bounds/maximum"); }},
      {"missing renderSha256", [](Manifest& m) { m.remove("renderSha256"); }},
      {"missing module kind", [](Manifest& m) { m.remove("modules/0/kind"); }},
      {"schema 4.0", [](Manifest& m) { m.set("schema", "4.0"); }},
      {"schema 4e0", [](Manifest& m) { m.set("schema", "4e0"); }},
      {"int32 overflow", [](Manifest& m) { m.set("vertexCount", "2147483648"); }},
      {"int32 underflow", [](Manifest& m) { m.set("modules/0/firstVertex", "-2147483649"); }},
      {"shipID a number", [](Manifest& m) { m.set("shipID", "5"); }},
      {"a float given as a string", [](Manifest& m) { m.set("joints/0/neutralRadians", "\"0\""); }},
      {"cockpitOnly given as a string", [](Manifest& m) { m.set("nodes/0/cockpitOnly", "\"false\""); }},
      {"removable given as 1", [](Manifest& m) { m.set("assemblyInterfaces/0/removable", "1"); }},
      {"nodeID null", [](Manifest& m) { m.set("anchors/0/nodeID", "null"); }},
      {"required text null", [](Manifest& m) { m.set("modules/0/renderResourceID", "null"); }},
      {"mountedModuleIDs null", [](Manifest& m) { m.set("anchors/0/mountedModuleIDs", "null"); }},
      {"list entry not a text", [](Manifest& m) { m.set("nodes/0/mountedModuleIDs/0", "7"); }},
      {"section not an array", [](Manifest& m) { m.set("joints", "{}"); }},
      {"cockpitCell an array", [](Manifest& m) { m.set("cockpitCell", "[]"); }},
      {"destruction false", [](Manifest& m) { m.set("destruction", "false"); }},
      {"unsigned radius -0", [](Manifest& m) { m.set("gameplayCollision/shieldSurface/radiusMillimeters", "-0"); }},
      {"unsigned radius 10429.0",
       [](Manifest& m) { m.set("gameplayCollision/shieldSurface/radiusMillimeters", "10429.0"); }},
      {"u16 margin 65536", [](Manifest& m) { m.set("gameplayCollision/shieldSurface/hullMarginPermille", "65536"); }},
      {"u64 mask as text", [](Manifest& m) { m.set("destruction/components/0/componentMask", "\"8\""); }},
      {"u32 seed negative", [](Manifest& m) { m.set("destruction/components/0/deterministicSeed", "-1"); }},
      {"instrument extra key", [](Manifest& m) { m.set("cockpitCell/instruments/0/depth", "1"); }},
  };
  // All rows share one kind and message, so each is widened to a full row here and run as a table
  // of one.
  for (const auto& [name, change] : rows) expect_rows({{name, change, Kind::Validation, msg::kSchemaMismatch}});
}

// Removes some optional keys and sets others to null in a single document. It has to be admitted
// as a whole, so the defaults must satisfy the later section rules and not just the typed reader.
TEST(TypedReading, AbsentOrNullOptionalKeysTakeTheirDefaults) {
  Manifest m = Manifest::golden();
  // Anchor 0 loses its socketID while anchor 1 has it set to null; both must read as no value.
  // Null is no substitute everywhere: for nodeID the schema table above expects a refusal, so that
  // key is removed here.
  m.remove("anchors/0/nodeID")
      .remove("anchors/0/socketID")
      .set("anchors/1/socketID", "null")
      .remove("nodes/0/cockpitOnly")
      .remove("nodes/0/parentNodeID")
      .set("nodes/1/parentNodeID", "\"ship-root\"")
      .remove("actuators/1/fxFrames")
      .set("destruction", "null");
  const auto ship = m.prepare();
  ASSERT_TRUE(admitted(ship));
  const ShipManifest& read = ship->manifest();
  // An absent nodeID becomes the text "ship-root", whereas an absent parentNodeID on a node stays
  // empty.
  EXPECT_EQ(read.anchors[0].node_id, "ship-root");
  EXPECT_EQ(read.anchors[0].socket_id, std::nullopt);
  EXPECT_EQ(read.anchors[1].socket_id, std::nullopt);
  EXPECT_FALSE(read.nodes[0].cockpit_only);
  EXPECT_EQ(read.nodes[0].parent_node_id, std::nullopt);
  EXPECT_TRUE(read.actuators[1].fx_frames.empty());
  EXPECT_EQ(read.destruction, std::nullopt);

  // The first document set "destruction" to null; this one drops the key, and both must read as no
  // destruction section.
  Manifest without = Manifest::golden();
  without.remove("destruction");
  const auto no_destruction = without.prepare();
  ASSERT_TRUE(admitted(no_destruction));
  EXPECT_EQ(no_destruction->manifest().destruction, std::nullopt);
}

// The signed count takes -0 as 0 and then passes the topology rule that refuses a count of 1. The
// unsigned shield radius differs: -0 there is a schema mismatch.
TEST(TypedReading, IntegersAcceptMinusZeroAsZero) {
  Manifest m = Manifest::golden();
  m.set("topology/boundaryEdgeCount", "-0");
  const auto ship = m.prepare();
  ASSERT_TRUE(admitted(ship));
  EXPECT_EQ(ship->manifest().topology.boundary_edge_count, 0);
}

TEST(TypedReading, EncoderAndReaderRoundTripTheShippedManifest) {
  const auto ship = prepare(ship_fixture::golden_manifest_text());
  ASSERT_TRUE(admitted(ship));
  // Byte equality, not just equal content: a change to the encoder's key order, spacing or number
  // format fails here until the shipped file is written anew.
  EXPECT_EQ(model::encode_manifest(ship->manifest()), ship_fixture::golden_manifest_text())
      << "the shipped file is exactly the encoder's output";
  // This copy goes only through the encoder and the reader, not through prepare(), so it may hold
  // values that admission would refuse.
  ShipManifest odd = ship->manifest();
  odd.nodes[0].local_frame.position.x = -0.0;
  // JSON has no literal for infinity, so this checks that whatever the encoder writes reads back
  // as infinity.
  odd.bounds.maximum.z = std::numeric_limits<double>::infinity();
  // Quote, backslash and tab must be escaped inside a JSON string, while a slash may stand as it
  // is; all four have to come back unchanged.
  odd.anchors[0].id = "quote \" backslash \\ tab \t slash /";
  odd.cockpit_cell.reset();
  const std::string text = model::encode_manifest(odd);
  const auto general = qorv_json::parse(text);
  ASSERT_TRUE(general);
  const auto reread = model::read_manifest(general->root());
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, odd);
  // Needed besides the equality above, because -0.0 == 0.0 holds and a lost sign would go
  // unnoticed.
  EXPECT_TRUE(std::signbit(reread->nodes[0].local_frame.position.x));
}

// The order is typed reading, ship identity, schema and compiler, material profile, hex fields,
// then geometry counts. Rows named "before" carry two faults and expect the message of the earlier
// check, so moving a check breaks them even if each check still works alone.
TEST(TopLevelFields, StepsNineToThirteenRunInTheirOrder) {
  const auto upper = [](Manifest& m, const char* key) {
    std::string text = m.at(key).text;
    // The cast to unsigned char is required because toupper is undefined for negative values other
    // than EOF. Digits stay the same, so the hex rows depend on the digest containing at least one
    // letter.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    m.set_text(key, text);
  };
  // The short artifactID row keeps its identity, since bytes() would otherwise replace the bad
  // text with a renewed one. For the counts, 289 indices leave a remainder of 1 when divided by 3,
  // and 97 triangles would need 291 indices. The row without indices also zeroes the triangles, so
  // the two counts still agree and only the emptiness is at fault.
  expect_rows({
      {"ship identity", [](Manifest& m) { m.set_text("shipID", "re-d2-erozivadeV"); }, Kind::Validation,
       msg::kUnsupportedShipIdentity},
      {"ship identity before schema",
       [](Manifest& m) {
         // Schema 3 would give UnsupportedSchema if it were checked first.
         m.set_text("shipID", "other");
         m.set("schema", "3");
       },
       Kind::Validation, msg::kUnsupportedShipIdentity},
      {"schema", [](Manifest& m) { m.set("schema", "5"); }, Kind::UnsupportedSchema, msg::kUnsupportedSchema},
      {"schema -0", [](Manifest& m) { m.set("schema", "-0"); }, Kind::UnsupportedSchema, msg::kUnsupportedSchema},
      {"compiler", [](Manifest& m) { m.set_text("compiler", "keelwright-v3"); }, Kind::UnsupportedSchema,
       msg::kUnsupportedSchema},
      {"schema before material",
       [](Manifest& m) {
         // The compiler name differs only in its capital letter, so this row also shows that the
         // comparison is case-sensitive.
         m.set_text("compiler", "Keelwright-v4");
         m.set_text("materialProfile", "ship-surface-v2");
       },
       Kind::UnsupportedSchema, msg::kUnsupportedSchema},
      {"material", [](Manifest& m) { m.set_text("materialProfile", "ship-surface-v2"); }, Kind::Validation,
       msg::kUnsupportedMaterialProfile},
      {"material before hex",
       [&](Manifest& m) {
         // An empty profile is a legal text for the typed reader and is refused only by the
         // material check.
         m.set_text("materialProfile", "");
         upper(m, "blueprintSha256");
       },
       Kind::Validation, msg::kUnsupportedMaterialProfile},
      {"artifactID of 23 digits", [](Manifest& m) { m.set_text("artifactID", "00000000000000000000000").keep_artifact_id(); },
       Kind::Validation, msg::kNotLowercaseHex},
      {"blueprint upper case", [&](Manifest& m) { upper(m, "blueprintSha256"); }, Kind::Validation,
       msg::kNotLowercaseHex},
      {"render digest of 65 digits", [&](Manifest& m) { m.set_text("renderSha256", m.at("renderSha256").text + "0"); },
       Kind::Validation, msg::kNotLowercaseHex},
      {"hex before counts",
       [&](Manifest& m) {
         upper(m, "renderSha256");
         m.set("vertexCount", "0");
       },
       Kind::Validation, msg::kNotLowercaseHex},
      {"no vertices", [](Manifest& m) { m.set("vertexCount", "0"); }, Kind::Validation,
       msg::kGeometryCountsInconsistent},
      {"no indices", [](Manifest& m) { m.set("indexCount", "0").set("triangleCount", "0"); }, Kind::Validation,
       msg::kGeometryCountsInconsistent},
      {"indices not triangles", [](Manifest& m) { m.set("indexCount", "289"); }, Kind::Validation,
       msg::kGeometryCountsInconsistent},
      {"one triangle too many", [](Manifest& m) { m.set("triangleCount", "97"); }, Kind::Validation,
       msg::kGeometryCountsInconsistent},
      {"typed reading before ship identity",
       [](Manifest& m) {
         // An unknown key is found while the records are being read, before any field value is
         // judged, so the wrong ship is not reported.
         m.set_text("shipID", "other");
         m.set("extra", "1");
       },
       Kind::Validation, msg::kSchemaMismatch},
  });
}

TEST(WholeShipSections, TopologyBoundsAndEngineeringEdges) {
  Manifest needles = Manifest::golden();
  // Needle triangles are a reported figure, not a readiness condition: seven of them do not block
  // admission, while a single boundary edge in the rows below does.
  needles.set("topology/needleTriangleCount", "7");
  EXPECT_TRUE(admitted(needles.prepare()));

  // 1e400 exceeds the largest double, about 1.8e308, yet the typed reader lets it through; the
  // refusal comes from the topology check. A minimum that reaches the maximum on one axis is
  // refused just like one that passes it.
  expect_rows({
      {"boundary edge", [](Manifest& m) { m.set("topology/boundaryEdgeCount", "1"); }, Kind::Validation,
       msg::kTopologyNotReady},
      {"no surface", [](Manifest& m) { m.set("topology/connectedSurfaceCount", "0"); }, Kind::Validation,
       msg::kTopologyNotReady},
      {"not ready", [](Manifest& m) { m.set("topology/productionHullReady", "false"); }, Kind::Validation,
       msg::kTopologyNotReady},
      {"symmetry error beyond a double", [](Manifest& m) { m.set("topology/bilateralSymmetryError", "1e400"); },
       Kind::Validation, msg::kTopologyNotReady},
      {"topology before bounds",
       [](Manifest& m) {
         // Each of these two edits is refused alone in its own row, so the message here shows
         // which section is checked first.
         m.set("topology/productionHullReady", "false");
         m.set("bounds/minimum/y", "1.5");
       },
       Kind::Validation, msg::kTopologyNotReady},
      {"flat bounds", [](Manifest& m) { m.set("bounds/minimum/y", "1.5"); }, Kind::Validation, msg::kInvalidBounds},
      {"inverted bounds", [](Manifest& m) { m.set("bounds/minimum/x", "5"); }, Kind::Validation, msg::kInvalidBounds},
  });
}

TEST(Engineering, PhysicalScaleAndFlightContracts) {
  // Returns the assertion result instead of a bool, so a failing EXPECT_TRUE prints the refusal
  // text.
  const auto passes = [](std::function<void(Manifest&)> change) {
    Manifest m = Manifest::golden();
    change(m);
    return admitted(m.prepare());
  };
  EXPECT_TRUE(passes([](Manifest& m) { m.set("physicalScale/metresPerModelUnit", "1"); }));
  // The scale is compared as a number, so the spelling 1.000 is as good as 1. The artifact
  // identity does depend on such spelling, but it is renewed here.
  EXPECT_TRUE(passes([](Manifest& m) { m.set("physicalScale/metresPerModelUnit", "1.000"); }));
  EXPECT_TRUE(passes([](Manifest& m) {
    // No rocket cells at all: the anchors "rocket-cell-0" to "-2" are 4 to 6.
    m.remove("anchors/6").remove("anchors/5").remove("anchors/4").set("physicalScale/rocketCellCount", "0");
  }));
  // Sixteen notes are the most admitted, and empty ones count as valid; the table below refuses
  // seventeen.
  EXPECT_TRUE(passes([](Manifest& m) {
    m.set("flight/notes", "[\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]");
  }));
  EXPECT_TRUE(passes([](Manifest& m) { m.set("flight/notes", "[]"); }));
  // Huge but finite, so it passes: the centre of mass has to be finite, and -1e999 below is not.
  EXPECT_TRUE(passes([](Manifest& m) { m.set("flight/estimatedCentreOfMass/x", "-1e300"); }));

  // Several rows turn on how text becomes a double. 1.0000000000000002 is the next double above 1,
  // so the scale must be exact, with no tolerance. -1e-400 is too small to represent and becomes a
  // zero, which fails because the length must be positive. 2e308 overflows to infinity. Two rocket
  // cells fail because the manifest has three rocket-cell anchors, and the count must match them.
  expect_rows({
      {"0.9999 metres per unit", [](Manifest& m) { m.set("physicalScale/metresPerModelUnit", "0.9999"); },
       Kind::Validation, msg::kPhysicalScaleInvalid},
      {"one ulp above 1", [](Manifest& m) { m.set("physicalScale/metresPerModelUnit", "1.0000000000000002"); },
       Kind::Validation, msg::kPhysicalScaleInvalid},
      {"zero length", [](Manifest& m) { m.set("physicalScale/overallLengthMetres", "0"); }, Kind::Validation,
       msg::kPhysicalScaleInvalid},
      {"negative wingspan", [](Manifest& m) { m.set("physicalScale/wingspanMetres", "-7"); }, Kind::Validation,
       msg::kPhysicalScaleInvalid},
      {"height -0", [](Manifest& m) { m.set("physicalScale/overallHeightMetres", "-0"); }, Kind::Validation,
       msg::kPhysicalScaleInvalid},
      {"rocket cells 2 of 3", [](Manifest& m) { m.set("physicalScale/rocketCellCount", "2"); }, Kind::Validation,
       msg::kPhysicalScaleInvalid},
      {"rocket cells -1", [](Manifest& m) { m.set("physicalScale/rocketCellCount", "-1"); }, Kind::Validation,
       msg::kPhysicalScaleInvalid},
      {"calibre 0", [](Manifest& m) { m.set("physicalScale/rocketCalibreMetres", "0"); }, Kind::Validation,
       msg::kPhysicalScaleInvalid},
      {"round length tiny negative", [](Manifest& m) { m.set("physicalScale/rocketRoundLengthMetres", "-1e-400"); },
       Kind::Validation, msg::kPhysicalScaleInvalid},
      {"17 notes",
       [](Manifest& m) {
         // One note more than the sixteen admitted above.
         m.set("flight/notes", "[\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]");
       },
       Kind::Validation, msg::kFlightInvalid},
      {"empty mass method", [](Manifest& m) { m.set_text("flight/massProxyMethod", ""); }, Kind::Validation,
       msg::kFlightInvalid},
      {"infinite centre of mass", [](Manifest& m) { m.set("flight/estimatedCentreOfMass/z", "-1e999"); },
       Kind::Validation, msg::kFlightInvalid},
      {"infinite thrust offset", [](Manifest& m) { m.set("flight/mainThrustLineOffset", "2e308"); }, Kind::Validation,
       msg::kFlightInvalid},
      {"negative RCS pairs", [](Manifest& m) { m.set("flight/opposingRCSPairCount", "-1"); }, Kind::Validation,
       msg::kFlightInvalid},
      {"zero thrust direction", [](Manifest& m) { m.set("flight/mainThrustDirection", "{\"x\":0,\"y\":0,\"z\":0}"); },
       Kind::Validation, msg::kInvalidDirection},
      {"scale reported before flight",
       [](Manifest& m) {
         // Either edit is refused in a row of its own with a different message, so this one pins
         // the scale check ahead of the flight check.
         m.set("physicalScale/wingspanMetres", "0");
         m.set_text("flight/massProxyMethod", "");
       },
       Kind::Validation, msg::kPhysicalScaleInvalid},
      {"flight reported before thrust direction",
       [](Manifest& m) {
         // The direction has a message of its own, kInvalidDirection, and the pair count must be
         // reported ahead of it.
         m.set("flight/opposingRCSPairCount", "-1");
         m.set("flight/mainThrustDirection/z", "2");
       },
       Kind::Validation, msg::kFlightInvalid},
  });
}

TEST(ArtifactIdentity, AChangedDigitFailsOnlyTheIdentityMatch) {
  Manifest m = Manifest::golden();
  std::string id = m.at("artifactID").text;
  // Swaps the digit for 0, or for 1 if it is already 0, so the text is sure to change yet remains
  // lowercase hex of the same length. It therefore passes the hex check and fails only at the
  // match.
  id[5] = id[5] == '0' ? '1' : '0';
  // Without keep_artifact_id() the renewal in bytes() would overwrite the altered digit and the
  // manifest would be admitted.
  m.set_text("artifactID", id).keep_artifact_id();
  EXPECT_TRUE(refused_with(m.prepare(), Kind::Identity, msg::kIdentityMismatch));

  Manifest changed = Manifest::golden();
  changed.set("flight/mainThrustLineOffset", "0.0").keep_artifact_id();
  EXPECT_TRUE(refused_with(changed.prepare(), Kind::Identity, msg::kIdentityMismatch))
      << "0.0 and 0 are different canonical texts";

  // This document has two faults, a boundary edge and a stale identity. Expecting the Validation
  // kind shows that the identity match runs after the section checks.
  Manifest content_fault = Manifest::golden();
  content_fault.set("topology/boundaryEdgeCount", "1").keep_artifact_id();
  EXPECT_TRUE(refused_with(content_fault.prepare(), Kind::Validation, msg::kTopologyNotReady))
      << "a content fault is reported before the identity match";
}

TEST(ArtifactIdentity, WhitespaceAndKeyOrderChangeOnlyTheInputDigest) {
  const Manifest golden = Manifest::golden();
  // Same content in other bytes: members reversed, new indentation, spaces around the colons and a
  // trailing line break. Arrays are not reversed, since that would change the content.
  const std::string reordered = ship_fixture::reindented_reversed(golden.root());
  const auto a = prepare(ship_fixture::golden_manifest_text());
  const auto b = prepare(reordered);
  ASSERT_TRUE(admitted(a));
  ASSERT_TRUE(admitted(b));
  EXPECT_EQ(a->manifest(), b->manifest());
  EXPECT_EQ(a->weapon_rig(), b->weapon_rig());
  EXPECT_EQ(a->artifact_identity(), b->artifact_identity());
  // The digest covers the input exactly as received, whereas the artifact identity covers the
  // canonical content. Use the identity to compare ships and the digest to compare files.
  EXPECT_NE(a->manifest_sha256(), b->manifest_sha256());
  EXPECT_EQ(b->manifest_sha256(), veva_varu::sha256::digest(reordered));
}

}  // namespace

}  // namespace top_level_test
