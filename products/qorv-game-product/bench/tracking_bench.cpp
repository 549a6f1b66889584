// One tracking update of a full live frame: 24 presented ships (12 a team,
// all within radar range of the local pilot, one of them targeted) over the
// default arena, whose every socket (17 on rift-crucible) holds a standing
// relay, some damaged, with the minimap wanted, the cannon rig of the
// shipped ship and a camera surface of 1920 x 1080 over the local pilot's
// shoulder. Every frame runs the world passes; the structure scan and the
// teammate-label sight tests run at their own periods (0.15 s and 0.1 s of
// the 1/60 s frames). The allocations of a warm frame are shown as a
// counter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "match_ui/match_ui_fixture.h"
#include "qorv_client/client_application.h"
#include "qorv_game_product/match_ui/surface.h"
#include "qorv_game_product/match_ui/tracking_ui.h"
#include "qorv_presentation/camera.h"
#include "qorv_testing/counting_allocator.h"
#include "support/strategic_states.h"
#include "world/publication_fixture.h"

namespace {

namespace mu = qorv_game_product::match_ui;
namespace tr = qorv_game_product::match_ui::tracking;

constexpr std::uint8_t kLocal = 0;
constexpr std::uint8_t kTarget = 13;
constexpr float kLocalX = 420.0f;
constexpr float kLocalZ = 384.0f;

void BM_TrackingUpdate(benchmark::State& state) {
  static const auto arena = publication_test::default_arena();
  const auto& ship = publication_test::prepared_ship();

  // Even slots CROWN, odd ROOTS; every third pilot a bot.
  std::vector<mu::LobbySlot> slots;
  for (std::uint8_t id = 0; id < tr::kMaxShips; ++id) {
    slots.push_back(match_ui_test::slot(id, id % 2 == 0 ? mu::kCrown : mu::kRoots, id % 3 != 0, true,
                                        "Pilot number " + std::to_string(id)));
  }
  const mu::LobbyView lobby = match_ui_test::lobby(std::move(slots), mu::kPhasePlaying, 0);

  // The local pilot faces +x; the others stand on a spiral out to 405 m.
  tr::ShipList ships;
  for (std::uint8_t id = 0; id < tr::kMaxShips; ++id) {
    tr::ShipEntry& entry = ships.entries[ships.count++];
    entry.presence = tr::kShipPresent;
    entry.slot = id;
    entry.active = 1;
    entry.hull = 100.0f;
    entry.y = 30.0f;
    entry.qw = 0.70710677f;
    entry.qy = 0.70710677f;
    if (id == kLocal) {
      entry.x = kLocalX;
      entry.z = kLocalZ;
      entry.cannon_pitch = 0.05f;
      continue;
    }
    const float angle = static_cast<float>(id) * 0.2617994f;
    const float radius = 60.0f + 15.0f * static_cast<float>(id);
    entry.x = kLocalX + radius * std::cos(angle);
    entry.z = kLocalZ + radius * std::sin(angle);
  }

  std::vector<qorv_protocol::StrategicSocketState> sockets(arena.data.sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    auto& socket = sockets[i];
    socket.owner = i % 2 == 0 ? qorv_protocol::ReplicatedTeam::A : qorv_protocol::ReplicatedTeam::B;
    socket.structure = 1;
    socket.construction_permille = 1000;
    socket.health = i % 3 == 0 ? 1200 : 2500;
    socket.powered = true;
    socket.shield_active = i % 4 == 0;
    socket.shield = socket.shield_active ? 3000 : 0;
  }
  const auto strategic = qorv_game_product_testing::strategic_state(1000, sockets);

  qorv_presentation::Camera camera;
  camera.eye = {kLocalX - 40.0f, 45.0f, kLocalZ};
  camera.target = {kLocalX + 40.0f, 30.0f, kLocalZ};
  camera.far = 4000.0f;
  const auto surface = mu::surface::current_camera_surface(1920, 1080, camera);
  const auto rig = qorv_client::cannon_presentation_rig(ship, 0.05f);
  if (!surface || !rig) {
    state.SkipWithError("no camera surface or cannon rig");
    return;
  }

  mu::TrackingInput input;
  input.ships = &ships;
  input.camera_surface = surface;
  input.cannon_rig = tr::CannonRig{{(*rig)[0], (*rig)[1], (*rig)[2]}, {(*rig)[3], (*rig)[4], (*rig)[5]}, 0.05f,
                                   (*rig)[6], (*rig)[7]};
  input.cockpit_view = true;
  input.lobby = &lobby;
  input.strategic = &strategic;
  input.arena = &arena;
  input.canvas_width = 1920;
  input.canvas_height = 1080;
  input.delta = 1.0f / 60.0f;
  input.local_known = true;
  input.local_slot = kLocal;
  input.target_acquired = true;
  input.target_slot = kTarget;
  input.minimap_wanted = true;

  mu::TrackingUi ui;
  // Warm: the collision scratch, the notification stack, the label list.
  for (int i = 0; i < 30; ++i) ui.update(input);
  if (!ui.minimap || !ui.target_marker) {
    state.SkipWithError("the warm frames placed no minimap or target marker");
    return;
  }
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = qorv_testing::allocation_count();
    ui.update(input);
    allocations += qorv_testing::allocation_count() - before;
    benchmark::DoNotOptimize(ui.radar_contacts);
  }
  std::size_t contacts = 0;
  for (const auto& contact : ui.radar_contacts) contacts += contact.kind != tr::kNoContact ? 1 : 0;
  state.counters["sockets"] = static_cast<double>(sockets.size());
  state.counters["radar"] = static_cast<double>(contacts);
  state.counters["labels"] = static_cast<double>(ui.teammate_huds.size());
  state.counters["objective"] = ui.objective_marker ? 1.0 : 0.0;
  state.counters["allocations/frame"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TrackingUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
