/*
 * Converts the match rules to and from a fixed-size byte record. One field list, visit_fields,
 * pairs each member with its byte offset, and both the encoder and the decoder hand that list to
 * shared helpers. A field added, moved or resized there therefore changes both directions at once.
 * No rule values are checked for consistency here.
 */
#include "qorv_simulation/match_rules.h"

#include "little_endian_fields.h"

namespace qorv_simulation {
namespace {

// Calls visit(offset, field) for every field of the record in byte order. The
// one place that ties the fields to their offsets, shared by both directions.
template <typename Rules, typename Visit>
void visit_fields(Rules& r, Visit&& visit) {
  // The record type is a template parameter so that this one list can serve a constant record when
  // encoding and a writable one when decoding. Offsets are written out by hand, so a field's width
  // must match the gap to the next offset.
  visit(0, r.friendly_field_radius_metres);
  visit(4, r.friendly_field_full_radius_metres);
  visit(8, r.friendly_field_peak_milli);
  visit(12, r.emergency_supply_radius_metres);
  visit(16, r.emergency_supply_milli);
  visit(20, r.hostile_field_radius_metres);
  visit(24, r.hostile_field_falloff_radius_metres);
  visit(28, r.hostile_field_base_milli);
  visit(32, r.contested_drain_limit_milli);
  // From here the fields narrow: two bytes at 36, then single bytes at 38 and 39, which brings the
  // next field back to a multiple of four at 40.
  visit(36, r.contested_share_permille);
  visit(38, r.hostile_field_multiplier);
  // Visited although unused, so that its byte survives a decode followed by an encode.
  visit(39, r.unused_39);
  visit(40, r.designation_range_metres);
  visit(44, r.urgent_cut_squad_limit);
  visit(48, r.max_energy_milli);
  visit(52, r.core_energy_milli);
  visit(56, r.respawn_ticks);
  visit(60, r.cell_charge_milli);
  visit(64, r.guided_launch_cost_milli);
  visit(68, r.decoy_flare_cost_milli);
  visit(72, r.guided_commit_delay_ticks);
  visit(76, r.guided_expiry_ticks);
  visit(80, r.guided_cadence_ticks);
  visit(84, r.energy_share_permille);
  visit(86, r.unread_86);
  visit(88, r.lock_range_world);
  visit(92, r.speed_world_per_second);
  visit(96, r.guided_lifetime_ticks);
  visit(100, r.maximum_range_world);
  visit(104, r.maximum_turn_milliradians_per_second);
  visit(108, r.decoy_flare_recovery_ticks);
  visit(112, r.decoy_flare_duration_ticks);
  visit(116, r.decoy_flare_rise_ticks);
  visit(120, r.decoy_flare_fade_ticks);
  visit(124, r.decoy_flare_rise_height);
  visit(128, r.decoy_flare_clearance_margin);
  visit(132, r.decoy_reaction_margin_world);
  // Array members are listed element by element, costs for both structures first and then their
  // build times, so the layout does not follow from the order of the index constants.
  visit(136, r.construction_cost_milli[kRelayRule]);
  visit(140, r.construction_cost_milli[kPowerCoreRule]);
  visit(144, r.construction_ticks[kRelayRule]);
  visit(148, r.construction_ticks[kPowerCoreRule]);
  visit(152, r.relay_hull);
  visit(156, r.relay_shield_capacity);
  visit(160, r.shield_collapse_delay_ticks);
  visit(164, r.shield_damage_delay_ticks);
  visit(168, r.shield_recharge_per_tick);
  visit(172, r.power_core_hull);
  visit(176, r.hangar_integrity);
  visit(180, r.socket_cooldown_ticks);
  visit(184, r.hangar_protection_ticks);
  visit(188, r.socket_command_radius);
  visit(192, r.defence_alert_radius_metres);
  visit(196, r.relay_shield_margin_permille);
  visit(198, r.damage_warning_permille);
  visit(200, r.hangar_defence_branches);
  // Three spare bytes after the single byte at 200 fill the word, so the next field starts at 204.
  visit(201, r.unused_201[0]);
  visit(202, r.unused_201[1]);
  visit(203, r.unused_201[2]);
  visit(204, r.strategic_ticks_per_second);
  visit(208, r.match_duration_ticks);
  visit(212, r.compact_arena_radius_metres);
  visit(216, r.extended_duration_factor);
  visit(220, r.capture_radius);
  visit(224, r.capture_duration_ticks);
  visit(228, r.structure_score_per_tick);
  visit(232, r.event_capacity);
  visit(236, r.structure_hit_damage);
}

}  // namespace

std::array<std::uint8_t, kMatchRulesBytes> encode_match_rules(const MatchRules& rules) {
  return detail::encode_fields<kMatchRulesBytes>(rules, [](auto& record, auto&& visit) { visit_fields(record, visit); });
}

// Returns a plain record with no way to signal refusal, so a caller that needs consistent rules
// has to check them after decoding.
MatchRules decode_match_rules(std::span<const std::uint8_t, kMatchRulesBytes> bytes) {
  return detail::decode_fields<MatchRules>(bytes, [](auto& record, auto&& visit) { visit_fields(record, visit); });
}

}  // namespace qorv_simulation
