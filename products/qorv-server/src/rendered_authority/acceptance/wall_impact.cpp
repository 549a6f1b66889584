// The local ship is staged 33.4 m before a wall and flown into it by the
// client; the first impact must deal 6 (4 shield, 2 armour) and bounce at
// 10 to 16.01, repeated contacts inside the damage cool-down must be
// suppressed, and after the ship is put back off the wall nothing more may
// happen until update 180, when the telemetry is printed.
#include "qorv_server/rendered_authority/acceptance/wall_impact.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "../../network_acceptance_text.h"
#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/staging.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "ship_flies.h"
#include "veva_varu/int_math.h"

namespace qorv_server::rendered_authority {
namespace {

namespace staging = qorv_runtime::physical_ship_world::staging;
using qorv_runtime::physical_ship_world::StaticWallImpactTelemetry;
using wall_impact_acceptance::kCaptureUpdate;
using wall_impact_acceptance::kCategory;
using wall_impact_acceptance::kCooldownUpdates;
using wall_impact_acceptance::kFirstImpactUpdates;
using wall_impact_acceptance::kRiftSouthWallSlope;
using wall_impact_acceptance::kStraightBoost;
using wall_impact_acceptance::Stage;

constexpr std::string_view kSouthWallArena = "rift-crucible";
constexpr float kStagingDistance = 33.4f;
// Repeat contacts start this close to the wall, against 33.4 for the first run, and at a fixed
// speed that is the same for both cases.
constexpr float kCooldownDistance = 6.65f;
constexpr float kCooldownSpeed = 100.0f;
// 10 farther out than the staging distance. It is used with speed 0, so the ship is given no
// motion toward the wall while the capture update is awaited.
constexpr float kRetreatDistance = 43.4f;
// Less than the expected damage of 6, so one impact uses up the shield and the remaining 2 reach
// the armour, taking it from 100 to 98.
constexpr float kStagingShield = 4.0f;
constexpr float kStagingArmor = 100.0f;
constexpr float kExpectedDamage = 6.0f;
constexpr float kExpectedShieldDamage = 4.0f;
constexpr float kExpectedArmorDamage = 2.0f;
// Applied to total, shield and armour damage separately: a shield damage of 4.04 holds, 4.06 does
// not.
constexpr float kDamageTolerance = 0.05f;
constexpr float kMinimumBounce = 10.0f;
constexpr float kMaximumBounce = 16.01f;

// What each case runs at.
struct CaseTerms {
  std::string_view text;
  // Only printed in the log lines; no decision depends on it.
  std::string_view sweep;
  // The ship is staged with this speed, and the minimum below leaves room for loss on the way: 520
  // against 450 and 130 against 100.
  float approach_speed;
  float minimum_inward_speed;
};

// The single table of known cases. arm() refuses a case that has no terms, which is why the later
// stages may dereference the result unchecked. A new case needs its entry here.
std::optional<CaseTerms> terms_of(std::uint8_t wall_case) {
  if (wall_case == kStraightBoost) return CaseTerms{"straight-boost", "boost-max", 520.0f, 450.0f};
  if (wall_case == kRiftSouthWallSlope) return CaseTerms{"rift-south-wall-slope", "cruise-straight", 130.0f, 100.0f};
  return std::nullopt;
}

// Unlike the stages, this accepts an unknown case, so report_failure() can print a line for one.
std::string_view case_text(std::uint8_t wall_case) {
  const auto terms = terms_of(wall_case);
  return terms ? terms->text : std::string_view("unknown");
}

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::WaitingForShip: return "WaitingForShip";
    case Stage::AwaitFirstImpact: return "AwaitFirstImpact";
    case Stage::ProveCooldown: return "ProveCooldown";
    case Stage::AwaitCapture: return "AwaitCapture";
    case Stage::Complete: return "Complete";
  }
  return "Unknown";
}


// The slot's telemetry, none without a physical world or a ship in the slot.
const StaticWallImpactTelemetry* telemetry_of(const qorv_runtime::QorvRuntime& runtime, std::uint8_t slot) {
  // The result points at the world's own record, not a copy, and each stage fetches it anew on
  // every update.
  const auto* world = runtime.physical_world();
  if (world == nullptr || slot >= world->ships.size() || !world->ships[slot]) return nullptr;
  return &world->wall_telemetry[slot];
}

// The tolerance is inclusive, and a NaN fails.
bool within(float value, float expected) { return std::fabs(value - expected) <= kDamageTolerance; }

