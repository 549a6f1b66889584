/*
 * Turns manifest bytes into two parsed forms and derives a content identity from the strict one.
 * read returns a Document only when the general and the strict parser both accept the same bytes
 * and the root is an object. semantic_identity then hashes the canonical form with the artifact id
 * blanked, and to_hex prints the result.
 */
#include "vevo_daza_dove/document.h"

#include <cstring>

#include "vevo_daza_dove/messages.h"
#include "veva_varu/hex.h"
#include "veva_varu/sha256.h"

namespace vevo_daza_dove::document {
namespace {

std::unexpected<ShipDataError> error(ShipDataErrorKind kind, std::string_view message) {
  return std::unexpected(ShipDataError{kind, message});
}

}  // namespace

ShipResult<Document> read(std::string_view bytes) {
  if (bytes.size() > kMaxManifestBytes) return error(ShipDataErrorKind::Capacity, msg::kExceedsAdmissionSize);

  // No JSON text holds a NUL byte (not in a token, not raw in a string, not as
  // whitespace); refusing it here keeps a NUL after the value from passing for
  // the end of the input.
  if (!bytes.empty() && std::memchr(bytes.data(), 0, bytes.size()) != nullptr) {
    return error(ShipDataErrorKind::InvalidJson, msg::kNotStrictJson);
  }
  // Runs first and with a nesting limit, so the strict parser sees only text that this one has
  // accepted.
  auto general = qorv_json::parse(bytes, {.max_depth = kMaxNesting});
  if (!general) return error(ShipDataErrorKind::InvalidJson, msg::kNotStrictJson);

  canonical::Parser parser(bytes);
  auto strict = parser.value();
  if (!strict) return std::unexpected(strict.error());
  if (!parser.at_end_after_whitespace()) return error(ShipDataErrorKind::InvalidJson, msg::kTrailingData);
  if (strict->kind != canonical::CanonicalKind::Object) {
    return error(ShipDataErrorKind::InvalidJson, msg::kRootNotObject);
  }
  return Document{std::move(*general), std::move(*strict)};
}

// Changes its argument: the text of artifactID stays empty afterwards, so a caller that wants to
// compare the stored id must read it first.
ShipResult<ArtifactIdentity> semantic_identity(canonical::CanonicalValue& strict_root) {
  canonical::CanonicalValue* artifact = strict_root.find("artifactID");
  if (artifact == nullptr) return error(ShipDataErrorKind::Identity, msg::kMissingArtifactIdentity);
  if (artifact->kind != canonical::CanonicalKind::String) {
    return error(ShipDataErrorKind::Identity, msg::kArtifactIdentityNotString);
  }
  // An identity cannot cover its own value. The key stays in place with empty text, so two
  // manifests that differ only in artifactID get the same identity.
  artifact->text.clear();
  const std::string bytes = canonical::canonical_bytes(strict_root);
  const auto digest = veva_varu::sha256::digest(bytes);
  ArtifactIdentity identity{};
  std::memcpy(identity.data(), digest.data(), identity.size());
  return identity;
}

std::string to_hex(const ArtifactIdentity& identity) { return veva_varu::hex::encode(identity); }

}  // namespace vevo_daza_dove::document
