// cockpit-screens [FRAMES] [-- GAME-OPTIONS]
// A test product in the desktop host (Game's entry, GAME-OPTIONS as Game's
// command line) that shows the three cockpit instrument screens of the
// shipped ship for one fixed pose and one fixed set of readings, every frame
// the same, through the real `CockpitInstruments::publish` and the game's
// world-panel composition. The camera sits at the pilot's eye (the cockpit
// camera of the ship at that pose) and looks at the middle of the three
// panels, so all of them fill the picture. After FRAMES frames (default 6)
// the product asks the host to exit and prints
//   [cockpit-screens] frames=<n> panels=<panels of the last frame> refreshes=<n>
// A frame the cockpit refuses prints "[cockpit-screens] frame=<n> <failure
// line>" on standard error and ends the run with status 1. Runs in build/,
// whose assets/ is the runtime asset root; reads the ship and the arena
// from there.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_entry_abi/presentation_tables.h"
#include "qorv_entry_abi/render_composition_record.h"
#include "qorv_game_product/match_ui/cockpit.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/match_ui/tracking_ui.h"
#include "qorv_game_product/world/camera_update.h"
#include "qorv_game_product/world/cockpit_camera.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_host_api/product_application.h"
#include "qorv_native/desktop_host.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_presentation/world_ui_panel.h"
#include "qorv_tool/tool_io.h"
#include "vevo_daza_dove/prepare.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace {

namespace qp = qorv_presentation;
namespace gp = qorv_game_product;
namespace mu = qorv_game_product::match_ui;
namespace ck = qorv_game_product::match_ui::cockpit;
namespace cap = qorv_host_api::capability;
using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;

constexpr std::string_view kTool = "cockpit-screens";
constexpr std::string_view kSynopsis = "cockpit-screens [FRAMES] [-- GAME-OPTIONS]";
constexpr std::size_t kFileLimit = 16 << 20;
constexpr std::uint32_t kCanvasWidth = 1280;
constexpr std::uint32_t kCanvasHeight = 720;
constexpr std::uint8_t kViewer = 3;
// Every frame refreshes with this step: the readings never change, so only
// the first refresh describes the screens.
constexpr float kStep = 0.02f;

struct Setup {
  std::uint64_t frames = 6;
  std::optional<vevo_daza_dove::PreparedShip> ship;
  std::optional<qorv_arena_data::PreparedArena> arena;
};
Setup g_setup;

// The packed ordnance word of a ship record: three cells, the held energy,
// the committed cell, the launch recovery and the charge source.
std::int64_t ordnance_word(std::uint64_t cell1, std::uint64_t cell2, std::uint64_t cell3, std::uint64_t held,
                           std::uint64_t committed, std::uint64_t recovery, std::uint64_t source) {
  return static_cast<std::int64_t>(cell1 | cell2 << 10 | cell3 << 20 | held << 30 | committed << 40 |
                                   recovery << 42 | source << 48);
}

qorv_protocol::ReplicatedShip ship_record(std::uint8_t player, std::int32_t x, std::int32_t z) {
  qorv_protocol::ReplicatedShip s;
  s.player_id = player;
  s.shield = 1000;
  s.armour = 1000;
  s.energy = 1000;
  s.motion.position = {x, 0, z};
  s.motion.rotation = {32767, 0, 0, 0};
  return s;
}

