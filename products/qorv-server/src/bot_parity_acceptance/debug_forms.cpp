// The debug forms of the records the failure and interruption lines print:
// the type's name and its fields in braces, "name: value" pairs separated
// by ", "; an optional value as Some(value) or None.
#include "debug_forms.h"

#include "../trusted_lan/log_text.h"
#include "qorv_simulation_ai/objective_target.h"

namespace qorv_server::bot_parity_acceptance {
namespace {

// Builds one record's form field by field.
class Form {
 public:
  // A SquadShape of size 3 and member 1 comes out as "SquadShape { size: 3, member: 1 }".
  explicit Form(std::string_view name) : out_(name) { out_ += " { "; }
  // Puts the separator before each field but the first, so none trails at the end. The value goes
  // in as it is, without quotes or escapes, which lets a finished nested form be passed as a
  // field.
  Form& text(std::string_view name, std::string_view value) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += value;
    return *this;
  }
  // Taking a 64-bit value makes narrow integers print as digits: a std::uint8_t of 65 gives "65"
  // and not a letter.
  Form& number(std::string_view name, std::uint64_t value) { return text(name, std::to_string(value)); }
  Form& signed_number(std::string_view name, std::int64_t value) { return text(name, std::to_string(value)); }
  Form& flag(std::string_view name, bool value) { return text(name, value ? "true" : "false"); }
  Form& decimal(std::string_view name, float value) { return text(name, trusted_lan::decimal(value)); }
  // Closes the braces and moves the string out, so it must be the last call on a Form.
  std::string done() {
    out_ += " }";
    return std::move(out_);
  }

 private:
  std::string out_;
  bool first_ = true;
};

// The switch has no default, which lets a compiler warn when an axis value is added; a value
// outside the three reads as "Neutral".
std::string_view axis(qorv_simulation::ControlAxis value) {
  switch (value) {
    case qorv_simulation::ControlAxis::Negative: return "Negative";
    case qorv_simulation::ControlAxis::Neutral: return "Neutral";
    case qorv_simulation::ControlAxis::Positive: return "Positive";
  }
  return "Neutral";
}

std::string vector_form(const qorv_host_api::PhysicsVector3& v) {
  return Form("PhysicsVector3").decimal("x", v.x).decimal("y", v.y).decimal("z", v.z).done();
}

// A navigation point is printed as a position on the ground plane, so it has x and z but no
// height.
std::string point_form(const qorv_simulation_ai::NavigationPoint& p) {
  return Form("NavigationPoint").decimal("x", p.x).decimal("z", p.z).done();
}

std::string shape_form(const qorv_runtime::SquadShape& shape) {
  return Form("SquadShape").number("size", shape.size).number("member", shape.member).done();
}

// The order of the chained calls is the order of the fields in the line; moving a call changes the
// printed text.
std::string budget_form(const qorv_runtime::BotAttackBudget& b) {
  return Form("BotAttackBudget")
      .number("available_energy", b.available_energy)
      .number("outbound_energy", b.outbound_energy)
      .number("weapon_energy", b.weapon_energy)
      .number("return_energy", b.return_energy)
      .number("shortfall", b.shortfall)
      .number("commit_energy", b.commit_energy)
      .number("sortie_energy", b.sortie_energy)
      .number("retreat_energy", b.retreat_energy)
      .number("planned_drain", b.planned_drain)
      .number("target_distance", b.target_distance)
      .number("fallback_distance", b.fallback_distance)
      .number("hostile_count", b.hostile_count)
      .flag("feasible", b.feasible)
      .flag("standoff", b.standoff)
      .flag("hostile_pressure", b.hostile_pressure)
      .done();
}

std::string transaction_form(const qorv_simulation::GuidedLaunchTransaction& t) {
  return Form("GuidedLaunchTransaction")
      .number("sequence", t.sequence)
      .text("payload", t.payload == qorv_simulation::GuidedPayload::Emp ? "Emp" : "Kinetic")
      .number("cell_index", t.cell_index)
      .number("reserved_energy_milli", t.reserved_energy_milli)
      .number("requested_tick", t.requested_tick)
      .number("commit_tick", t.commit_tick)
      .number("expiry_tick", t.expiry_tick)
      .done();
}

std::string shot_form(const qorv_simulation::PlasmaChargeShot& shot) {
  return Form("PlasmaChargeShot")
      .number("charge_permille", shot.charge_permille)
      .number("energy_cost_milli", shot.energy_cost_milli)
      .number("damage_milli", shot.damage_milli)
      .number("structure_damage_multiplier", shot.structure_damage_multiplier)
      .done();
}

// Renders the value only when there is one, so render never meets an empty optional. It takes a
// function such as shot_form or a lambda, as long as the result is a string: a SquadShape inside
// gives "Some(SquadShape { size: 3, member: 1 })".
template <typename T, typename Render>
std::string optional_with(const std::optional<T>& value, Render&& render) {
  return value ? "Some(" + render(*value) + ")" : std::string("None");
}

}  // namespace

