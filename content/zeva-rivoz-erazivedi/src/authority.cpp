/*
 * Decides whether a family's authority record is acceptable and writes that record into the
 * family's canonical JSON. validate_authority picks its rule by the variant's alternative and
 * folds a refusal into one error code, so the caller does not learn which rule failed.
 * write_authority_member emits the same record without checking it, so validation has to come
 * first.
 */
#include <variant>

#include "canonical_json.h"
#include "family_members.h"
#include "text_forms.h"
#include "veva_varu/path_text.h"
#include "zeva_rivoz_erazivedi/progressive.h"

namespace zeva_rivoz_erazivedi::progressive {
namespace {

constexpr std::size_t kMaxManifestPathBytes = 240;
constexpr std::size_t kMaxIdentifierBytes = 128;

bool is_identifier(std::string_view text) {
  return !text.empty() && text.size() <= kMaxIdentifierBytes;
}

bool ship_rules_hold(const ShipAuthority& ship, const FamilyRecord& family) {
  const std::string_view m = ship.manifest_path;
  // The prefix test below keeps this slash: manifest models/a/b.runtime.json demands a level 0
  // path beginning with models/a/, so models/ab/x.glb fails. Without a slash, npos + 1 would wrap
  // to 0 and give an empty prefix, which every path matches.
  const std::size_t last_slash = m.rfind('/');
  if (last_slash == std::string_view::npos) return false;
  if (m.size() < 7 || m.size() > kMaxManifestPathBytes) return false;
  if (!m.starts_with("models/") || !m.ends_with(".runtime.json")) return false;
  if (!veva_varu::path_text::in_alphabet(m) || !veva_varu::path_text::has_sound_segments(m)) return false;
  if (!text_forms::is_lower_digest(ship.manifest_sha256)) return false;
  if (!is_identifier(ship.artifact_id) || !is_identifier(ship.resource_id)) return false;
  if (!veva_varu::path_text::in_alphabet(ship.artifact_id) || !veva_varu::path_text::in_alphabet(ship.resource_id)) {
    return false;
  }
  // The finest level lies in the manifest's directory or below it.
  if (!std::string_view(family.models[0].path).starts_with(m.substr(0, last_slash + 1))) return false;
  return family.tiers[0].companion_sha256.has_value() && family.tiers[1].companion_sha256.has_value();
}

}  // namespace

Result validate_authority(const FamilyRecord& family) {
  const bool holds = std::holds_alternative<StaticAuthority>(family.authority)
                         ? !family.tiers[0].companion_sha256 && !family.tiers[1].companion_sha256
                         : ship_rules_hold(std::get<ShipAuthority>(family.authority), family);
  if (!holds) return std::unexpected(CatalogueResidencyError::of(CatalogueErrorCode::ConflictingModelMetadata));
  return {};
}

// A static authority yields only "authority":{"kind":"static-render-v1"}. The member order is part
// of the format, because these bytes go into the family's digest: reordering them changes the
// identity.
void write_authority_member(std::string& out, const RuntimeLodAuthority& authority) {
  canonical::write_key(out, "authority");
  out += '{';
  const auto* ship = std::get_if<ShipAuthority>(&authority);
  canonical::text_member(out, "kind", ship == nullptr ? kStaticAuthorityKind : kShipAuthorityKind);
  if (ship != nullptr) {
    canonical::text_member(out, "manifestPath", ship->manifest_path);
    canonical::text_member(out, "manifestSha256", ship->manifest_sha256);
    canonical::text_member(out, "artifactID", ship->artifact_id);
    canonical::text_member(out, "resourceID", ship->resource_id);
  }
  out += '}';
}

}  // namespace zeva_rivoz_erazivedi::progressive
