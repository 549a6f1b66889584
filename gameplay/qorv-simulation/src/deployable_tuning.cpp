/*
 * Converts the deployable tuning record to and from its fixed-size byte form. Encoding and
 * decoding both pass visit_fields to shared helpers, so a single list of offsets drives the two
 * directions and they cannot drift apart. The per-kind records come first, and the values that
 * belong to no kind follow them.
 */
#include "qorv_simulation/deployable_tuning.h"

#include "little_endian_fields.h"

namespace qorv_simulation {
namespace {

// Calls visit(offset, field) for every field of the record in byte order; the
// one place that ties the fields to their offsets, for both directions.
template <typename Tuning, typename Visit>
void visit_fields(Tuning& t, Visit&& visit) {
  for (std::size_t k = 0; k < kDeployableConfigurations; ++k) {
    auto& kind = t.kinds[k];
    // The ten fields of a kind start four bytes apart, at 0 to 36, so the record size has to leave
    // room past offset 36.
    const std::size_t base = k * kDeployableKindRecordBytes;
    visit(base + 0, kind.build_cost_milli);
    visit(base + 4, kind.full_health);
    visit(base + 8, kind.charge_capacity_milli);
    visit(base + 12, kind.shot_cost_milli);
    visit(base + 16, kind.shot_cooldown_ticks);
    visit(base + 20, kind.range_metres);
    visit(base + 24, kind.lateral_muzzle_offset_mm);
    visit(base + 28, kind.pivot_height_mm);
    visit(base + 32, kind.barrel_length_mm);
    visit(base + 36, kind.probe_radius_mm);
  }
  // From here the offsets are absolute and do not follow the number of kinds. If the kind records
  // grow past byte 160, all of these have to move.
  visit(160, t.operator_range_metres);
  visit(164, t.turret_spacing_metres);
  visit(168, t.initial_health);
  visit(172, t.commission_ticks);
  visit(176, t.release_ticks);
  visit(180, t.bot_plan_ticks);
  visit(184, t.service_budget_milli);
  visit(188, t.footprint_half_width_mm);
  visit(192, t.footprint_height_mm);
  visit(196, t.footprint_half_depth_mm);
  visit(200, t.mount_height_mm);
  // The spacing narrows to two bytes here and to one byte from 208, so a wider field type would
  // run into its neighbour.
  visit(204, t.settle_permille);
  visit(206, t.unread_206);
  visit(208, t.personal_capacity);
  visit(209, t.team_capacity);
  // The spare bytes are visited too, which carries their values through a decode and encode.
  visit(210, t.unused_210[0]);
  visit(211, t.unused_210[1]);
}

}  // namespace

std::array<std::uint8_t, kDeployableTuningBytes> encode_deployable_tuning(const DeployableTuning& tuning) {
  return detail::encode_fields<kDeployableTuningBytes>(tuning, [](auto& record, auto&& visit) { visit_fields(record, visit); });
}

DeployableTuning decode_deployable_tuning(std::span<const std::uint8_t, kDeployableTuningBytes> bytes) {
  return detail::decode_fields<DeployableTuning>(bytes, [](auto& record, auto&& visit) { visit_fields(record, visit); });
}

}  // namespace qorv_simulation
