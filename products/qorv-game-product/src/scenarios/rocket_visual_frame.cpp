// Rocket visual acceptance in the application's frame: the actions on the
// same-process authority, the world presentation and the controls, and the
// samples the command step and the observer read.
#include <algorithm>
#include <cmath>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/rocket_visual.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_game_product/world/observer_replay.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/world_frame.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace qorv_game_product::acceptance_rocket_visual {
namespace {

namespace acceptance = qorv_server::rendered_authority::authority_acceptance;
using Failure = std::unexpected<std::uint32_t>;

// Either the wrapper or the server inside it may have stopped, so both are tested and a stopped
// one counts as absent. The result can be null on one call and valid on the next, which is why
// each user below fetches it again and checks it before use.
qorv_server::rendered_authority::RenderedServerAuthority* usable_server(GameApplication& app) {
  if (!app.authority || app.authority->stopped()) return nullptr;
  auto* server = app.authority->server();
  return server != nullptr && !server->stopped() ? server : nullptr;
}

// The authority's record with its owner; none before the formation stands.
std::optional<RocketRecord> authority_record(GameApplication& app) {
  auto* server = usable_server(app);
  if (server == nullptr) return std::nullopt;
  // The scenario state and its staged part can each be missing, so the state is tested first and
  // the staged part is dereferenced only after both tests pass.
  const auto& state = server->scenarios().rocket_visual;
  if (!state || !state->staged()) return std::nullopt;
  return RocketRecord{state->owner(), *state->staged()};
}

// Across the ground only: the staged ships sink from their staged height
// once the match runs.
bool shown_at(GameApplication& app, std::uint8_t slot, const Vec3& staged) {
  // A ship the scenario cannot locate counts as not shown, so the formation keeps waiting instead
  // of passing on a guess.
  const auto at = scenario_ship_position(app, slot);
  if (!at) return false;
  const float dx = (*at)[0] - staged[0];
  const float dz = (*at)[2] - staged[2];
  // Both sides are squared, which spares a square root, and a ship exactly on the limit still
  // passes. Offsets of 3 and 4 give 25, which a tolerance of 5 accepts and one of 4 rejects.
  return dx * dx + dz * dz <= kFormationTolerance * kFormationTolerance;
}

// Shifts the field down to bit 0 and masks off what lies above it: first 10 and count 10 drop the
// low ten bits and keep the next ten with mask 1023. Both arguments must stay below 64 for the
// shifts to be defined, and a count above 16 would lose its top bits in the cast.
std::uint16_t packed_bits(std::uint64_t word, unsigned first, unsigned count) {
  return static_cast<std::uint16_t>((word >> first) & ((std::uint64_t{1} << count) - 1));
}

// The replicated world's ships: vitality in percent, the cells and the
// reserved energy in permille as the ordnance word packs them.
std::size_t replicated_ships(const qorv_protocol::WorldFrame& frame, std::array<ShipSample, kSlots>& out) {
  std::size_t count = 0;
  for (const auto& ship : frame.ships()) {
    // Skipped ships leave no gap, because the output index moves only for accepted ones. Once the
    // array is full the remaining ships are passed over, so the write below cannot run past its
    // end.
    if (!ship.v_flag || count == out.size()) continue;
    // A negative state is clamped to zero before the cast. Otherwise -1 would turn into all ones
    // and every packed field would read 1023.
    const auto word = static_cast<std::uint64_t>(std::max<std::int64_t>(ship.ordnance_state, 0));
    ShipSample& entry = out[count++];
    entry.slot = ship.player_id;
    // The replicated value counts tenths of a percent, so 875 becomes 87.5.
    entry.shield = static_cast<float>(ship.shield) * 0.1f;
    entry.armor = static_cast<float>(ship.armour) * 0.1f;
    // Three ten-bit fields sit side by side from bit 0, and the reserved energy follows at bit 30.
    // A word of 1000 + 500 * 1024 yields cells of 1000, 500 and 0.
    entry.cells = {packed_bits(word, 0, 10), packed_bits(word, 10, 10), packed_bits(word, 20, 10)};
    entry.reserved = packed_bits(word, 30, 10);
  }
  return count;
}

// The reticle a target marker draws: its bracket fill and outline while it
// is on screen, nothing while the edge arrow stands for it.
std::uint32_t reticle_elements(const match_ui::tracking::TargetMarker& marker) {
  if (marker.edge_arrow || marker.bracket_width <= 0 || marker.bracket_height <= 0) return 0;
  // Two stands for fill plus outline, one for the fill alone. An outline of width zero still
  // counts as drawn, while a negative, infinite or NaN width does not.
  return std::isfinite(marker.outline_width) && marker.outline_width >= 0.0f ? 2 : 1;
}

// Carries out the scenario's requests on the running application. It holds plain references, so it
// must not outlive the application or the host; both entry points below build one on the stack for
// a single call.
class ApplicationActions final : public RocketVisualActions {
 public:
  ApplicationActions(GameApplication& app, qorv_host_api::ProductHost& host) : app_(app), host_(host) {}

