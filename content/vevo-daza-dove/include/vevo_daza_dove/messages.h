#pragma once
// Every sentence that ship admission can return, byte for byte. The client's
// log prints them after "detail=", so they are part of the system's interface.
#include <string_view>

namespace vevo_daza_dove::msg {

// Front of admission.
inline constexpr std::string_view kExceedsAdmissionSize = "ship manifest exceeds the bounded admission size";
inline constexpr std::string_view kNotStrictJson = "ship manifest is not strict JSON";
inline constexpr std::string_view kTrailingData = "ship manifest has trailing JSON data";
inline constexpr std::string_view kRootNotObject = "ship manifest root must be an object";
inline constexpr std::string_view kMissingArtifactIdentity = "ship manifest is missing its artifact identity";
inline constexpr std::string_view kArtifactIdentityNotString = "ship artifact identity must be a string";

// Strict parser.
inline constexpr std::string_view kInvalidSyntax = "ship manifest contains invalid JSON syntax";
inline constexpr std::string_view kInvalidLiteral = "ship manifest contains an invalid JSON literal";
inline constexpr std::string_view kInvalidNumber = "ship manifest number is invalid";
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
inline constexpr std::string_view kNotLowercaseHex = "ship identity is not lowercase hexadecimal";
inline constexpr std::string_view kGeometryCountsInconsistent = "ship geometry counts are inconsistent";
inline constexpr std::string_view kIdentityMismatch = "ship artifact semantic identity does not match its contents";

// Shared value rules.
inline constexpr std::string_view kInvalidIdentifier = "ship identifier is invalid";
inline constexpr std::string_view kIdentifiersNotUnique = "ship identifiers are not unique";
inline constexpr std::string_view kInvalidDirection = "ship direction is not a finite unit vector";
inline constexpr std::string_view kInvalidFramePosition = "ship frame position is invalid";
inline constexpr std::string_view kAxesNotOrthogonal = "ship frame axes are not orthogonal";
inline constexpr std::string_view kInvalidBounds = "ship bounds are invalid";
inline constexpr std::string_view kTopologyNotReady = "ship topology is not production ready";
inline constexpr std::string_view kInconsistentReferences = "ship manifest references inconsistent data";

// Engineering contracts.
inline constexpr std::string_view kPhysicalScaleInvalid = "ship physical-scale contract is invalid";
inline constexpr std::string_view kFlightInvalid = "ship flight contract is invalid";

}  // namespace vevo_daza_dove::msg
