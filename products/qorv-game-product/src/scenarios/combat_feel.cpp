// The duel and the cockpit lifecycle inside the application: arming, the
// command shaper, and the two observers that gather each frame's evidence
// from the relay, the world presentation, the match interface and the
// published frame before the stage functions judge it.
#include "qorv_game_product/scenarios/combat_feel.h"

#include "qorv_game_product/scenarios/scenario_switchboard.h"

#include <algorithm>
#include <cmath>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/game_audio/game_audio.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_game_product/world/motion_acceptance.h"
#include "qorv_host_api/host_log.h"
#include "vevo_daza_dove/prepared_ship.h"
#include "qorv_presentation/presentation_frame.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_server/rendered_authority/acceptance/combat_feel.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace qorv_game_product::combat_feel {

namespace {

// Both kinds run the duel; the cockpit kind adds the lifecycle on top of it, which is why
// duel_kind accepts either.
constexpr std::uint8_t kCombatFeelKind = 20;
constexpr std::uint8_t kCockpitLifecycleKind = 21;
constexpr std::uint8_t kChaseView = 0;
constexpr std::uint8_t kCockpitView = 4;
constexpr std::uint16_t kChaseLeadFrames = 9;  // the cockpit baseline starts in the chase view
// In thousandths of the travel from neutral to the upper limit. The shaper sends it and
// advance_combat_feel_acceptance derives the expected angle from it, so both must use this one
// constant.
constexpr std::int16_t kCannonPitchRequest = 500;
// Matched anywhere in a mesh locator. Residency waiting, leftover detection and the count of
// visible interiors all depend on it.
constexpr std::string_view kInteriorMarker = "/cockpit-interior-";

bool duel_kind(const GameApplication& app) {
  return app.remembered_scenario && (app.remembered_scenario->value == kCombatFeelKind ||
                                     app.remembered_scenario->value == kCockpitLifecycleKind);
}

bool playing(const RenderedPresentationRelay& relay) {
  // A relay without a lobby state counts as not playing.
  const qorv_protocol::LobbyState* lobby = relay.lobby_state();
  return lobby != nullptr && lobby->phase() == qorv_protocol::LobbyPhase::Playing;
}

// A line the log rules refuse is dropped; only the host's failure counts.
bool write_line(qorv_host_api::ProductHost& host, std::string_view category, std::uint32_t level,
                std::string_view text) {
  const auto written = qorv_host_api::log(host, level, category, text);
  return written || written.error().kind != qorv_host_api::HostLogWriteError::Kind::Host;
}

// Null stands for no authority, no server, a stopped server or no acceptance on it. Callers read
// that differently: the shaper fails, an acknowledgement is refused, and the waiting test answers
// false.
qorv_server::rendered_authority::CombatFeelAcceptance* acceptance_of(GameApplication& app) {
  if (!app.authority) return nullptr;
  auto* server = app.authority->server();
  if (server == nullptr || server->stopped()) return nullptr;
  return server->combat_feel_acceptance();
}

// The authority stages the duel once both ships fly; until then the ship
// holds still and nothing is judged.
bool authority_waiting_for_ships(GameApplication& app) {
  // Without an acceptance the answer is false, so a vanished authority is not mistaken for one
  // still waiting and the shaper goes on to report the failure.
  const auto* acceptance = acceptance_of(app);
  return acceptance != nullptr &&
         std::holds_alternative<qorv_server::combat_feel_acceptance::WaitingForShips>(acceptance->stage());
}

// Lets step_combat_feel act on the application without knowing it. It holds plain references and
// is built on the stack for one step, so it must not outlive that call.
class ApplicationEffects final : public CombatFeelEffects {
 public:
  ApplicationEffects(GameApplication& app, qorv_host_api::ProductHost& host) : app_(app), host_(host) {}

