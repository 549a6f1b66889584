/*
 * Turns the raw bytes of a ship document into a validated PreparedShip. The bytes are parsed, an
 * identity is computed from the strict tree and a manifest is read from the general one; the
 * manifest then passes its top-level and section checks before its declared id is compared with
 * the computed identity. Only when all of that succeeds are the bytes hashed and the ship
 * assembled. The first failure is returned and decides which error the caller sees.
 */
#include "vevo_daza_dove/prepare.h"

#include "vevo_daza_dove/cockpit_cell.h"
#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/model_reader.h"
#include "vevo_daza_dove/validation.h"
#include "vevo_daza_dove/validation_support.h"
#include "veva_varu/hex.h"

namespace vevo_daza_dove {

// The one place that builds a PreparedShip.
class PreparedShipAssembly {
 public:
  static PreparedShip assemble(ShipManifest manifest, const document::ArtifactIdentity& identity,
                               const veva_varu::sha256::Digest& digest) {
    // The rig must be built before the manifest is moved away on the next line, because it reads
    // the anchors. It refers to them by position in the list, which the move does not change.
    PreparedWeaponRig rig(manifest.anchors);
    return PreparedShip(std::move(manifest), std::move(rig), identity, digest);
  }
};

namespace {

std::unexpected<ShipDataError> error(ShipDataErrorKind kind, std::string_view message) {
  return std::unexpected(ShipDataError{kind, message});
}

// Steps 9 to 13: the top-level fields.
ShipResult<void> check_top_level(const ShipManifest& m) {
  // Tested ahead of the schema, so a document for another ship is reported as such even when its
  // schema also differs.
  if (m.ship_id != "re-d2-erozivadev") return validation_failure(msg::kUnsupportedShipIdentity);
  if (m.schema != 4 || m.compiler != "keelwright-v4") {
    return error(ShipDataErrorKind::UnsupportedSchema, msg::kUnsupportedSchema);
  }
  if (m.material_profile != "ship-surface-v3") return validation_failure(msg::kUnsupportedMaterialProfile);
  if (!veva_varu::hex::is_lower_hex(m.artifact_id, 24) || !veva_varu::hex::is_lower_hex(m.blueprint_sha256, 64) ||
      !veva_varu::hex::is_lower_hex(m.render_sha256, 64)) {
    return validation_failure(msg::kNotLowercaseHex);
  }
  // For example, 36 indices require a triangle count of exactly 12.
  if (m.vertex_count < 1 || m.index_count < 1 || m.index_count % 3 != 0 || m.triangle_count != m.index_count / 3) {
    return validation_failure(msg::kGeometryCountsInconsistent);
  }
  return {};
}

// Step 14: the section checks in their fixed order. The lookup maps borrow the
// manifest's records and end with this function.
ShipResult<void> check_sections(const ShipManifest& m) {
  // The order carries data as well as error priority: the bounds are checked before the collision
  // check uses them, and the resources, module ids, node map and socket map are each built before
  // the checks that take them. Moving a call up means making sure its inputs have been validated
  // by then.
  if (auto r = validation_support::topology(m.topology); !r) return r;
  if (auto r = validation_support::bounds(m.bounds); !r) return r;
  if (auto r = validation::gameplay_collision(m.gameplay_collision, m.ship_id, m.bounds); !r) return r;
  const auto resources =
      validation::render_resources(m.render_resources, m.render_sha256, m.primitive_count, m.vertex_count, m.index_count);
  if (!resources) return std::unexpected(resources.error());
  const auto module_ids = validation::modules(m.modules, *resources);
  if (!module_ids) return std::unexpected(module_ids.error());
  const auto node_map = validation::nodes(m, *resources, *module_ids);
  if (!node_map) return std::unexpected(node_map.error());
  if (auto r = validation::joints(m, *node_map); !r) return r;
  if (auto r = validation::interfaces(m.assembly_interfaces, *module_ids); !r) return r;
  if (auto r = validation::destruction(m, *resources, *module_ids, *node_map); !r) return r;
  const auto socket_map = validation::sockets(m.equipment_sockets, *module_ids);
  if (!socket_map) return std::unexpected(socket_map.error());
  if (auto r = validation::anchors(m.anchors, *module_ids, *node_map, *socket_map, m.joints); !r) return r;
  if (auto r = cockpit_cell::validate(m); !r) return r;
  if (auto r = validation::actuators(m.actuators, *module_ids); !r) return r;
  // Runs last, so a fault in the scale or flight data is reported only when every other section
  // has passed.
  return validation_support::engineering(m);
}

}  // namespace

ShipResult<PreparedShip> prepare(std::string_view bytes) {
  // Steps 1 to 5.
  auto doc = document::read(bytes);
  if (!doc) return std::unexpected(doc.error());

  // Steps 6 and 7; the strict tree is released right after.
  auto identity = document::semantic_identity(doc->strict);
  doc->strict = {};
  if (!identity) return std::unexpected(identity.error());

  // Step 8; the general tree is released right after.
  auto manifest = model::read_manifest(doc->general.root());
  doc->general = {};
  if (!manifest) return validation_failure(msg::kSchemaMismatch);

  // Must precede the section checks, which compare against the ship id, render hash and counts
  // validated here. It also fixes the artifact id at 24 hex digits, which decode to 12 bytes
  // below.
  if (auto r = check_top_level(*manifest); !r) return std::unexpected(r.error());
  if (auto r = check_sections(*manifest); !r) return std::unexpected(r.error());

  // Step 15.
  const auto declared = veva_varu::hex::decode_lower(manifest->artifact_id);
  // The sizes are compared first because std::equal takes only the start of the identity and would
  // read past its end if it were shorter.
  if (!declared || declared->size() != identity->size() ||
      !std::equal(declared->begin(), declared->end(), identity->begin())) {
    return error(ShipDataErrorKind::Identity, msg::kIdentityMismatch);
  }

  // Step 16.
  const auto digest = veva_varu::sha256::digest(bytes);
  return PreparedShipAssembly::assemble(std::move(*manifest), *identity, digest);
}

// Views the same memory as characters without copying it, so the bytes must stay valid for the
// length of the call.
ShipResult<PreparedShip> prepare(std::span<const std::uint8_t> bytes) {
  return prepare(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vevo_daza_dove