// The viewer flies a human seat of a live match, its ship part-worn and
// moving, with a hostile and a friendly contact on the radar and a locked
// target.
gp::MatchUi fixed_match() {
  gp::MatchUi ui;
  ui.match_view = mu::kViewLive;
  ui.viewer_player_id = kViewer;
  mu::LobbyView lobby;
  lobby.slots = {mu::LobbySlot{1, mu::kRoots, true, true, "Pilot 1"},
                 mu::LobbySlot{kViewer, mu::kCrown, true, true, "Pilot 3"},
                 mu::LobbySlot{7, mu::kCrown, false, true, "Wing 7"}};
  lobby.phase = mu::kPhasePlaying;
  lobby.arena_id = "rift-crucible";
  ui.lobby_state = lobby;

  auto own = ship_record(kViewer, 0, 0);
  own.shield = 640;
  own.armour = 820;
  own.energy = 710;
  own.motion.velocity = {0, 0, 4200};
  own.ordnance_state = ordnance_word(1000, 1000, 420, 0, 0, 0, 1);
  mu::WorldShips world;
  world.ships[world.count++] = ship_record(1, 0, 12000);
  world.ships[world.count++] = own;
  world.ships[world.count++] = ship_record(7, -6000, -3000);
  ui.world_frame = world;

  ui.tracking.target_marker.emplace();
  ui.tracking.target_marker->label = "LOCK Pilot 1 120M";
  ui.tracking.minimap.emplace();
  ui.tracking.minimap->grid_reference = "C4";
  ui.tracking.minimap->target_radar = std::array<std::int32_t, 2>{112, 86};
  ui.tracking.radar_contacts[1] = {112, 86, mu::tracking::kHostileContact};
  ui.tracking.radar_contacts[7] = {150, 125, mu::tracking::kFriendlyContact};
  return ui;
}

// The ship a quarter turn about the vertical axis, away from the origin, so
// the screens follow both its turn and its position.
InterpolatedShipFrame fixed_pose() {
  InterpolatedShipFrame s;
  const float half = std::sqrt(0.5f);
  s.rotation = {0.0f, half, 0.0f, half};
  s.position = {10.0f, 21.0f, 32.0f};
  s.present = 1;
  s.player_slot = kViewer;
  return s;
}

std::expected<std::string, int> read_asset(const std::string& path) {
  auto text = qorv_tool::read_bounded_text(path, kFileLimit);
  if (!text) return std::unexpected(qorv_tool::report(kTool, text.error()));
  return std::move(*text);
}

class CockpitScreens final : public qorv_host_api::ProductApplication, public qorv_entry_abi::ProductPresentation {
 public:
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost&) override {
    // The pilot's eye from the game's cockpit camera; the look goes to the
    // middle of the panels of a trial publication of the same screens.
    const auto eye = gp::world::cockpit_eye(*g_setup.ship);
    if (!eye) return refuse("the ship has no cockpit eye");
    gp::world::CockpitCameraSettings settings;
    settings.view_angle = 80;
    settings.aspect = static_cast<float>(kCanvasWidth) / static_cast<float>(kCanvasHeight);
    const auto pilot = gp::world::cockpit_camera(pose_, *eye, gp::world::CockpitKick{}, settings);
    if (!pilot) return refuse("no cockpit camera");

    auto trial_store = qp::PresentationStore::new_with_world_ui({16, 64, 16, 1}, 1);
    auto trial = trial_store.begin(kCanvasWidth, kCanvasHeight, 1.0f);
    if (!trial || !trial->set_camera(qp::Camera{})) return refuse("the trial draft");
    ck::CockpitInstruments probe;
    const auto placed = probe.publish(*trial, &match_, pose_, *g_setup.ship, g_setup.arena->data, kStep);
    if (!placed) return refuse(ck::failure_line(placed.error()));
    const auto& panels = trial->world_ui()->panels;
    if (panels.empty()) return refuse("no panel placed");
    qp::Vec3 middle{0.0f, 0.0f, 0.0f};
    for (const auto& panel : panels) {
      for (std::size_t axis = 0; axis < 3; ++axis) middle[axis] += panel.position[axis];
    }
    for (std::size_t axis = 0; axis < 3; ++axis) middle[axis] /= static_cast<float>(panels.size());

    camera_.eye = qp::Vec3{pilot->eye[0], pilot->eye[1], pilot->eye[2]};
    camera_.target = middle;
    camera_.up = qp::Vec3{0.0f, 1.0f, 0.0f};
    camera_.vertical_fov_degrees = 36.0f;
    camera_.near = 0.02f;
    camera_.far = 100.0f;
    if (!camera_.is_valid()) return refuse("the camera is not valid");
    return {};
  }

  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double, float) override {
    auto draft = store_.begin(kCanvasWidth, kCanvasHeight, 1.0f);
    if (!draft) return refuse("the store refused a draft");
    if (!draft->set_camera(camera_)) return refuse("the camera was refused");
    const auto published = instruments_.publish(*draft, &match_, pose_, *g_setup.ship, g_setup.arena->data, kStep);
    if (!published) return refuse(ck::failure_line(published.error()));
    panels_ = draft->world_ui()->panels.size();
    draft->publish();
    ++frame_;
    if (frame_ >= g_setup.frames) host.request_exit();
    return {};
  }

  void shutdown(qorv_host_api::ProductHost&) override {
    std::printf("[cockpit-screens] frames=%llu panels=%zu refreshes=%llu\n", static_cast<unsigned long long>(frame_),
                panels_, static_cast<unsigned long long>(instruments_.refresh_count()));
    std::fflush(stdout);
  }
  const qp::PresentationFrame* published_presentation() const override { return &store_.frame(); }
  const qorv_presentation::audio::AudioFrame* published_audio() const override { return nullptr; }

 private:
  std::unexpected<std::uint32_t> refuse(const std::string& what) {
    std::fprintf(stderr, "[cockpit-screens] frame=%llu %s\n", static_cast<unsigned long long>(frame_), what.c_str());
    return std::unexpected(1u);
  }

  // Room for the three screens' paint lists and panels, as the game's store.
  qp::PresentationStore store_ = qp::PresentationStore::new_with_world_ui({16, 512, 128, 4}, 1);
  ck::CockpitInstruments instruments_;
  gp::MatchUi match_ = fixed_match();
  InterpolatedShipFrame pose_ = fixed_pose();
  qp::Camera camera_;
  std::size_t panels_ = 0;
  std::uint64_t frame_ = 0;
};

