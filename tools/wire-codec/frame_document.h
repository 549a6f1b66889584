#pragma once
// The frames the chunk command reads: a world frame or a tick's projectile
// set written as JSON with the wire keys and values, checked key by key and
// built through the record constructors. The only place the tool reads JSON.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_protocol/replicated_projectile.h"
#include "qorv_protocol/replicated_ship.h"

namespace wire_codec {

// {"t": tick, "s": [ship maps]}: the ships as ReplicatedShip::try_new made
// them, in document order.
struct ShipDocument {
  std::int64_t tick = 0;
  std::vector<qorv_protocol::ReplicatedShip> ships;
};

// {"t": tick, "p": [projectile maps]}: the records as
// ReplicatedProjectile::try_new made them, in document order.
struct ProjectileDocument {
  std::int64_t tick = 0;
  std::vector<qorv_protocol::ReplicatedProjectile> projectiles;
};

// Why a document was refused.
struct DocumentError {
  bool not_json = false;  // the text is not JSON at all
  std::string text;       // e.g. "s[2].x: expected an integer in -2147483648..=2147483647"
};

std::expected<ShipDocument, DocumentError> read_ship_document(std::string_view json);
std::expected<ProjectileDocument, DocumentError> read_projectile_document(std::string_view json);

}  // namespace wire_codec