// The speeds a recorded impact must show; a NaN fails.
bool impact_speeds_hold(const StaticWallImpactTelemetry& t, const CaseTerms& terms) {
  return t.maximum_inward_speed >= terms.minimum_inward_speed && t.maximum_bounce_speed >= kMinimumBounce &&
         t.maximum_bounce_speed <= kMaximumBounce;
}

// One damaging impact of 6 = 4 + 2, its repeats suppressed, one cue.
bool full_check(const StaticWallImpactTelemetry& t, const CaseTerms& terms) {
  // Three impacts are the first one plus the two suppressed repeats that prove_cooldown() waits
  // for; more are allowed, but a second damage event or cue is not. Both indices must be present,
  // and await_capture() relies on that when it dereferences the chunk index.
  return t.static_wall_impact_count >= 3 && t.damage_event_count == 1 && within(t.total_damage, kExpectedDamage) &&
         within(t.shield_damage, kExpectedShieldDamage) && within(t.armor_damage, kExpectedArmorDamage) &&
         t.cue_event_count == 1 && t.cue_cooldown_suppression_count >= 1 && impact_speeds_hold(t, terms) &&
         t.last_collision_index.has_value() && t.last_map_chunk_index.has_value();
}

std::string optional_index(const std::optional<std::uint32_t>& value) {
  return value ? network_acceptance::join("Some(", *value, ")") : std::string("None");
}

std::string telemetry_form(const StaticWallImpactTelemetry* t) {
  if (t == nullptr) return "None";
  const auto& p = t->last_cue_position;
  return network_acceptance::join(
      "Some(StaticWallImpactTelemetry { static_wall_impact_count: ", t->static_wall_impact_count,
      ", last_collision_index: ", optional_index(t->last_collision_index),
      ", last_map_chunk_index: ", optional_index(t->last_map_chunk_index),
      ", maximum_inward_speed: ", t->maximum_inward_speed, ", maximum_bounce_speed: ", t->maximum_bounce_speed,
      ", damage_event_count: ", t->damage_event_count,
      ", cooldown_suppressed_damage_count: ", t->cooldown_suppressed_damage_count,
      ", total_damage: ", t->total_damage, ", shield_damage: ", t->shield_damage,
      ", armor_damage: ", t->armor_damage, ", cue_event_count: ", t->cue_event_count,
      ", cue_cooldown_suppression_count: ", t->cue_cooldown_suppression_count, ", last_cue_position: [", p[0],
      ", ", p[1], ", ", p[2], "], last_cue_inward_speed: ", t->last_cue_inward_speed, " })");
}

std::string arena_text(const qorv_runtime::QorvRuntime& runtime) {
  // The identity is held in a local, so its string can be moved out instead of copied.
  auto identity = runtime.active_arena();
  return identity ? std::move(identity->arena_id) : std::string("unknown");
}

// A line the host does not accept counts as a failure: arm() and await_capture() then return true
// without moving to the next stage.
bool write(qorv_host_api::ProductHost& host, std::uint32_t level, std::string_view line) {
  return qorv_host_api::log(host, level, kCategory, line).has_value();
}

}  // namespace

// The case is not checked here; arm() refuses an unknown one.
WallImpactAcceptance::WallImpactAcceptance(std::uint8_t slot, std::uint8_t wall_case) : case_(wall_case), slot_(slot) {}
// The destructor and the moves are defined where the type behind staging_ is complete, which a
// unique_ptr needs in order to delete it.
WallImpactAcceptance::~WallImpactAcceptance() = default;
WallImpactAcceptance::WallImpactAcceptance(WallImpactAcceptance&&) noexcept = default;
WallImpactAcceptance& WallImpactAcceptance::operator=(WallImpactAcceptance&&) noexcept = default;

bool WallImpactAcceptance::finished() const { return stage_ == Stage::Complete; }

// True only on the flight to the first impact; after that place() sets the ship's position and
// speed.
bool WallImpactAcceptance::run_active() const { return stage_ == Stage::AwaitFirstImpact; }

// The cruise case never boosts. The boosted case needs the boost for as long
// as the ship flies at the wall: held forward alone caps the ship's speed
// near 130, far below the 450 its impact must reach. The bounce ends the
// boost and disarms it, so the stage after the first impact is the mark.
bool WallImpactAcceptance::boost_release_reached() const {
  return case_ != kStraightBoost || (stage_ != Stage::WaitingForShip && stage_ != Stage::AwaitFirstImpact);
}

