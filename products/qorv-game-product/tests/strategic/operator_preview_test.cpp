// The deployable operator's overlays over the dynamic world, drawn into a
// real draft over the real default arena ("rift-crucible": relays on sockets
// 1..11, mid-core (socket 6) standing 6 m up) from a real match interface's
// operator view: the service-field rings of the viewer team's working
// structures, the placement ghost coloured by its verdict, what holds them
// back, and the arena publication drawing them in a live frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/arena_presentation/deployables.h"
#include "qorv_game_product/arena_presentation/dynamic_world.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_game_product/world/world_presentation.h"
#include "strategic/strategic_fixture.h"
#include "world/scripted_world.h"

namespace operator_preview_test {
namespace {

namespace ap = qorv_game_product::arena_presentation;
namespace kit = ap::deployables;
namespace world = qorv_game_product::world;
using qorv_presentation::MeshInstance;
using qorv_presentation::Vec3;
using qorv_protocol::ReplicatedTeam;
using strategic_test::StateRecords;

// A ring's identity is this base plus 3 times the socket index plus the ring number 0 to 2, so
// socket 6 owns base + 18 to base + 20. The top hex digit D sets the family apart, and the
// live-frame test at the end filters on it.
constexpr std::uint64_t kRingBase = 0xD000000000000001ull;
// The ghost's ten identities follow the block kept for turrets: 36 turrets of eleven meshes take
// 396 (0x18C), counted from 1, which puts the ghost's first at 0x18D.
constexpr std::uint64_t kGhostBase = 0xC00000000000018Dull;
constexpr std::uint32_t kOverlayError = 72;

// The ghost's verdict colours, compared exactly. The red and amber differ slightly from the ring
// colours in the table below, so the two sets can't be merged.
constexpr std::array<float, 4> kRed{1.0f, 0.045f, 0.075f, 1.0f};
constexpr std::array<float, 4> kAmber{1.0f, 0.58f, 0.04f, 1.0f};
constexpr std::array<float, 4> kGreen{0.055f, 1.0f, 0.22f, 1.0f};

// SetUp leaves a state in which both overlays draw. Each test then changes the one condition it is
// about, so a missing overlay can be traced to that change.
struct OperatorPreview : ::testing::Test {
  qorv_arena_data::PreparedArena arena = strategic_test::default_arena();
  std::unique_ptr<strategic_test::Draft> draft = std::make_unique<strategic_test::Draft>();
  // The inputs keep a plain pointer to this interface, so edits to the operator view between two
  // publications take effect without setting the inputs again.
  qorv_game_product::MatchUi ui;
  ap::ArenaFrameInputs inputs;

  void SetUp() override {
    inputs.interface_mode = 1;
    inputs.match_interface = &ui;
    inputs.viewer_team = 1;
    auto& view = ui.operator_view;
    view.active = 1;
    // Cursor coordinates are in thousandths of a world unit and yaw in thousandths of a degree:
    // 100000 becomes x = 100 and 90000 a quarter turn.
    view.cursor_x = 100000;
    view.cursor_y = 2000;
    view.cursor_z = 50000;
    view.yaw = 90000;
    view.configuration = 1;
    view.verdict = 10;
    view.node_found = 1;
    // Names socket 6 as the supporting one, whose rings are expected brighter than those of the
    // team's other structures.
    view.node_socket = 6;
  }

  std::expected<void, std::uint32_t> publish(const qorv_protocol::StrategicState* strategic,
                                             bool residency_only = false, bool suppressed = false) {
    // Every call starts from an empty draft. Drawing the same overlays twice into one draft is
    // refused, and leftovers from an earlier call would hide a missing mesh.
    draft = std::make_unique<strategic_test::Draft>();
    return ap::dynamic_world::publish_dynamic_world_and_operator(**draft, arena, strategic, inputs, residency_only,
                                                                 suppressed);
  }