  bool write(std::uint32_t level, std::string_view line) override {
    return write_line(host_, "combat-feel", level, line);
  }
  bool acknowledge(std::uint8_t shot) override { return acknowledge_combat_feel(app_, shot); }
  // Sends one staged pair to three consumers, skipping parts that are absent. The match interface
  // and the relay take thousandths, while the world takes percent: 750 is passed on as 75.0.
  void post_vitality_rebase(std::uint16_t shield, std::uint16_t armor) override {
    if (app_.parts.match_ui) app_.parts.match_ui->staged_vitals = std::array{shield, armor};
    if (app_.parts.world) {
      app_.parts.world->expect_presented_vitality(static_cast<float>(shield) / 10.0f,
                                                  static_cast<float>(armor) / 10.0f);
    }
    if (app_.parts.relay) app_.parts.relay->expect_staged_vitality(shield, armor);
  }
  std::string_view arena_name() override {
    const auto name = app_.parts.relay ? app_.parts.relay->arena_name() : std::nullopt;
    // An absent name and an empty one both become "unknown".
    return name && !name->empty() ? *name : std::string_view("unknown");
  }

 private:
  GameApplication& app_;
  qorv_host_api::ProductHost& host_;
};

// Where a request of `request` thousandths settles on the cannon of `ship`,
// in degrees: the runtime turns the joint from neutral towards its upper
// limit by that share of the travel.
std::optional<float> requested_pitch_degrees(const vevo_daza_dove::PreparedShip* ship, std::int16_t request) {
  // With a neutral of 0.1 and a maximum of 0.5 radians, a request of 500 gives 0.1 + 0.5 * 0.4 =
  // 0.3 radians, about 17.19 degrees. No ship or no pitch joint gives no value.
  const vevo_daza_dove::ShipJoint* joint = ship != nullptr ? ship->cannon_pitch_joint() : nullptr;
  if (joint == nullptr) return std::nullopt;
  const double share = static_cast<double>(request) / 1000.0;
  const double radians = joint->neutral_radians + share * (joint->maximum_radians - joint->neutral_radians);
  const auto degrees = static_cast<float>(radians * 57.29577951308232);
  // Tested after narrowing to float, so a value that became infinite there is caught as well.
  if (!std::isfinite(degrees)) return std::nullopt;
  return degrees;
}

// Flattens the audio counters, the world snapshot and the interface pulses into the one record the
// duel is judged by. The sources say hull or armour where the record says armor. Without an
// interface the two pulses keep their defaults.
CombatFeelEvidence assemble(const game_audio::CombatFeelEvidence& audio, const world::CombatFeelSnapshot& snapshot,
                            const MatchUi* ui) {
  CombatFeelEvidence e;
  e.plasma_cue_attempts = audio.plasma_launches;
  e.explosion_cue_attempts = audio.explosion_cues;
  e.armor_audio_cues = audio.armour_cues;
  e.voice_steals = audio.voice_steals;
  e.pool_exhaustions = audio.pending_evictions;
  const world::CombatFeelObservation& o = snapshot.observation;
  e.plasma_launches = o.plasma_launches;
  e.shield_hits = o.shield_strikes;
  e.armor_hits = o.hull_impacts;
  e.deaths = o.local_eliminations;
  e.active_shield_impacts = snapshot.shield_flashes;
  e.active_metal_impacts = snapshot.hull_impact_effects;
  e.hero_debris = snapshot.detached_components;
  e.camera_applications = o.kick_started;
  e.camera_recoveries = o.kick_ended;
  e.shield = snapshot.shield;
  e.armor = snapshot.hull;
  e.cannon_pitch_degrees = snapshot.cannon_pitch_degrees;
  e.camera_strength = o.intensity;
  e.camera_strength_peak = o.peak_intensity;
  e.camera_position_peak = o.peak_eye_kick;
  e.camera_look_peak = o.peak_look_kick;
  e.materialization_ticks = snapshot.materialization_clock;
  e.flags = snapshot.flags;
  if (ui != nullptr) {
    e.shield_pulse = ui->impact_pulses.shield;
    e.armor_pulse = ui->impact_pulses.armour;
  }
  return e;
}

bool is_interior(const qorv_presentation::MeshInstance& mesh) {
  return mesh.locator.as_str().find(kInteriorMarker) != std::string_view::npos;
}

// Whether the cockpit's interior model is demanded but not resident yet
// while the cockpit view follows the owner.
bool interior_waiting(GameApplication& app, const qorv_presentation::PresentationFrame& frame) {
  // The world is dereferenced unchecked; gather_cockpit_sample tests it before calling.
  const WorldPresentation& world = *app.parts.world;
  const auto subject = world.cockpit_subject();
  // Waiting is only possible while the active cockpit view and the cockpit subject name the same
  // slot. Otherwise the answer is false and the normal checks go on.
  if (!world.camera.cockpit_view.active || !subject || subject->player_slot != world.camera.cockpit_view.slot ||
      frame.meshes.empty() || !app.parts.arena_presentation || !app.parts.arena_presentation->model_residency) {
    return false;
  }
  const model_residency::GameModelResidency* residency = app.parts.arena_presentation->model_residency->live();
  if (residency == nullptr || residency->models().empty()) return false;
  for (const auto& mesh : frame.meshes) {
    // Only a hidden interior can be waiting, since a visible one is already drawn.
    if (!is_interior(mesh) || mesh.visible != 0) continue;
    const auto model = residency->models().find(mesh.locator.as_str());
    // A model counts as waiting when it is demanded but has no lease. One that residency does not
    // list at all is not waited for, so the sample is judged as it stands.
    if (model != residency->models().end() && model->second.demanded && !model->second.lease) return true;
  }
  return false;
}

CockpitViewState residual_view(const qorv_presentation::PresentationFrame& frame) {
  // An empty world interface is normal outside the cockpit, so only actual panels or texts count
  // as leftovers.
  const bool panels = frame.world_ui && (!frame.world_ui->panels.empty() || !frame.world_ui->ui.texts().empty());
  const bool interior = std::any_of(frame.meshes.begin(), frame.meshes.end(), [](const auto& mesh) {
    return mesh.visible != 0 && is_interior(mesh);
  });
  // A camera that carries its own up vector is taken as the cockpit camera.
  const bool cockpit_camera = frame.camera && frame.camera->up;
  return panels || interior || cockpit_camera ? CockpitViewState::Residual : CockpitViewState::Clear;
}

// Builds the sample that step_cockpit_lifecycle judges, from the relay's authority record, the
// world snapshot and the published frame. Each missing source returns its own message, which the
// step logs as the failure. The relay must exist; report_cockpit_lifecycle checks that first.
std::expected<CockpitSample, std::string_view> gather_cockpit_sample(GameApplication& app) {
  using Failure = std::unexpected<std::string_view>;
  RenderedPresentationRelay& relay = *app.parts.relay;
  const qorv_presentation::PresentationFrame* frame =
      app.parts.arena_presentation ? app.parts.arena_presentation->published_frame() : nullptr;
  // Comes before every other check so that a model still loading is reported as waiting and not as
  // a broken cockpit.
  if (app.parts.world && frame != nullptr && interior_waiting(app, *frame)) {
    CockpitSample waiting;
    waiting.interior_waiting = true;
    return waiting;
  }

  const auto owner = relay.assigned_local_player();
  // The range is tested on the value as received, before it is narrowed to eight bits.
  if (!owner || *owner >= relay::AuthorityFrame::kMaxShips) return Failure("missing owner");
  const std::uint8_t slot = static_cast<std::uint8_t>(*owner);
  const auto authority = relay.latest_authority_frame();
  if (!authority) return Failure("missing world");
  const relay::AuthorityShipRecord* record = authority->find(slot);
  if (record == nullptr) return Failure("missing owner health");
  const auto snapshot = app.parts.world ? app.parts.world->combat_feel_snapshot() : std::nullopt;
  if (!snapshot) return Failure("missing same-process combat observation");
  // Required in the chase view too, where the world interface may be empty but has to be
  // published.
  if (frame == nullptr || !frame->world_ui) return Failure("missing world UI publication");
  if (!frame->camera) return Failure("missing camera");

  CockpitSample s;
  // Starts from what the frame shows by itself. Presented replaces it only when the world has a
  // cockpit frame, the placement is verified and exactly one interior is visible, so cockpit parts
  // without a cockpit frame stay Residual.
  s.view = residual_view(*frame);
  if (const auto cockpit = app.parts.world->cockpit_frame()) {
    const vevo_daza_dove::PreparedShip* ship = app.parts.client ? app.parts.client->installed_ship() : nullptr;
    if (ship == nullptr) return Failure("missing product");
    if (const auto verdict = world::cockpit::motion_acceptance::verify_placement(*frame, *cockpit, *ship); !verdict) {
      return Failure(verdict.error());
    }
    const auto interiors = std::count_if(frame->meshes.begin(), frame->meshes.end(), [](const auto& mesh) {
      return mesh.visible != 0 && is_interior(mesh);
    });
    // None means the cockpit has no interior to show, and two would mean one was left behind or
    // drawn twice.
    if (interiors != 1) return Failure("cockpit requires exactly one visible interior");
    s.view = CockpitViewState::Presented;
  }
  s.generation = frame->generation;
  s.owner_slot = slot;
  s.shield_permille = record->shield;
  s.armor_permille = record->armour;
  s.record_alive = (record->flags & 1u) != 0;
  // These are percentages, unlike the thousandths taken from the record above; healthy() compares
  // both.
  s.presented_shield = snapshot->shield;
  s.presented_armor = snapshot->hull;
  s.snapshot_owner_alive = (snapshot->flags & kOwnerAlive) != 0;
  s.owner_death_presented = (snapshot->flags & kKillCameraShown) != 0;
  s.materialization_ticks = snapshot->materialization_clock;
  // The prefixes must match the interface's wording, trailing space included. If they drift apart
  // the readings stay empty, the baseline streak never starts and the phase times out.
  s.shield_reading = frame_reading(*frame, "SHIELD ");
  s.armor_reading = frame_reading(*frame, "ARMOR ");
  return s;
}

}  // namespace

