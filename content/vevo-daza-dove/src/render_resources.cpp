/*
 * Validates the list of render resources and returns a map from id to record for the later checks.
 * Each resource is checked alone for its path, hash, geometry and bounds; then the hull's entry is
 * matched against the ship's render hash, and the sums over all resources against the manifest's
 * totals. The path rules are also available on their own.
 */
#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/validation.h"
#include "vevo_daza_dove/validation_support.h"
#include "veva_varu/hex.h"
#include "veva_varu/path_text.h"

namespace vevo_daza_dove::validation {
namespace {

// The hull file's name is 8 characters long, so any other path of that length is refused; longer
// ones must lie under the attachments folder.
bool inside_artifact(std::string_view path) {
  if (path.size() == 8) return path == "ship.glb";
  return path.size() >= 12 && path.starts_with("attachments/");
}

}  // namespace

bool is_safe_artifact_path(std::string_view path) {
  // Any two dots in a row are refused, even inside a file name: a..b.glb fails.
  if (path.empty() || path.front() == '/' || path.find("..") != std::string_view::npos || !path.ends_with(".glb")) {
    return false;
  }
  // The presentation joins the path to the ship's folder and opens it, so it
  // also keeps to the catalogue's rules: its alphabet (no control bytes, no
  // backslash, no blanks) and no empty, "." or ".." segment.
  return veva_varu::path_text::in_alphabet(path) && veva_varu::path_text::has_sound_segments(path);
}

ShipResult<RenderResourceMap> render_resources(std::span<const ShipRenderResource> resources,
                                               std::string_view render_sha256, std::int32_t primitive_count,
                                               std::int32_t vertex_count, std::int32_t index_count) {
  if (resources.empty() || resources.size() > 8) return validation_failure(msg::kRenderResourceCount);
  if (auto r = validation_support::unique(resources, [](const auto& res) -> const std::string& { return res.id; });
      !r) {
    return std::unexpected(r.error());
  }
  // The map points at the caller's records, which must outlive it and stay in place.
  RenderResourceMap map;
  for (const auto& res : resources) map.emplace(res.id, &res);

  for (const auto& res : resources) {
    if (auto r = validation_support::identifier(res.id); !r) return std::unexpected(r.error());
    if (!is_safe_artifact_path(res.path)) return validation_failure(msg::kArtifactPathUnsafe);
    if (!inside_artifact(res.path)) return validation_failure(msg::kOutsideArtifact);
    if (!veva_varu::hex::is_lower_hex(res.sha256, 64)) return validation_failure(msg::kNotLowercaseHex);
    // With exactly one primitive each, the primitive total checked below equals the number of
    // resources.
    if (res.primitive_count != 1 || res.vertex_count < 1 || res.index_count < 1 || res.index_count % 3 != 0) {
      return validation_failure(msg::kRenderResourceGeometry);
    }
    if (auto r = validation_support::bounds(res.bounds); !r) return std::unexpected(r.error());
  }

  const auto root = map.find("ship-hull");
  if (root == map.end()) return validation_failure(msg::kInconsistentReferences);
  // The hull is tied to both a fixed file and the hash the manifest declares for the whole render,
  // so neither can change alone.
  if (root->second->path != "ship.glb" || root->second->sha256 != render_sha256) {
    return validation_failure(msg::kRootRenderResourceDrifted);
  }

  // Summed in 64 bits: eight counts near the 32-bit maximum would overflow the type of the totals
  // they are compared with.
  std::int64_t primitives = 0;
  std::int64_t vertices = 0;
  std::int64_t indices = 0;
  for (const auto& res : resources) {
    primitives += res.primitive_count;
    vertices += res.vertex_count;
    indices += res.index_count;
  }
  if (primitives != primitive_count || vertices != vertex_count || indices != index_count) {
    return validation_failure(msg::kRenderAggregatesDrifted);
  }
  return map;
}

}  // namespace vevo_daza_dove::validation