std::string debug_form(const qorv_simulation::ShipWeaponControl& c) {
  return Form("ShipWeaponControl")
      .signed_number("cannon_pitch", c.cannon_pitch.value)
      .flag("primary_fire", c.primary_fire)
      .flag("guided_ordnance", c.guided_ordnance)
      .flag("countermeasure", c.countermeasure)
      .text("primary_weapon", c.primary_weapon == qorv_simulation::PrimaryWeaponMode::ShieldBeam ? "ShieldBeam" : "Plasma")
      .text("rocket_warhead", c.rocket_warhead == qorv_simulation::GuidedPayload::Emp ? "Emp" : "Kinetic")
      .done();
}

std::string debug_form(const qorv_simulation::ShipFlightControl& c) {
  return Form("ShipFlightControl")
      .flag("vertical_thrust", c.vertical_thrust)
      .flag("boost", c.boost)
      .text("forward", axis(c.forward))
      .text("strafe", axis(c.strafe))
      .text("yaw", axis(c.yaw))
      .done();
}

std::string debug_form(const qorv_runtime::PlasmaWeaponPlayerState& s) {
  // The two inner records are rendered to strings first and then placed as text fields of the
  // outer one, which gives nested braces. The released shot is nested one level deeper still,
  // inside the transition.
  const auto& t = s.transition;
  const std::string transition = Form("PlasmaChargeTransition")
                                     .flag("active", t.active)
                                     .number("charge_permille", t.charge_permille)
                                     .flag("starved", t.starved)
                                     .text("released_shot", optional_with(t.released_shot, shot_form))
                                     .flag("cancelled", t.cancelled)
                                     .done();
  const auto& c = s.charge;
  const std::string charge = Form("PlasmaChargeState")
                                 .number("control_epoch", c.control_epoch)
                                 .number("hold_ticks", c.hold_ticks)
                                 .flag("charging", c.charging)
                                 .flag("trigger_was_held", c.trigger_was_held)
                                 .flag("awaiting_release", c.awaiting_release)
                                 .done();
  return Form("PlasmaWeaponPlayerState")
      .text("transition", transition)
      .text("charge", charge)
      .decimal("cannon_pitch_radians", s.cannon_pitch_radians)
      .number("next_shot_sequence", s.next_shot_sequence)
      .flag("pool_exhausted", s.pool_exhausted)
      .number("release_recovery_ticks", s.release_recovery_ticks)
      .done();
}

// The pending transaction and the last rejection are optional and print as None when absent, while
// the pending target id is printed either way. Read that id together with pending_transaction.
std::string debug_form(const qorv_runtime::GuidedWeaponPlayerState& s) {
  return Form("GuidedWeaponPlayerState")
      .text("pending_transaction", optional_with(s.pending_transaction, transaction_form))
      .number("pending_target_player_id", s.pending_target_player_id)
      .flag("pending_has_solution", s.pending_has_solution)
      .text("last_rejection", optional_with(s.last_rejection,
                                            [](qorv_runtime::GuidedWeaponRejection r) {
                                              // Rejections have no names here, so the line shows
                                              // the enumerator's number; the cast is also needed
                                              // because std::to_string takes arithmetic types.
                                              return std::to_string(static_cast<unsigned>(r));
                                            }))
      .flag("trigger_held", s.trigger_held)
      .flag("pool_exhausted", s.pool_exhausted)
      .done();
}

// Makes the local shot_form available under the overloaded name, so a shot prints the same alone
// as inside a plasma state.
std::string debug_form(const qorv_simulation::PlasmaChargeShot& shot) { return shot_form(shot); }

std::string debug_form(const qorv_host_api::PhysicsTransform& t) {
  // The quaternion is printed with w first, then x, y and z; keep that order in mind when copying
  // values out of a log.
  const auto& q = t.orientation;
  return Form("PhysicsTransform")
      .text("position", vector_form(t.position))
      .text("orientation",
            Form("PhysicsOrientation").decimal("w", q.w).decimal("x", q.x).decimal("y", q.y).decimal("z", q.z).done())
      .text("linear_velocity", vector_form(t.linear_velocity))
      .done();
}

// Flattens the snapshot's commit record to its one flag, "committed", while lane, anchor and
// shapes keep their own nested forms. The lane point is printed even when lane_valid is false, so
// read the two together.
std::string debug_form(const qorv_runtime::BotStructureAttackSnapshot& a) {
  return Form("BotStructureAttackSnapshot")
      .text("target", qorv_simulation_ai::debug_string(a.target))
      .text("budget", optional_with(a.budget, budget_form))
      .text("lane", point_form(a.lane))
      .number("decision", a.decision)
      .flag("lane_valid", a.lane_valid)
      .flag("lane_reached", a.lane_reached)
      .flag("friendly_blocked", a.friendly_blocked)
      .flag("fire_corridor_hold", a.fire_corridor_hold)
      .flag("finisher", a.finisher)
      .flag("committed", a.commit.committed)
      .flag("disabled_target", a.disabled_target)
      .number("navigation_revision", a.navigation_revision)
      .text("anchor", optional_with(a.anchor, point_form))
      .text("shape", shape_form(a.shape))
      .number("lane_cost", a.lane_cost)
      .text("capacity_reported", optional_with(a.capacity_reported, shape_form))
      .done();
}

// Outcome and code are both printed as plain numbers, without a name for either.
std::string debug_form(const qorv_runtime::StrategicActionOutcome& o) {
  return Form("StrategicActionOutcome").number("outcome", o.outcome).number("code", o.code).done();
}

}  // namespace qorv_server::bot_parity_acceptance