  // Returns copies keyed by identity, so a result stays valid after the next publish replaces the
  // draft, and iterating it goes in rising identity order.
  std::map<std::uint64_t, MeshInstance> meshes_in(std::uint64_t first, std::uint64_t count) const {
    std::map<std::uint64_t, MeshInstance> out;
    for (const auto& mesh : draft->frame().meshes) {
      // Testing the lower bound first keeps the unsigned subtraction from wrapping. The range is
      // half open: first + count is already outside.
      if (mesh.id >= first && mesh.id - first < count) out.emplace(mesh.id, mesh);
    }
    return out;
  }
  // Covers three rings for each of 32 sockets, 96 identities, so a ring drawn for a wrong socket
  // shows up as well.
  std::map<std::uint64_t, MeshInstance> rings() const { return meshes_in(kRingBase, 3 * 32); }
  std::map<std::uint64_t, MeshInstance> ghost() const { return meshes_in(kGhostBase, 10); }
  std::size_t world_meshes() const {
    return std::ranges::count_if(draft->frame().meshes, [](const MeshInstance& mesh) { return (mesh.id >> 60) == 0xF; });
  }
};

// Relays of both teams in every state that matters to the rings.
StateRecords grid() {
  StateRecords records;
  // Socket 0 and sockets 7 to 16 keep their default lanes. They must get no rings either, since
  // the ring test compares the complete identity list.
  records.sockets.resize(17);
  records.sockets[1] = StateRecords::built(ReplicatedTeam::A, 2500);
  records.sockets[2] = StateRecords::built(ReplicatedTeam::A, 2500);
  // One step short of the 1000 that counts as complete, to pin the exact threshold.
  records.sockets[2].construction_permille = 999;
  records.sockets[3] = StateRecords::built(ReplicatedTeam::A, 2500, false);
  records.sockets[4] = StateRecords::built(ReplicatedTeam::A, 0);
  records.sockets[5] = StateRecords::built(ReplicatedTeam::B, 2500);
  // Badly damaged but standing: health above zero is enough for rings, however low it is.
  records.sockets[6] = StateRecords::built(ReplicatedTeam::A, 40);
  return records;
}

TEST_F(OperatorPreview, RingsCircleOnlyTheViewerTeamsCompletePoweredStandingStructures) {
  const auto state = grid().build();
  ASSERT_TRUE(publish(&state));
  const auto drawn = rings();
  std::vector<std::uint64_t> ids;
  for (const auto& [id, mesh] : drawn) ids.push_back(id);
  // Sockets 1 and 6 (ring identities 3 i + r); 2 is unfinished, 3 unpowered,
  // 4 destroyed and 5 the other team's.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{kRingBase + 3, kRingBase + 4, kRingBase + 5, kRingBase + 18,
                                             kRingBase + 19, kRingBase + 20}));

  // Expected look of one ring: extent is its x and z scale, height its lift above the socket's
  // base, and the last two its opacity around the supporting socket and around another one.
  struct Ring {
    float extent;
    float height;
    std::array<float, 4> colour;
    float supporting;
    float other;
  };
  // In order of ring number, widest first. Each smaller ring lies a little higher and is more
  // opaque, from 480 wide at 0.12 to 240 wide at 0.18.
  const std::array<Ring, 3> table = {{{480.0f, 0.12f, {1.0f, 0.05f, 0.07f, 1.0f}, 0.13f, 0.06f},
                                      {360.0f, 0.15f, {1.0f, 0.56f, 0.03f, 1.0f}, 0.15f, 0.08f},
                                      {240.0f, 0.18f, {0.055f, 1.0f, 0.22f, 1.0f}, 0.18f, 0.11f}}};
  for (std::uint64_t r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    // Socket 1 at (204, 0, 84); the operator's supporting socket 6 at
    // (588, 6, 396) is the brighter.
    const auto& plain = drawn.at(kRingBase + 3 + r);
    const auto& supporting = drawn.at(kRingBase + 18 + r);
    EXPECT_EQ(plain.locator.as_str(), kit::kServiceField);
    EXPECT_EQ(plain.position, (Vec3{204.0f, table[r].height, 84.0f}));
    // The lift is added to the socket's own height, so the first ring around mid-core lies at 6.12
    // and not at 0.12.
    EXPECT_EQ(supporting.position, (Vec3{588.0f, 6.0f + table[r].height, 396.0f}));
    EXPECT_EQ(plain.scale, (Vec3{table[r].extent, 1.0f, table[r].extent}));
    EXPECT_EQ(plain.rotation, qorv_presentation::Quaternion{});
    EXPECT_EQ(plain.opacity, table[r].other);
    EXPECT_EQ(supporting.opacity, table[r].supporting);
    EXPECT_EQ(plain.material.debug_colour, table[r].colour);
    EXPECT_EQ(plain.material.procedural_material, (std::array<float, 4>{0.0f, 0.9f, 0.35f, 0.0f}));
    EXPECT_EQ(supporting.material.procedural_material, (std::array<float, 4>{0.0f, 1.7f, 0.8f, 0.0f}));
    EXPECT_FALSE(plain.material.surface_treatment);
    EXPECT_FALSE(plain.material.procedural_terrain);
    EXPECT_EQ(plain.material.dither_mode, 2);
    EXPECT_EQ(plain.material.lod_class, 3u);
    EXPECT_EQ(plain.visible, 1);
  }

  // Team B's viewer sees socket 5's only; no team, none at all.
  inputs.viewer_team = 2;
  ASSERT_TRUE(publish(&state));
  EXPECT_EQ(rings().size(), 3u);
  // Socket 5's first ring: 3 * 5 = 15.
  EXPECT_TRUE(rings().contains(kRingBase + 15));
  // Values that name neither team. The ghost must still show, because it does not depend on the
  // viewer's team.
  for (const std::uint8_t none : {0, 255, 128}) {
    inputs.viewer_team = none;
    ASSERT_TRUE(publish(&state));
    EXPECT_TRUE(rings().empty()) << int{none};
    EXPECT_FALSE(ghost().empty()) << int{none};
  }
}

