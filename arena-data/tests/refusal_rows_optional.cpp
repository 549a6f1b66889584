// Refusal rows of the optional tables: terrain, relay underpasses, camera
// volumes, infrastructure assemblies and their destruction products. The
// base document is the generated "full" fixture.
#include "refusal_rows.h"

namespace arena_test {
namespace {

using qorv_arena_data::ArenaErrorKind;

// 32 copies of the fixture's smallest patch.
std::string thirty_two_patches() {
  // The tree is held in a local because the patch below is read through it by reference. The
  // fixture must contain the patch table, since the lookup result is dereferenced with no test for
  // a missing member.
  const qorv_json::Tree full = load_fixture("full");
  // Index 1 is the second patch, the same one M1 points into further down, so reordering the
  // patches in the fixture changes what is copied here. The fixture needs at least two of them.
  // The patch is turned into text once and that text is reused for each copy.
  const std::string patch = text_of(full.find("terrainGeometryPatches")->items[1]);
  // The result replaces the whole patch table, so the opening bracket starts a complete JSON array
  // and not a fragment to be appended to the existing one.
  std::string out = "[";
  // 32 patches plus the primary product, which the edit leaves in place, make the 33 products of
  // the row that uses this. The copies are identical, so that row also relies on the count being
  // judged before anything that might object to repeated patches. The parentheses are needed
  // because + binds tighter than the conditional; patch is already a std::string, so the sum is a
  // string concatenation.
  for (int i = 0; i < 32; ++i) out += (i > 0 ? "," : "") + patch;
  // Only the closing bracket is left to add, because the loop writes commas in front of elements
  // and so leaves no trailing comma that would spoil the JSON.
  return out + "]";
}

// Seventeen complete lights that differ only in index, id and emitter. Indices run from 0 without
// gaps and the names do not repeat, so neither the contiguity rule nor the identity rule has a
// reason to fire. That leaves the length of the list as the fault the row is about.
std::string seventeen_lights() {
  // Built as text because an Edit carries its replacement value as JSON source. The text has to be
  // a well-formed array on its own before it is set into the document.
  std::string out = "[";
  // The counter serves as both index and name suffix: the first pass gives index 0 with l0 and e0,
  // the last gives index 16 with l16 and e16. Changing the bound changes the count under test, and
  // the row named "17 lights" must then change with it.
  for (int i = 0; i < 17; ++i) {
    // The separator is wrapped in std::string because the next operand is a raw literal, and two
    // character pointers cannot be added. The two adjacent raw literals at the end join into one,
    // so the comma closing the first is what separates direction from colour. The values keep
    // clear of what other rows have refused: the direction is not zero, intensity and range are 1
    // and not 0, the cone is 1 and so neither 0 nor 1000, and the colours are 1, between -1 and
    // 4001.
    out += std::string(i > 0 ? "," : "") + R"({"index":)" + std::to_string(i) + R"(,"id":"l)" + std::to_string(i) +
           R"(","emitterSolidId":"e)" + std::to_string(i) +
           R"(","worldX":0,"worldY":0,"worldZ":0,"directionXPermille":0,"directionYPermille":-1000,"directionZPermille":0,)"
           R"("colorRedMilli":1,"colorGreenMilli":1,"colorBlueMilli":1,"intensityMilli":1,"range":1,"outerConeCosineMilli":1,"priority":0})";
  }
  // With i running from 0 to 16 this closes an array of seventeen objects and sixteen separating
  // commas. It is set over the lights of the first underpass, replacing those the fixture had.
  return out + "]";
}

}  // namespace