bool WallImpactAcceptance::advance(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  // Once complete, further calls do nothing and the frame counts stay as they were printed.
  if (stage_ == Stage::Complete) return false;
  total_frames_ = veva_varu::saturating_add(total_frames_, 1u);
  switch (stage_) {
    case Stage::WaitingForShip: {
      const auto* world = runtime.physical_world();
      const auto ship = world ? qorv_runtime::physical_ship_world::snapshot(*world, slot_) : std::nullopt;
      if (!ship || !ship_flies(*ship)) {
        // Waiting does not count: the total starts at 1 with the first update in which the ship
        // flies. The stage count does rise while waiting, but arm() sets it back to 0.
        total_frames_ = 0;
        return keep_going();
      }
      return arm(host, runtime);
    }
    case Stage::AwaitFirstImpact: return await_first_impact(host, runtime);
    case Stage::ProveCooldown: return prove_cooldown(host, runtime);
    case Stage::AwaitCapture: return await_capture(host, runtime);
    case Stage::Complete: break;
  }
  return false;
}

// Stages the ship before the case's wall. Every check comes before the ship
// or its host body is touched, so a refusal leaves both as they were and the
// next update in play tries again.
bool WallImpactAcceptance::arm(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  runtime.set_bots_suspended(true);
  const auto terms = terms_of(case_);
  const auto identity = runtime.active_arena();
  const auto* arena = runtime.arena();
  auto* world = runtime.physical_world();
  if (!terms || !identity || arena == nullptr || world == nullptr) return true;
  // The slope case is tied to one arena; in any other it is refused before a wall is looked for.
  if (case_ == kRiftSouthWallSlope && identity->arena_id != kSouthWallArena) return true;
  const auto wall = staging::select_wall_impact_staging(arena->data, world->scratch, case_ == kRiftSouthWallSlope);
  // The index is checked here because the armed line below reads the name of that box.
  if (!wall || wall->box_index >= arena->data.collision_boxes.size()) return true;
  auto& ship = world->ships[slot_];
  if (!ship || !ship->active || !(ship->armor > 0.0f)) return true;
  const auto pose = staging::wall_impact_transform(*wall, kStagingDistance, terms->approach_speed);
  if (!pose) return true;
  // All changes go into a copy, which replaces the real ship only after each step that can refuse
  // has succeeded.
  auto staged = *ship;
  if (!staging::reset_wall_impact_ship(staged, *pose, true, case_ == kStraightBoost)) return true;
  const auto vitality = staging::combat_feel_vitality(kStagingShield, kStagingArmor);
  if (!vitality) return true;
  staged.shield = vitality->shield;
  staged.armor = vitality->armor;
  // Last of the steps that can refuse the staging, so the host body is not moved for a ship whose
  // record then stays unchanged.
  if (!staged.set_native_transform(host, *pose)) return true;
  *ship = staged;
  // Cleared so that the counts start from zero; await_first_impact() requires an impact count of
  // exactly 1.
  world->wall_telemetry[slot_] = {};

  // Kept for the rest of the run: place() measures its distances from this wall, and
  // await_capture() names it.
  staging_ = std::make_unique<WallImpactStaging>(*wall);
  stage_frames_ = 0;
  const std::string line = network_acceptance::join(
      "[wall-impact] armed case=", terms->text, " arena=", identity->arena_id,
      " wall=", arena->data.collision_boxes[wall->box_index].id, " support=", wall->top, " heading=", wall->yaw_degrees,
      " sweep=", terms->sweep, " authority=server local=true");
  // The stage moves on only when this line is accepted; otherwise it stays WaitingForShip and a
  // later call stages the ship afresh.
  if (!write(host, qorv_host_api::kLogInfo, line)) return true;
  stage_ = Stage::AwaitFirstImpact;
  return false;
}

bool WallImpactAcceptance::await_first_impact(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  const auto* t = telemetry_of(runtime, slot_);
  if (t == nullptr) return true;
  if (t->damage_event_count == 0) {
    // The shield recharges while the ship flies; the impact must meet 4.
    if (!runtime.rebase_combat_feel_acceptance_vitality(slot_, kStagingShield, kStagingArmor)) return true;
    // The count is tested before it is raised. Starting from 0 after arm(), the stage allows
    // kFirstImpactUpdates calls without damage and fails on the next one.
    if (stage_frames_ >= kFirstImpactUpdates) return fail(host, runtime, "first-impact-timeout");
    return keep_going();
  }
  // The damage must come from the very first contact. An earlier harmless touch, or a second
  // contact before this check, makes the count 2 and fails the run, as do speeds outside the
  // limits.
  if (t->static_wall_impact_count != 1 || !impact_speeds_hold(*t, *terms_of(case_))) {
    return fail(host, runtime, "invalid-first-impact");
  }
  // The ship is set back at the wall in the same update, so that the next contacts fall inside the
  // damage cool-down.
  if (!place(host, runtime, kCooldownDistance, kCooldownSpeed)) return true;
  go_on(Stage::ProveCooldown);
  return false;
}

