// The arena presentation over the shipped default arena and a quiet one:
// activation, module visibility around the focus, the smoothed socket and
// hangar values, the strategic colours of practical lights, the loading
// screen, and that publishing again allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <fstream>
#include <sstream>

#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_residency/source_memory.h"
#include "qorv_testing/counting_allocator.h"
#include "support/candidate_models.h"
#include "support/immediate_session.h"
#include "support/strategic_states.h"

namespace arena_presentation_test {
namespace {

namespace ap = qorv_game_product::arena_presentation;
namespace ao = qorv_game_product::arena_owner;
namespace mr = qorv_game_product::model_residency;
using qorv_protocol::ReplicatedTeam;
using qorv_protocol::StrategicSocketState;

// A file that cannot be opened yields an empty text, which fails preparation, and the failure
// message then names the path. The check is EXPECT_TRUE because the ASSERT macros return without a
// value and cannot be used in a function that returns one; the null pointer carries the failure to
// the caller instead.
std::unique_ptr<ao::GameArenaCandidate> candidate(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto prepared = ao::prepare_candidate(text.str(), std::nullopt);
  EXPECT_TRUE(prepared) << path;
  return prepared ? std::move(*prepared) : nullptr;
}

const std::string kDefaultArena = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json";
const std::string kQuietArena =
    std::string(QORV_SOURCE_DIR) + "/products/qorv-game-product/tests/data/quiet.runtime-arena.json";

qorv_protocol::StrategicState strategic(std::uint64_t tick, std::span<const StrategicSocketState> sockets) {
  return qorv_game_product_testing::strategic_state(tick, sockets);
}

// An activated view of the default arena, ready to publish frames. Members are destroyed in
// reverse order, so the view goes before the arena it was activated on. Inputs persist between
// frames, and a test can change them before the next call.
struct DefaultArena {
  std::unique_ptr<ao::GameArenaCandidate> arena = candidate(kDefaultArena);
  std::unique_ptr<ap::ArenaPresentation> view = std::make_unique<ap::ArenaPresentation>();
  ap::ArenaFrameInputs inputs;