  std::optional<std::uint8_t> acquire_target() override { return acquire_scenario_target(app_); }
  bool retain_target(std::uint8_t slot) override { return retain_scenario_target(app_, slot); }
  bool relocate(std::uint8_t slot, const Vec3& position, float yaw) override {
    auto* server = usable_server(app_);
    // The reply is cut down to yes or no, so a missing authority and a refused move look the same
    // to the scenario.
    return server != nullptr && acceptance::relocate_local_acceptance_ship_heading(
                                    *server, host_, slot, {position[0], position[1], position[2]}, yaw)
                                    .has_value();
  }
  std::expected<std::uint8_t, std::string> retire_paced() override {
    auto* server = usable_server(app_);
    if (server == nullptr) return std::unexpected(std::string("no same-process authority"));
    const auto retired = acceptance::retire_rocket_paced_projectiles(*server, host_);
    // Only the text of the authority's error is handed on, which gives the scenario one error type
    // whether the authority is missing or the request failed.
    if (!retired) return std::unexpected(retired.error().text);
    return *retired;
  }
  std::expected<std::uint16_t, std::string> stage_service() override {
    auto* server = usable_server(app_);
    if (server == nullptr) return std::unexpected(std::string("no same-process authority"));
    const auto staged = acceptance::stage_rocket_service_acceptance(*server, host_);
    if (!staged) return std::unexpected(staged.error().text);
    return staged->socket;
  }
  std::expected<void, std::string> stage_flare_threat() override {
    auto* server = usable_server(app_);
    if (server == nullptr) return std::unexpected(std::string("no same-process authority"));
    if (auto staged = acceptance::stage_rocket_flare_threat(*server, host_); !staged) {
      return std::unexpected(staged.error().text);
    }
    return {};
  }
  std::optional<FlareRecord> flare_record() override {
    auto* server = usable_server(app_);
    if (server == nullptr) return std::nullopt;
    const auto& state = server->scenarios().rocket_visual;
    // A staged formation is not enough here: the flare record is given out only after the threat
    // has been staged as well.
    if (!state || !state->staged() || !state->flare_threat_staged()) return std::nullopt;
    return state->staged()->flare;
  }
  // An empty point clears the inspection. The observer step reads the same field back to tell
  // whether a point is set.
  void set_inspection_point(std::optional<Vec3> point) override { app_.parts.world->ordnance_check = point; }
  void follow_designated_target() override {
    // The has-target flag travels with the target, so having no designated target is carried over
    // to the camera as well.
    app_.parts.world->camera.observed_subject = {app_.controls.has_target, app_.controls.target};
  }
  void request_view(std::uint8_t view) override { app_.scenario_view = view; }
  std::optional<ReplaySelection> seek_replay(std::uint8_t launcher) override {
    WorldPresentation& world = *app_.parts.world;
    // The seek has to come first, because the replay and its sample are read as it leaves them.
    // Both are dereferenced below, so a seek that reports success without either one still yields
    // nothing.
    if (!world.seek_acceptance_ordnance_replay(launcher) || !world.camera.replay || !world.replay_sample) {
      return std::nullopt;
    }
    return ReplaySelection{*world.replay_sample, world.camera.replay->time};
  }

 private:
  GameApplication& app_;
  qorv_host_api::ProductHost& host_;
};

}  // namespace