bool WallImpactAcceptance::prove_cooldown(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  const auto* t = telemetry_of(runtime, slot_);
  if (t == nullptr) return true;
  // Two suppressed hits are needed, which with the first impact make the three that full_check()
  // asks for.
  if (t->cooldown_suppressed_damage_count < 2) {
    if (stage_frames_ >= kCooldownUpdates) return fail(host, runtime, "cooldown-timeout");
    // The ship is put back on every call until then, so a repeat contact has to happen between two
    // calls.
    if (!place(host, runtime, kCooldownDistance, kCooldownSpeed)) return true;
    return keep_going();
  }
  // Checked before the retreat, so wrong figures are refused here without waiting for the capture
  // update. This refusal writes no failure line.
  if (!full_check(*t, *terms_of(case_))) return true;
  if (!place(host, runtime, kRetreatDistance, 0.0f)) return true;
  go_on(Stage::AwaitCapture);
  return false;
}

bool WallImpactAcceptance::await_capture(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  // Measured against the total count, not the stage count, so the time spent in the earlier stages
  // shortens this wait.
  if (total_frames_ < kCaptureUpdate) return keep_going();
  const auto* t = telemetry_of(runtime, slot_);
  const auto terms = *terms_of(case_);
  // The same check a second time: a further damage event or cue since the retreat would raise its
  // count to 2 and fail here.
  if (t == nullptr || !full_check(*t, terms)) return true;
  const auto* arena = runtime.arena();
  // The arena is fetched again, so the stored box index is tested against it before use.
  if (arena == nullptr || staging_->box_index >= arena->data.collision_boxes.size()) return true;
  const std::string body = network_acceptance::join(
      "arena=", arena_text(runtime), " wall=", arena->data.collision_boxes[staging_->box_index].id,
      " chunk=", *t->last_map_chunk_index, " frames=", total_frames_, " inward=", t->maximum_inward_speed,
      " bounce=", t->maximum_bounce_speed, " damageEvents=", t->damage_event_count,
      " cooldownSuppressed=", t->cooldown_suppressed_damage_count, " damage=", t->total_damage,
      " shieldDamage=", t->shield_damage, " armorDamage=", t->armor_damage, " cueEvents=", t->cue_event_count,
      " cueSuppressed=", t->cue_cooldown_suppression_count, " case=", terms.text, " sweep=", terms.sweep,
      " authority=server local=true");
  // Both lines carry the same figures, and both must be accepted before the run is complete.
  if (!write(host, qorv_host_api::kLogInfo, "[wall-impact] measured " + body)) return true;
  if (!write(host, qorv_host_api::kLogInfo, "[wall-impact] passed " + body)) return true;
  go_on(Stage::Complete);
  return false;
}

bool WallImpactAcceptance::place(qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, float distance,
                                 float speed) const {
  // Without a staged wall there is nothing to measure the distance from, so a call before arm()
  // has succeeded returns false.
  return staging_ && runtime.place_wall_impact_acceptance_ship(host, slot_, *staging_, distance, speed).has_value();
}

void WallImpactAcceptance::go_on(Stage next) {
  // The stage count restarts so that each time limit covers its own stage; total_frames_ runs on.
  stage_ = next;
  stage_frames_ = 0;
}

bool WallImpactAcceptance::keep_going() {
  // Saturates instead of wrapping, so a long wait cannot fall back under a limit. The fixed false
  // lets a stage end with a single return.
  stage_frames_ = veva_varu::saturating_add(stage_frames_, 1u);
  return false;
}

void WallImpactAcceptance::report_failure(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime,
                                          std::string_view reason) const {
  (void)write(host, qorv_host_api::kLogError,
              network_acceptance::join("[wall-impact] failed reason=", reason, " case=", case_text(case_),
                                       " stage=", stage_name(stage_), " stageFrames=", stage_frames_,
                                       " totalFrames=", total_frames_,
                                       " telemetry=", telemetry_form(telemetry_of(runtime, slot_))));
}

bool WallImpactAcceptance::fail(qorv_host_api::ProductHost& host, const qorv_runtime::QorvRuntime& runtime,
                                std::string_view reason) const {
  // Reported before anything else changes, so the line names the stage in which the run failed.
  report_failure(host, runtime, reason);
  return true;
}

}  // namespace qorv_server::rendered_authority
