/*
 * Checks ship and deployable records field by field. Each try_new walks its rules in a fixed order
 * and returns either an unchanged copy of the record or the error of the first rule that fails.
 * Since only that first error comes back, the order of the checks decides what a caller sees when
 * several fields are bad.
 */
#include "qorv_protocol/strategic_records.h"

#include <algorithm>
#include <limits>

namespace qorv_protocol {

namespace {

using Error = StrategicStateValueError;

constexpr std::uint64_t kHighestSigned = std::numeric_limits<std::int64_t>::max();
// Yaw stops one short of the upper end, so 179999 passes and 180000 is refused, while pitch
// accepts both -90000 and 90000.
constexpr std::int32_t kYawLow = -180000;
constexpr std::int32_t kYawHigh = 179999;
constexpr std::int32_t kPitchBound = 90000;

bool is_side(ReplicatedTeam team) { return team == ReplicatedTeam::A || team == ReplicatedTeam::B; }

bool negative(const std::optional<std::int64_t>& value) { return value && *value < 0; }

// The kind rule of a request record: kind 1 needs the first value, kind 2
// needs the first and forbids the second, every other kind forbids both.
bool request_kind_holds(const StrategicDeployableRequest& request) {
  // Kind 1 leaves the second value free: first 5 with second 9 passes under kind 1 but fails under
  // kind 2.
  switch (request.kind) {
    case 1:
      return request.first.has_value();
    case 2:
      return request.first.has_value() && !request.second.has_value();
    default:
      return !request.first && !request.second;
  }
}

bool below_one(const std::optional<std::int64_t>& value) { return value && *value < 1; }

}  // namespace

std::expected<StrategicShip, StrategicStateValueError> StrategicShip::try_new(const StrategicShip& ship) {
  if (!is_side(ship.team)) return std::unexpected(Error::Team);
  if (!ship.actor.names_player()) return std::unexpected(Error::Identity);
  if (ship.energy_service > 3 || (ship.launch_payload && *ship.launch_payload > 1)) {
    return std::unexpected(Error::Enum);
  }
  if (ship.energy < 0 || ship.respawn_countdown < 0 || ship.reserved_energy < 0 ||
      std::ranges::any_of(ship.ordnance_cells, [](std::int32_t cell) { return cell < 0; })) {
    return std::unexpected(Error::Counter);
  }
  // An absent value passes and so does zero; a value is refused here only when it is present and
  // negative.
  for (const auto* value : {&ship.reservation_sequence, &ship.reservation_tick, &ship.commit_tick, &ship.expiry_tick,
                            &ship.last_reservation, &ship.last_launch_tick, &ship.last_flare, &ship.last_flare_tick,
                            &ship.flare_on_record, &ship.flare_expiry}) {
    if (negative(*value)) return std::unexpected(Error::Timeline);
  }
  if (const auto& request = ship.deployable_request) {
    // The order picks the error: a kind 2 request whose second value is 0 reports Timeline from
    // the range check, although it breaks the kind rule as well.
    if (request->revision == 0) return std::unexpected(Error::Timeline);
    if (request->revision < 0) return std::unexpected(Error::Counter);
    if (below_one(request->first) || below_one(request->second)) return std::unexpected(Error::Timeline);
    if (!request_kind_holds(*request)) return std::unexpected(Error::Enum);
  }
  return ship;
}

std::expected<StrategicDeployable, StrategicStateValueError> StrategicDeployable::try_new(
    const StrategicDeployable& d) {
  if (d.id == 0 || d.id > kHighestSigned) return std::unexpected(Error::Timeline);
  if (!is_side(d.team)) return std::unexpected(Error::Team);
  // A deployable may have no target, but a target that is present must yield a target identity.
  if (!d.operator_id.names_player() || (d.target && !d.target->target_identity())) {
    return std::unexpected(Error::Identity);
  }
  const auto angle_outside = [](std::int32_t value, std::int32_t low, std::int32_t high) {
    return value < low || value > high;
  };
  if (d.configuration > 3 || d.lifecycle > 4 || d.pause > 2 || d.efficiency > 1000 ||
      angle_outside(d.yaw, kYawLow, kYawHigh) || angle_outside(d.aim_yaw, kYawLow, kYawHigh) ||
      angle_outside(d.aim_pitch, -kPitchBound, kPitchBound)) {
    return std::unexpected(Error::Enum);
  }
  if (d.fire_sequence > kHighestSigned) return std::unexpected(Error::Timeline);
  const bool any_negative =
      std::ranges::any_of(std::array{d.fabrication, d.fabrication_required, d.health, d.maximum_health, d.commissioning,
                                     d.charge, d.capacity, d.cadence, d.cooldown},
                          [](std::int32_t value) { return value < 0; });
  // Each amount must lie between 0 and its own limit, and the limit must be at least 1. For
  // example, health 5 of 4 fails, and so does 0 of 0, which the comparison alone would let
  // through.
  if (any_negative || d.fabrication > d.fabrication_required || d.health > d.maximum_health || d.charge > d.capacity ||
      d.fabrication_required == 0 || d.maximum_health == 0 || d.capacity == 0) {
    return std::unexpected(Error::Counter);
  }
  return d;
}

}  // namespace qorv_protocol