// False covers both a missing acceptance and a shot the acceptance refuses.
bool acknowledge_combat_feel(GameApplication& app, std::uint8_t shot) {
  auto* acceptance = acceptance_of(app);
  return acceptance != nullptr && acceptance->acknowledge(shot);
}

// Starts both state machines afresh for a new run. For the plain duel the cockpit stays Disabled,
// so its report returns at once and the shaper leaves the view alone. Staged vitals are cleared so
// that a pair from an earlier run cannot reach the new one.
void begin_combat_feel_acceptance(GameApplication& app, CombatFeelSlots& slots) {
  slots.feel = CombatFeelState{};
  slots.cockpit = CockpitLifecycleState{};
  const bool cockpit = app.remembered_scenario && app.remembered_scenario->value == kCockpitLifecycleKind;
  slots.cockpit.mode = cockpit ? CockpitLifecycleMode::Armed : CockpitLifecycleMode::Disabled;
  if (app.parts.world) app.parts.world->begin_combat_feel_evidence();
  if (app.parts.relay) app.parts.relay->begin_combat_feel_audio();
  if (app.parts.match_ui) app.parts.match_ui->staged_vitals.reset();
}

// NotMine leaves the command untouched for other shapers. Handled means the command is final, even
// when it is only neutral, and Failed ends the attempt.
ShaperAnswer prepare_combat_feel_command(GameApplication& app, CombatFeelSlots& slots, LiveCommand& command,
                                         bool is_playing) {
  if (!duel_kind(app)) return ShaperAnswer::NotMine;
  // Done before the playing test, so the ship also holds still while the match is not running.
  make_neutral(command);
  if (!is_playing) return ShaperAnswer::Handled;
  const CockpitLifecycleState& cockpit = slots.cockpit;
  if (cockpit.mode != CockpitLifecycleMode::Disabled) {
    // Baseline frames 0 to 9 ask for the chase view and frame 10 asks for the cockpit, so the
    // cockpit is entered by a change of view. The count is advanced by step_cockpit_lifecycle.
    const bool chase = (cockpit.phase == CockpitLifecyclePhase::Baseline && cockpit.phase_frames <= kChaseLeadFrames) ||
                       cockpit.phase == CockpitLifecyclePhase::ChaseHold;
    app.scenario_view = chase ? kChaseView : kCockpitView;
  }
  const auto* acceptance = acceptance_of(app);
  if (acceptance == nullptr || !app.parts.relay) return ShaperAnswer::Failed;
  // A missing shooter is expected only while the authority waits for ships; after that it is a
  // failure.
  if (!acceptance->shooter()) return authority_waiting_for_ships(app) ? ShaperAnswer::Handled : ShaperAnswer::Failed;
  const std::uint8_t shooter = *acceptance->shooter();

  if (!retain_scenario_target(app, shooter)) return ShaperAnswer::Failed;
  command.control.target_player = shooter;
  command.control.weapon.cannon_pitch.value = kCannonPitchRequest;
  refresh_pilot(command);
  return ShaperAnswer::Handled;
}

