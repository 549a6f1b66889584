/*
 * Turns the events held by the runtime's weapon and combat worlds into compact JSON text, one
 * object per line. The combat_event_lines function walks each world's ring from its oldest held
 * sequence to its newest and hands every event found to the formatter for its kind. Those
 * formatters build the text by plain concatenation from small helpers that return finished JSON
 * fragments, quotes included, so a caller must not quote them again. No general escaping is done,
 * which works because the strings written are fixed words from this code. The
 * deployable_control_line function stands apart: it formats one request and its record, passed in
 * by the caller.
 */
#include "combat_lines.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace sim_replay {
namespace {

using namespace qorv_runtime;

// Without a format argument, to_chars writes the shortest text that reads back as the same float,
// whatever the locale: 0.1f gives 0.1 and 1.0f gives 1. The literal null stands in only when
// to_chars reports an error.
std::string number(float value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("null");
}

// Serves every type but float, for which the overload above is the better match. Callers widen
// small ids with unsigned{...}, whose braces reject a narrowing conversion at compile time.
template <typename T>
std::string number(T value) {
  return std::to_string(value);
}

std::string vector(const std::array<float, 3>& v) {
  return "[" + number(v[0]) + "," + number(v[1]) + "," + number(v[2]) + "]";
}

// The quotes are part of the result, so that a missing team can be a bare null in the same place.
std::string team(qorv_simulation::Team t) {
  switch (t) {
    case qorv_simulation::Team::A: return "\"A\"";
    case qorv_simulation::Team::B: return "\"B\"";
    case qorv_simulation::Team::None: return "null";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, a compiler can
  // still warn when a new enumerator lacks a case.
  return "null";
}

std::string source(PlasmaProjectileSource s) {
  switch (s) {
    case PlasmaProjectileSource::ShipCannon: return "\"ship-cannon\"";
    case PlasmaProjectileSource::DeployableCannon: return "\"deployable-cannon\"";
    case PlasmaProjectileSource::Acceptance: return "\"acceptance\"";
  }
  return "null";
}

// Returns bare members with no braces and no comma at either end. launch_line and impact_line
// splice them into their own object and supply the commas around them.
std::string shot(const qorv_simulation::PlasmaChargeShot& s) {
  return "\"chargePermille\":" + number(s.charge_permille) + ",\"energyCostMilli\":" + number(s.energy_cost_milli) +
         ",\"damageMilli\":" + number(s.damage_milli) +
         ",\"structureDamageMultiplier\":" + number(unsigned{s.structure_damage_multiplier});
}

std::string target(const PlasmaImpactTarget& t) {
  // Indexed by the enumerator's number, so the order here must follow the enum and the value must
  // be below 6. A new kind needs its word added in the matching place, since nothing checks the
  // index.
  static constexpr const char* kKinds[] = {"player", "tower", "relay-shield", "hangar", "deployable", "arena"};
  return "{\"kind\":\"" + std::string(kKinds[static_cast<std::size_t>(t.kind)]) + "\",\"value\":" + number(t.value) +
         "}";
}

std::string layer(PlasmaImpactLayer l) {
  switch (l) {
    case PlasmaImpactLayer::Shield: return "\"shield\"";
    case PlasmaImpactLayer::Hull: return "\"hull\"";
    case PlasmaImpactLayer::Metal: return "\"metal\"";
  }
  return "null";
}

std::string launch_line(const PlasmaLaunchEvent& e) {
  return "{\"kind\":\"plasma-launch\",\"sequence\":" + number(e.event_sequence) + ",\"serverTick\":" +
         number(e.server_tick) + ",\"playerId\":" + number(unsigned{e.player_id}) + ",\"actor\":" +
         number(unsigned{e.actor}) + ",\"team\":" + team(e.team) + ",\"source\":" + source(e.source) +
         ",\"projectileId\":" + number(unsigned{e.projectile_id}) + ",\"shotSequence\":" + number(e.shot_sequence) +
         "," + shot(e.shot) + ",\"energyBeforeMilli\":" + number(e.energy_before_milli) +
         ",\"energyAfterMilli\":" + number(e.energy_after_milli) +
         ",\"cannonPitchRadians\":" + number(e.cannon_pitch_radians) + ",\"muzzlePosition\":" +
         vector(e.muzzle.position) + ",\"muzzleForward\":" + vector(e.muzzle.forward) + ",\"muzzleUp\":" +
         vector(e.muzzle.up) + ",\"inheritedVelocity\":" + vector(e.inherited_velocity) + "}";
}

// The text is left open after the shipImpact key, and the rest of the function supplies either
// null or a nested object.
std::string impact_line(const PlasmaImpactEvent& e) {
  std::string out = "{\"kind\":\"plasma-impact\",\"sequence\":" + number(e.event_sequence) + ",\"projectileId\":" +
                    number(unsigned{e.projectile_id}) + ",\"ownerPlayerId\":" + number(unsigned{e.owner_player_id}) +
                    ",\"source\":" + source(e.source) + ",\"target\":" + target(e.target) + ",\"layer\":" +
                    layer(e.layer) + ",\"position\":" + vector(e.position) + "," + shot(e.shot) + ",\"shipImpact\":";
  // Without a ship impact, the null completes the last member and the brace closes the outer
  // object.
  if (!e.ship_impact) return out + "null}";
  const auto& s = *e.ship_impact;
  // The brace ending this text closes only the nested object; the return below closes the outer
  // one. An impact that carries no elimination gets null for eliminationSequence.
  out += "{\"matchTick\":" + number(s.match_tick) + ",\"shieldBefore\":" + number(s.shield_before) +
         ",\"shieldAfter\":" + number(s.shield_after) + ",\"hullBefore\":" + number(s.hull_before) +
         ",\"hullAfter\":" + number(s.hull_after) + ",\"eliminationSequence\":" +
         (s.elimination ? number(s.elimination->event_sequence) : std::string("null")) + "}";
  return out + "}";
}

std::string elimination_line(const CombatEliminationEvent& e) {
  // Both tables are indexed by enumerator number without a check, so their order and length must
  // keep step with the weapon and relation enums.
  static constexpr const char* kWeapons[] = {"plasma", "kinetic-rocket", "emp-rocket", "shield-beam", "ramming",
                                             "explosion"};
  static constexpr const char* kRelations[] = {"unattributed", "enemy", "team", "self-inflicted"};
  // The attacker is tested for presence, not for its value, so player 0 prints as 0 and only a
  // missing attacker prints as null.
  std::string out = "{\"kind\":\"elimination\",\"sequence\":" + number(e.event_sequence) + ",\"serverTick\":" +
                    number(e.server_tick) + ",\"destructionSeed\":" + number(e.destruction_seed) + ",\"weapon\":\"" +
                    kWeapons[static_cast<std::size_t>(e.weapon)] + "\",\"relation\":\"" +
                    kRelations[static_cast<std::size_t>(e.relation)] + "\",\"attackerPlayerId\":" +
                    (e.attacker_player_id ? number(unsigned{*e.attacker_player_id}) : std::string("null")) +
                    ",\"victimPlayerId\":" + number(unsigned{e.victim_player_id}) + ",\"impact\":";
  if (!e.destruction_impact) return out + "null}";
  const auto& i = *e.destruction_impact;
  // The components go out in the scaled units their keys name, with no conversion here. As in
  // impact_line, this closes the inner object and the return closes the outer.
  out += "{\"positionCentimetres\":[" + number(i.position_centimetres[0]) + "," + number(i.position_centimetres[1]) +
         "," + number(i.position_centimetres[2]) + "],\"directionMilliper\":[" + number(i.direction_milliper[0]) + "," +
         number(i.direction_milliper[1]) + "," + number(i.direction_milliper[2]) +
         "],\"speedCentimetresPerSecond\":" + number(i.speed_centimetres_per_second) + "}";
  return out + "}";
}

// Every value other than Emp reads as kinetic, so a further payload kind would need its own case
// here.
std::string warhead(qorv_simulation::GuidedPayload p) {
  return p == qorv_simulation::GuidedPayload::Emp ? "\"emp\"" : "\"kinetic\"";
}

// The playerId and targetPlayerId keys are filled from slot fields here, while the plasma lines
// fill playerId from a player id field.
std::string guided_launch_line(const GuidedLaunchEvent& e) {
  return "{\"kind\":\"guided-launch\",\"sequence\":" + number(e.event_sequence) + ",\"serverTick\":" +
         number(e.server_tick) + ",\"transactionSequence\":" + number(e.transaction_sequence) + ",\"playerId\":" +
         number(unsigned{e.player_slot}) + ",\"targetPlayerId\":" + number(unsigned{e.target_player_slot}) +
         ",\"projectileId\":" + number(unsigned{e.projectile_id}) + ",\"cellIndex\":" +
         number(unsigned{e.cell_index}) + ",\"warhead\":" + warhead(e.payload) + ",\"reservedEnergyMilli\":" +
         number(e.reserved_energy_milli) + ",\"position\":" + vector(e.position) + ",\"direction\":" +
         vector(e.direction) + ",\"up\":" + vector(e.up) + ",\"inheritedVelocity\":" +
         vector(e.inherited_velocity) + "}";
}

std::string guided_detonation_line(const GuidedDetonationRecord& e) {
  return "{\"kind\":\"guided-detonation\",\"sequence\":" + number(e.sequence) + ",\"projectileId\":" +
         number(unsigned{e.projectile_id}) + ",\"playerId\":" + number(unsigned{e.player_slot}) + ",\"warhead\":" +
         warhead(e.payload) + ",\"position\":" + vector(e.position) + ",\"velocity\":" + vector(e.velocity) +
         ",\"shipsHit\":" + number(unsigned{e.ships_hit}) + ",\"sameTeamHits\":" + number(unsigned{e.same_team_hits}) +
         ",\"otherTeamHits\":" + number(unsigned{e.other_team_hits}) + ",\"totalDamage\":" + number(e.total_damage) +
         "}";
}

// Position and velocity come from the flare's nested sample, the other values from the event
// itself.
std::string flare_launch_line(const DecoyFlareLaunchEvent& e) {
  return "{\"kind\":\"flare-launch\",\"sequence\":" + number(e.event_sequence) + ",\"flareIdentity\":" +
         number(e.flare_identity) + ",\"playerId\":" + number(unsigned{e.player_slot}) + ",\"flareSlot\":" +
         number(unsigned{e.flare_slot}) + ",\"cellIndex\":" + number(unsigned{e.cell_index}) +
         ",\"energyCostMilli\":" + number(e.energy_cost_milli) + ",\"energyBeforeMilli\":" +
         number(e.energy_before_milli) + ",\"energyAfterMilli\":" + number(e.energy_after_milli) + ",\"position\":" +
         vector(e.flare.sample.position) + ",\"velocity\":" + vector(e.flare.sample.velocity) + "}";
}

std::string beam_pulse_line(const SustainedBeamPulseEvent& e) {
  // Indexed by the outcome's number, so the order must follow that enum.
  static constexpr const char* kOutcomes[] = {"damaged", "eliminated", "no-ship-damage"};
  // The target id is a plain field with no empty state of its own, so ship_contact decides whether
  // it is printed. The contact point and the elimination are tested for their own presence, and
  // each prints null when missing.
  return "{\"kind\":\"beam-pulse\",\"sequence\":" + number(e.sequence) + ",\"shooter\":" +
         number(unsigned{e.shooter}) + ",\"outcome\":\"" + kOutcomes[static_cast<std::size_t>(e.outcome)] +
         "\",\"targetPlayerId\":" + (e.ship_contact ? number(unsigned{e.target_player_id}) : std::string("null")) +
         ",\"length\":" + number(e.length) + ",\"contactPoint\":" +
         (e.contact_point ? vector(*e.contact_point) : std::string("null")) + ",\"shieldDamage\":" +
         number(e.shield_damage) + ",\"armorDamage\":" + number(e.armor_damage) + ",\"overflowDamage\":" +
         number(e.overflow_damage) + ",\"energyBeforeMilli\":" + number(e.energy_before_milli) +
         ",\"energyAfterMilli\":" + number(e.energy_after_milli) + ",\"eliminationSequence\":" +
         (e.elimination ? number(e.elimination->event_sequence) : std::string("null")) + "}";
}

// The sequences a ring of `capacity` still holds, oldest first.
std::uint64_t oldest(std::uint64_t next, std::uint64_t capacity) { return next > capacity ? next - capacity : 1; }

}  // namespace

// Lines are grouped by kind and are not merged by time, so a reader must not take the line order
// as the order of events across kinds. Each loop runs on its own world's counter.
std::string combat_event_lines(const QorvRuntime& runtime) {
  std::string out;
  const AuthoritativePlasmaWeaponWorld* plasma = runtime.plasma_world();
  const AuthoritativeCombatWorld* combat = runtime.combat_world();
  if (plasma != nullptr) {
    const std::uint64_t launches = plasma->next_launch_sequence();
    // The next sequence is the exclusive end, and numbering starts at 1. With a capacity of 64 and
    // a next sequence of 70, the loop covers 6 to 69, which is 64 entries; with a next sequence of
    // 1 it does not run.
    for (std::uint64_t s = oldest(launches, kPlasmaTimelineCapacity); s < launches; ++s) {
      // A lookup that returns nothing is skipped without a line, so the printed sequences may have
      // gaps.
      if (const auto e = plasma->launch(s)) out += launch_line(*e) + "\n";
    }
    // Impacts have their own counter, so an impact and a launch with the same sequence are not
    // thereby the same shot; both lines carry projectileId.
    const std::uint64_t impacts = plasma->next_impact_sequence();
    for (std::uint64_t s = oldest(impacts, kPlasmaTimelineCapacity); s < impacts; ++s) {
      if (const auto e = plasma->impact(s)) out += impact_line(*e) + "\n";
    }
  }
  if (const auto* guided = runtime.guided_world()) {
    const std::uint64_t launches = guided->next_launch_sequence();
    for (std::uint64_t s = oldest(launches, kGuidedTimelineCapacity); s < launches; ++s) {
      if (const auto e = guided->launch(s)) out += guided_launch_line(*e) + "\n";
    }
    const std::uint64_t detonations = guided->next_detonation_sequence();
    for (std::uint64_t s = oldest(detonations, kGuidedTimelineCapacity); s < detonations; ++s) {
      if (const auto e = guided->detonation(s)) out += guided_detonation_line(*e) + "\n";
    }
  }
  if (const auto* flares = runtime.decoy_flare_world()) {
    const std::uint64_t launches = flares->next_launch_sequence();
    for (std::uint64_t s = oldest(launches, kDecoyFlareTimelineCapacity); s < launches; ++s) {
      if (const auto e = flares->launch(s)) out += flare_launch_line(*e) + "\n";
    }
  }
  if (const auto* beam = runtime.beam_world()) {
    const std::uint64_t next = beam->next_sequence();
    // The bound must be the capacity of the ring being read. Too small a value would drop pulses
    // that are still held.
    for (std::uint64_t s = oldest(next, kSustainedBeamPulseRing); s < next; ++s) {
      if (const auto e = beam->pulse(s)) out += beam_pulse_line(*e) + "\n";
    }
  }
  // Eliminations come last, after the lines of every weapon world.
  if (combat != nullptr) {
    const std::uint64_t next = combat->next_elimination_sequence();
    for (std::uint64_t s = oldest(next, kCombatEliminationRingCapacity); s < next; ++s) {
      if (const auto e = combat->elimination(s)) out += elimination_line(*e) + "\n";
    }
  }
  return out;
}

// The action says what was asked and the record says what came of it, so the two must belong to
// the same request. Unlike the event formatters, this adds the newline itself, as the caller
// appends the results directly.
std::string deployable_control_line(std::uint64_t tick, std::size_t slot,
                                    const qorv_simulation::DeployableControlAction& action,
                                    const DeployableRequestRecord& record) {
  using Kind = qorv_simulation::DeployableControlAction::Kind;
  // Taken from the record, not the action; it steers both the outcome and the choice of id below.
  const bool cancel = record.kind == qorv_simulation::OperatorRequestKind::Cancellation;
  const char* verb = action.kind == Kind::Cancel ? "cancel" : action.kind == Kind::Relocate ? "relocate" : "place";
  // The order of tests matters. A refusal overrides everything, then a cancellation, and only then
  // does a set other field tell relocated from placed. The verb plays no part, so a place action
  // whose record has other set reads as relocated.
  const char* outcome = record.refusal ? "rejected" : cancel ? "cancelled" : record.other ? "relocated" : "placed";
  std::string deployable = "null";
  // A cancellation reports the id in other, while a placement or relocation reports placement, and
  // a negative placement leaves null. With other 3 and placement 5, an accepted cancellation
  // prints 3 and an accepted relocation prints 5. A refused request keeps null whatever the record
  // holds.
  if (!record.refusal && cancel && record.other) deployable = number(*record.other);
  if (!record.refusal && !cancel && record.placement >= 0) deployable = number(record.placement);
  // The sequence is the record's revision. The refusal goes out as its enum number, and null there
  // means the request was not refused.
  return "{\"kind\":\"deployable-control\",\"tick\":" + number(tick) + ",\"playerId\":" + number(slot) +
         ",\"sequence\":" + number(record.revision) + ",\"action\":\"" + verb + "\",\"outcome\":\"" + outcome +
         "\",\"resultCode\":" +
         (record.refusal ? number(unsigned{static_cast<std::uint8_t>(*record.refusal)}) : std::string("null")) +
         ",\"deployableId\":" + deployable + "}\n";
}

}  // namespace sim_replay
