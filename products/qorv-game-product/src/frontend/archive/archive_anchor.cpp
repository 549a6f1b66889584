/*
 * Resolves a focus part to the point the archive camera orbits. A fixed point is returned as it
 * stands; other target kinds are looked up in the prepared ship as a cannon node, the centre of a
 * group of anchors or an equipment socket. Failed lookups travel up as an empty optional and
 * become the origin in focus_anchor. Sums stay in double and are narrowed to float at the end.
 */
#include "archive_anchor.h"

#include <algorithm>

#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::frontend::archive {
namespace {

// A ship-data coordinate as a float, held to the finite range.
float saturated(double value) {
  // The largest finite float. Clamping first keeps a larger double from turning into infinity when
  // narrowed.
  constexpr double kLimit = 3.4028234663852886e38;
  return veva_varu::numeric::f64_to_f32(std::clamp(value, -kLimit, kLimit));
}

Point3 point(const vevo_daza_dove::ShipVector3& v) { return {saturated(v.x), saturated(v.y), saturated(v.z)}; }

std::optional<Point3> socket_position(const vevo_daza_dove::PreparedShip& ship, std::string_view id) {
  const auto& sockets = ship.manifest().equipment_sockets;
  const auto socket = std::ranges::find(sockets, id, &vevo_daza_dove::ShipEquipmentSocket::id);
  if (socket == sockets.end()) return std::nullopt;
  return point(socket->frame.position);
}

std::optional<Point3> ship_anchor(const FocusPart& part, const vevo_daza_dove::PreparedShip& ship) {
  switch (part.target_kind) {
    case target_kind::kCannon: {
      // Uses the rest pitch, so the anchor does not follow the weapon's aim.
      const auto frame = ship.cannon_pitch_node_frame(0.0f);
      if (!frame) return std::nullopt;
      return point(frame->position);
    }
    case target_kind::kMainEngine:
      return anchor_center(ship, "main-engine");
    case target_kind::kRocketCell:
      return anchor_center(ship, "rocket-cell");
    case target_kind::kLauncherSocket:
      return socket_position(ship, "hardpoint-secondary-launcher");
    default:
      return std::nullopt;
  }
}

}  // namespace

// Averages the resolved positions of the anchors whose kind equals the group name.
std::optional<Point3> anchor_center(const vevo_daza_dove::PreparedShip& ship, std::string_view group) {
  const vevo_daza_dove::ShipManifest& manifest = ship.manifest();
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < manifest.anchors.size(); ++i) {
    if (manifest.anchors[i].kind != group) continue;
    const auto frame = vevo_daza_dove::weapon_rig::resolve_articulated_anchor(manifest, i, 0.0);
    // One unresolved anchor voids the whole result, since averaging the rest would shift the
    // centre.
    if (!frame) return std::nullopt;
    x += frame->position.x;
    y += frame->position.y;
    z += frame->position.z;
    ++count;
  }
  if (count == 0) return std::nullopt;
  const double n = veva_varu::numeric::usize_to_f64(count);
  return Point3{saturated(x / n), saturated(y / n), saturated(z / n)};
}

Point3 focus_anchor(const FocusPart& part, const vevo_daza_dove::PreparedShip* ship) {
  // Fixed points are handled before the ship is needed, so they work with a null ship.
  if (part.target_kind == target_kind::kPoint) return part.target;
  if (ship == nullptr) return {};
  return ship_anchor(part, *ship).value_or(Point3{});
}

}  // namespace qorv_game_product::frontend::archive
