// The section checks of render resources, modules, assembly interfaces, nodes,
// joints, equipment sockets, anchors and actuators, each driven through
// admission of the shipped manifest with one change (artifactID renewed), so
// every message comes out in its real order.
#include <gtest/gtest.h>

#include <string>

#include "support/section_rows.h"
#include "vevo_daza_dove/messages.h"

namespace sections_test {
namespace {

using namespace vevo_daza_dove;
using ship_fixture::expect_section_rows;
using ship_fixture::CanonicalValue;
using ship_fixture::json;
using ship_fixture::Manifest;

// An identifier may have at most 96 bytes. These two sit on either side of that limit, so a limit
// moved by one makes a row fail.
const std::string kId96(96, 'r');
const std::string kId97(97, 'r');

// Renames render resource 1 (the cannon's) everywhere it is referenced.
void rename_cannon_resource(Manifest& m, const std::string& id) {
  // The resource's own id and its three references change in one go. A reference left on the old
  // name would make the 96-byte row stop at a missing resource instead of passing.
  m.set_text("renderResources/1/id", id).set_text("modules/6/renderResourceID", id);
  m.set_text("nodes/1/renderResourceID", id).set_text("destruction/components/2/renderResourceID", id);
}

// A row names a case, changes the shipped manifest and gives the message expected; an empty text
// means that admission succeeds. Where a row breaks two rules at once, it fixes which of them is
// checked first, so swapping two checks in the validator fails a test although both rules still
// hold.
TEST(RenderResourceSection, EveryRuleInOrder) {
  // The count and the uniqueness of ids are settled for the whole list before single records are
  // looked at, which is why two empty ids count as repeated and one empty id as invalid. A path
  // must be well formed before its place is judged. The slash belongs to the attachments prefix,
  // so attachments.x.glb is outside. Paths need not differ: two resources may name one file.
  expect_section_rows({
      {"shipped", [](Manifest&) {}, ""},
      {"no resources", [](Manifest& m) { m.set("renderResources", "[]"); }, msg::kRenderResourceCount},
      {"nine resources", [](Manifest& m) { m.grow("renderResources", 0, 9); }, msg::kRenderResourceCount},
      {"repeated id before unsafe path",
       [](Manifest& m) { m.set_text("renderResources/1/id", "ship-hull").set_text("renderResources/1/path", "/x.glb"); },
       msg::kIdentifiersNotUnique},
      {"two empty ids",
       [](Manifest& m) { m.set_text("renderResources/1/id", "").set_text("renderResources/2/id", ""); },
       msg::kIdentifiersNotUnique},
      {"one empty id", [](Manifest& m) { m.set_text("renderResources/2/id", ""); }, msg::kInvalidIdentifier},
      {"id of 96 bytes", [](Manifest& m) { rename_cannon_resource(m, kId96); }, ""},
      {"id of 97 bytes", [](Manifest& m) { rename_cannon_resource(m, kId97); }, msg::kInvalidIdentifier},
      {"empty path", [](Manifest& m) { m.set_text("renderResources/1/path", ""); }, msg::kArtifactPathUnsafe},
      {"absolute path", [](Manifest& m) { m.set_text("renderResources/0/path", "/ship.glb"); }, msg::kArtifactPathUnsafe},
      {"two dots in a name", [](Manifest& m) { m.set_text("renderResources/1/path", "attachments/plasma..cannon.glb"); },
       msg::kArtifactPathUnsafe},
      {"upper-case extension", [](Manifest& m) { m.set_text("renderResources/1/path", "attachments/cannon.GLB"); },
       msg::kArtifactPathUnsafe},
      {"outside: other 8-byte name", [](Manifest& m) { m.set_text("renderResources/1/path", "hull.glb"); },
       msg::kOutsideArtifact},
      {"outside: other directory", [](Manifest& m) { m.set_text("renderResources/1/path", "models/x.glb"); },
       msg::kOutsideArtifact},
      {"outside: attachments and a dot", [](Manifest& m) { m.set_text("renderResources/1/path", "attachments.x.glb"); },
       msg::kOutsideArtifact},
      {"outside: bare extension", [](Manifest& m) { m.set_text("renderResources/1/path", ".glb"); },
       msg::kOutsideArtifact},
      {"inside: extension alone below attachments",
       [](Manifest& m) { m.set_text("renderResources/1/path", "attachments/.glb"); }, ""},
      {"inside: two directories deep",
       [](Manifest& m) { m.set_text("renderResources/1/path", "attachments/weapons/primary/cannon.glb"); }, ""},
      {"two resources name one file",
       [](Manifest& m) { m.set_text("renderResources/2/path", "attachments/plasma-cannon.glb"); }, ""},
      {"upper-case digest",
       [](Manifest& m) {
         // The first letter among the digits becomes a capital A. The length stays at 64 and the
         // character stays hexadecimal, so letter case is the one fault. The shipped digest has to
         // contain a letter: with none, find_first_of gives npos and replace throws
         // std::out_of_range.
         std::string digest = m.at("renderResources/1/sha256").text;
         digest.replace(digest.find_first_of("abcdef"), 1, "A");
         m.set_text("renderResources/1/sha256", digest);
       },
       msg::kNotLowercaseHex},
      {"digest of 63 digits",
       [](Manifest& m) { m.set_text("renderResources/1/sha256", m.at("renderResources/1/sha256").text.substr(1)); },
       msg::kNotLowercaseHex},
      {"two primitives", [](Manifest& m) { m.set("renderResources/1/primitiveCount", "2"); },
       msg::kRenderResourceGeometry},
      {"four indices", [](Manifest& m) { m.set("renderResources/1/indexCount", "4"); }, msg::kRenderResourceGeometry},
      {"no vertices", [](Manifest& m) { m.set("renderResources/1/vertexCount", "0"); }, msg::kRenderResourceGeometry},
      {"flat bounds", [](Manifest& m) { m.set("renderResources/1/bounds/maximum/z", "-0.25"); }, msg::kInvalidBounds},
      {"no ship-hull", [](Manifest& m) { m.set_text("renderResources/0/id", "ship-hulk"); },
       msg::kInconsistentReferences},
      {"hull below attachments", [](Manifest& m) { m.set_text("renderResources/0/path", "attachments/ship.glb"); },
       msg::kRootRenderResourceDrifted},
      {"hull digest differs from renderSha256",
       [](Manifest& m) {
         // Changing the first digit keeps the digest well formed, so it gets past the format rule
         // and fails on the comparison with renderSha256. A leading 0 becomes 1 and anything else
         // becomes 0, so the new digit differs whatever the shipped one is.
         std::string digest = m.at("renderResources/0/sha256").text;
         digest[0] = digest[0] == '0' ? '1' : '0';
         m.set_text("renderResources/0/sha256", digest);
       },
       msg::kRootRenderResourceDrifted},
      {"primitive count 2 of 3", [](Manifest& m) { m.set("primitiveCount", "2"); }, msg::kRenderAggregatesDrifted},
      {"vertex count one short", [](Manifest& m) { m.set("vertexCount", "191"); }, msg::kRenderAggregatesDrifted},
      {"index count one triangle short",
       [](Manifest& m) { m.set("indexCount", "285").set("triangleCount", "95"); }, msg::kRenderAggregatesDrifted},
      {"a resource no module uses",
       [](Manifest& m) {
         // A copy of the cannon's resource is added, so four resources stand against modules that
         // use three of them.
         m.grow("renderResources", 1, 4);
         // The totals must follow the fourth resource, or the aggregate rule would answer first:
         // 192 + 24 = 216 vertices, 288 + 36 = 324 indices and 324 / 3 = 108 triangles. What is
         // left wrong is that no module covers the new resource.
         m.set("primitiveCount", "4").set("vertexCount", "216").set("indexCount", "324").set("triangleCount", "108");
       },
       msg::kRangesDoNotCover},
      {"render resources before nodes",
       [](Manifest& m) {
         // One fault is in a resource and the other in a node. The resource's message wins because
         // resources are checked before nodes.
         m.set("renderResources/1/primitiveCount", "2");
         m.set("nodes/1/mountedModuleIDs", "[]");
       },
       msg::kRenderResourceGeometry},
  });
}

// One path for each way of going wrong: a space, a backslash, a control byte, a letter outside
// ASCII, an empty segment, a single dot as a segment, a slash after the extension, a plus sign and
// a NUL byte. The last string gives its length, 19, because a constructor that takes the bare
// literal would stop at the NUL and leave attachments/a.
TEST(RenderResourceSection, PathsKeepToTheCatalogueAlphabetAndSegments) {
  // Paths the presentation joins to the ship's folder and opens.
  for (const std::string& path : std::vector<std::string>{
           "attachments/plasma cannon.glb", "attachments\\cannon.glb", "attachments/\x01.glb", "attachments/\xC3\xA9.glb",
        "attachments//cannon.glb", "attachments/./cannon.glb", "attachments/cannon.glb/", "attachments/+.glb",
        std::string("attachments/a\0b.glb", 19)}) {
    // The label is read as a C string and so ends at a NUL, while the change uses the captured
    // path in full. Capturing by reference works because the row runs inside this call, before the
    // loop moves on to the next string.
    expect_section_rows({{path.c_str(), [&](Manifest& m) { m.set_text("renderResources/1/path", path); },
                          msg::kArtifactPathUnsafe}});
  }
  // The accepted side of the same rule. Capitals are allowed in the name, though the extension has
  // to be in lower case, as the .GLB row of the test above shows.
  expect_section_rows({{"letters, digits, - and _", [](Manifest& m) {
                          m.set_text("renderResources/1/path", "attachments/Plasma_Cannon-2.glb");
                        }, ""}});
}

// Modules are checked in two stages: first a module's own fields and its span, then whether the
// spans on one resource join up and fill it. A span can therefore pass by itself and still fail
// with its neighbours.
TEST(ModuleSection, EveryRuleInOrder) {
  // The 128-module row gives its last module a taken id on purpose: reaching the uniqueness
  // message proves that 128 passed the count. Starting module 5 at 2147483647 is not caught as a
  // bad span, but it leaves a gap that coverage reports. With 2147483647 vertices, module 5's
  // start plus its count no longer fits in 32 bits, and coverage reports inconsistent references
  // instead of wrapping round.
  expect_section_rows({
      {"no modules", [](Manifest& m) { m.set("modules", "[]"); }, msg::kModuleCount},
      {"129 modules", [](Manifest& m) { m.grow("modules", 0, 129); }, msg::kModuleCount},
      {"128 modules pass the count", [](Manifest& m) { m.grow("modules", 0, 128).set_text("modules/127/id", "hull-shell"); },
       msg::kIdentifiersNotUnique},
      {"repeated id after an empty kind",
       [](Manifest& m) { m.set_text("modules/0/kind", "").set_text("modules/2/id", "canopy-module"); },
       msg::kIdentifiersNotUnique},
      {"id of 97 bytes", [](Manifest& m) { m.set_text("modules/7/id", kId97); }, msg::kInvalidIdentifier},
      {"empty kind", [](Manifest& m) { m.set_text("modules/3/kind", ""); }, msg::kModuleKindEmpty},
      {"join policy in other case", [](Manifest& m) { m.set_text("modules/3/joinPolicy", "Stitched-seam"); },
       msg::kJoinPolicyUnsupported},
      {"armour without its u", [](Manifest& m) { m.set_text("modules/3/materialZone", "armor"); },
       msg::kMaterialZoneUnsupported},
      {"kind before join policy",
       [](Manifest& m) { m.set_text("modules/3/kind", "").set_text("modules/3/joinPolicy", "x"); },
       msg::kModuleKindEmpty},
      {"unknown resource", [](Manifest& m) { m.set_text("modules/3/renderResourceID", "wing"); },
       msg::kInconsistentReferences},
      {"four indices", [](Manifest& m) { m.set("modules/7/indexCount", "4"); }, msg::kGeometrySpanInvalid},
      {"negative first vertex", [](Manifest& m) { m.set("modules/0/firstVertex", "-1"); }, msg::kGeometrySpanInvalid},
      {"no vertices", [](Manifest& m) { m.set("modules/0/vertexCount", "0"); }, msg::kGeometrySpanInvalid},
      {"range beyond the resource", [](Manifest& m) { m.set("modules/7/firstVertex", "1"); }, msg::kGeometrySpanInvalid},
      {"overflowing range left to coverage", [](Manifest& m) { m.set("modules/5/firstVertex", "2147483647"); },
       msg::kRangesNotContiguous},
      {"running end overflows",
       [](Manifest& m) { m.set("modules/5/vertexCount", "2147483647"); }, msg::kInconsistentReferences},
      {"ranges in reversed document order",
       [](Manifest& m) {
         // Modules 1 and 2 trade places. With 24 vertices and 36 indices each, the one now in
         // front runs from vertex 24 to 48 and from index 36 to 72, where the other begins. Sorted
         // by start, the tiling is unbroken, so the order of modules in the document does not
         // matter.
         m.set("modules/1/firstVertex", "48").set("modules/1/firstIndex", "72");
         m.set("modules/2/firstVertex", "24").set("modules/2/firstIndex", "36");
       },
       ""},
      {"a gap", [](Manifest& m) { m.set("modules/2/firstVertex", "49"); }, msg::kRangesNotContiguous},
      {"an overlap", [](Manifest& m) { m.set("modules/2/firstIndex", "35"); }, msg::kRangesNotContiguous},
      {"one vertex uncovered", [](Manifest& m) { m.set("modules/5/vertexCount", "23"); }, msg::kRangesDoNotCover},
  });
}

// Every module except hull-shell has to be the child of exactly one interface. A second interface
// for the same child is refused as an invalid interface, while a module left out, or hull-shell
// used as a child, is reported by the cover rule.
TEST(AssemblyInterfaceSection, EveryRuleInOrder) {
  // Faults within one interface share a message, so the label is what tells which field was
  // broken. The assembly order must be at least 1 and may not repeat in the list. Ids get the
  // general identifier messages instead.
  expect_section_rows({
      {"removable true", [](Manifest& m) { m.set("assemblyInterfaces/0/removable", "true"); }, ""},
      {"repeated id", [](Manifest& m) { m.set_text("assemblyInterfaces/1/id", "canopy-seal"); },
       msg::kIdentifiersNotUnique},
      {"empty id", [](Manifest& m) { m.set_text("assemblyInterfaces/1/id", ""); }, msg::kInvalidIdentifier},
      {"unknown kind", [](Manifest& m) { m.set_text("assemblyInterfaces/0/kind", "pressure_seal"); },
       msg::kAssemblyInterfaceInvalid},
      {"empty load path", [](Manifest& m) { m.set_text("assemblyInterfaces/0/loadPath", ""); },
       msg::kAssemblyInterfaceInvalid},
      {"assembly order 0", [](Manifest& m) { m.set("assemblyInterfaces/0/assemblyOrder", "0"); },
       msg::kAssemblyInterfaceInvalid},
      {"repeated assembly order", [](Manifest& m) { m.set("assemblyInterfaces/3/assemblyOrder", "1"); },
       msg::kAssemblyInterfaceInvalid},
      {"unknown parent", [](Manifest& m) { m.set_text("assemblyInterfaces/0/parentModuleID", "hull"); },
       msg::kAssemblyInterfaceInvalid},
      {"unknown child", [](Manifest& m) { m.set_text("assemblyInterfaces/0/childModuleID", "canopy"); },
       msg::kAssemblyInterfaceInvalid},
      {"parent equal to child", [](Manifest& m) { m.set_text("assemblyInterfaces/0/parentModuleID", "canopy-module"); },
       msg::kAssemblyInterfaceInvalid},
      {"child joined twice", [](Manifest& m) { m.set_text("assemblyInterfaces/1/childModuleID", "canopy-module"); },
       msg::kAssemblyInterfaceInvalid},
      {"hull-shell as a child",
       [](Manifest& m) {
         // Taken by itself this interface is correct: a new id, two known and different modules, a
         // supported kind and a free order number. Its one fault is the child. With any of the
         // other fields wrong, the row would get the interface message instead of the cover
         // message.
         m.append("assemblyInterfaces", json(R"({"id":"hull-cap","parentModuleID":"canopy-module",
             "childModuleID":"hull-shell","kind":"pressure-seal","loadPath":"x","removable":false,"assemblyOrder":8})"));
       },
       msg::kInterfacesDoNotCover},
      {"a module no interface joins", [](Manifest& m) { m.remove("assemblyInterfaces/6"); }, msg::kInterfacesDoNotCover},
  });
}

// Nodes must form one tree below ship-root. The rows run from rules on the whole list, through the
// root and the fields of a single node, to the questions that need all nodes at once: whether
// every module is mounted and whether every node leads up to the root.
TEST(NodeSection, EveryRuleInOrder) {
  // Eight nodes is the limit, and nine fail on the count even when an id repeats. Uniqueness
  // covers the nodes' render resources as well as their ids, so two nodes cannot share one. An
  // empty parent is not the same as none: the root needs null. 1e400 is beyond the largest double
  // and serves as an infinite coordinate. The tilted up axis has length 1, since 0.25 + 0.75 = 1,
  // so it fails on its angle.
  expect_section_rows({
      {"nine nodes though an id repeats", [](Manifest& m) { m.grow("nodes", 2, 8).append("nodes", m.at("nodes/0")); },
       msg::kNodeCount},
      {"eight nodes pass the count", [](Manifest& m) { m.grow("nodes", 2, 7).append("nodes", m.at("nodes/0")); },
       msg::kIdentifiersNotUnique},
      {"no nodes", [](Manifest& m) { m.set("nodes", "[]"); }, msg::kNodeCount},
      {"two empty ids", [](Manifest& m) { m.set_text("nodes/1/id", "").set_text("nodes/2/id", ""); },
       msg::kIdentifiersNotUnique},
      {"shared render resource before the root",
       [](Manifest& m) { m.set_text("nodes/0/id", "hull").set_text("nodes/1/renderResourceID", "ship-hull"); },
       msg::kIdentifiersNotUnique},
      {"no ship-root", [](Manifest& m) { m.set_text("nodes/0/id", "ship-Root"); }, msg::kInconsistentReferences},
      {"root with an empty parent", [](Manifest& m) { m.set_text("nodes/0/parentNodeID", ""); }, msg::kRootNodeInvalid},
      {"root on another resource",
       [](Manifest& m) {
         // The two resources are exchanged. Giving the root the cannon's resource and leaving node
         // 1 alone would make two nodes share it, and the uniqueness rule would answer before the
         // root rule.
         m.set_text("nodes/0/renderResourceID", "plasma-cannon").set_text("nodes/1/renderResourceID", "ship-hull");
       },
       msg::kRootNodeInvalid},
      {"one empty id", [](Manifest& m) { m.set_text("nodes/2/id", ""); }, msg::kInvalidIdentifier},
      {"unknown resource", [](Manifest& m) { m.set_text("nodes/2/renderResourceID", "interior"); },
       msg::kNodeResourceMissing},
      {"frame position", [](Manifest& m) { m.set("nodes/1/localFrame/position/x", "1e400"); },
       msg::kInvalidFramePosition},
      {"frame axis", [](Manifest& m) { m.set("nodes/1/localFrame/forward/z", "1.02"); }, msg::kInvalidDirection},
      {"frame axes", [](Manifest& m) { m.set("nodes/1/localFrame/up", R"({"x":0,"y":0.5,"z":0.866})"); },
       msg::kAxesNotOrthogonal},
      {"no modules", [](Manifest& m) { m.set("nodes/1/mountedModuleIDs", "[]"); }, msg::kNodeHasNoModules},
      {"unknown module", [](Manifest& m) { m.set("nodes/1/mountedModuleIDs", R"(["plasma-cannon","cannon"])"); },
       msg::kNodeModuleMissing},
      {"root mounts a module of another resource",
       [](Manifest& m) { m.append("nodes/0/mountedModuleIDs", ship_fixture::text_value("plasma-cannon")); },
       msg::kNodeModuleResourceDrifted},
      {"module listed twice by one node",
       [](Manifest& m) { m.set("nodes/1/mountedModuleIDs", R"(["plasma-cannon","plasma-cannon"])"); },
       msg::kModuleMountedTwice},
      {"parent is the node itself", [](Manifest& m) { m.set_text("nodes/1/parentNodeID", "plasma-cannon"); },
       msg::kNodeParentInvalid},
      {"parent is no node", [](Manifest& m) { m.set_text("nodes/1/parentNodeID", "ship"); }, msg::kNodeParentInvalid},
      {"a module no node mounts", [](Manifest& m) { m.remove("nodes/0/mountedModuleIDs/5"); },
       msg::kNodesDoNotMountEveryModule},
      {"two nodes parent each other",
       [](Manifest& m) {
         // Both parents exist and differ from their child, so the rule on a single node's parent
         // is met. The way upwards goes round between the two and never meets ship-root.
         m.set_text("nodes/1/parentNodeID", "cockpit-interior").set_text("nodes/2/parentNodeID", "plasma-cannon");
       },
       msg::kNodesDoNotReachRoot},
      {"a second parentless node", [](Manifest& m) { m.set("nodes/2/parentNodeID", "null"); },
       msg::kNodesDoNotReachRoot},
  });
}

// A second joint: the cockpit interior hung below the cannon and turned by it.
Manifest& add_interior_joint(Manifest& m) {
  // The child node has to name the joint's parent as its own parent, or the joint would be refused
  // for that mismatch and not because the cannon is already turned.
  m.set_text("nodes/2/parentNodeID", "plasma-cannon");
  // Starting from a copy of the working joint keeps its kind, axis and limits valid. The copy is a
  // separate value, so joint 0 stays as it was. The three keys below must be present, as the
  // result of find is used straight away.
  CanonicalValue joint = m.at("joints/0");
  joint.find("id")->text = "interior-turn";
  joint.find("parentNodeID")->text = "plasma-cannon";
  joint.find("childNodeID")->text = "cockpit-interior";
  return m.append("joints", std::move(joint));
}

// The rows follow the stages of the check: uniqueness over the list, the contract of kind and
// authority, the two nodes that are connected, the axis, and the motion. The last row looks from
// the other side: a node that is neither the root nor cockpit-only needs a joint.
TEST(JointSection, EveryRuleInOrder) {
  // Copies made by grow keep the same child node, so four joints get past the count and fail on
  // uniqueness, which covers child nodes as well as ids. An axis may be 1.01 long but not 1.02.
  // The travel may be at most 0.5: from -0.125 to 0.375 is exactly 0.5, with no rounding in
  // binary, while -0.25 to 0.2501 is 0.5001. The neutral angle has to lie strictly between the
  // limits.
  expect_section_rows({
      {"five joints", [](Manifest& m) { m.grow("joints", 0, 5); }, msg::kJointCount},
      {"four joints pass the count", [](Manifest& m) { m.grow("joints", 0, 4); }, msg::kIdentifiersNotUnique},
      {"repeated id", [](Manifest& m) { m.append("joints", m.at("joints/0")); }, msg::kIdentifiersNotUnique},
      {"repeated child before any joint rule",
       [](Manifest& m) {
         // The new joint gets its own id, so what repeats is the child node. Joint 0 is broken
         // too, and the expected message shows that uniqueness is settled before the kind of a
         // joint is read.
         m.append("joints", m.at("joints/0")).set_text("joints/1/id", "second").set_text("joints/0/kind", "x");
       },
       msg::kIdentifiersNotUnique},
      {"empty id", [](Manifest& m) { m.set_text("joints/0/id", ""); }, msg::kInvalidIdentifier},
      {"kind in other case", [](Manifest& m) { m.set_text("joints/0/kind", "Revolute"); },
       msg::kJointContractUnsupported},
      {"authority", [](Manifest& m) { m.set_text("joints/0/authority", "advisory"); }, msg::kJointContractUnsupported},
      {"contract before motion",
       [](Manifest& m) { m.set_text("joints/0/kind", "prismatic").set_text("joints/0/returnPolicy", "x"); },
       msg::kJointContractUnsupported},
      {"unknown parent", [](Manifest& m) { m.set_text("joints/0/parentNodeID", "root"); }, msg::kJointNodeBindingInvalid},
      {"unknown child", [](Manifest& m) { m.set_text("joints/0/childNodeID", "cannon"); }, msg::kJointNodeBindingInvalid},
      {"child of another parent", [](Manifest& m) { m.set_text("joints/0/parentNodeID", "cockpit-interior"); },
       msg::kJointNodeBindingInvalid},
      {"parent turned by another joint", add_interior_joint, msg::kJointNodeBindingInvalid},
      {"axis of length 1.01", [](Manifest& m) { m.set("joints/0/axis", R"({"x":-1.01,"y":0,"z":0})"); }, ""},
      {"axis of length 1.02", [](Manifest& m) { m.set("joints/0/axis", R"({"x":0,"y":0,"z":1.02})"); },
       msg::kInvalidDirection},
      {"span of exactly 0.5 off centre",
       [](Manifest& m) { m.set("joints/0/minimumRadians", "-0.125").set("joints/0/maximumRadians", "0.375"); }, ""},
      {"span above 0.5", [](Manifest& m) { m.set("joints/0/maximumRadians", "0.2501"); }, msg::kJointMotionInvalid},
      {"neutral on the minimum", [](Manifest& m) { m.set("joints/0/neutralRadians", "-0.25"); },
       msg::kJointMotionInvalid},
      {"neutral on the maximum", [](Manifest& m) { m.set("joints/0/neutralRadians", "0.25"); },
       msg::kJointMotionInvalid},
      {"infinite minimum", [](Manifest& m) { m.set("joints/0/minimumRadians", "-1e400"); }, msg::kJointMotionInvalid},
      {"no speed", [](Manifest& m) { m.set("joints/0/maximumSpeedRadiansPerSecond", "0"); }, msg::kJointMotionInvalid},
      {"infinite speed", [](Manifest& m) { m.set("joints/0/maximumSpeedRadiansPerSecond", "1e400"); },
       msg::kJointMotionInvalid},
      {"return policy respelled", [](Manifest& m) { m.set_text("joints/0/returnPolicy", "spring-centred"); },
       msg::kJointMotionInvalid},
      {"control channel", [](Manifest& m) { m.set_text("joints/0/controlChannel", "cannon-yaw"); },
       msg::kJointMotionInvalid},
      {"a turned node without its joint", [](Manifest& m) { m.set("joints", "[]"); },
       msg::kArticulatedNodeWithoutJoint},
  });
}

// The list of sockets may be empty, and so may a socket. Two rows expect a message from the anchor
// section for this reason: it can appear only once the sockets have been accepted.
TEST(SocketSection, EveryRuleInOrder) {
  // Type and identifier are cleared together, since one without the other is refused. The socket
  // is then valid, and the row that uses this change fails later, at the muzzle, which needs an
  // installed module in its socket.
  const auto both_installed_null = [](Manifest& m) {
    m.set("equipmentSockets/0/installedModule", "null").set("equipmentSockets/0/installedModuleID", "null");
  };
  // Copies of socket 0 keep its installed module, so the passing row of 32 also shows that several
  // sockets may name one module. The mass must be finite and greater than zero: -0 compares equal
  // to 0 and is refused, while 5e-324, the smallest positive double, is enough.
  expect_section_rows({
      {"33 sockets", [](Manifest& m) { m.grow("equipmentSockets", 0, 33); }, msg::kSocketCount},
      {"32 sockets pass", [](Manifest& m) { m.grow("equipmentSockets", 0, 32); }, ""},
      {"no sockets: anchors naming one fail", [](Manifest& m) { m.set("equipmentSockets", "[]"); },
       msg::kInconsistentReferences},
      {"repeated id", [](Manifest& m) { m.set_text("equipmentSockets/1/id", "hardpoint-primary-cannon"); },
       msg::kIdentifiersNotUnique},
      {"empty id", [](Manifest& m) { m.set_text("equipmentSockets/1/id", ""); }, msg::kInvalidIdentifier},
      {"frame position", [](Manifest& m) { m.set("equipmentSockets/0/frame/position/y", "-1e999"); },
       msg::kInvalidFramePosition},
      {"recoil axis", [](Manifest& m) { m.set("equipmentSockets/0/recoilAxis", R"({"x":0,"y":0,"z":0})"); },
       msg::kInvalidDirection},
      {"empty symmetry group", [](Manifest& m) { m.set_text("equipmentSockets/0/symmetryGroup", ""); },
       msg::kSocketInvalid},
      {"empty equipment class", [](Manifest& m) { m.set_text("equipmentSockets/0/equipmentClass", ""); },
       msg::kSocketInvalid},
      {"empty power bus", [](Manifest& m) { m.set_text("equipmentSockets/0/powerBus", ""); }, msg::kSocketInvalid},
      {"empty coolant loop", [](Manifest& m) { m.set_text("equipmentSockets/0/coolantLoop", ""); }, msg::kSocketInvalid},
      {"mass 0", [](Manifest& m) { m.set("equipmentSockets/0/maximumModuleMass", "0"); }, msg::kSocketInvalid},
      {"mass -0", [](Manifest& m) { m.set("equipmentSockets/0/maximumModuleMass", "-0"); }, msg::kSocketInvalid},
      {"mass infinite", [](Manifest& m) { m.set("equipmentSockets/0/maximumModuleMass", "1e400"); },
       msg::kSocketInvalid},
      {"mass 0.42", [](Manifest& m) { m.set("equipmentSockets/0/maximumModuleMass", "0.42"); }, ""},
      {"smallest mass", [](Manifest& m) { m.set("equipmentSockets/0/maximumModuleMass", "5e-324"); }, ""},
      {"installed module unknown", [](Manifest& m) { m.set_text("equipmentSockets/0/installedModuleID", "cannon"); },
       msg::kSocketInvalid},
      {"type without identifier", [](Manifest& m) { m.remove("equipmentSockets/0/installedModuleID"); },
       msg::kSocketInvalid},
      {"identifier without type", [](Manifest& m) { m.set("equipmentSockets/0/installedModule", "null"); },
       msg::kSocketInvalid},
      {"both absent pass; the muzzle bound to it fails", both_installed_null, msg::kAnchorSocketBindingInvalid},
      {"socket before anchors",
       [](Manifest& m) {
         // The broken socket is the second of its list and the broken anchor the first, so the
         // result follows the order of the sections and not the position within a list.
         m.set_text("equipmentSockets/1/powerBus", "");
         m.set("anchors/0/clearanceRadius", "-1");
       },
       msg::kSocketInvalid},
  });
}

// An anchor ties a node to one or more modules and, for some anchors, to a socket, and these must
// agree. The node has to list at least one of the anchor's modules, and a bound socket adds
// demands that depend on the anchor's kind.
TEST(AnchorSection, EveryRuleInOrder) {
  // A clearance of zero is allowed, so -0 passes here, unlike a socket's mass. A socket id that
  // names nothing is a reference error, apart from the binding errors of a socket that exists. The
  // two rows on required kinds change an anchor to another supported kind, which keeps that anchor
  // valid and leaves the required one absent.
  expect_section_rows({
      {"no anchors", [](Manifest& m) { m.set("anchors", "[]"); }, msg::kAnchorCount},
      {"257 anchors", [](Manifest& m) { m.grow("anchors", 12, 257); }, msg::kAnchorCount},
      {"256 anchors", [](Manifest& m) { m.grow("anchors", 12, 256); }, ""},
      {"two empty ids", [](Manifest& m) { m.set_text("anchors/9/id", "").set_text("anchors/10/id", ""); },
       msg::kIdentifiersNotUnique},
      {"one empty id", [](Manifest& m) { m.set_text("anchors/9/id", ""); }, msg::kInvalidIdentifier},
      {"kind in other case", [](Manifest& m) { m.set_text("anchors/9/kind", "Attitude-thruster"); },
       msg::kAnchorKindUnsupported},
      {"kind with an underscore", [](Manifest& m) { m.set_text("anchors/9/kind", "attitude_thruster"); },
       msg::kAnchorKindUnsupported},
      {"frame position", [](Manifest& m) { m.set("anchors/9/frame/position/z", "1e400"); }, msg::kInvalidFramePosition},
      {"frame axis", [](Manifest& m) { m.set("anchors/9/frame/up/y", "0.98"); }, msg::kInvalidDirection},
      {"frame axes", [](Manifest& m) { m.set("anchors/9/frame/up", R"({"x":-1,"y":0,"z":0})"); },
       msg::kAxesNotOrthogonal},
      {"clearance -0", [](Manifest& m) { m.set("anchors/9/clearanceRadius", "-0"); }, ""},
      {"clearance -0.001", [](Manifest& m) { m.set("anchors/9/clearanceRadius", "-0.001"); },
       msg::kAnchorClearanceInvalid},
      {"clearance infinite", [](Manifest& m) { m.set("anchors/9/clearanceRadius", "1e400"); },
       msg::kAnchorClearanceInvalid},
      {"unknown node", [](Manifest& m) { m.set_text("anchors/9/nodeID", "wing"); }, msg::kInconsistentReferences},
      {"rocket cell on the turned cannon node", [](Manifest& m) { m.set_text("anchors/4/nodeID", "plasma-cannon"); },
       msg::kAnchorNodeBindingInvalid},
      {"hardpoint on the turned cannon node",
       [](Manifest& m) {
         // The module list moves with the node. The cannon node lists plasma-cannon, so the module
         // rule is met and the refusal comes from a hardpoint sitting on a node that a joint
         // turns.
         m.set_text("anchors/7/nodeID", "plasma-cannon").set("anchors/7/mountedModuleIDs", R"(["plasma-cannon"])");
       },
       msg::kAnchorNodeBindingInvalid},
      {"muzzle on the root, second module listed by the root",
       [](Manifest& m) {
         // The root lists hull-shell but not plasma-cannon, and one match is enough. plasma-cannon
         // has to stay in the anchor's list because it is the module installed in the muzzle's
         // socket.
         m.set_text("anchors/3/nodeID", "ship-root").set("anchors/3/mountedModuleIDs", R"(["plasma-cannon","hull-shell"])");
       },
       ""},
      {"no mounted modules and no socket", [](Manifest& m) { m.remove("anchors/9/mountedModuleIDs"); },
       msg::kAnchorModuleBindingInvalid},
      {"empty mounted modules", [](Manifest& m) { m.set("anchors/9/mountedModuleIDs", "[]"); },
       msg::kAnchorModuleBindingInvalid},
      {"unknown mounted module", [](Manifest& m) { m.set("anchors/9/mountedModuleIDs", R"(["wing-port","wing"])"); },
       msg::kAnchorModuleBindingInvalid},
      {"node lists none of them", [](Manifest& m) { m.set("anchors/0/mountedModuleIDs", R"(["plasma-cannon"])"); },
       msg::kAnchorModuleBindingInvalid},
      {"unknown socket", [](Manifest& m) { m.set_text("anchors/4/socketID", "launcher"); }, msg::kInconsistentReferences},
      {"hardpoint on its own socket without an installed module",
       [](Manifest& m) {
         // Both fields are emptied, as a half-empty socket would already fail in its own section.
         m.set("equipmentSockets/1/installedModule", "null").set("equipmentSockets/1/installedModuleID", "null");
         // Rocket cells need an installed module in their socket, so they are unbound here. Left
         // bound, they would fail and hide that a hardpoint accepts its own socket empty.
         for (const char* cell : {"anchors/4/socketID", "anchors/5/socketID", "anchors/6/socketID"}) m.set(cell, "null");
       },
       ""},
      {"hardpoint on another socket whose module it mounts",
       [](Manifest& m) {
         m.set_text("anchors/8/socketID", "hardpoint-primary-cannon");
         // Listing plasma-cannon as well meets the rule on the installed module, and
         // rocket-cassette keeps the match with the node. What remains wrong is that the socket
         // belongs to another hardpoint.
         m.set("anchors/8/mountedModuleIDs", R"(["rocket-cassette","plasma-cannon"])");
       },
       msg::kAnchorSocketBindingInvalid},
      {"rocket cell on a socket without installed module",
       [](Manifest& m) {
         // The same socket is emptied as in the passing row above, but the rocket cells stay bound
         // to it. A hardpoint accepts that and a cell does not.
         m.set("equipmentSockets/1/installedModule", "null").set("equipmentSockets/1/installedModuleID", "null");
       },
       msg::kAnchorSocketBindingInvalid},
      {"rocket cell on a socket whose module it does not mount",
       [](Manifest& m) { m.set("anchors/5/mountedModuleIDs", R"(["hull-shell"])"); }, msg::kAnchorSocketBindingInvalid},
      {"no main engine", [](Manifest& m) { m.set_text("anchors/2/kind", "attitude-thruster"); },
       msg::kRequiredAnchorsMissing},
      {"no centre of mass", [](Manifest& m) { m.set_text("anchors/0/kind", "attitude-thruster"); },
       msg::kRequiredAnchorsMissing},
      {"an invalid anchor before the missing main engine",
       [](Manifest& m) {
         // Anchor 2 carries the main engine, so from here on a required kind is absent.
         m.set_text("anchors/2/kind", "attitude-thruster");
         // This fault sits ten anchors further on and is still the one reported: the question of
         // required kinds waits until the walk over the anchors has ended.
         m.set("anchors/12/clearanceRadius", "-1");
       },
       msg::kAnchorClearanceInvalid},
  });
}

// The FX frame list of actuator 0 with `n` copies of its own frame.
void engine_fx_frames(Manifest& m, std::size_t n) {
  // The frame is copied by value before the list changes. It is the actuator's own frame, which
  // passes the frame rules, so the number of frames is what a row tests.
  const CanonicalValue frame = m.at("actuators/0/frame");
  // Emptying the list first makes the count exactly n, however many frames the shipped actuator
  // had.
  m.set("actuators/0/fxFrames", "[]");
  for (std::size_t i = 0; i < n; ++i) m.append("actuators/0/fxFrames", frame);
}

// Actuators are limited twice, by their number and by the FX frames of all of them together. The
// frame total is taken over the list before the ids and fields of single actuators are judged.
TEST(ActuatorSection, EveryRuleInOrder) {
  // The channel lists are built as JSON text, with a comma before every entry but the first.
  std::string thirteen = "[";
  for (int i = 0; i < 13; ++i) thirteen += std::string(i ? "," : "") + "\"hover\"";
  thirteen += "]";
  // Cutting at the last comma drops the thirteenth entry together with the closing bracket, which
  // is then put back, leaving twelve. Two rows capture these strings by reference, so both must
  // stay alive until the call below returns.
  std::string twelve = thirteen.substr(0, thirteen.rfind(',')) + "]";
  // Sixteen FX frames is the most the whole list may have. 64 actuators pass their own limit and
  // then exceed this one, so the frame message proves that the count was accepted. An actuator
  // takes one to twelve channels, and their names may repeat. Actuator kinds are a separate set
  // from anchor kinds: attitude-thruster suits an anchor and is refused here.
  expect_section_rows({
      {"no actuators", [](Manifest& m) { m.set("actuators", "[]"); }, msg::kActuatorCount},
      {"65 actuators", [](Manifest& m) { m.grow("actuators", 1, 65); }, msg::kActuatorCount},
      {"64 actuators pass the count", [](Manifest& m) { m.grow("actuators", 1, 64); }, msg::kFxFrameCount},
      {"repeated id", [](Manifest& m) { m.set_text("actuators/2/id", "rcs-port-fore"); }, msg::kIdentifiersNotUnique},
      {"sixteen FX frames", [](Manifest& m) { m.set("actuators/0/fxFrames", "[]").grow("actuators", 1, 16); }, ""},
      {"seventeen FX frames", [](Manifest& m) { m.set("actuators/0/fxFrames", "[]").grow("actuators", 1, 17); },
       msg::kFxFrameCount},
      {"one actuator with sixteen",
       [](Manifest& m) {
         // Sixteen frames on one actuator use up the whole allowance, so the other actuators have
         // to go. Removing index 1 repeatedly works because the later ones move down.
         engine_fx_frames(m, 16);
         while (m.at("actuators").items.size() > 1) m.remove("actuators/1");
       },
       ""},
      {"sixteen and one more",
       [](Manifest& m) {
         // One other actuator stays and adds a frame of its own: 16 + 1 = 17, one over the limit.
         engine_fx_frames(m, 16);
         while (m.at("actuators").items.size() > 2) m.remove("actuators/2");
       },
       msg::kFxFrameCount},
      {"FX total before an invalid id",
       [](Manifest& m) {
         // The empty id belongs to the very first actuator, yet the frame message is expected,
         // because the total is taken before that id is judged.
         m.set_text("actuators/0/id", "");
         m.grow("actuators", 1, 20);
       },
       msg::kFxFrameCount},
      {"empty id", [](Manifest& m) { m.set_text("actuators/3/id", ""); }, msg::kInvalidIdentifier},
      {"frame", [](Manifest& m) { m.set("actuators/3/frame/forward/x", "-0.5"); }, msg::kInvalidDirection},
      {"force direction", [](Manifest& m) { m.set("actuators/3/forceDirection/x", "1.02"); }, msg::kInvalidDirection},
      {"an anchor kind", [](Manifest& m) { m.set_text("actuators/3/kind", "attitude-thruster"); },
       msg::kActuatorContractInvalid},
      {"no force", [](Manifest& m) { m.set("actuators/3/maximumForceInSimulationUnits", "0"); },
       msg::kActuatorContractInvalid},
      {"infinite force", [](Manifest& m) { m.set("actuators/3/maximumForceInSimulationUnits", "1e400"); },
       msg::kActuatorContractInvalid},
      {"no channels", [](Manifest& m) { m.set("actuators/3/controlChannels", "[]"); }, msg::kActuatorContractInvalid},
      {"twelve channels, repeated names", [&](Manifest& m) { m.set("actuators/3/controlChannels", twelve); }, ""},
      {"thirteen channels", [&](Manifest& m) { m.set("actuators/3/controlChannels", thirteen); },
       msg::kActuatorContractInvalid},
      {"empty channel", [](Manifest& m) { m.set("actuators/3/controlChannels", R"(["lift-up",""])"); },
       msg::kActuatorContractInvalid},
      {"empty FX profile", [](Manifest& m) { m.set_text("actuators/3/fxProfile", ""); }, msg::kActuatorContractInvalid},
      {"empty emissive region", [](Manifest& m) { m.set_text("actuators/3/emissiveRegion", ""); },
       msg::kActuatorContractInvalid},
      {"no mounted modules", [](Manifest& m) { m.remove("actuators/3/mountedModuleIDs"); },
       msg::kActuatorContractInvalid},
      {"unknown mounted module", [](Manifest& m) { m.set("actuators/3/mountedModuleIDs", R"(["wing"])"); },
       msg::kActuatorContractInvalid},
      {"FX frame axes", [](Manifest& m) { m.set("actuators/0/fxFrames/1/up", R"({"x":0,"y":0,"z":1})"); },
       msg::kAxesNotOrthogonal},
      {"FX frame position", [](Manifest& m) { m.set("actuators/0/fxFrames/0/position/x", "1e999"); },
       msg::kInvalidFramePosition},
  });
}

// Each row breaks two sections and expects the message of the earlier one. Together the rows give
// two chains: render resources and modules before nodes, then joints, then assembly interfaces;
// and sockets before anchors, then actuators, then engineering. Moving a section changes which
// message a manifest with several faults gets.
TEST(SectionOrder, EarlierSectionsReportFirst) {
  expect_section_rows({
      {"render resource before node",
       [](Manifest& m) {
         // The resource is the last of the three and its fault is in the path, which is judged
         // late among the resource rules, yet it still comes before the node's empty id.
         m.set_text("renderResources/2/path", "x.glb");
         m.set_text("nodes/2/id", "");
       },
       msg::kOutsideArtifact},
      {"modules before nodes",
       [](Manifest& m) {
         m.set_text("modules/4/materialZone", "glass");
         m.set("nodes/1/mountedModuleIDs", "[]");
       },
       msg::kMaterialZoneUnsupported},
      {"nodes before joints",
       [](Manifest& m) {
         // The node fault that stayed hidden behind the module in the row above is the one
         // reported when it is set against a joint.
         m.set("nodes/1/mountedModuleIDs", "[]");
         m.set_text("joints/0/kind", "fixed");
       },
       msg::kNodeHasNoModules},
      {"joints before interfaces",
       [](Manifest& m) {
         // Interfaces refer to modules and not to nodes, but they are still checked after the
         // joints.
         m.set_text("joints/0/kind", "fixed");
         m.set_text("assemblyInterfaces/0/loadPath", "");
       },
       msg::kJointContractUnsupported},
      {"socket before anchor",
       [](Manifest& m) {
         m.set("equipmentSockets/0/maximumModuleMass", "0");
         m.set_text("anchors/0/kind", "ballast");
       },
       msg::kSocketInvalid},
      {"anchors before actuators",
       [](Manifest& m) {
         // The anchor fault that the socket hid in the row above is now the earlier of the two.
         m.set_text("anchors/0/kind", "ballast");
         m.set_text("actuators/0/kind", "ion");
       },
       msg::kAnchorKindUnsupported},
      {"actuators before engineering",
       [](Manifest& m) {
         // The actuator's kind is refused before the scale is judged, so this row does not show
         // whether a scale of 2 would be accepted.
         m.set_text("actuators/0/kind", "ion");
         m.set("physicalScale/metresPerModelUnit", "2");
       },
       msg::kActuatorContractInvalid},
  });
}

}  // namespace

}  // namespace sections_test
