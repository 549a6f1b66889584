// Any byte string is either admitted or refused with one of the fixed
// sentences of its kind; an admitted ship carries the identity its
// "artifactID" spells.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "vevo_daza_dove/document.h"
#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/prepare.h"

namespace {

namespace msg = vevo_daza_dove::msg;
using vevo_daza_dove::ShipDataErrorKind;

// The sentences each kind of refusal may carry.
constexpr std::string_view kCapacity[] = {msg::kExceedsAdmissionSize};
// Refusals over the text itself, before any field is read for its meaning. A repeated key counts
// here, not as a validation error.
constexpr std::string_view kInvalidJson[] = {
    // The front of admission.
    msg::kNotStrictJson, msg::kTrailingData, msg::kRootNotObject,
    // The strict parser.
    msg::kInvalidSyntax, msg::kInvalidLiteral, msg::kInvalidNumber, msg::kInvalidFraction, msg::kInvalidExponent,
    msg::kInvalidArraySeparator, msg::kInvalidObjectKey, msg::kDuplicateKey, msg::kInvalidObjectSeparator,
    msg::kInvalidString, msg::kIncompleteEscape, msg::kInvalidStringEncoding,
};
// An array even for one sentence, so that sentences_of can return the same span type for every
// kind.
constexpr std::string_view kUnsupportedSchema[] = {msg::kUnsupportedSchema};
// Only the three sentences about the artifact identity. The unsupported ship identity and the
// schema mismatch are listed under Validation, so either of them arriving with the Identity kind
// fails the run.
constexpr std::string_view kIdentity[] = {
    msg::kMissingArtifactIdentity, msg::kArtifactIdentityNotString, msg::kIdentityMismatch,
};
// The typed reading, the top-level fields and every section.
constexpr std::string_view kValidation[] = {
    msg::kSchemaMismatch, msg::kUnsupportedShipIdentity, msg::kUnsupportedMaterialProfile, msg::kNotLowercaseHex,
    msg::kGeometryCountsInconsistent, msg::kInvalidIdentifier, msg::kIdentifiersNotUnique, msg::kInvalidDirection,
    msg::kInvalidFramePosition, msg::kAxesNotOrthogonal, msg::kInvalidBounds, msg::kTopologyNotReady,
    msg::kInconsistentReferences, msg::kRenderResourceCount, msg::kArtifactPathUnsafe, msg::kOutsideArtifact,
    msg::kRenderResourceGeometry, msg::kRootRenderResourceDrifted, msg::kRenderAggregatesDrifted,
    msg::kModuleCount, msg::kModuleKindEmpty, msg::kJoinPolicyUnsupported, msg::kMaterialZoneUnsupported,
    msg::kGeometrySpanInvalid, msg::kRangesNotContiguous, msg::kRangesDoNotCover, msg::kAssemblyInterfaceInvalid,
    msg::kInterfacesDoNotCover, msg::kNodeCount, msg::kRootNodeInvalid, msg::kNodeResourceMissing,
    msg::kNodeHasNoModules, msg::kNodeModuleMissing, msg::kNodeModuleResourceDrifted, msg::kModuleMountedTwice,
    msg::kNodeParentInvalid, msg::kNodesDoNotMountEveryModule, msg::kNodesDoNotReachRoot, msg::kJointCount,
    msg::kJointContractUnsupported, msg::kJointNodeBindingInvalid, msg::kJointMotionInvalid,
    msg::kArticulatedNodeWithoutJoint, msg::kSocketCount, msg::kSocketInvalid, msg::kActuatorCount,
    msg::kFxFrameCount, msg::kActuatorContractInvalid, msg::kAnchorCount, msg::kAnchorKindUnsupported,
    msg::kAnchorClearanceInvalid, msg::kAnchorNodeBindingInvalid, msg::kAnchorModuleBindingInvalid,
    msg::kAnchorSocketBindingInvalid, msg::kRequiredAnchorsMissing, msg::kCockpitCellMissing,
    msg::kCockpitVisibility, msg::kCockpitInteriorInvalid, msg::kCockpitInstrumentCount,
    msg::kCockpitInstrumentSurface, msg::kCockpitOwnership, msg::kCockpitEyeMotion, msg::kDestructionBudget,
    msg::kDestructionBindingInvalid, msg::kDestructionBoundsInvalid, msg::kDestructionShapeCount,
    msg::kDestructionShapeInvalid, msg::kDestructionMotionInvalid, msg::kDestructionFxAnchorInvalid,
    msg::kGameplayProductInvalid, msg::kGameplayShieldInvalid, msg::kGameplayShapeInvalid,
    msg::kPhysicalScaleInvalid, msg::kFlightInvalid,
};

// The spans point at the constant arrays above, which live as long as the program. The switch has
// no default, so a compiler that warns about unhandled enumerators can point out a new kind.
std::span<const std::string_view> sentences_of(ShipDataErrorKind kind) {
  switch (kind) {
    case ShipDataErrorKind::Capacity: return kCapacity;
    case ShipDataErrorKind::InvalidJson: return kInvalidJson;
    case ShipDataErrorKind::UnsupportedSchema: return kUnsupportedSchema;
    case ShipDataErrorKind::Validation: return kValidation;
    case ShipDataErrorKind::Identity: return kIdentity;
  }
  // A value outside the listed kinds gets an empty span, in which no sentence is found, so the
  // caller aborts.
  return {};
}

}  // namespace

// The entry point libFuzzer calls again and again in one process, with any bytes and also with
// size 0. Nothing is kept between calls. A broken rule ends in abort, which the fuzzer records as
// a crash together with the input; both an admitted and a refused input return 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto result = vevo_daza_dove::prepare(std::span<const std::uint8_t>(data, size));
  if (result) {
    // The identity is turned back into hex and compared with the manifest's text character by
    // character, so a difference in letter case alone would count as a mismatch.
    if (vevo_daza_dove::document::to_hex(result->artifact_identity()) != result->manifest().artifact_id) std::abort();
    return 0;
  }
  const auto sentences = sentences_of(result.error().kind);
  // The search compares text, not addresses, and looks only in the table of the reported kind: a
  // known sentence under the wrong kind aborts as well. A sentence added to the admission code
  // must therefore be added to its table here.
  if (std::ranges::find(sentences, result.error().message) == sentences.end()) std::abort();
  return 0;
}