// Documents are edited while the table is being built, and each row keeps its own copy of the
// finished text, so a row can run after this function has returned and its path strings are gone.
// Messages are different: a Row holds only a view of its message, so they must stay string
// literals or other storage that outlives the table. A row added here should break one rule, or
// break two on purpose to fix which is reported first.
std::vector<Row> optional_table_rows() {
  // Every row in this table expects the same kind, including those refused in the preparation
  // pass. The message is therefore what tells the rules apart, and some messages are shared by
  // several rules, so the row name matters when one fails.
  const auto V = ArenaErrorKind::ValidationFailed;
  // Paths are slash separated, with a number selecting an array element and "-" appending one, as
  // the three-anchor row does. Both sample counts set to 4294967296 multiply to 2^64, one more
  // than 64 bits can hold, which is the overflow row. Erasing height 0 shortens the array while
  // the domain still promises the old count.
  const std::string R = "/terrainGeometry/render";
  // The collision half has to match the render half, so these rows change one side only. A
  // sampleCountX of 8 here, or one collision height removed, gives the disagreement message,
  // whereas a missing render height is reported as a wrong render array length.
  const std::string C = "/terrainGeometry/collision";
  // The digit is not the array position: M2 points at patch 0 and M1 at patch 1. The rows on v2
  // normals and detail samples need this patch. A negative detail count passes as an integer but
  // fails the conversion to u32, while the quoted spacing fails earlier because it is text.
  const std::string M2 = "/terrainGeometryPatches/0/material";
  // Used for the version and base-colour rows. One row breaks both, with version v9 and the
  // three-character text QUJ, and expects the length message, so the Base64 must be decoded before
  // the version is judged. The text with a space in it has four characters, which lets it pass the
  // length rule and fail on the alphabet.
  const std::string M1 = "/terrainGeometryPatches/1/material";
  // The open-flank underpass, which must have no enclosure modules, so giving it [3] makes
  // archetype and table disagree. It has exactly two route samples, and removing one drops it
  // below the minimum. A relayWorldX of 1.5 is stopped by validation, but 3000000000 is a whole
  // number and gets through to preparation, where it exceeds the i32 maximum of 2147483647.
  const std::string U0 = "/relayUnderpasses/0";
  // The hard-choke underpass, whose enclosure rows depend on the order of the checks. [3] has too
  // few modules and fails on the archetype; [5,2] and [2,2] have enough but are not strictly
  // ascending; [2,99] ascends and fails only because 99 is past the module table. It also has at
  // least two lights, which the repeated emitter and light index rows need.
  const std::string U1 = "/relayUnderpasses/1";
  // This assembly has five components, so an anchor on component 5 is one past the end. Parents
  // are matched by a component's index field and not by its position: the collar row renumbers
  // component 0 to 7 and points the other four at 7, so the parent chain still resolves and the
  // anchor is what fails. A fixture number of 255 fits u8 and falls to the order rule, 256 fails
  // the u8 limit, and -1 is refused earlier as not fitting u32.
  const std::string T = "/infrastructureAssemblies/0/payload";
  // The second assembly serves the rows on a self-parented component, an anchor on the bay well,
  // missing or malformed envelopes and a missing product hash. The destruction rows do not use it.
  const std::string B = "/infrastructureAssemblies/1/payload";
  // Derived from T, so it has to be declared after it. An empty object here counts as an object
  // and fails on a missing member, while null fails the object test itself. Schema version 1 is
  // reported even when the budget is wrong too, which fixes the version check ahead of the budget
  // check.
  const std::string D = T + "/destruction";
  // List positions here are one behind the component numbers: entry 2 describes component 3, so a
  // parent of 3 is itself and a parent of 4 is a later one. Entry 0 likewise pairs with component
  // 1 of the assembly. Rows that move a part set finalYMillimeters and localCenterYMillimeters to
  // the same value, because a difference of 1 mm, as with 7601, is already refused as an
  // inconsistent contract before the deck or penetration rules are reached.
  const std::string DC = D + "/components";
  // Only the first volume is edited. The spectator flag is required, so removing it is a fault,
  // while the bidirectional flag is optional and is refused here for holding the number 1 in place
  // of a boolean. Removing the whole camera table is tested among the underpass rows, since
  // underpasses refer to it.
  const std::string CV = "/cameraVolumes/0";
  // Each row starts from a freshly loaded fixture, so no edit leaks into the next row and rows can
  // be moved freely. Rows built with prepared_only skip validation, which would otherwise report
  // the fault first with its own message, and they dereference the parse result, so their edits
  // must leave well-formed JSON.
  return {
      // Terrain: validation.
      edited("patch list empty", "full", {{"/terrainGeometryPatches", "[]"}}, V, "runtime terrain patch list must not be empty"),
      edited("patch list empty without primary", "full", {{"/terrainGeometryPatches", "[]"}, {"/terrainGeometry", std::nullopt}}, V,
             "runtime terrain patch list must not be empty"),
      edited("patches without primary", "full", {{"/terrainGeometry", std::nullopt}}, V, "runtime terrain patches require a primary product"),
      edited("patches object", "full", {{"/terrainGeometryPatches", "{}"}}, V, "runtime arena optional array field is invalid"),
      edited("33 products", "full", {{"/terrainGeometryPatches", thirty_two_patches()}}, V, "runtime terrain product count exceeds the safe range"),
      edited("primary number", "full", {{"/terrainGeometry", "5"}}, V, "runtime terrain product must be an object"),
      edited("render missing", "full", {{R, std::nullopt}}, V, "runtime arena object field is missing or invalid"),
      edited("collision domain missing", "full", {{C + "/domain", std::nullopt}}, V, "runtime arena object field is missing or invalid"),
      edited("render samples 0", "full", {{R + "/domain/sampleCountX", "0"}}, V, "runtime arena positive integer field is invalid"),
      edited("render samples 4.0", "full", {{R + "/domain/sampleCountZ", "4.0"}}, V, "runtime arena nonnegative integer field is missing or invalid"),
      edited("vertex count overflows", "full", {{R + "/domain/sampleCountX", "4294967296"}, {R + "/domain/sampleCountZ", "4294967296"}}, V,
             "runtime terrain vertex count overflows"),
      edited("one height short", "full", {{R + "/heightsMillimeters/0", std::nullopt}}, V, "runtime terrain render array length is invalid"),
      edited("normal plane missing", "full", {{R + "/normalYSnorm16", std::nullopt}}, V, "runtime arena array field is missing or invalid"),
      edited("eight triangle indices", "full", {{R + "/triangleIndices", "[0,1,2,3,4,5,6,7]"}}, V, "runtime terrain triangle index count is invalid"),
      edited("collision domain of other size", "full", {{C + "/domain/sampleCountX", "8"}}, V, "runtime terrain render and collision domains disagree"),
      edited("collision heights short", "full", {{C + "/heightsMillimeters/0", std::nullopt}}, V,
             "runtime terrain render and collision domains disagree"),
      // Terrain: preparation.
      edited("product version negative", "full", {{"/terrainGeometry/productVersion", "-1"}}, V, "runtime nonnegative integer exceeds u32"),
      edited("kernel version missing", "full", {{"/terrainGeometry/kernelVersion", std::nullopt}}, V, "runtime string field is missing or invalid"),
      edited("origin fraction", "full", {{R + "/domain/originXMillimeters", "1.5"}}, V, "runtime integer field is missing or invalid"),
      edited("height 2^31", "full", {{R + "/heightsMillimeters/3", "2147483648"}}, V, "runtime integer exceeds i32"),
      edited("normal 32768", "full", {{R + "/normalXSnorm16/0", "32768"}}, V, "runtime integer exceeds i16"),
      edited("triangle index negative", "full", {{R + "/triangleIndices/0", "-1"}}, V, "runtime integer exceeds u32"),
      edited("minimum height missing", "full", {{C + "/minimumHeightMillimeters", std::nullopt}}, V, "runtime integer exceeds i32"),
      edited("material number", "full", {{M1, "5"}}, V, "runtime terrain material must be an object"),
      edited("material v3", "full", {{M1 + "/materialVersion", "\"terrain-material-v3\""}}, V, "runtime terrain material version is unsupported"),
      edited("bad Base64 before bad version", "full", {{M1 + "/materialVersion", "\"v9\""}, {M1 + "/baseColorRoughnessRgba8Base64", "\"QUJ\""}},
             V, "runtime material Base64 length is invalid"),
      edited("Base64 QR==", "full", {{M1 + "/baseColorRoughnessRgba8Base64", "\"QR==\""}}, V, "runtime material Base64 padding is invalid"),
      edited("Base64 space", "full", {{M1 + "/baseColorRoughnessRgba8Base64", "\"QU I\""}}, V, "runtime material Base64 alphabet is invalid"),
      edited("base colour missing", "full", {{M1 + "/baseColorRoughnessRgba8Base64", std::nullopt}}, V, "runtime string field is missing or invalid"),
      edited("v2 normals missing", "full", {{M2 + "/normalXYAoRgb8Base64", std::nullopt}}, V, "runtime string field is missing or invalid"),
      edited("v2 normals URL-safe", "full", {{M2 + "/normalXYAoRgb8Base64", "\"-_-_\""}}, V, "runtime material Base64 alphabet is invalid"),
      edited("v2 detail spacing text", "full", {{M2 + "/detailSampleSpacingMillimeters", "\"250\""}}, V, "runtime integer field is missing or invalid"),
      edited("v2 detail count negative", "full", {{M2 + "/detailSampleCountX", "-1"}}, V, "runtime nonnegative integer exceeds u32"),

      // Relay underpasses: validation.
      edited("underpass index 1 at 0, other faults ignored", "full", {{U0 + "/index", "1"}, {U1 + "/routeHalfWidth", "0"}}, V,
             "relay underpass index table is not contiguous"),
      edited("underpass entry number", "full", {{U1, "5"}}, V, "runtime indexed table entry must be an object"),
      edited("underpass module = module count", "full", {{U0 + "/moduleIndex", "8"}}, V, "relay underpass module is outside the module table"),
      edited("underpass socket = socket count", "full", {{U0 + "/relaySocketIndex", "7"}}, V, "relay underpass socket is outside the socket table"),
      edited("underpass without camera volumes", "full", {{"/cameraVolumes", std::nullopt}}, V,
             "relay underpass camera volume is outside the camera table"),
      edited("route half width 0", "full", {{U0 + "/routeHalfWidth", "0"}}, V, "runtime arena positive integer field is invalid"),
      edited("clearance depth missing", "full", {{U0 + "/relayClearanceHalfDepth", std::nullopt}}, V,
             "runtime arena nonnegative integer field is missing or invalid"),
      edited("relay X fraction", "full", {{U0 + "/relayWorldX", "1.5"}}, V, "runtime arena integer field is missing or invalid"),
      edited("underpass id empty", "full", {{U0 + "/id", "\"\""}}, V, "runtime relay underpass id is empty"),
      edited("underpass id missing", "full", {{U0 + "/id", std::nullopt}}, V, "runtime arena string field is missing or invalid"),
      edited("archetype capitalised", "full", {{U0 + "/archetype", "\"Open-flank\""}}, V, "runtime relay underpass archetype is invalid"),
      edited("enclosure missing", "full", {{U0 + "/enclosureModuleIndices", std::nullopt}}, V, "runtime arena array field is missing or invalid"),
      edited("open flank enclosed", "full", {{U0 + "/enclosureModuleIndices", "[3]"}}, V,
             "runtime relay underpass archetype and enclosure table disagree"),
      edited("hard choke with one module", "full", {{U1 + "/enclosureModuleIndices", "[3]"}}, V,
             "runtime relay underpass archetype and enclosure table disagree"),
      edited("enclosure descending", "full", {{U1 + "/enclosureModuleIndices", "[5,2]"}}, V,
             "runtime relay underpass enclosure indices are not unique and ordered"),
      edited("enclosure repeated", "full", {{U1 + "/enclosureModuleIndices", "[2,2]"}}, V,
             "runtime relay underpass enclosure indices are not unique and ordered"),
      edited("enclosure past modules", "full", {{U1 + "/enclosureModuleIndices", "[2,99]"}}, V,
             "relay underpass enclosure module is outside the module table"),
      edited("one route sample", "full", {{U0 + "/routeSamples/1", std::nullopt}}, V, "runtime relay underpass route requires at least two samples"),
      edited("route sample number", "full", {{U0 + "/routeSamples/1", "5"}}, V, "runtime relay underpass route sample must be an object"),
      edited("route sample id empty", "full", {{U0 + "/routeSamples/1/id", "\"\""}}, V, "runtime relay underpass route sample id is empty"),
      edited("route sample Y missing", "full", {{U0 + "/routeSamples/1/worldY", std::nullopt}}, V, "runtime arena integer field is missing or invalid"),
      edited("17 lights", "full", {{U0 + "/practicalLights", seventeen_lights()}}, V,
             "runtime relay underpass practical-light count exceeds the compiled bound"),
      edited("light index", "full", {{U1 + "/practicalLights/1/index", "0"}}, V,
             "runtime relay underpass practical-light index table is not contiguous"),
      edited("emitter repeated", "full", {{U1 + "/practicalLights/1/emitterSolidId", "\"ridge-choke/lamp-west/emitter\""}}, V,
             "runtime relay underpass practical-light identities are empty or duplicated"),
      edited("light id empty", "full", {{U1 + "/practicalLights/0/id", "\"\""}}, V,
             "runtime relay underpass practical-light identities are empty or duplicated"),
      edited("light direction zero", "full", {{U0 + "/practicalLights/0/directionYPermille", "0"}}, V,
             "runtime relay underpass practical-light values are outside the compiled contract"),
      edited("light intensity 0", "full", {{U0 + "/practicalLights/0/intensityMilli", "0"}}, V,
             "runtime relay underpass practical-light values are outside the compiled contract"),
      edited("light range 0", "full", {{U0 + "/practicalLights/0/range", "0"}}, V,
             "runtime relay underpass practical-light values are outside the compiled contract"),
      edited("light cone 0", "full", {{U0 + "/practicalLights/0/outerConeCosineMilli", "0"}}, V,
             "runtime relay underpass practical-light values are outside the compiled contract"),
      edited("light cone 1000", "full", {{U0 + "/practicalLights/0/outerConeCosineMilli", "1000"}}, V,
             "runtime relay underpass practical-light values are outside the compiled contract"),
      edited("light colour 4001", "full", {{U0 + "/practicalLights/0/colorGreenMilli", "4001"}}, V,
             "runtime relay underpass practical-light values are outside the compiled contract"),
      edited("light colour -1", "full", {{U0 + "/practicalLights/0/colorBlueMilli", "-1"}}, V,
             "runtime relay underpass practical-light values are outside the compiled contract"),
      edited("light range missing", "full", {{U0 + "/practicalLights/0/range", std::nullopt}}, V, "runtime arena integer field is missing or invalid"),
      // Relay underpasses: preparation.
      edited("relay X 3000000000", "full", {{U0 + "/relayWorldX", "3000000000"}}, V, "runtime integer exceeds i32"),
      edited("light priority 3000000000", "full", {{U0 + "/practicalLights/0/priority", "3000000000"}}, V, "runtime integer exceeds i32"),
      prepared_only("underpass number", "full", {{U0, "5"}}, V, "runtime relay underpass must be an object"),
      prepared_only("route sample number (preparation)", "full", {{U0 + "/routeSamples/0", "5"}}, V,
                    "runtime underpass route sample must be an object"),
      prepared_only("light number (preparation)", "full", {{U0 + "/practicalLights/0", "5"}}, V,
                    "runtime underpass practical light must be an object"),
      prepared_only("archetype unsupported (preparation)", "full", {{U0 + "/archetype", "\"tunnel\""}}, V,
                    "runtime underpass archetype is unsupported"),

      // Camera volumes.
      prepared_only("camera volume number", "full", {{CV, "5"}}, V, "runtime camera volume must be an object"),
      edited("camera priority 2^31", "full", {{CV + "/priority", "2147483648"}}, V, "runtime integer exceeds i32"),
      edited("camera priority 1.5", "full", {{CV + "/priority", "1.5"}}, V, "runtime integer exceeds i32"),
      edited("spectator missing", "full", {{CV + "/spectatorAllowed", std::nullopt}}, V, "runtime boolean field is missing or invalid"),
      edited("bidirectional 1", "full", {{CV + "/bidirectional", "1"}}, V, "runtime optional boolean field is invalid"),
      edited("forward text", "full", {{CV + "/forwardX", "\"east\""}}, V, "runtime optional integer exceeds i32"),
      edited("profile missing", "full", {{CV + "/profile", std::nullopt}}, V, "runtime string field is missing or invalid"),

      // Infrastructure products.
      edited("assembly {}", "full", {{"/infrastructureAssemblies/0", "{}"}}, V, "runtime object field is missing or invalid"),
      edited("assembly number", "full", {{"/infrastructureAssemblies/0", "5"}}, V, "runtime infrastructure product must be an object"),
      edited("assemblies object", "full", {{"/infrastructureAssemblies", "{}"}}, V, "runtime optional array field is invalid"),
      edited("budget missing", "full", {{T + "/budget", std::nullopt}}, V, "runtime object field is missing or invalid"),
      edited("components missing", "full", {{T + "/components", std::nullopt}}, V, "runtime array field is missing or invalid"),
      edited("component number", "full", {{T + "/components/2", "5"}}, V, "runtime infrastructure component must be an object"),
      edited("parent -2", "full", {{T + "/components/2/parentIndex", "-2"}}, V, "runtime infrastructure parent must be -1 or nonnegative"),
      edited("parent 2^32", "full", {{T + "/components/2/parentIndex", "4294967296"}}, V, "runtime integer exceeds i32"),
      edited("role capitalised", "full", {{T + "/components/2/role", "\"Tower-energy\""}}, V, "runtime infrastructure component role is unsupported"),
      edited("role trailing blank", "full", {{T + "/components/2/role", "\"tower-energy \""}}, V, "runtime infrastructure component role is unsupported"),
      edited("parent names no component", "full", {{T + "/components/2/parentIndex", "9"}}, V,
             "runtime infrastructure parent is not a component of the assembly"),
      edited("parent chain loops", "full", {{T + "/components/0/parentIndex", "4"}}, V, "runtime infrastructure parent chain forms a cycle"),
      edited("component is its own parent", "full", {{B + "/components/4/parentIndex", "4"}}, V, "runtime infrastructure parent chain forms a cycle"),
      edited("one anchor", "full", {{T + "/practicalLightAnchors/1", std::nullopt}}, V,
             "runtime infrastructure practical-light anchor budget is invalid"),
      edited("three anchors", "full", {{T + "/practicalLightAnchors/-", R"({"fixture":1,"componentIndex":0,"componentXMillimeters":0,"componentYMillimeters":0,"componentZMillimeters":0})"}},
             V, "runtime infrastructure practical-light anchor budget is invalid"),
      edited("anchors out of order", "full", {{T + "/practicalLightAnchors/0/fixture", "1"}, {T + "/practicalLightAnchors/1/fixture", "0"}}, V,
             "runtime infrastructure practical-light fixture order is invalid"),
      edited("anchor component = count", "full", {{T + "/practicalLightAnchors/1/componentIndex", "5"}}, V,
             "runtime infrastructure light component is outside the assembly"),
      edited("anchor on the bay well", "full", {{B + "/practicalLightAnchors/1/componentIndex", "1"}}, V,
             "runtime infrastructure light anchor is not on the bay collar"),
      edited("anchor on a collar whose index is not its position", "full",
             {{T + "/components/0/index", "7"},
              {T + "/components/1/parentIndex", "7"},
              {T + "/components/2/parentIndex", "7"},
              {T + "/components/3/parentIndex", "7"},
              {T + "/components/4/parentIndex", "7"}},
             V,
             "runtime infrastructure light anchor is not on the bay collar"),
      edited("anchor number", "full", {{T + "/practicalLightAnchors/0", "5"}}, V, "runtime infrastructure light anchor must be an object"),
      edited("fixture 255 passes the u8 limit", "full", {{T + "/practicalLightAnchors/1/fixture", "255"}}, V,
             "runtime infrastructure practical-light fixture order is invalid"),
      edited("fixture 256", "full", {{T + "/practicalLightAnchors/1/fixture", "256"}}, V, "runtime infrastructure light fixture exceeds u8"),
      edited("fixture -1", "full", {{T + "/practicalLightAnchors/1/fixture", "-1"}}, V, "runtime nonnegative integer exceeds u32"),
      edited("envelopes missing", "full", {{B + "/envelopes", std::nullopt}}, V, "runtime array field is missing or invalid"),
      edited("envelope number", "full", {{B + "/envelopes/0", "5"}}, V, "runtime infrastructure envelope must be an object"),
      edited("destruction null", "full", {{T + "/destruction", "null"}}, V, "runtime infrastructure destruction must be an object"),
      edited("socket kind in capitals", "full", {{T + "/socketKind", "\"POWER-CORE\""}}, V, "runtime socket kind is unsupported"),
      edited("budget value missing after the tables", "full", {{T + "/budget/maximumDrawGroups", std::nullopt}}, V, "runtime integer exceeds i32"),
      edited("budget value missing, destruction fault reported first", "full",
             {{T + "/budget/maximumDrawGroups", std::nullopt}, {DC + "/3", std::nullopt}}, V,
             "runtime infrastructure destruction budget is invalid"),
      edited("product hash missing", "full", {{"/infrastructureAssemblies/1/productSha256", std::nullopt}}, V,
             "runtime string field is missing or invalid"),

      // Destruction products.
      edited("destruction {}", "full", {{T + "/destruction", "{}"}}, V, "runtime object field is missing or invalid"),
      edited("three destruction components", "full", {{DC + "/3", std::nullopt}}, V, "runtime infrastructure destruction budget is invalid"),
      edited("schema 1 whatever the budget", "full", {{D + "/schemaVersion", "1"}, {D + "/budget/maximumHeroBodies", "9"}}, V,
             "runtime infrastructure destruction profile is unsupported"),
      edited("budget 4,3,95,4", "full", {{D + "/budget/maximumGpuSecondaryFragments", "95"}}, V, "runtime infrastructure destruction budget is invalid"),
      edited("destruction component number", "full", {{DC + "/2", "5"}}, V, "runtime destruction component must be an object"),
      edited("destruction parent -2", "full", {{DC + "/2/parentComponentIndex", "-2"}}, V, "runtime destruction parent must be -1 or nonnegative"),
      edited("shape number", "full", {{DC + "/2/collisionShapes/0", "5"}}, V, "runtime destruction collision shape must be an object"),
      edited("mass class capitalised", "full", {{DC + "/0/massClass", "\"Heavy\""}}, V, "runtime destruction mass class is unsupported"),
      edited("destruction profile unknown", "full", {{DC + "/0/destructionProfile", "\"melting\""}}, V, "runtime destruction profile is unsupported"),
      edited("GPU profile unknown", "full", {{DC + "/0/gpuSecondaryProfile", "\"confetti\""}}, V,
             "runtime destruction GPU-secondary profile is unsupported"),
      edited("component index 9", "full", {{DC + "/3/componentIndex", "9"}}, V, "runtime destruction component is outside the assembly"),
      edited("local centre 1 mm off", "full", {{DC + "/2/localCenterYMillimeters", "7601"}}, V, "runtime destruction component contract is inconsistent"),
      edited("nine shapes", "full", {{DC + "/1/collisionShapes", "[" + [] {
                                        // Builds the elements in place, since no other row needs
                                        // them. The message this row expects is shared with the
                                        // local centre, forge label, impulse and box rows, so it
                                        // does not by itself show that the shape count was the
                                        // cause.
                                        std::string shapes;
                                        // Nine passes, i from 0 to 8, give nine shapes with eight
                                        // commas between them. The number has to stay above the
                                        // permitted shape count for the row to mean anything.
                                        for (int i = 0; i < 9; ++i) {
                                          // The std::string wrapper is needed for the same reason
                                          // as in the lights builder: without it two character
                                          // pointers would be added. The shapes are identical,
                                          // with half extents of 1 and not 0, so that none of them
                                          // is an empty box.
                                          shapes += std::string(i ? "," : "") +
                                                    R"({"centerXMillimeters":0,"centerYMillimeters":0,"centerZMillimeters":0,"halfExtentXMillimeters":1,"halfExtentYMillimeters":1,"halfExtentZMillimeters":1})";
                                        }
                                        // The lambda is called on the spot, and the call binds
                                        // before the + on either side, so the brackets close
                                        // around the finished list. It captures nothing and
                                        // returns by value, so the edit owns its text.
                                        return shapes;
                                      }() + "]"}},
             V, "runtime destruction component contract is inconsistent"),
      edited("empty forge label", "full", {{DC + "/1/forgeLabel", "\"\""}}, V, "runtime destruction component contract is inconsistent"),
      edited("maximum below minimum", "full", {{DC + "/1/maximumDetachmentImpulseMillimetersPerSecond", "1499"}}, V,
             "runtime destruction component contract is inconsistent"),
      edited("shape 1 mm beyond the box", "full", {{DC + "/1/collisionShapes/0/centerXMillimeters", "1"}}, V,
             "runtime destruction component contract is inconsistent"),
      edited("seed repeated", "full", {{DC + "/3/deterministicSeed", text_of(load_fixture("full").find("infrastructureAssemblies")->items[0]
                                                                              .find("payload")->find("destruction")->find("components")->items[1]
                                                                              .find("deterministicSeed")[0])}},
             V, "runtime destruction component identities are duplicated"),
      edited("first component with a parent", "full", {{DC + "/0/parentComponentIndex", "1"}}, V, "runtime destruction attachment graph is invalid"),
      edited("parent is itself", "full", {{DC + "/2/parentComponentIndex", "3"}}, V, "runtime destruction attachment graph is invalid"),
      edited("parent is later", "full", {{DC + "/2/parentComponentIndex", "4"}}, V, "runtime destruction attachment graph is invalid"),
      edited("two heroes", "full", {{DC + "/3/collisionEligible", "false"}}, V, "runtime destruction hero-body budget is not fully authored"),
      edited("four heroes", "full", {{DC + "/1/collisionEligible", "true"}}, V, "runtime destruction hero-body budget is not fully authored"),
      edited("frame 1 mm below the deck", "full", {{T + "/components/1/finalYMillimeters", "2999"}, {DC + "/0/localCenterYMillimeters", "2999"}}, V,
             "runtime destruction collision proxy begins below the deployment deck"),
      edited("crown sunk into the frame", "full", {{T + "/components/3/finalYMillimeters", "6500"}, {DC + "/2/localCenterYMillimeters", "6500"}}, V,
             "runtime destruction hero collision proxies initially penetrate"),
      edited("collision centre text", "full", {{DC + "/1/collisionCenterXMillimeters", "\"0\""}}, V, "runtime optional integer exceeds i32"),
  };
}

}  // namespace arena_test