// Runs one step of the duel. Frames outside a playing duel, or without a snapshot, succeed without
// being judged, but once judging can start, missing or disabled audio evidence is a failure.
std::expected<void, std::uint32_t> advance_combat_feel_acceptance(GameApplication& app,
                                                                  qorv_host_api::ProductHost& host,
                                                                  CombatFeelSlots& slots) {
  if (!duel_kind(app) || !app.parts.relay || !playing(*app.parts.relay) || !app.parts.world) return {};
  const auto snapshot = app.parts.world->combat_feel_snapshot();
  if (!snapshot || authority_waiting_for_ships(app)) return {};
  const game_audio::CombatFeelEvidence* audio = app.parts.relay->combat_feel_audio_evidence();
  if (audio == nullptr || !audio->enabled) return std::unexpected(code::kScenario);
  CombatFeelEvidence evidence = assemble(*audio, *snapshot, app.parts.match_ui.get());
  // When no angle can be worked out, the evidence keeps its default for the requested pitch.
  if (const auto pitch = requested_pitch_degrees(app.parts.client->installed_ship(), kCannonPitchRequest)) {
    evidence.requested_cannon_pitch_degrees = *pitch;
  }
  ApplicationEffects effects(app, host);
  if (!step_combat_feel(slots.feel, slots.cockpit, effects, evidence)) return std::unexpected(code::kScenario);
  return {};
}