std::expected<void, std::uint32_t> prepare_rocket_visual_command(GameApplication& app,
                                                                 qorv_host_api::ProductHost& host,
                                                                 RocketVisualScenario& scenario,
                                                                 LiveCommand& command, bool& ready_submitted) {
  // The command starts neutral, so on the ready path or after an error none of the control fields
  // set further down have been written.
  make_neutral(command);
  RenderedPresentationRelay& relay = *app.parts.relay;
  const qorv_protocol::LobbyState* lobby = relay.lobby_state();
  const bool known = local_lobby_player(app).has_value();
  // When this call submits the ready, the scenario step is left for a later call.
  if (submit_playtest_ready(app, command, ready_submitted)) return {};
  CommandSample sample;
  sample.playing = lobby != nullptr && known && lobby->phase() == qorv_protocol::LobbyPhase::Playing;
  // The record is read only while playing. It may still be absent then, in which case the step
  // sees a running match without a record and the formation is not checked.
  if (sample.playing) sample.record = authority_record(app);
  // The lobby shows "playing" through the round's countdown too, while the
  // match stands still: a rocket pressed then would wait for nothing. The
  // match runs once its strategic clock moves.
  if (sample.record && sample.record->diagnostic().strategic_tick == 0) {
    sample.playing = false;
    sample.record.reset();
  }
  if (sample.record) {
    // Launcher and target must both be near their staged places; one ship alone does not make the
    // formation shown.
    sample.formation_shown = shown_at(app, sample.record->launcher, sample.record->origin()) &&
                             shown_at(app, sample.record->target(), sample.record->target_position());
  }
  ApplicationActions actions(app, host);
  const auto shape = command_step(scenario, host, actions, sample);
  if (!shape) return Failure(shape.error());
  auto& control = command.control;
  // Without a designation the target stays as the neutral command left it.
  if (shape->designate) control.target_player = *shape->designate;
  control.weapon.guided_ordnance = shape->guided;
  control.weapon.countermeasure = shape->countermeasure;
  // The warhead is written only together with a guided shot, and any profile other than Emp
  // selects Kinetic.
  if (shape->guided) {
    control.weapon.rocket_warhead = shape->warhead == ReviewProfile::Emp ? qorv_simulation::GuidedPayload::Emp
                                                                         : qorv_simulation::GuidedPayload::Kinetic;
  }
  refresh_pilot(command);
  return {};
}

std::expected<void, std::uint32_t> advance_rocket_visual_acceptance(GameApplication& app,
                                                                    qorv_host_api::ProductHost& host,
                                                                    RocketVisualScenario& scenario) {
  // A finished scenario returns before any sample is gathered.
  if (scenario.stage == stage::kDone) return {};
  const WorldPresentation& world = *app.parts.world;
  ObserverSample sample;
  const auto& marker = app.parts.match_ui->tracking.target_marker;
  sample.tracking_view = marker.has_value();
  if (marker) {
    sample.reticle_elements = reticle_elements(*marker);
    // An edge arrow makes the reticle count zero, so a marker reports either a reticle or an
    // offscreen direction, never both.
    if (marker->edge_arrow) sample.offscreen = *marker->edge_arrow;
  }
  sample.camera = world.latest_camera();
  // The sample keeps only a span over this array, so the array must live until observe returns and
  // cannot move into the block below.
  std::array<ShipSample, kSlots> ships{};
  if (const qorv_protocol::WorldFrame* frame = app.parts.relay->latest_world_frame()) {
    // Set apart from the ship list, so a frame with no accepted ships still differs from having no
    // frame at all.
    sample.world = true;
    sample.ships = std::span<const ShipSample>(ships.data(), replicated_ships(*frame, ships));
  }
  sample.projectiles = world.relay_projectiles;
  if (const GameArenaCandidate* arena = app.arena.owner.current.get()) {
    sample.arena_name = arena->prepared.arena_id;
    sample.sockets = arena->prepared.data.sockets;
  }
  sample.inspection_point = world.ordnance_check.has_value();
  sample.replay_active = world.camera.replay != nullptr;
  sample.replay_subject = world.replay_sample;
  ApplicationActions actions(app, host);
  return observe(scenario, host, actions, sample);
}

}  // namespace qorv_game_product::acceptance_rocket_visual