constexpr qorv_entry_abi::ApplicationDescriptor kDescriptor{
    "qorv-cockpit-screens", "Vortanis Cockpit Screens", cap::kInputSnapshot | cap::kExitRequest,
    qorv_entry_abi::kKindWindowedClient};

int run(int argc, char** argv) {
  std::vector<std::string> game{"Game"};
  bool counted = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--") {
      game.insert(game.end(), argv + i + 1, argv + argc);
      break;
    }
    std::uint64_t frames = 0;
    const auto [end, error] = std::from_chars(option.data(), option.data() + option.size(), frames);
    if (counted || error != std::errc() || end != option.data() + option.size() || frames == 0 || frames > 10'000) {
      return qorv_tool::usage(kSynopsis);
    }
    g_setup.frames = frames;
    counted = true;
  }
  const auto ship_text = read_asset("assets/models/ship/re-d2-erozivadev/ship.runtime.json");
  if (!ship_text) return ship_text.error();
  auto ship = vevo_daza_dove::prepare(*ship_text);
  if (!ship) return qorv_tool::fail(kTool, "the shipped ship did not prepare", qorv_tool::kExitUnreadable);
  g_setup.ship.emplace(std::move(*ship));
  const auto arena_text = read_asset("assets/maps/rift-crucible.runtime-arena.json");
  if (!arena_text) return arena_text.error();
  auto arena = qorv_arena_data::arena::prepare(*arena_text);
  if (!arena) return qorv_tool::fail(kTool, "the shipped arena did not prepare", qorv_tool::kExitUnreadable);
  g_setup.arena.emplace(std::move(*arena));

  auto presentation = qorv_entry_abi::PresentationCallbacksV1::presenting<CockpitScreens>(
      &qorv_entry_abi::render_composition::game_composition_callback);
  qorv_entry_abi::EntryConstructor constructor;
  return qorv_entry_abi::run_product_entry<CockpitScreens>(game, kDescriptor, constructor, presentation.data(), nullptr,
                                                            &qorvRunGameDesktopV1);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
