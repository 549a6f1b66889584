/*
 * Turns artifact bundle errors into text and builds two checked text values, a namespace and a
 * publication path. Both factories test the input first and write it into the object's inline text
 * last, so a caller gets a value only when each test has passed. The namespace factory reports
 * failure as an empty optional, while the publication factory tells a malformed path from one that
 * is too long.
 */
#include "qorv_host_api/artifact_bundle_values.h"

#include <algorithm>

#include "qorv_host_api/host_paths.h"
#include "qorv_host_api/recovery_key.h"
#include "veva_varu/utf8.h"

namespace qorv_host_api {

std::string error_text(const ArtifactBundleError& error) {
  using K = ArtifactBundleError::Kind;
  switch (error.kind) {
    case K::Cancelled: return "artifact bundle publication was cancelled";
    case K::Unavailable: return "artifact bundle store is unavailable";
    case K::InvalidArgument: return "artifact bundle argument is invalid";
    case K::Capacity: return "artifact bundle capacity was exceeded";
    case K::Conflict: return "artifact bundle conflicts with an existing bundle";
    case K::Io: return "artifact bundle input or output failed";
    case K::InvalidHostResponse: return "artifact bundle host returned invalid data";
    case K::HostRejected: return "artifact bundle host rejected status " + std::to_string(error.status);
  }
  return "artifact bundle error";
}

std::optional<ArtifactBundleNamespace> ArtifactBundleNamespace::try_new(std::string_view text) {
  if (text.empty() || text.size() > kMaxBytes) return std::nullopt;
  // all_of is true for an empty range, so the empty test above is what refuses an empty namespace.
  if (!std::all_of(text.begin(), text.end(), is_key_byte)) return std::nullopt;
  ArtifactBundleNamespace ns;
  if (!ns.text_.write_str(text)) return std::nullopt;
  return ns;
}

std::expected<ArtifactBundlePublication, ArtifactBundleError> ArtifactBundlePublication::try_new(std::string_view path) {
  // Inline text keeps only valid UTF-8, so a path that is not is refused like
  // any other malformed path.
  if (!valid_relative_path(path) || !veva_varu::utf8::is_valid(path)) {
    return std::unexpected(ArtifactBundleError{ArtifactBundleError::Kind::InvalidArgument});
  }
  // Form is tested before length, so a path that is both malformed and too long reports
  // InvalidArgument, not Capacity.
  if (path.size() > kMaxBytes) return std::unexpected(ArtifactBundleError{ArtifactBundleError::Kind::Capacity});
  ArtifactBundlePublication publication;
  if (!publication.text_.write_str(path)) {
    return std::unexpected(ArtifactBundleError{ArtifactBundleError::Kind::Capacity});
  }
  return publication;
}

}  // namespace qorv_host_api