// Runs one step of the cockpit lifecycle. A passed run returns before a sample is gathered. The
// duel's stage goes along because the final verdict waits for it to reach Complete.
std::expected<void, std::uint32_t> report_cockpit_lifecycle(GameApplication& app, qorv_host_api::ProductHost& host,
                                                            CombatFeelSlots& slots) {
  CockpitLifecycleState& cockpit = slots.cockpit;
  if (cockpit.mode == CockpitLifecycleMode::Disabled || cockpit.passed || !app.parts.relay ||
      !playing(*app.parts.relay)) {
    return {};
  }
  // Like the duel, the cockpit's frames count from the staging of the duel:
  // before it the ship may not be in play yet, and the cockpit view that the
  // baseline asks for once could not be taken.
  if (authority_waiting_for_ships(app)) return {};
  const auto write = [&host](std::uint32_t level, std::string_view text) {
    return write_line(host, "cockpit-lifecycle", level, text);
  };
  if (!step_cockpit_lifecycle(cockpit, slots.feel.stage, gather_cockpit_sample(app), write)) {
    return std::unexpected(code::kScenario);
  }
  return {};
}

std::size_t cockpit_radar_dot_count(std::span<const qorv_presentation::UiPaintCommand> commands) {
  // Dots are recognised by shape alone: a rectangle of exactly 6 by 6 with parameters 3 and 0. The
  // comparisons are exact, so a change to how the dots are painted would bring the count to zero.
  return static_cast<std::size_t>(std::count_if(commands.begin(), commands.end(), [](const auto& command) {
    return command.kind == qorv_presentation::UiPaintKind::Rectangle && command.geometry.bounds.width == 6 &&
           command.geometry.bounds.height == 6 && command.parameter_0_f32() == 3.0f &&
           command.parameter_1_f32() == 0.0f;
  }));
}

bool frame_text_begins_with(const qorv_presentation::PresentationFrame& frame, std::string_view prefix) {
  // Only the beginning is compared, so "SHIELD --" matches "SHIELD " here although frame_reading
  // would find no number in it. An empty prefix matches any text.
  const auto begins = [prefix](const auto& text) { return text.as_str().starts_with(prefix); };
  if (std::any_of(frame.ui.texts().begin(), frame.ui.texts().end(), begins)) return true;
  return frame.world_ui && std::any_of(frame.world_ui->ui.texts().begin(), frame.world_ui->ui.texts().end(), begins);
}

}  // namespace qorv_game_product::combat_feel
