/*
 * Gives each admission refusal a fixed wording, held as compile-time views over string literals
 * that live for the whole program, so a view can be stored or passed on without copying or owning
 * its text. The groups run from size and raw JSON through the strict parse and the typed reading
 * to rules over records and the references between them. No logic here picks a message. The
 * sentences name the broken rule but not the offending record, so a logged text leads back to a
 * rule, not to a place in the manifest.
 */
#pragma once
// Every sentence that ship admission can return, byte for byte. The client's
// log prints them after "detail=", so they are part of the system's interface.
#include <string_view>

namespace vevo_daza_dove::msg {

// Front of admission.
inline constexpr std::string_view kExceedsAdmissionSize = "ship manifest exceeds the bounded admission size";
// Also the answer for excessive depth: 127 nested arrays stay within the parser's bound and 128 do
// not, so the text can refer to a document whose syntax is otherwise correct.
inline constexpr std::string_view kNotStrictJson = "ship manifest is not strict JSON";
// The parser's value() stops just past the value and ignores what follows, so this needs a
// separate check afterwards. Trailing whitespace is allowed; a second value, as in `{} 1`, is not.
inline constexpr std::string_view kTrailingData = "ship manifest has trailing JSON data";
// Needs its own rule because `[]` or `7` is a complete JSON value. It comes before the identity
// lookup, where find() returns nullptr for a non-object just as it does for an absent key.
inline constexpr std::string_view kRootNotObject = "ship manifest root must be an object";
inline constexpr std::string_view kMissingArtifactIdentity = "ship manifest is missing its artifact identity";
// Distinct from a missing member: "artifactID" is present but holds, say, a number, so there is no
// string to empty before hashing.
inline constexpr std::string_view kArtifactIdentityNotString = "ship artifact identity must be a string";

// Strict parser.
inline constexpr std::string_view kInvalidSyntax = "ship manifest contains invalid JSON syntax";
inline constexpr std::string_view kInvalidLiteral = "ship manifest contains an invalid JSON literal";
// A matter of grammar, not of size: the strict tree keeps a number's source text without a range
// limit, so `1e999` is acceptable at this stage.
inline constexpr std::string_view kInvalidNumber = "ship manifest number is invalid";
// JSON requires a digit after the decimal point, so `1.` is malformed while `1.0` is not.
inline constexpr std::string_view kInvalidFraction = "ship manifest fraction is invalid";
inline constexpr std::string_view kInvalidExponent = "ship manifest exponent is invalid";
inline constexpr std::string_view kInvalidArraySeparator = "ship manifest array separator is invalid";
inline constexpr std::string_view kInvalidObjectKey = "ship manifest object key is invalid";
inline constexpr std::string_view kDuplicateKey = "ship manifest object contains a duplicate key";
inline constexpr std::string_view kInvalidObjectSeparator = "ship manifest object separator is invalid";
inline constexpr std::string_view kInvalidString = "ship manifest string is invalid";
inline constexpr std::string_view kIncompleteEscape = "ship manifest string escape is incomplete";
inline constexpr std::string_view kInvalidStringEncoding = "ship manifest string encoding is invalid";

// Typed reading and top-level fields.
inline constexpr std::string_view kSchemaMismatch = "ship manifest fields do not match the runtime schema";
inline constexpr std::string_view kUnsupportedShipIdentity = "ship manifest does not use a supported Rorarizivo identity";
inline constexpr std::string_view kUnsupportedSchema = "unsupported Keelwright runtime schema";
inline constexpr std::string_view kUnsupportedMaterialProfile = "ship material profile is unsupported";
// Case matters because to_hex writes lower-case digits: the same bytes spelled in upper case would
// be a different string.
inline constexpr std::string_view kNotLowercaseHex = "ship identity is not lowercase hexadecimal";
// Indices come three per triangle, so 36 indices mean 12 triangles; the manifest stores both
// counts and they can contradict each other.
inline constexpr std::string_view kGeometryCountsInconsistent = "ship geometry counts are inconsistent";
// The hash is taken with "artifactID" emptied, so the identity does not depend on itself.
// Whitespace and key order do not affect it, but rewriting 1.0 as 1.00 does, since numbers are
// hashed as written.
inline constexpr std::string_view kIdentityMismatch = "ship artifact semantic identity does not match its contents";

// Shared value rules.
inline constexpr std::string_view kInvalidIdentifier = "ship identifier is invalid";
inline constexpr std::string_view kIdentifiersNotUnique = "ship identifiers are not unique";
inline constexpr std::string_view kInvalidDirection = "ship direction is not a finite unit vector";
inline constexpr std::string_view kInvalidFramePosition = "ship frame position is invalid";
// Right is derived as up × forward, which has unit length only when the two unit axes are
// perpendicular; at 30 degrees apart its length would be 0.5.
inline constexpr std::string_view kAxesNotOrthogonal = "ship frame axes are not orthogonal";
// The maximum must exceed the minimum on every axis, so a flat box with both y values at 2 is
// invalid.
inline constexpr std::string_view kInvalidBounds = "ship bounds are invalid";
inline constexpr std::string_view kTopologyNotReady = "ship topology is not production ready";
inline constexpr std::string_view kInconsistentReferences = "ship manifest references inconsistent data";

// Render resources.
inline constexpr std::string_view kRenderResourceCount = "ship render-resource count is invalid";
inline constexpr std::string_view kArtifactPathUnsafe = "ship artifact path is unsafe";
inline constexpr std::string_view kOutsideArtifact = "ship render resource is outside its artifact";
inline constexpr std::string_view kRenderResourceGeometry = "ship render-resource geometry is invalid";
inline constexpr std::string_view kRootRenderResourceDrifted = "ship root render resource identity drifted";
// "Drifted" marks two records of one fact that disagree, here the manifest's top-level counts and
// those of its render resources.
inline constexpr std::string_view kRenderAggregatesDrifted = "ship render-resource aggregates drifted";

// Modules and assembly interfaces.
inline constexpr std::string_view kModuleCount = "ship module count is invalid";
inline constexpr std::string_view kModuleKindEmpty = "ship module kind is empty";
inline constexpr std::string_view kJoinPolicyUnsupported = "ship module join policy is unsupported";
inline constexpr std::string_view kMaterialZoneUnsupported = "ship module material zone is unsupported";
inline constexpr std::string_view kGeometrySpanInvalid = "ship module geometry span is invalid";
// Ranges follow one another without gap or overlap: after a module with first index 0 and count
// 36, the next starts at 36.
inline constexpr std::string_view kRangesNotContiguous = "ship geometry ranges are not contiguous";
// Contiguous ranges can still stop short: 0 to 36 and 36 to 60 leave 12 indices of a 72-index
// resource unclaimed.
inline constexpr std::string_view kRangesDoNotCover = "ship geometry ranges do not exactly cover their resource";
inline constexpr std::string_view kAssemblyInterfaceInvalid = "ship assembly interface is invalid";
inline constexpr std::string_view kInterfacesDoNotCover = "ship assembly interfaces do not cover every child module";

// Nodes and joints.
inline constexpr std::string_view kNodeCount = "ship node count is invalid";
inline constexpr std::string_view kRootNodeInvalid = "ship root node is invalid";
inline constexpr std::string_view kNodeResourceMissing = "ship node resource is missing";
inline constexpr std::string_view kNodeHasNoModules = "ship node has no modules";
inline constexpr std::string_view kNodeModuleMissing = "ship node module is missing";
// A node draws a single render resource, while each module names its own; a mounted module has to
// name the same one as its node.
inline constexpr std::string_view kNodeModuleResourceDrifted = "ship node module resource drifted";
// Together with the rule that every module is mounted, this puts each module on exactly one node.
inline constexpr std::string_view kModuleMountedTwice = "ship module is mounted more than once";
inline constexpr std::string_view kNodeParentInvalid = "ship node parent is invalid";
inline constexpr std::string_view kNodesDoNotMountEveryModule = "ship node graph does not mount every module";
// Separate from the parent rule because parents can all exist and still form a loop, such as A
// under B and B under A, that never arrives at the root.
inline constexpr std::string_view kNodesDoNotReachRoot = "ship node graph does not reach its root";
inline constexpr std::string_view kJointCount = "ship joint count is invalid";
inline constexpr std::string_view kJointContractUnsupported = "ship joint contract is unsupported";
inline constexpr std::string_view kJointNodeBindingInvalid = "ship joint node binding is invalid";
inline constexpr std::string_view kJointMotionInvalid = "ship joint motion contract is invalid";
inline constexpr std::string_view kArticulatedNodeWithoutJoint = "ship articulated node has no joint";

// Equipment sockets and actuators.
inline constexpr std::string_view kSocketCount = "ship socket count is invalid";
inline constexpr std::string_view kSocketInvalid = "ship equipment socket is invalid";
inline constexpr std::string_view kActuatorCount = "ship actuator count is invalid";
// An empty frame list has a meaning of its own: the actuator's own frame then serves as its one FX
// frame.
inline constexpr std::string_view kFxFrameCount = "ship physical FX frame count is invalid";
inline constexpr std::string_view kActuatorContractInvalid = "ship actuator contract is invalid";

// Anchors.
inline constexpr std::string_view kAnchorCount = "ship anchor count is invalid";
inline constexpr std::string_view kAnchorKindUnsupported = "ship anchor kind is unsupported";
inline constexpr std::string_view kAnchorClearanceInvalid = "ship anchor clearance is invalid";
// An anchor other than a plasma muzzle on a node that a joint turns: its frame
// would be read in ship coordinates although it moves with the joint.
inline constexpr std::string_view kAnchorNodeBindingInvalid = "ship anchor node binding is invalid";
inline constexpr std::string_view kAnchorModuleBindingInvalid = "ship anchor module binding is invalid";
inline constexpr std::string_view kAnchorSocketBindingInvalid = "ship anchor socket binding is invalid";
inline constexpr std::string_view kRequiredAnchorsMissing = "ship requires centre-of-mass and main-engine anchors";

// Cockpit cell.
inline constexpr std::string_view kCockpitCellMissing = "cockpit cell must match the ship profile";
inline constexpr std::string_view kCockpitVisibility = "cockpit visibility must match the ship profile";
// The interior is checked before the instruments and the first failing rule is reported, so a
// manifest with a bad interior and only two screens gets this sentence, not the count one.
inline constexpr std::string_view kCockpitInteriorInvalid = "cockpit interior must be one fixed root-local node";
inline constexpr std::string_view kCockpitInstrumentCount = "cockpit instrument count is invalid";
inline constexpr std::string_view kCockpitInstrumentSurface = "cockpit instrument surface is invalid";
inline constexpr std::string_view kCockpitOwnership = "cockpit ownership is invalid";
// The head box needs 0.08 m to spare inside the "cockpit-cell" box: if it reaches x = 0.50, that
// box must extend to at least 0.58.
inline constexpr std::string_view kCockpitEyeMotion = "cockpit eye motion escapes its protected pressure cell";

// Destruction product.
inline constexpr std::string_view kDestructionBudget = "ship destruction product budget is invalid";
// The component mask refers to the node's mounted modules by position, so the third entry is bit
// 2, value 4. Reordering that list changes which module a mask selects.
inline constexpr std::string_view kDestructionBindingInvalid = "ship destruction component binding is invalid";
// The centre of these bounds is the origin of the body's shapes and FX points: with x from 2 to 6,
// a body-local x of 0 lies at ship x = 4.
inline constexpr std::string_view kDestructionBoundsInvalid = "ship destruction component bounds are invalid";
inline constexpr std::string_view kDestructionShapeCount = "ship destruction collision-shape count is invalid";
inline constexpr std::string_view kDestructionShapeInvalid = "ship destruction collision shape is invalid";
inline constexpr std::string_view kDestructionMotionInvalid = "ship destruction motion contract is invalid";
inline constexpr std::string_view kDestructionFxAnchorInvalid = "ship destruction FX anchor is invalid";

// Gameplay collision product.
inline constexpr std::string_view kGameplayProductInvalid = "ship gameplay collision product is invalid";
// The required radius is the farthest box corner from the origin times the margin, rounded up: a
// corner at (2, 3, 6) m is 7000 mm away, and a margin of 1100 permille makes that 7700 mm. A
// margin below 1000 yields no radius at all.
inline constexpr std::string_view kGameplayShieldInvalid = "ship gameplay shield surface is invalid";
inline constexpr std::string_view kGameplayShapeInvalid = "ship gameplay collision shape is invalid";

// Engineering contracts.
inline constexpr std::string_view kPhysicalScaleInvalid = "ship physical-scale contract is invalid";
// One sentence stands for the whole flight record, so the log alone does not tell which of its
// fields was refused.
inline constexpr std::string_view kFlightInvalid = "ship flight contract is invalid";

}  // namespace vevo_daza_dove::msg