TEST_F(OperatorPreview, TheGhostStandsAtTheCursorTurnedToItsYaw) {
  // No strategic state: no rings, but the ghost still shows.
  ASSERT_TRUE(publish(nullptr));
  EXPECT_TRUE(rings().empty());
  const auto drawn = ghost();
  ASSERT_EQ(drawn.size(), 10u);

  const Vec3 g{100.0f, 2.0f, 50.0f};
  // Built with the kit's own yaw helper, so the rotations can be compared exactly.
  const auto rotation = kit::yaw(90000);
  const auto& foundation = drawn.at(kGhostBase);
  const auto& chassis = drawn.at(kGhostBase + 1);
  EXPECT_EQ(foundation.locator.as_str(), kit::kFoundation);
  EXPECT_EQ(chassis.locator.as_str(), kit::kChassis);
  for (const auto* mesh : {&foundation, &chassis}) {
    EXPECT_EQ(mesh->position, g);
    EXPECT_EQ(mesh->rotation, rotation);
    EXPECT_EQ(mesh->scale, (Vec3{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(mesh->visible, 1);
    const auto& material = mesh->material;
    // Has to stop the test on failure, since the lines after it dereference the optional.
    ASSERT_TRUE(material.surface_treatment);
    EXPECT_EQ(material.surface_treatment->strength, 93000.0f);
    EXPECT_EQ(material.surface_treatment->weights, (std::array<float, 4>{0.0f, 0.05f, 0.0f, 0.0f}));
    EXPECT_EQ(material.surface_treatment->mode_selector, 3.0f);
    EXPECT_EQ(material.procedural_material, (std::array<float, 4>{0.62f, 1.8f, 0.9f, 2.2f}));
    EXPECT_EQ(material.debug_colour, kGreen);
    EXPECT_EQ(material.lod_class, 3u);
  }
  EXPECT_EQ(foundation.opacity, 0.34f);
  EXPECT_EQ(chassis.opacity, 0.38f);

  // The rest through the kit: power core, cradle and the laser mount (not
  // aiming: the ghost's yaw), the lattice, and the anchors turned a quarter.
  const Vec3 mount{100.0f, 13.5f, 50.0f};
  // Listed in identity order, from ghost base + 2 to + 5. The mount is entry 1 because the
  // operator view's configuration is 1.
  const std::array<std::tuple<std::string_view, Vec3, float>, 4> parts = {{{kit::kPowerCore, g, 0.42f},
                                                                           {kit::kYawCradle, mount, 0.42f},
                                                                           {kit::kMounts[1], mount, 0.42f},
                                                                           {kit::kLattice, g, 0.28f}}};
  for (std::uint64_t k = 0; k < parts.size(); ++k) {
    const auto& mesh = drawn.at(kGhostBase + 2 + k);
    EXPECT_EQ(mesh.locator.as_str(), std::get<0>(parts[k]));
    EXPECT_EQ(mesh.position, std::get<1>(parts[k]));
    EXPECT_EQ(mesh.opacity, std::get<2>(parts[k]));
    EXPECT_EQ(mesh.rotation, rotation);
  }
  // Anchor offsets from the cursor after the quarter turn. Rotating them brings rounding into x
  // and z, hence the tolerance there, while the height is untouched and compared exactly.
  const std::array<std::array<float, 2>, 4> turned = {{{-4.75f, 4.75f}, {-4.75f, -4.75f}, {4.75f, 4.75f}, {4.75f, -4.75f}}};
  for (std::uint64_t k = 0; k < 4; ++k) {
    const auto& anchor = drawn.at(kGhostBase + 6 + k);
    EXPECT_EQ(anchor.locator.as_str(), kit::kAnchor);
    EXPECT_NEAR(anchor.position[0], 100.0f + turned[k][0], 1e-4f) << k;
    EXPECT_EQ(anchor.position[1], 2.0f);
    EXPECT_NEAR(anchor.position[2], 50.0f + turned[k][1], 1e-4f) << k;
    EXPECT_EQ(anchor.opacity, 0.38f);
  }
}

TEST_F(OperatorPreview, TheVerdictColoursTheWholeGhost) {
  // Covers both edges of the amber band 7 to 9 and the single green value 10. The value above it,
  // 11, must fall back to red.
  const std::vector<std::pair<std::uint8_t, std::array<float, 4>>> cases = {
      {0, kRed}, {3, kRed}, {6, kRed}, {7, kAmber}, {8, kAmber}, {9, kAmber}, {10, kGreen}, {11, kRed}};
  for (const auto& [verdict, colour] : cases) {
    SCOPED_TRACE(int{verdict});
    ui.operator_view.verdict = verdict;
    ASSERT_TRUE(publish(nullptr));
    const auto drawn = ghost();
    // Without this an empty ghost would pass, as the loop below would check nothing.
    ASSERT_GE(drawn.size(), 2u);
    for (const auto& [id, mesh] : drawn) EXPECT_EQ(mesh.material.debug_colour, colour) << std::hex << id;
  }
}

TEST_F(OperatorPreview, APendingRequestAClosedPreviewOrSuppressedOverlaysDrawNothing) {
  const auto state = grid().build();
  const auto nothing = [&](const char* what, bool suppressed) {
    SCOPED_TRACE(what);
    // Holding the overlays back is not an error: the publication must still succeed.
    ASSERT_TRUE(publish(&state, false, suppressed));
    EXPECT_TRUE(rings().empty());
    EXPECT_TRUE(ghost().empty());
  };
  ui.operator_view.pending = 1;
  nothing("a request waits for its answer", false);
  // Each obstacle is lifted before the next is set, so every case shows that its own condition is
  // sufficient.
  ui.operator_view.pending = 0;
  ui.operator_view.active = 0;
  nothing("no preview open", false);
  ui.operator_view.active = 1;
  nothing("overlays suppressed", true);
  inputs.match_interface = nullptr;
  nothing("no match interface", false);
  inputs.match_interface = &ui;
  // With the last obstacle gone the rings return, two structures with three each, which shows that
  // the state itself was drawable throughout.
  ASSERT_TRUE(publish(&state));
  EXPECT_EQ(rings().size(), 6u);
}

TEST_F(OperatorPreview, WithoutAMatchInterfaceOrOnTheArchiveOnlyTheWorldStageRuns) {
  const auto state = grid().build();
  auto presented = std::make_unique<qorv_game_product::WorldPresentation>();
  presented->world_frame = world_test::world_of(2);
  // The inputs borrow this pointer, so the presented world has to outlive every publish below.
  inputs.world = presented.get();
  inputs.ship_installed = true;
  inputs.installed_ship = &publication_test::prepared_ship();

  // Interface mode 2: the presented world, nothing over it.
  inputs.interface_mode = 2;
  ASSERT_TRUE(publish(&state));
  EXPECT_EQ(meshes_in(world::kShipHullId, 1).size(), 1u);
  EXPECT_TRUE(rings().empty());
  EXPECT_TRUE(ghost().empty());

  // The archive: only the installed ship's resident assets, all hidden.
  inputs.interface_mode = 1;
  ASSERT_TRUE(publish(&state, true));
  // Makes sure there are meshes to look at before the loop checks that each one is hidden.
  EXPECT_GT(world_meshes(), 0u);
  EXPECT_TRUE(meshes_in(world::kShipHullId, 1).empty());
  for (const auto& mesh : draft->frame().meshes) EXPECT_EQ(mesh.visible, 0) << std::hex << mesh.id;
  EXPECT_TRUE(rings().empty());
  EXPECT_TRUE(ghost().empty());

  // And the overlays follow a live world.
  ASSERT_TRUE(publish(&state));
  EXPECT_EQ(meshes_in(world::kShipHullId, 1).size(), 1u);
  EXPECT_EQ(rings().size(), 6u);
  EXPECT_FALSE(ghost().empty());
}

TEST_F(OperatorPreview, ARefusedOverlayEndsTheFrameWith72) {
  const auto state = grid().build();
  // Room for four meshes: the fifth ring is refused.
  draft = std::make_unique<strategic_test::Draft>(4);
  // Calls the publication directly, because the fixture's publish would replace the small draft.
  // Rings go in by socket: three for socket 1 and one for socket 6 fill the four places.
  EXPECT_EQ(ap::dynamic_world::publish_dynamic_world_and_operator(**draft, arena, &state, inputs, false, false).error(),
            kOverlayError);
  // Room for the foundation only: the chassis is refused.
  draft = std::make_unique<strategic_test::Draft>(1);
  // Without a strategic state there are no rings, so the ghost's foundation takes the single
  // place.
  EXPECT_EQ(ap::dynamic_world::publish_dynamic_world_and_operator(**draft, arena, nullptr, inputs, false, false).error(),
            kOverlayError);
  // The same overlays twice in one frame.
  draft = std::make_unique<strategic_test::Draft>();
  // The first pass must succeed, so that the second can fail only on identities already in the
  // draft.
  ASSERT_TRUE(ap::dynamic_world::publish_dynamic_world_and_operator(**draft, arena, &state, inputs, false, false));
  EXPECT_EQ(ap::dynamic_world::publish_dynamic_world_and_operator(**draft, arena, &state, inputs, false, false).error(),
            kOverlayError);
}

// The arena publication draws the overlays after the strategic scene in a
// live frame, and holds them back when the world dressing is hidden.
TEST(OperatorPreviewFrame, TheArenaPublicationDrawsThePreviewOverTheLiveFrame) {
  auto candidate = qorv_game_product::arena_owner::prepare_candidate(
      publication_test::read_file(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json"),
      std::nullopt);
  ASSERT_TRUE(candidate);
  auto view = std::make_unique<ap::ArenaPresentation>();
  ASSERT_TRUE(view->activate(**candidate));

  qorv_game_product::MatchUi ui;
  ui.operator_view.active = 1;
  ui.operator_view.cursor_x = 150000;
  // An amber verdict, so the colour check below shows that the verdict reached the live frame.
  ui.operator_view.verdict = 8;
  ap::ArenaFrameInputs inputs;
  inputs.interface_mode = 1;
  inputs.match_interface = &ui;
  inputs.viewer_team = 1;
  const auto state = grid().build();

  // Reads the store anew at each call, so it has to be called after the publish it is meant to
  // inspect.
  const auto overlays = [&] {
    std::map<std::uint64_t, std::array<float, 4>> out;
    for (const auto& mesh : view->store().frame().meshes) {
      // Rings are recognised by their family digit, the ghost by its exact ten identities, because
      // turret meshes sit in the block just before it.
      if ((mesh.id >> 60) == 0xD || (mesh.id >= kGhostBase && mesh.id < kGhostBase + 10)) {
        out.emplace(mesh.id, mesh.material.debug_colour.value_or(std::array<float, 4>{}));
      }
    }
    return out;
  };
  ASSERT_TRUE(view->publish(**candidate, &state, inputs, 1.0f / 60.0f));
  const auto shown = overlays();
  EXPECT_TRUE(shown.contains(kRingBase + 3));
  EXPECT_TRUE(shown.contains(kRingBase + 18));
  ASSERT_TRUE(shown.contains(kGhostBase));
  EXPECT_EQ(shown.at(kGhostBase), kAmber);

  // Same presentation, state and inputs as before: this switch is the only change, so it alone
  // must clear the overlays.
  view->config().hide_world_dressing = 1;
  ASSERT_TRUE(view->publish(**candidate, &state, inputs, 1.0f / 60.0f));
  EXPECT_TRUE(overlays().empty());
}

}  // namespace

}  // namespace operator_preview_test
