// Terrain close-up acceptance: the cell chosen at the local match's start,
// the relocation of the command step and the observer that waits for the
// chase camera to settle.
#include "qorv_game_product/scenarios/terrain_close.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_game_product/tooling/playtest_start.h"
#include "qorv_host_api/host_log.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "scenario_text.h"

namespace qorv_game_product::terrain_close {
namespace {

using Failure = std::unexpected<std::uint32_t>;
using scenario_text::line;

constexpr float kDegreesPerRadian = 180.0f / std::numbers::pi_v<float>;
// The same value is requested through app.scenario_view when arming and expected back as the
// camera mode once settled.
constexpr std::uint8_t kChaseView = 0;

// A line the log rules refuse is dropped; only the host's failure counts.
bool write(qorv_host_api::LogSink& log, std::uint32_t level, const std::string& text) {
  const auto written = qorv_host_api::log(log, level, kCategory, text);
  return written || written.error().kind != qorv_host_api::HostLogWriteError::Kind::Host;
}

qorv_server::rendered_authority::RenderedServerAuthority* usable_server(GameApplication& app) {
  if (!app.authority || app.authority->stopped()) return nullptr;
  auto* server = app.authority->server();
  return server != nullptr && !server->stopped() ? server : nullptr;
}

bool in_roster(const qorv_protocol::LobbyState& lobby, std::uint8_t player) {
  return std::ranges::any_of(lobby.slots(), [&](const auto& slot) { return slot.player_id == player; });
}

std::string authored_text(const std::optional<float>& authored) {
  return authored ? line(*authored) : std::string("none");
}

}  // namespace

// The angle is measured from +z towards +x, hence x as the first argument of atan2. From (0, 0) to
// (10, 0) it is 90 degrees, and to (0, 10) it is 0. Equal points give 0, and so does a result that
// is not finite.
float heading_toward(float x, float z, float to_x, float to_z) {
  const float heading = std::atan2(to_x - x, to_z - z) * kDegreesPerRadian;
  return std::isfinite(heading) ? heading : 0.0f;
}

bool prepare_terrain_close(TerrainCloseVisualAcceptance& scenario, const qorv_arena_data::PreparedArena& arena) {
  // A cell inside a camera volume would hold the chase camera to the
  // volume's framing, never the free chase this checks.
  const auto cell = tooling::playtest::start_cell(arena, {.outside_camera_volumes = true});
  // The scenario is not touched until a cell is found, so a false return leaves its earlier values
  // in place.
  if (!cell) return false;
  const Vec3& at = cell->pose.position;
  scenario.authored_support = std::optional<float>();
  scenario.cell_x = cell->column;
  scenario.cell_z = cell->row;
  scenario.x = at[0];
  scenario.z = at[2];
  // The height of the cell's pose is kept as the ground level; the command step adds kHoverHeight
  // to it when placing the ship.
  scenario.terrain_support = at[1];
  // The ship is turned towards the centre of the cell's domain.
  scenario.heading = heading_toward(at[0], at[2], cell->domain_centre_x, cell->domain_centre_z);
  scenario.arena = arena.arena_id;
  return true;
}

// Needs both a running server and a current arena; without either it returns false and leaves the
// scenario as it was.
bool prepare_terrain_close_visual_acceptance(GameApplication& app, TerrainCloseVisualAcceptance& scenario) {
  if (usable_server(app) == nullptr || !app.arena.owner.current) return false;
  return prepare_terrain_close(scenario, app.arena.owner.current->prepared);
}

std::string armed_line(const TerrainCloseVisualAcceptance& s) {
  return line("[terrain-close] armed scenario=", kScenario, " arena=", s.arena.value_or(std::string()),
              " cell=", s.cell_x, ",", s.cell_z, " x=", s.x, " z=", s.z, " terrainSupport=", s.terrain_support,
              " heading=", s.heading);
}

// Counts samples after arming and judges the camera once, on the sample that fills the count. That
// sample either finishes the scenario or fails it; there is no later retry.
std::expected<void, std::uint32_t> observe_settle(TerrainCloseVisualAcceptance& s, qorv_host_api::LogSink& log,
                                                  const SettleSample& sample) {
  if (!s.armed || s.done) return {};
  // Being armed implies a finished relocation and a prepared cell, so anything else is a failure
  // and not a reason to wait.
  if (!s.relocation.done || !s.prepared()) return Failure(kScenarioFailed);
  // A sample lacking the ship or the camera is passed over: it neither counts nor resets the
  // count.
  if (!sample.ship || !sample.camera) return {};
  s.settle_frames = std::min(s.settle_frames + 1, kSettleFrames);
  if (s.settle_frames < kSettleFrames) return {};

  const Vec3& ship = *sample.ship;
  const Vec3& camera = *sample.camera;
  // Height is signed, so a camera below the ship gives a negative value and fails the minimum. The
  // planar distance ignores height: a ship at (0, 10, 0) and a camera at (3, 15, 4) give height 5
  // and planar 5.
  const float height = camera[1] - ship[1];
  const float planar = std::hypot(camera[0] - ship[0], camera[2] - ship[2]);
  // A NaN reads as not settled.
  if (sample.camera_mode != kChaseView || !(height >= kMinimumCameraHeight) || !(planar >= kMinimumCameraPlanar)) {
    (void)write(log, qorv_host_api::kLogError,
                line("[terrain-close] failed reason=camera-not-settled height=", height, " planar=", planar));
    return Failure(kScenarioFailed);
  }
  if (!s.arena) return Failure(kScenarioFailed);
  const std::string ready =
      line("[terrain-close] ready scenario=", kScenario, " arena=", *s.arena, " cell=", s.cell_x, ",", s.cell_z,
           " x=", s.x, " z=", s.z, " terrainSupport=", s.terrain_support,
           " authoredSupport=", authored_text(*s.authored_support), " supportKind=terrain heading=", s.heading,
           " camera=chase cameraHeight=", height, " cameraPlanar=", planar, " settleTicks=", s.settle_frames);
  if (!write(log, qorv_host_api::kLogInfo, ready)) return Failure(kScenarioFailed);
  // Set only after the ready line is written, so a failed write never leaves the scenario marked
  // as done.
  s.done = true;
  return {};
}

// Moves the ship to the chosen cell once and arms the observer. The command is neutral on every
// path, so the scenario gives the ship no input of its own while the camera settles.
std::expected<void, std::uint32_t> prepare_terrain_close_command(GameApplication& app,
                                                                 qorv_host_api::ProductHost& host,
                                                                 TerrainCloseVisualAcceptance& s,
                                                                 LiveCommand& command, bool& ready_submitted) {
  make_neutral(command);
  if (s.armed || s.done) return {};
  const auto local = playtest_playing_slot(app, command, ready_submitted);
  if (!local) return {};
  const std::uint8_t slot = *local;
  // From here on a slot is playing, so a player missing from the roster, an unprepared cell or an
  // unusable server fails the scenario, where earlier steps only waited.
  if (!in_roster(*app.parts.relay->lobby_state(), slot) || !s.prepared()) return Failure(kScenarioFailed);
  auto* server = usable_server(app);
  if (server == nullptr) return Failure(kScenarioFailed);
  // The lobby shows "playing" from its countdown on, before the ships are
  // placed: the ship can be moved once it is in play.
  if (!scenario_ship_position(app, slot)) return {};

  const qorv_host_api::PhysicsVector3 position{s.x, s.terrain_support + kHoverHeight, s.z};
  if (!qorv_server::rendered_authority::authority_acceptance::relocate_local_acceptance_ship_heading(
          *server, host, slot, position, s.heading)) {
    return Failure(kScenarioFailed);
  }
  // The slot is recorded together with the flag because the observer looks the ship up by it, and
  // observe_settle fails an armed scenario whose relocation is not done.
  s.relocation = {true, slot};
  s.armed = true;
  app.parts.world->restore_acceptance_camera_after_presentation();
  app.scenario_view = kChaseView;
  if (s.arena && !write(host, qorv_host_api::kLogInfo, armed_line(s))) return Failure(kScenarioFailed);
  return {};
}

// Gathers one sample from the world presentation and leaves the judgement to observe_settle. It
// does nothing until the command step has armed the scenario.
std::expected<void, std::uint32_t> advance_terrain_close_visual_acceptance(GameApplication& app,
                                                                           qorv_host_api::ProductHost& host,
                                                                           TerrainCloseVisualAcceptance& s) {
  if (!s.armed || s.done) return {};
  const WorldPresentation& world = *app.parts.world;
  SettleSample sample;
  sample.camera_mode = world.camera_mode();
  // Fields of the sample stay empty when the world has no camera or no frame yet, which
  // observe_settle treats as waiting.
  if (const auto& camera = world.latest_camera()) sample.camera = camera->eye;
  if (world.world_frame) {
    const auto* ship = world.world_frame->find(s.relocation.slot);
    // A ship that is in the frame but not marked present is left out, so its position is never
    // measured.
    if (ship != nullptr && ship->present != 0) sample.ship = Vec3{ship->position[0], ship->position[1], ship->position[2]};
  }
  return observe_settle(s, host, sample);
}

}  // namespace qorv_game_product::terrain_close