  DefaultArena() { EXPECT_TRUE(view->activate(*arena)); }
  // Publishes one frame. A null state stands for a frame without any strategic state, and delta is
  // the time in seconds by which the smoothed values move on.
  std::expected<void, std::uint32_t> frame(const qorv_protocol::StrategicState* state, float delta) {
    return view->publish(*arena, state, inputs, delta);
  }
  // Searches the latest published frame and returns null when the id is not in it. The pointer
  // refers into the store's frame, so fetch it again after each publish instead of keeping it.
  const qorv_presentation::SceneLight* light(qorv_presentation::PresentationId id) const {
    for (const auto& l : view->store().frame().lights) {
      if (l.id == id) return &l;
    }
    return nullptr;
  }
};

TEST(ArenaPresentation, ActivationPublishesTheArenaOnceWithNothingVisible) {
  DefaultArena f;
  const auto& frame = f.view->store().frame();
  EXPECT_EQ(frame.viewport_width, 1u);
  EXPECT_FALSE(frame.camera);
  ASSERT_FALSE(frame.meshes.empty());
  std::size_t modules = 0;
  for (const auto& mesh : frame.meshes) {
    // The top four bits of a mesh id tell its family, and modules have the value 1 there. The
    // frame holds other meshes too, such as the sky, which must not be counted.
    if ((mesh.id >> 60) != 1) continue;
    ++modules;
    EXPECT_EQ(mesh.visible, 0);
    EXPECT_TRUE(mesh.resources.fallback);
  }
  EXPECT_EQ(modules, 14u);
  EXPECT_EQ(f.view->socket_progress().size(), f.arena->prepared.data.sockets.size());
  // Before the first strategic state a socket has no progress to show. NaN marks that, so it
  // cannot be mistaken for a real progress of 0.
  EXPECT_TRUE(std::isnan(f.view->socket_progress()[0]));
  EXPECT_EQ(f.view->hangar_exposure().size(), 2u);
  // One value per route item, so the expected length is derived from the plan and follows changes
  // to the map.
  EXPECT_EQ(f.view->route_values().size(),
            qorv_game_product::arena_presentation::module_scene::route_item_count(f.arena->route_plan));

  // Reset must also empty the published frame; otherwise meshes and lights of the old arena would
  // still be shown.
  f.view->reset();
  EXPECT_FALSE(f.view->active());
  EXPECT_TRUE(f.view->store().frame().meshes.empty());
  EXPECT_TRUE(f.view->store().frame().lights.empty());
}

// Each hangar's module is drawn twice over the team spawn hangar complex:
// the hangar with its part mask, then its overlay with the bay parts.
TEST(ArenaPresentation, HangarsDrawTheirBayPartsThroughTheOverlay) {
  DefaultArena f;
  const auto& data = f.arena->prepared.data;
  ASSERT_EQ(data.hangars.size(), 2u);
  for (const auto& hangar : data.hangars) {
    const qorv_presentation::MeshInstance* module = nullptr;
    const qorv_presentation::MeshInstance* overlay = nullptr;
    // The two draws use different keys: the module mesh is found by the hangar's module index, the
    // overlay by a lane made from team slot and hangar index. One pass over the frame looks for
    // both.
    const auto overlay_id = ap::kHangarOverlayIdBase + ap::module_scene::hangar_lane(hangar.team_slot, hangar.index);
    for (const auto& mesh : f.view->store().frame().meshes) {
      if (mesh.id == ap::kModuleIdBase + hangar.module_index) module = &mesh;
      if (mesh.id == overlay_id) overlay = &mesh;
    }
    ASSERT_NE(module, nullptr) << hangar.id;
    ASSERT_NE(overlay, nullptr) << hangar.id;
    EXPECT_TRUE(module->locator.as_str().ends_with("/hangar-complex-v1-gameplay.glb")) << module->locator.as_str();
    EXPECT_EQ(module->resources.render_component_mask, ap::kHangarPartMask) << hangar.id;
    EXPECT_EQ(overlay->resources.render_component_mask, ap::kHangarOverlayMask) << hangar.id;
    // The overlay must name the same model as the module, since only the component masks separate
    // the two draws.
    EXPECT_EQ(overlay->locator.as_str(), module->locator.as_str());
  }
}

TEST(ArenaPresentation, AnArenaWithoutHangarsPublishes) {
  auto arena = candidate(kQuietArena);
  ap::ArenaPresentation view;
  ASSERT_TRUE(view.activate(*arena));
  // An arena without sockets or hangars gives empty spans, and activation still succeeds.
  EXPECT_TRUE(view.hangar_exposure().empty());
  EXPECT_TRUE(view.socket_progress().empty());
  EXPECT_EQ(view.store().frame().meshes.size(), 2u);  // the module and the sky
}

// With a model residency the terrain comes from the arena's sector binding:
// an arena with terrain products but no binding cannot be shown.
TEST(ArenaPresentation, AModelResidencyTakesTheTerrainFromTheSectorBinding) {
  // Each row gives an arena, whether its sector models are bound, the expected activation error
  // and the number of terrain meshes. Only the default arena has terrain products, so leaving out
  // the binding is an error (703) there and no error for the quiet arena. The path is a reference,
  // which is fine because both strings have static storage.
  const struct {
    const char* name;
    const std::string& path;
    bool bind;
    std::optional<std::uint32_t> error;
    std::size_t terrain_meshes;
  } cases[] = {
      {"bound", kDefaultArena, true, std::nullopt, 2},
      {"unbound", kDefaultArena, false, 703u, 0},
      {"no terrain", kQuietArena, false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto arena = candidate(c.path);
    const auto budget = qorv_residency::Budget::create(std::uint64_t{1} << 30);
    const auto owner = qorv_residency::SourceMemoryOwner::create(budget);
    const auto manifest = qorv_game_product_testing::model_manifest(*arena);
    if (c.bind) {
      // The binding is stored in the arena, so it has to be made before activate reads it.
      ASSERT_TRUE(qorv_game_product::arena_sector_residency::bind_sector_models(*arena, {manifest, owner->handle()}));
    }
    // Declared before the view, which keeps a plain pointer to it: the view is then destroyed
    // first and never points at a dead residency.
    mr::GameModelResidency residency(std::make_unique<qorv_game_product_testing::ImmediateSession>(), manifest,
                                     std::nullopt, *mr::ProgressiveScene::create({}, *manifest, 8192, true));
    ap::ArenaPresentation view;
    // Set before activate, because activation is where the source of the terrain is chosen and the
    // missing binding is noticed.
    view.model_residency = &residency;
    const auto activated = view.activate(*arena);
    EXPECT_EQ(activated.has_value(), !c.error) << c.name;
    if (c.error) {
      EXPECT_EQ(activated.error(), *c.error) << c.name;
      // After a refused activation there is no scene to count, so the row ends here.
      continue;
    }
    std::size_t terrain = 0;
    // Terrain meshes are recognised by the "terrain/" prefix of their locator. With a residency
    // they replace the baked terrain, which must then be empty, or the ground would be drawn from
    // two sources.
    for (const auto& mesh : view.store().frame().meshes) terrain += mesh.locator.as_str().starts_with("terrain/") ? 1 : 0;
    EXPECT_EQ(terrain, c.terrain_meshes) << c.name;
    EXPECT_TRUE(view.store().frame().baked_terrain.empty()) << c.name;
  }
}

TEST(ArenaPresentation, ModulesAt39TilesKeepTheirVisibility) {
  DefaultArena f;
  const auto& module = f.arena->prepared.data.modules[0];
  const float tile = static_cast<float>(f.arena->prepared.data.tile_size);
  // An odd number of quarter turns swaps the footprint's sides. A module 6 cells wide and 4 high
  // with one turn has hx = 2 and hz = 3.
  const bool odd = (module.rotation_quarter_turns & 1u) != 0;
  const float hx = static_cast<float>(odd ? module.footprint_height_cells : module.footprint_width_cells) / 2.0f;
  const float hz = static_cast<float>(odd ? module.footprint_width_cells : module.footprint_height_cells) / 2.0f;
  // The world position is taken as the footprint's low corner. Dividing by the tile size gives
  // tiles, and adding the half extent leads to the centre.
  const float centre_x = static_cast<float>(module.world_x) / tile + hx;
  const float centre_z = static_cast<float>(module.world_z) / tile + hz;
  // Puts the focus the given number of tiles beyond the module's +x edge, level with its centre in
  // z, so the distance is measured from the edge and not from the centre. The result is turned
  // back into world units, and a frame with delta 0 is published to update the visibility.
  const auto focus_at = [&](float tiles) {
    f.view->config().focus = qorv_presentation::Vec3{(centre_x + hx + tiles) * tile, 0.0f, centre_z * tile};
    ASSERT_TRUE(f.frame(nullptr, 0.0f));
  };
  // Showing and hiding use different distances, and 39 tiles lies between them. The same distance
  // is therefore tried twice, once coming from hidden and once from visible; the answer depends
  // only on the state before. This keeps a module from blinking while the focus hovers near one
  // limit. At 40.5 tiles even a visible module is hidden.
  focus_at(39.0f);
  EXPECT_EQ(f.view->module_visible()[0], 0);  // hidden stays hidden
  focus_at(10.0f);
  EXPECT_EQ(f.view->module_visible()[0], 1);
  focus_at(39.0f);
  EXPECT_EQ(f.view->module_visible()[0], 1);  // visible stays visible
  focus_at(40.5f);
  EXPECT_EQ(f.view->module_visible()[0], 0);

  // A camera moves the focus in the live mode; an invalid one changes nothing.
  qorv_presentation::Camera camera;
  camera.eye = {1.0f, 2.0f, 3.0f};
  ASSERT_TRUE(f.view->set_camera(camera));
  EXPECT_EQ(f.view->config().focus, camera.eye);
  // A camera whose target equals its eye has no viewing direction, so it is refused. The stored
  // camera keeps the target it had, (0, 0, 1), which is the default since only the eye was set
  // above.
  camera.target = camera.eye;
  EXPECT_FALSE(f.view->set_camera(camera));
  EXPECT_EQ(f.view->camera()->target, (qorv_presentation::Vec3{0.0f, 0.0f, 1.0f}));
  // Clearing the camera also clears the focus that it had set.
  EXPECT_TRUE(f.view->set_camera(std::nullopt));
  EXPECT_FALSE(f.view->config().focus);
}

TEST(ArenaPresentation, SocketProgressClimbsFrom840AndFallsAtOnce) {
  DefaultArena f;
  // Finds the first socket that is not a hangar root, so that the lane changed below belongs to a
  // socket that is built up.
  std::uint32_t relay = 0;
  while (f.arena->prepared.data.sockets[relay].kind == qorv_arena_data::ArenaSocketKind::HangarRoot) ++relay;
  std::vector<StrategicSocketState> lanes(f.arena->prepared.data.sockets.size());
  ASSERT_TRUE(f.frame(nullptr, 0.1f));
  // Changes the construction progress of the one socket, publishes a single frame and returns the
  // value shown. The lanes persist between calls, so each call changes only progress, tick and
  // delta.
  const auto with = [&](std::uint16_t progress, std::uint64_t tick, float delta) {
    lanes[relay].structure = 1;
    lanes[relay].construction_permille = progress;
    const auto state = strategic(tick, lanes);
    EXPECT_TRUE(f.frame(&state, delta));
    return f.view->socket_progress()[relay];
  };
  // The first state is shown at its target at once, here 0. The next call asks for 900, and the
  // display leaps to 840 or more but must still need further frames for the rest.
  EXPECT_EQ(with(0, 500, 0.016f), 0.0f);
  EXPECT_GE(with(900, 501, 0.016f), 840.0f);
  EXPECT_LT(with(900, 502, 0.016f), 900.0f);
  // From any value of 840 or more, one capped step of 75 reaches at least 915, so the target of
  // 900 is met in this frame and limits the result.
  EXPECT_EQ(with(900, 503, 1.0f), 900.0f);  // 75 permille a frame at most, then the target
  // Only rises are smoothed; a fall to 300 is shown in the same frame. The next line then gives
  // the rate: 12 permille in 0.016 s is 750 a second, so 300 becomes 312.
  EXPECT_EQ(with(300, 504, 0.016f), 300.0f);
  EXPECT_NEAR(with(600, 505, 0.016f), 312.0f, 1e-3f);  // below 840 the climb goes on from where it is

  // A state older than the last one starts the display over: the climb is
  // forgotten and the value shows its target at once.
  EXPECT_EQ(with(600, 400, 0.016f), 600.0f);
  EXPECT_FALSE(std::isnan(f.view->hangar_exposure()[0]));
}

// A finished relay tower as published: its parts stand on their parent and
// on one another, each resting on the top of the part beneath it, with no
// gap where a part would float and no part sunk into another.
TEST(ArenaPresentation, AFinishedRelayTowersPartsRestOnOneAnother) {
  DefaultArena f;
  const auto& data = f.arena->prepared.data;
  std::uint32_t relay = 0;
  // Looks for a relay that also has a deployment assembly, since only its product lists the
  // components to be checked. The scan relies on the default arena having one.
  while (data.sockets[relay].kind != qorv_arena_data::ArenaSocketKind::Relay ||
         !data.sockets[relay].deployment_assembly_index) {
    ++relay;
  }
  const auto& product = data.infrastructure_products.at(*data.sockets[relay].deployment_assembly_index);
  std::vector<StrategicSocketState> lanes(data.sockets.size());
  lanes[relay].owner = ReplicatedTeam::A;
  lanes[relay].structure = 1;
  lanes[relay].construction_permille = 1000;
  lanes[relay].powered = true;
  lanes[relay].health = 2500;
  // Publishes until the display reaches the full 1000, for at most 30 frames, so a value that
  // never arrives fails the check below instead of hanging the test. The tick has to rise, because
  // an older state would start the display over. The starting value is NaN, which differs from
  // 1000, so at least one frame is published.
  for (std::uint64_t tick = 10; tick < 40 && f.view->socket_progress()[relay] != 1000.0f; ++tick) {
    const auto state = strategic(tick, lanes);
    ASSERT_TRUE(f.frame(&state, 1.0f));
  }
  ASSERT_EQ(f.view->socket_progress()[relay], 1000.0f);

  struct Placed {
    float bottom, top;
    std::optional<std::uint32_t> parent;
    std::string id;
  };
  // Keyed by component index and filled completely before any parent is looked up, so the order of
  // components in the product does not matter.
  std::map<std::uint32_t, Placed> parts;
  for (const auto& component : product.components) {
    // The socket index sits above the low 24 bits, which hold the component index. For socket 2
    // and component 3 the offset from the base is 33554432 + 3.
    const auto id = ap::strategic_scene::kComponentIdBase + (std::uint64_t{relay} << 24) + component.index;
    const auto mesh = std::find_if(f.view->store().frame().meshes.begin(), f.view->store().frame().meshes.end(),
                                   [&](const auto& m) { return m.id == id; });
    ASSERT_NE(mesh, f.view->store().frame().meshes.end()) << component.id;
    EXPECT_EQ(mesh->visible, 1) << component.id;
    // The mesh position is the part's centre. The half extent is in millimetres before scaling, so
    // 1500 with a scale of 2 gives 3 units above and below the centre.
    const float half = static_cast<float>(component.local_half_extent_y_millimeters) / 1000.0f * mesh->scale[1];
    parts[component.index] = {mesh->position[1] - half, mesh->position[1] + half, component.parent_index, component.id};
  }
  std::vector<Placed> stack;
  for (const auto& [index, part] : parts) {
    // A part without a parent is a root and has nothing to sink into. The others may start higher
    // than their parent's top, as siblings can lie between, but not lower than it by more than a
    // thousandth.
    if (part.parent) {
      ASSERT_TRUE(parts.contains(*part.parent)) << part.id;
      EXPECT_GE(part.bottom, parts.at(*part.parent).top - 1e-3f) << part.id << " sinks into its parent";
    }
    stack.push_back(part);
  }
  // Sorted by their lower faces, the parts form one column, and each neighbouring pair must meet.
  // The nearness check works both ways: it catches a gap as well as an overlap. At least five
  // parts are required, so that a product with hardly any parts cannot pass unnoticed.
  std::sort(stack.begin(), stack.end(), [](const Placed& a, const Placed& b) { return a.bottom < b.bottom; });
  ASSERT_GE(stack.size(), 5u);
  for (std::size_t k = 1; k < stack.size(); ++k) {
    EXPECT_NEAR(stack[k].bottom, stack[k - 1].top, 1e-3f) << stack[k].id << " on " << stack[k - 1].id;
  }
}

TEST(ArenaPresentation, DamagedFinishedSocketsFlickerOrDim) {
  DefaultArena f;
  const auto& lights = f.view->practical_lights();
  ASSERT_FALSE(lights.empty());
  const auto& source = lights[0];
  // owner_index can be used as a socket index only for a light whose source is a socket, so this
  // must hold before the lanes are indexed with it.
  ASSERT_EQ(source.source, qorv_game_presentation::arena_lighting::PracticalLightSource::Socket);
  const std::uint32_t socket = source.owner_index;
  // Full health depends on the kind of socket. The tests set health as a share of it: half is 1875
  // for a power core and 1250 for the others.
  const float maximum = source.socket_kind == qorv_arena_data::ArenaSocketKind::PowerCore ? 3750.0f : 2500.0f;
  const auto id = qorv_game_presentation::arena_lighting::kPracticalLightIdentityBase + source.light_id;
  std::vector<StrategicSocketState> lanes(f.arena->prepared.data.sockets.size());
  lanes[socket].owner = ReplicatedTeam::A;
  lanes[socket].structure = 1;
  lanes[socket].construction_permille = 1000;
  lanes[socket].powered = true;

  // Half health: steady, dimmed to 0.92 of the powered level.
  lanes[socket].health = static_cast<std::int32_t>(maximum * 0.5f);
  // Construction is at 1000 and the power is on, so health alone lowers the light in this frame
  // and in the flicker below.
  auto state = strategic(1000, lanes);
  ASSERT_TRUE(f.frame(&state, 0.016f));
  ASSERT_NE(f.light(id), nullptr);
  // The factor is 0.92 * 1.15 = 1.058 of the authored intensity, so the dimmed light is still a
  // little above the authored value.
  EXPECT_FLOAT_EQ(f.light(id)->intensity, source.intensity * (0.92f * 1.15f));
  EXPECT_EQ(f.light(id)->colour, (qorv_presentation::Vec3{0.045f, 1.0f, 0.22f}));

  // 30 % health: the 67-tick flicker pattern over a browned-out colour.
  lanes[socket].health = static_cast<std::int32_t>(maximum * 0.3f);
  std::vector<float> pattern;
  // Covers 134 ticks, two whole periods, so each value can be compared with the one 67 ticks
  // later. The comparison is exact because the flicker follows the tick and not the elapsed time.
  for (std::uint64_t tick = 2000; tick < 2000 + 67 * 2; ++tick) {
    state = strategic(tick, lanes);
    ASSERT_TRUE(f.frame(&state, 0.016f));
    pattern.push_back(f.light(id)->intensity);
  }
  for (std::size_t i = 0; i < 67; ++i) EXPECT_EQ(pattern[i], pattern[i + 67]);
  // The phase is v = (socket * 19 + tick) % 67, and this finds the offset from tick 2000 where it
  // is 0. For socket 3 the sum is 2057, the remainder 47 and the offset 20; tick 2020 then gives
  // 2077 = 31 * 67. The outer % 67 turns an offset of 67 into 0 when the phase starts at 0.
  const std::uint64_t dark = (67 - (socket * 19 + 2000) % 67) % 67;  // v = 0
  // The factor is 0.4228 at phase 0 and, on the next line, 0.9636 at phase 10. That index wraps,
  // since dark + 10 may run past the end of the first period.
  EXPECT_FLOAT_EQ(pattern[dark], source.intensity * (0.14f * 0.52f + 0.35f));
  EXPECT_FLOAT_EQ(pattern[(dark + 10) % 67], source.intensity * (1.18f * 0.52f + 0.35f));
  EXPECT_FLOAT_EQ(f.light(id)->colour[1], 0.0672f + 0.58f);
}

// The quiet arena's one module drawn from the team spawn hangar's model,
// turned a quarter and reflected, with two practical lights: a point light
// and a spot light.
std::unique_ptr<ao::GameArenaCandidate> lit_hangar_module() {
  std::ifstream in(kQuietArena);
  std::stringstream read;
  read << in.rdbuf();
  std::string text = read.str();
  // The edits match the fixture's exact text, including key order and the lack of spaces, and
  // change only the first place found. Reformatting the fixture breaks them, which the check in
  // the loop reports. The lights are given in thousandths and millimetres: an intensity of 3500
  // becomes 3.5 and a range of 12000 becomes 12.
  const std::pair<std::string, std::string> edits[] = {
      {"\"model\":\"models/modules/platform-4x4.glb\"",
       "\"model\":\"models/generated/structure/9ae4f667034ab13eaa5f0fbc74c710b909f019d848827f250c852474f771ab30/"
       "hangar-complex-v1-gameplay.glb\""},
      {"\"reflected\":false,\"rotationQuarterTurns\":0",
       "\"practicalLights\":["
       "{\"index\":0,\"id\":\"bay-lamp\",\"emitterId\":\"lamp\",\"kind\":\"point\","
       "\"worldPositionMillimeters\":[10000,5000,11000],\"directionPermille\":[0,0,0],"
       "\"colorMilli\":[1000,500,250],\"intensityMilli\":3500,\"rangeMillimeters\":12000,"
       "\"outerConeCosineMilli\":0,\"priority\":1},"
       "{\"index\":1,\"id\":\"bay-spot\",\"emitterId\":\"spot\",\"kind\":\"spot\","
       "\"worldPositionMillimeters\":[6000,2500,9000],\"directionPermille\":[600,0,-800],"
       "\"colorMilli\":[200,400,1000],\"intensityMilli\":2000,\"rangeMillimeters\":20000,"
       "\"outerConeCosineMilli\":700,\"priority\":2}],"
       "\"reflected\":true,\"rotationQuarterTurns\":1"},
      {"\"worldY\":0", "\"worldY\":2"},
  };
  for (const auto& [from, to] : edits) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // Skips an edit whose text was not found, because replace throws when given npos as a
    // position.
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  auto prepared = ao::prepare_candidate(text, std::nullopt);
  EXPECT_TRUE(prepared);
  return prepared ? std::move(*prepared) : nullptr;
}

// On the archive's team spawn hangar (subject 10) the practical lights of a
// module drawn from the hangar's model light the staged hangar, which stands
// at the origin unturned: each light is carried out of the module's frame
// (translation (8, 2, 8), a quarter turn, reflected in x) at its authored
// colour, intensity and range. Other subjects, like the rest of the archive,
// show no practical light.
TEST(ArenaPresentation, TheArchiveHangarIsLitByTheLightsOfItsModules) {
  auto arena = lit_hangar_module();
  ASSERT_NE(arena, nullptr);
  ap::ArenaPresentation view;
  ASSERT_TRUE(view.activate(*arena));
  // The view already holds both lights after activation; the archive screen decides in publish
  // whether they reach the frame.
  ASSERT_EQ(view.practical_lights().size(), 2u);
  ap::ArenaFrameInputs inputs;
  inputs.frontend = ap::FrontendView{.archive_screen = true, .archive_subject = 10};
  ASSERT_TRUE(view.publish(*arena, nullptr, inputs, 0.016f));

  const std::uint64_t base = 0xA000000000000000ull + 8192;
  // The expected values undo the module's placement. The point light at (10, 5, 11) less (8, 2, 8)
  // is (2, 3, 3), and undoing the turn and the reflection takes (x, z) to (-z, -x), which gives
  // (-3, 3, -2). The spot light's (6, 2.5, 9) becomes (-2, 0.5, 1) and then (-1, 0.5, 2). Its
  // direction (0.6, 0, -0.8) is turned the same way but not moved, giving (0.8, 0, -0.6).
  const struct {
    std::uint64_t id;
    std::uint8_t kind;
    qorv_presentation::Vec3 position, direction, colour;
    float intensity, range;
  } lit[] = {
      {base, static_cast<std::uint8_t>(qorv_presentation::LightKind::Point), {-3.0f, 3.0f, -2.0f}, {0.0f, 0.0f, 0.0f},
       {1.0f, 0.5f, 0.25f}, 3.5f, 12.0f},
      {base + 1, static_cast<std::uint8_t>(qorv_presentation::LightKind::Spot), {-1.0f, 0.5f, 2.0f},
       {0.8f, 0.0f, -0.6f}, {0.2f, 0.4f, 1.0f}, 2.0f, 20.0f},
  };
  const auto& lights = view.store().frame().lights;
  ASSERT_EQ(lights.size(), 4u);  // the sun, the ambient light and the two
  for (const auto& want : lit) {
    // Lights are found by id, so their order in the frame is free. The ids follow one another from
    // the base in the order of the practical lights.
    const auto light = std::find_if(lights.begin(), lights.end(), [&](const auto& l) { return l.id == want.id; });
    ASSERT_NE(light, lights.end()) << std::hex << want.id;
    EXPECT_EQ(light->kind, want.kind);
    for (std::size_t axis = 0; axis < 3; ++axis) {
      EXPECT_NEAR(light->position[axis], want.position[axis], 1e-5f) << std::hex << want.id << " axis " << axis;
      EXPECT_NEAR(light->direction[axis], want.direction[axis], 1e-5f) << std::hex << want.id << " axis " << axis;
      EXPECT_FLOAT_EQ(light->colour[axis], want.colour[axis]) << std::hex << want.id;
    }
    EXPECT_FLOAT_EQ(light->intensity, want.intensity) << std::hex << want.id;
    EXPECT_FLOAT_EQ(light->range, want.range) << std::hex << want.id;
  }
  EXPECT_EQ(std::count_if(lights.begin(), lights.end(), [](const auto& l) { return l.id == 0x710000000000FF01ull; }),
            0);

  // The same view goes on to another subject. Only the sun and the ambient light may remain, so
  // the hangar's lights must not linger from the frame before.
  inputs.frontend->archive_subject = 11;
  ASSERT_TRUE(view.publish(*arena, nullptr, inputs, 0.016f));
  EXPECT_EQ(view.store().frame().lights.size(), 2u);
}

TEST(ArenaPresentation, TheLoadingScreenShowsTwoCentredLines) {
  ap::ArenaPresentation view;
  // Works on a view that was never activated, as the loading screen is needed before there is an
  // arena.
  ASSERT_TRUE(view.publish_startup_loading());
  const auto& frame = view.store().frame();
  EXPECT_EQ(frame.viewport_width, 1280u);
  EXPECT_EQ(frame.viewport_height, 720u);
  const auto& ui = frame.ui;
  ASSERT_EQ(ui.commands().size(), 2u);
  EXPECT_EQ(ui.texts()[0].as_str(), "PREPARING ARENA");
  EXPECT_EQ(ui.texts()[1].as_str(), "ESC TO QUIT");
  EXPECT_EQ(ui.commands()[0].geometry.colour, 0x55d9d0ffu);
  // The box is centred across the 1280 pixels of the viewport: 240 on the left, 800 for the box
  // and 240 on the right.
  EXPECT_EQ(ui.commands()[1].geometry.bounds, (qorv_presentation::PixelRect{240, 365, 800, 40}));
  EXPECT_EQ(ui.texts()[1].style.alignment, 1);
}

// Publishing the default arena again, with and without a model residency,
// allocates nothing.
TEST(ArenaPresentation, PublishingTheDefaultArenaAgainAllocatesNothing) {
  for (const bool residency : {false, true}) {
    auto arena = candidate(kDefaultArena);
    const auto budget = qorv_residency::Budget::create(std::uint64_t{1} << 30);
    const auto owner = qorv_residency::SourceMemoryOwner::create(budget);
    // Declared before the view for the same reason as above: the view holds a plain pointer to the
    // residency and has to be destroyed first.
    std::unique_ptr<mr::GameModelResidency> residency_owner;
    auto view = std::make_unique<ap::ArenaPresentation>();
    if (residency) {
      const auto manifest = qorv_game_product_testing::model_manifest(*arena);
      ASSERT_TRUE(qorv_game_product::arena_sector_residency::bind_sector_models(*arena, {manifest, owner->handle()}));
      // The residency takes the manifest from the arena's binding, so both work from the same list
      // of models.
      residency_owner = std::make_unique<mr::GameModelResidency>(
          std::make_unique<qorv_game_product_testing::ImmediateSession>(), arena->sector_residency->manifest,
          std::nullopt, *mr::ProgressiveScene::create({}, *arena->sector_residency->manifest, 8192, true));
      view->model_residency = residency_owner.get();
      view->surface_height = 1080;
    }
    ASSERT_TRUE(view->activate(*arena)) << residency;
    view->config().focus = qorv_presentation::Vec3{192.0f, 0.0f, 128.0f};
    qorv_presentation::Camera camera;
    camera.eye = {192.0f, 40.0f, 100.0f};
    camera.target = {192.0f, 0.0f, 128.0f};
    ASSERT_TRUE(view->set_camera(camera));
    std::vector<StrategicSocketState> lanes(arena->prepared.data.sockets.size());
    // Every socket is owned, powered, partly built and damaged, which gives the repeated publishes
    // strategic content to draw instead of an empty state.
    for (auto& lane : lanes) {
      lane.owner = ReplicatedTeam::B;
      lane.structure = 1;
      lane.construction_permille = 700;
      lane.health = 500;
      lane.powered = true;
    }
    const auto state = strategic(2000, lanes);
    ap::ArenaFrameInputs inputs;
    // This publish is left out of the count, since it may still allocate while buffers grow to the
    // size the scene needs. Only repeats with the same state and inputs have to manage without.
    ASSERT_TRUE(view->publish(*arena, &state, inputs, 0.016f)) << residency;
    const std::uint64_t before = qorv_testing::allocation_count();
    // The streamed residency value is formatted only when a check fails, so the assertion itself
    // adds nothing to the count between the two readings.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(view->publish(*arena, &state, inputs, 0.016f)) << residency;
    EXPECT_EQ(qorv_testing::allocation_count(), before) << residency;
    // Mapped meshes keep no staged descriptors; unmapped ones keep theirs.
    for (const auto& mesh : view->store().frame().meshes) {
      // Only modules are compared. With a residency they must have no fallback, and without one
      // they must have it.
      if ((mesh.id >> 60) == 1) {
        EXPECT_EQ(mesh.resources.fallback.has_value(), !residency);
      }
    }
  }
}

}  // namespace

}  // namespace arena_presentation_test
