// The world publication into a real draft with the real prepared ship: the
// lobby's retained slots, the deployment phase, wrecks, thruster masks,
// beams and their placeholders, transient effects, the cockpit interior, and
// a busy frame whose identities and order are checked whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_testing/counting_allocator.h"
#include "src/world/publication_stages.h"
#include "vevo_daza_dove/prepare.h"
#include "world/busy_world.h"

namespace world_publication_test {
namespace {

namespace gp = qorv_game_product;
namespace gw = qorv_game_product::world;
namespace qp = qorv_presentation;
using gp::world::testing::busy_world;
using gp::world::testing::family;
using gp::world::testing::PublicationFixture;
using gp::world::testing::ship_at;

// The mesh or emitter of `id` in the draft, or null.
const qp::MeshInstance* mesh_of(const qp::PresentationDraft& draft, std::uint64_t id) {
  // A linear scan that returns the first match, so a repeated id would go unnoticed here; the busy
  // frame test checks uniqueness on its own. The pointer refers into the draft's own mesh list and
  // must not outlive that draft.
  for (const auto& m : draft.frame().meshes) {
    if (m.id == id) return &m;
  }
  return nullptr;
}
const qp::ParticleEmitter* emitter_of(const qp::PresentationDraft& draft, std::uint64_t id) {
  for (const auto& e : draft.frame().particle_emitters) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// PublicationFixture supplies what the tests lean on: begin() for a fresh draft, input() for a
// publish input with the prepared ship installed, and ship() and arena() for the expected counts
// and places. Cases about a lacking ship build their own PublishInput instead of calling input().
class WorldPublication : public PublicationFixture, public ::testing::Test {};

// ---------------------------------------------------------------------------
// Retained slots (no world frame)

TEST_F(WorldPublication, RetainedRosterPairsPushTheirInvisibleRecordsThenTheIdlePlumes) {
  gp::WorldPresentation world;
  // Each pair is a slot and its team. The world frame is left unset, which is what sends publish
  // down the path of the retained slots.
  world.retained_roster = {{3, 1}, {9, 2}};
  auto draft = begin();
  ASSERT_TRUE(world.publish(draft, input()));

  const auto& meshes = draft.frame().meshes;
  // Resident meshes lead the list, two plus one for each render resource in the ship's manifest.
  // Reading the count from the manifest keeps the indices below right when the prepared ship
  // changes. The 8 added next is two slots times four records.
  const std::size_t resident = 2 + ship().manifest().render_resources.size();
  ASSERT_EQ(meshes.size(), resident + 8);
  const std::vector<std::uint64_t> expected = {
      gw::kShipHullId + 3, gw::kCannonId + 3, gw::kBeamId + 3, gw::kPlasmaChargeId + 3,
      gw::kShipHullId + 9, gw::kCannonId + 9, gw::kBeamId + 9, gw::kPlasmaChargeId + 9};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(meshes[resident + i].id, expected[i]);
    EXPECT_EQ(meshes[resident + i].visible, 0);
  }
  // Team tints: green for team 1, red for team 2.
  EXPECT_EQ(meshes[resident].material.debug_colour, gw::team_tint(1));
  // Every slot takes four records in a row, so the second slot's hull is at offset 4, after the
  // hull, cannon, beam and charge of slot 3.
  EXPECT_EQ(meshes[resident + 4].material.debug_colour, gw::team_tint(2));
  // The cannon hangs on its own slot's hull.
  ASSERT_TRUE(meshes[resident + 1].resources.attachment);
  // The parent is named by mesh id, not by index. A cannon that pointed at the first hull in the
  // list would look right for slot 3 but be wrong for slot 9, so the id has to be formed from the
  // slot.
  EXPECT_EQ(meshes[resident + 1].resources.attachment->parent, gw::kShipHullId + 3);

  // The thruster plumes, the eight idle materialization plumes, then the
  // four idle tower collapse emitters that close every frame.
  const auto& emitters = draft.frame().particle_emitters;
  // 2 thruster plumes, one for each retained slot, plus 8 materialization plumes plus 4 collapse
  // emitters make 14. The idle ones are pushed even though nothing materializes or collapses.
  ASSERT_EQ(emitters.size(), 14u);
  EXPECT_EQ(emitters[0].id, gw::kThrusterEmitterId + 3);
  EXPECT_EQ(emitters[1].id, gw::kThrusterEmitterId + 9);
  for (std::size_t i = 2; i < 10; ++i) EXPECT_EQ(family(emitters[i].id), family(gw::kMaterializationEmitterId));
  for (std::size_t i = 10; i < 14; ++i) EXPECT_EQ(family(emitters[i].id), family(gw::kTowerCollapseEmitterId));
}

TEST_F(WorldPublication, MatchRosterTakesPrecedenceOverTheLobbyRoster) {
  gp::WorldPresentation world;
  world.retained_roster = {{3, 1}};
  world.match_status.present = true;
  world.match_status.roster_count = 1;
  // The second number is the team and the third is the slot, so this entry asks for slot 14. It
  // shares no slot with the lobby pair above, which lets the two checks below tell which roster
  // was read.
  world.match_status.roster[0] = gw::MatchRosterEntry{1, 2, 14};
  auto draft = begin();
  ASSERT_TRUE(world.publish(draft, input()));
  EXPECT_NE(mesh_of(draft, gw::kShipHullId + 14), nullptr);
  // The lobby slot must be absent: the match roster replaces the lobby roster, it is not merged
  // with it.
  EXPECT_EQ(mesh_of(draft, gw::kShipHullId + 3), nullptr);
}

TEST_F(WorldPublication, WithoutTheInstalledShipARetainedSlotIsItsHullOnly) {
  gp::WorldPresentation world;
  world.retained_roster = {{3, 1}, {9, 2}};
  auto draft = begin();
  // A default input has no ship installed. Then the resident meshes, the cannons, beams and
  // charges all drop out, and just one hull for each slot remains, so the hulls start at index 0.
  gw::PublishInput bare;
  ASSERT_TRUE(world.publish(draft, bare));
  const auto& meshes = draft.frame().meshes;
  ASSERT_EQ(meshes.size(), 2u);
  EXPECT_EQ(meshes[0].id, gw::kShipHullId + 3);
  EXPECT_EQ(meshes[1].id, gw::kShipHullId + 9);
  // No thruster plumes: only the idle materialization and collapse emitters.
  const auto& emitters = draft.frame().particle_emitters;
  // The same sum as with the ship but without the two thruster plumes: 8 + 4 = 12.
  ASSERT_EQ(emitters.size(), 12u);
  for (const auto& e : emitters) EXPECT_NE(family(e.id), family(gw::kThrusterEmitterId));
}

TEST_F(WorldPublication, ARetainedSlotClaimingTheShipWithoutItFailsAfterItsHull) {
  gp::WorldPresentation world;
  auto draft = begin();
  gw::PublishInput broken;
  // The flag says a ship is installed while no ship is supplied. The slot function is called
  // directly, with slot 4 and team 1, so that its own error is seen and not one from an earlier
  // step of publish.
  broken.installed = true;
  const auto result = world.publish_retained_slot(draft, broken, 4, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), 827u);
  // The hull goes into the draft before the ship is needed, and the failure does not take it back.
  // A caller that gets an error therefore holds a partly filled draft.
  ASSERT_EQ(draft.frame().meshes.size(), 1u);
  EXPECT_EQ(draft.frame().meshes[0].id, gw::kShipHullId + 4);
}

// ---------------------------------------------------------------------------
// Deployment phase

TEST(DeploymentPhase, FollowsTheCountdownOfTheCinematic) {
  struct Row {
    std::optional<float> remaining;  // none: no cinematic
    std::uint8_t phase;
    float time;
  };
  // The shared time is (7040 - remaining) / 1000 seconds, held between 0 and 5. So 6040 gives 1.0
  // and 2040 gives 5.0, while 2000 and the huge negative value stay at 5.0. Phase 0 covers the
  // time before the reveal and also takes NaN; phase 2 is both the end of the countdown and the
  // state without any cinematic.
  const Row rows[] = {
      {std::nullopt, 2, 0.0f},  {8000.0f, 0, 0.0f},      {12000.0f, 0, 0.0f},
      {NAN, 0, 0.0f},           {7040.0f, 1, 0.0f},      {6040.0f, 1, 1.0f},
      {2040.0f, 2, 5.0f},       {2000.0f, 2, 5.0f},      {-1.0e30f, 2, 5.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.remaining ? *row.remaining : -1.0f);
    gw::DeploymentView view;
    // The camera and the countdown are set together. The row without a countdown leaves the view
    // at its defaults, which is how an absent cinematic looks to deployment_phase.
    if (row.remaining) {
      view.camera = gp::Camera{};
      view.remaining_ms = *row.remaining;
    }
    const auto phase = gw::publication::deployment_phase(view);
    EXPECT_EQ(phase.phase, row.phase);
    EXPECT_FLOAT_EQ(phase.shared_time, row.time);
  }
}

TEST_F(WorldPublication, BeforeTheRevealEveryShipIsHiddenAndQuiet) {
  // By the table above, 8000 falls in phase 0 and 2000 in phase 2. The same ships are published
  // under both, so any difference comes from the phase alone.
  for (const float countdown : {8000.0f, 2000.0f}) {
    SCOPED_TRACE(countdown);
    gp::WorldPresentation world;
    world.world_frame.emplace();
    // This ship has its beam on and a charge building, so its beam and glow would show if the
    // phase did not hide them. The 2000 round proves that they do.
    auto beaming = ship_at(4, {0.0f, 0.0f, 0.0f});
    beaming.beam_on = 1;
    beaming.charging = 1;
    beaming.charge_level = 500;
    world.world_frame->push(beaming);
    world.world_frame->push(ship_at(6, {10.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 5.0f}));
    world.camera.deployment_view.camera = gp::Camera{};
    world.camera.deployment_view.remaining_ms = countdown;
    auto draft = begin();
    ASSERT_TRUE(world.publish(draft, input()));
    const bool hidden = countdown >= 8000.0f;
    for (const std::uint8_t slot : {4, 6}) {
      EXPECT_EQ(mesh_of(draft, gw::kShipHullId + slot)->visible, hidden ? 0 : 1);
      EXPECT_EQ(mesh_of(draft, gw::kCannonId + slot)->visible, hidden ? 0 : 1);
      // Even a ship at rest has a nonzero mask, 0x200 in the thruster table below, so a mask of
      // exactly 0 means the phase silenced the emitter, not that the ship stood still.
      EXPECT_EQ(emitter_of(draft, gw::kThrusterEmitterId + slot)->control_mask == 0, hidden);
    }
    EXPECT_EQ(mesh_of(draft, gw::kBeamId + 4)->visible, hidden ? 0 : 1);
    EXPECT_EQ(mesh_of(draft, gw::kPlasmaChargeId + 4)->visible, hidden ? 0 : 1);
  }
}

// ---------------------------------------------------------------------------
// Ships

// The own ship's charge glow sits a few metres ahead of its cockpit and
// would cover the instrument screens: the cockpit view of that ship shows
// it no glow, every other view and every other ship keep theirs.
TEST_F(WorldPublication, TheCockpitViewHidesOnlyItsOwnShipsChargeGlow) {
  for (const bool cockpit : {false, true}) {
    SCOPED_TRACE(cockpit);
    gp::WorldPresentation world;
    world.world_frame.emplace();
    for (const std::uint8_t slot : {3, 5}) {
      auto charging = ship_at(slot, {10.0f * slot, 0.0f, 0.0f});
      charging.charging = 1;
      charging.charge_level = 400;
      world.world_frame->push(charging);
    }
    // The state is whether the cockpit view is on, then the slot it looks from. Slot 3 is named in
    // both rounds, so a glow hidden by the slot alone, without looking at the flag, would fail the
    // first round.
    world.camera.cockpit_view = {cockpit, 3};
    auto draft = begin();
    ASSERT_TRUE(world.publish(draft, input()));
    EXPECT_EQ(mesh_of(draft, gw::kPlasmaChargeId + 3)->visible, cockpit ? 0 : 1);
    EXPECT_EQ(mesh_of(draft, gw::kPlasmaChargeId + 5)->visible, 1);
    // The cannon of the viewed ship stays visible, which shows that the rule hides the glow and
    // not the whole ship.
    EXPECT_EQ(mesh_of(draft, gw::kCannonId + 3)->visible, 1);
  }
}


TEST_F(WorldPublication, CoolingWrecksFadeAndKeepTheirPlaceholders) {
  // Each pair is the wreck's age and the expected opacity. The middle value lies exactly halfway
  // down the fade, (1.0 + 0.08) / 2 = 0.54. The last is above zero: an old wreck stays faintly
  // visible and its hull keeps visible at 1.
  for (const auto& [age, opacity] : {std::pair{1.0f, 1.0f}, {3.0f, 0.54f}, {10.0f, 0.08f}}) {
    SCOPED_TRACE(age);
    gp::WorldPresentation world;
    world.world_frame.emplace();
    auto live = ship_at(7, {1.0f, 2.0f, 3.0f});
    live.present = 0;  // the victim is gone from the world, its wreck is drawn
    world.world_frame->push(live);
    gw::CoolingWreckage wreck;
    // The wreck uses the same slot as the ship in the frame but stands elsewhere, so the position
    // check below shows which of the two the hull was drawn from.
    wreck.ship = ship_at(7, {5.0f, 0.0f, 5.0f});
    // Beam and charge are switched on in the wreck's stored ship, so the dark beam and glow below
    // come from its being a wreck and not from its flags.
    wreck.ship.beam_on = 1;
    wreck.ship.charging = 1;
    wreck.age = age;
    world.cooling_wreckage.push_back(wreck);
    auto draft = begin();
    ASSERT_TRUE(world.publish(draft, input()));

    const auto* hull = mesh_of(draft, gw::kShipHullId + 7);
    ASSERT_NE(hull, nullptr);
    EXPECT_NEAR(hull->opacity, opacity, 1e-6f);
    EXPECT_EQ(hull->visible, 1);
    EXPECT_EQ(hull->position, (qp::Vec3{5.0f, 0.0f, 5.0f}));
    ASSERT_TRUE(hull->material.surface_treatment);
    // These two numbers are the same at all three ages; the fade is carried by the opacity alone.
    EXPECT_EQ(hull->material.surface_treatment->strength, 7.0f);
    EXPECT_EQ(hull->material.surface_treatment->parameter, 3.0f);
    const auto* cannon = mesh_of(draft, gw::kCannonId + 7);
    EXPECT_NEAR(cannon->opacity, opacity, 1e-6f);
    EXPECT_EQ(cannon->visible, 1);
    // A wreck fires no thruster and no beam, and shows no charge.
    EXPECT_EQ(emitter_of(draft, gw::kThrusterEmitterId + 7)->control_mask, 0u);
    // The beam and charge records are still pushed, invisible, so a ship that turns into a wreck
    // keeps its full set of mesh ids. Were they dropped, mesh_of would return null here.
    EXPECT_EQ(mesh_of(draft, gw::kBeamId + 7)->visible, 0);
    EXPECT_EQ(mesh_of(draft, gw::kBeamId + 7)->opacity, 0.0f);
    EXPECT_EQ(mesh_of(draft, gw::kPlasmaChargeId + 7)->visible, 0);
  }
}

TEST_F(WorldPublication, AWreckFollowsItsLiveHullBodyWhileTheDebrisListsAreValid) {
  gp::WorldPresentation world;
  world.world_frame.emplace();
  world.world_frame->push(ship_at(2, {0.0f, 0.0f, 0.0f}));
  gw::CoolingWreckage wreck;
  wreck.ship = ship_at(2, {5.0f, 0.0f, 5.0f});
  world.cooling_wreckage.push_back(wreck);
  // The spent body comes first in the list and has the same slot, so a lookup that took the first
  // body of the slot would put the hull at x = 99. The lifetime has to be checked as well.
  gw::AuthorityDebrisBody dead;  // lifetime spent: not followed
  dead.player_slot = 2;
  dead.body = 40;
  dead.position = {99.0f, 0.0f, 0.0f};
  gw::AuthorityDebrisBody body;
  body.player_slot = 2;
  body.body = 41;
  body.lifetime = 90;
  body.position = {8.0f, 1.0f, -3.0f};
  body.velocity = {0.0f, -2.0f, 0.0f};
  world.authority_wreck_hulls = {dead, body};
  // The same bodies are in the list in both rounds and just the flag differs. With the flag off,
  // the hull falls back to the wreck's stored position and a zero velocity.
  for (const bool valid : {false, true}) {
    world.ship_debris_valid = valid;
    auto draft = begin();
    ASSERT_TRUE(world.publish(draft, input()));
    const auto* hull = mesh_of(draft, gw::kShipHullId + 2);
    EXPECT_EQ(hull->position, (valid ? body.position : qp::Vec3{5.0f, 0.0f, 5.0f}));
    EXPECT_EQ(hull->velocity, (valid ? body.velocity : qp::Vec3{}));
  }
}

TEST_F(WorldPublication, AMaterializingShipIsRevealedBySweepHullAndCannonAlike) {
  // A team-A ship on its hangar's first pad, two seconds into its reveal.
  const auto& hangars = arena().data.hangars;
  const auto hangar = std::ranges::find(hangars, std::string("team-a"), &qorv_arena_data::ArenaHangar::team_slot);
  ASSERT_NE(hangar, hangars.end());
  // Not every pad need have an id, so the search takes the first one that does. Both the ship and
  // the expected plume use this pad, which keeps the test free of fixed coordinates.
  const auto pad = std::ranges::find_if(hangar->staging_pads, [](const auto& p) { return p.id.has_value(); });
  ASSERT_NE(pad, hangar->staging_pads.end());
  gp::WorldPresentation world;
  world.match_status.present = true;
  world.match_status.roster_count = 1;
  // The entry puts slot 2 on team 1, the team that flies from the first hangar. The ship has to
  // stand at a pad of its own team's hangar for the reveal set up here.
  world.match_status.roster[0] = gw::MatchRosterEntry{1, 1, 2};
  world.world_frame.emplace();
  auto ship = ship_at(2, {static_cast<float>(pad->world_x), 3.0f, static_cast<float>(pad->world_z)});
  ship.materialization_frames = 121;
  ship.materialization_clock = 120;
  world.world_frame->push(ship);
  world.world_frame->push(ship_at(3, {500.0f, 3.0f, 500.0f}));
  auto draft = begin();
  const auto result = world.publish(draft, input());
  ASSERT_TRUE(result) << result.error();

  const auto* hull = mesh_of(draft, gw::kShipHullId + 2);
  ASSERT_TRUE(hull->material.effect_block_3);
  EXPECT_EQ(hull->opacity, 1.0f);
  const auto* cannon = mesh_of(draft, gw::kCannonId + 2);
  ASSERT_TRUE(cannon->material.effect_block_3);
  // The cannon must carry exactly the hull's sweep values. With values of its own it would appear
  // at a different moment from the hull it hangs on.
  EXPECT_EQ(cannon->material.effect_block_3->values, hull->material.effect_block_3->values);
  // The ship that is not materializing carries no sweep.
  EXPECT_FALSE(mesh_of(draft, gw::kShipHullId + 3)->material.effect_block_3);
  // The first plume is placed on the pad.
  const auto* plume = emitter_of(draft, gw::kMaterializationEmitterId);
  ASSERT_NE(plume, nullptr);
  EXPECT_EQ(plume->position[0], static_cast<float>(pad->world_x));
  EXPECT_EQ(plume->position[2], static_cast<float>(pad->world_z));
}

TEST_F(WorldPublication, ThrusterMasksFollowControlsForTheLocalShipAndVelocityForOthers) {
  // Slot 1 is the local ship; a quarter turn about +Y faces slot 3 along +X.
  const float h = std::sqrt(0.5f);
  struct Row {
    const char* name;
    std::uint8_t slot;
    std::array<float, 3> velocity;
    std::array<float, 4> rotation;  // x, y, z, w
    std::optional<gp::PilotControls> controls;
    std::uint8_t view_input;
    std::uint64_t mask;
  };
  // Axis 0 drives forward and axis 4 boosts. One row sets both with a zero status byte, another
  // sets forward alone with the status byte at 1, and both must give 0x203: either source is
  // enough for the boost.
  gp::PilotControls forward_boost;
  forward_boost.axes[0] = 1.0f;
  forward_boost.axes[4] = 1.0f;
  gp::PilotControls forward;
  forward.axes[0] = 1.0f;
  gp::PilotControls everything;
  everything.axes = {-1.0f, 1.0f, -1.0f, -1.0f, 0.0f, 0.0f};
  const std::array<float, 4> identity{0.0f, 0.0f, 0.0f, 1.0f};
  // Bit 0x200 is in every mask here. Forward adds 0x1, so the turned ship gives 0x201, and boost
  // adds 0x2, so the remote ship at speed 140 gives 0x203. Backwards adds 0x100 and rightwards
  // 0x8, for remote and local ships alike. In the last row the local ship moves at 30 yet gives
  // 0x200: its velocity is not read, and the status byte does nothing without controls.
  const Row rows[] = {
      {"remote backwards", 3, {0.0f, 0.0f, -1.0f}, identity, std::nullopt, 0, 0x300},
      {"remote at rest", 3, {0.0f, 0.0f, 0.0f}, identity, std::nullopt, 0, 0x200},
      {"remote boosting", 3, {0.0f, 0.0f, 140.0f}, identity, std::nullopt, 0, 0x203},
      {"remote climbing right", 3, {2.0f, 1.0f, 0.0f}, identity, std::nullopt, 0, 0x218},
      {"remote turned, moving +X", 3, {5.0f, 0.0f, 0.0f}, {0.0f, h, 0.0f, h}, std::nullopt, 0, 0x201},
      {"local boost by the status byte", 1, {}, identity, forward, 1, 0x203},
      {"local boost by the controls", 1, {}, identity, forward_boost, 0, 0x203},
      {"local reverse, strafe right, yaw left, down", 1, {}, identity, everything, 0, (0x200 + 32) | 0x100 | 0x8 | 0x40},
      {"local without controls", 1, {0.0f, 0.0f, 30.0f}, identity, std::nullopt, 1, 0x200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gp::WorldPresentation world;
    world.has_owner = true;
    // Owning slot 1 is what makes a ship local. The rows with slot 3 therefore get their mask from
    // velocity, turned into the ship's own axes.
    world.owner_slot = 1;
    world.local_controls = row.controls;
    world.view_input = row.view_input;
    world.world_frame.emplace();
    auto ship = ship_at(row.slot, {0.0f, 0.0f, 0.0f}, row.velocity);
    ship.rotation = row.rotation;
    world.world_frame->push(ship);
    auto draft = begin();
    ASSERT_TRUE(world.publish(draft, input()));
    const auto* thruster = emitter_of(draft, gw::kThrusterEmitterId + row.slot);
    ASSERT_NE(thruster, nullptr);
    EXPECT_EQ(thruster->control_mask, row.mask);
  }
}

TEST_F(WorldPublication, AQueuedShipIsHiddenAndFiresNothing) {
  gp::WorldPresentation world;
  world.world_frame.emplace();
  auto ship = ship_at(5, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 10.0f});
  // The ship is given forward speed on purpose: unqueued, it would light its thrusters. Queued,
  // even the 0x200 that a resting ship shows must be gone.
  ship.queued = 1;
  world.world_frame->push(ship);
  auto draft = begin();
  ASSERT_TRUE(world.publish(draft, input()));
  EXPECT_EQ(mesh_of(draft, gw::kShipHullId + 5)->visible, 0);
  EXPECT_EQ(mesh_of(draft, gw::kCannonId + 5)->visible, 0);
  EXPECT_EQ(emitter_of(draft, gw::kThrusterEmitterId + 5)->control_mask, 0u);
}

TEST_F(WorldPublication, TheBeamShowsWheneverBitZeroOfItsByteIsSet) {
  // The values 2 and 3 show that the byte is read as bits and not as true or false: 2 is nonzero
  // yet leaves the beam dark, because 2 & 1 is 0.
  for (const std::uint8_t byte : {0, 1, 2, 3}) {
    SCOPED_TRACE(static_cast<int>(byte));
    gp::WorldPresentation world;
    world.world_frame.emplace();
    auto ship = ship_at(8, {0.0f, 0.0f, 0.0f});
    ship.beam_on = byte;
    world.world_frame->push(ship);
    auto draft = begin();
    ASSERT_TRUE(world.publish(draft, input()));
    const auto* beam = mesh_of(draft, gw::kBeamId + 8);
    ASSERT_NE(beam, nullptr);
    const bool on = (byte & 1) != 0;
    EXPECT_EQ(beam->visible, on ? 1 : 0);
    // Opacity has to agree with visibility, so a hidden beam has exactly zero opacity, as it does
    // on a wreck.
    EXPECT_EQ(beam->opacity > 0.0f, on);
  }
}

TEST_F(WorldPublication, ABeamWithoutTheInstalledShipFails) {
  gp::WorldPresentation world;
  world.world_frame.emplace();
  auto ship = ship_at(8, {0.0f, 0.0f, 0.0f});
  ship.beam_on = 1;
  world.world_frame->push(ship);
  auto draft = begin();
  const auto result = world.publish(draft, gw::PublishInput{});
  ASSERT_FALSE(result);
  // A plain hull can be published without the installed ship, but a lit beam cannot, and the frame
  // fails instead of leaving the beam out.
  EXPECT_EQ(result.error(), 807u);
  // What was pushed before the failure stays: the hull.
  EXPECT_NE(mesh_of(draft, gw::kShipHullId + 8), nullptr);
}

TEST_F(WorldPublication, AnInstalledFlagWithoutItsShipFails) {
  gp::WorldPresentation world;
  world.world_frame.emplace();
  world.world_frame->push(ship_at(8, {0.0f, 0.0f, 0.0f}));
  gw::PublishInput broken;
  broken.installed = true;
  auto draft = begin();
  const auto result = world.publish(draft, broken);
  ASSERT_FALSE(result);
  // The same contradictory input gives 827 from the retained slot function and 801 here. The codes
  // tell which step stopped, so changing one breaks whoever tells the failures apart by number.
  EXPECT_EQ(result.error(), 801u);
}

TEST_F(WorldPublication, TheChargeShowsWhileChargingUnlessALaunchFlashRidesTheShip) {
  gp::WorldPresentation world;
  world.world_frame.emplace();
  // Three cases in one frame: slot 1 charges, slot 2 charges while dimmed, and slot 3 has a charge
  // level but is not charging. Slot 3 shows that the level alone does not light the glow.
  for (const std::uint8_t slot : {1, 2, 3}) {
    auto ship = ship_at(slot, {10.0f * slot, 0.0f, 0.0f});
    ship.charging = slot != 3 ? 1 : 0;
    ship.charge_level = 1500;  // above full counts as full
    ship.charge_dimming = slot == 2 ? 1 : 0;
    world.world_frame->push(ship);
  }
  gw::TransientEffect flash;
  flash.id = 1;
  flash.kind = static_cast<std::uint32_t>(gw::TransientKind::LaunchFlash);
  // The flash is tied to the ship in slot 2. It is built here but added to the world after the
  // first draft, so that draft is the baseline in which slot 2 still shows its glow.
  flash.anchor = gw::ShipAnchor{2, {}};
  flash.duration = 0.2f;
  {
    auto draft = begin();
    ASSERT_TRUE(world.publish(draft, input()));
    const auto* charging = mesh_of(draft, gw::kPlasmaChargeId + 1);
    EXPECT_EQ(charging->visible, 1);
    EXPECT_EQ(charging->scale, (qp::Vec3{2.5f, 2.5f, 2.5f}));
    EXPECT_EQ(charging->opacity, 0.88f);
    EXPECT_EQ(charging->velocity, (qp::Vec3{1.0f, 0.0f, 0.0f}));
    // Same charge level as slot 1, so the drop from 0.88 to 0.55 comes from the dimming flag
    // alone.
    EXPECT_EQ(mesh_of(draft, gw::kPlasmaChargeId + 2)->opacity, 0.55f);
    EXPECT_EQ(mesh_of(draft, gw::kPlasmaChargeId + 3)->visible, 0);
  }

  world.transient_effects.push_back(flash);
  auto second = begin();
  ASSERT_TRUE(world.publish(second, input()));
  EXPECT_EQ(mesh_of(second, gw::kPlasmaChargeId + 1)->visible, 1);
  // The flash replaces the glow of the ship it rides, and slot 1 keeps its own. The record is
  // hidden, not removed.
  EXPECT_EQ(mesh_of(second, gw::kPlasmaChargeId + 2)->visible, 0);
}

// ---------------------------------------------------------------------------
// Projectiles and transient effects

TEST_F(WorldPublication, TransientEffectIdentitiesOutsideTheirRangeEndThePublication) {
  // The id fills the low 52 bits under a 12-bit family, 0xF06 for effects. An id of 1 << 52 would
  // spill into the family: 0xF060000000000000 | 0x0010000000000000 is 0xF070000000000000, which
  // belongs to the materialization emitters. The largest id that fits is (1 << 52) - 1, and 0 is
  // refused as well. A code of 0 in this table means that publishing succeeds.
  for (const auto& [id, code] : {std::pair<std::uint64_t, std::uint32_t>{0, 813},
                                 {1ull << 52, 813},
                                 {(1ull << 52) - 1, 0}}) {
    SCOPED_TRACE(id);
    gp::WorldPresentation world;
    gw::TransientEffect effect;
    effect.id = id;
    effect.kind = 3;
    effect.color = {1.0f, 0.5f, 0.0f};
    effect.duration = 1.0f;
    effect.age = 0.25f;
    world.transient_effects.push_back(effect);
    auto draft = begin();
    const auto result = world.publish(draft, input());
    if (code != 0) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), code);
      continue;
    }
    ASSERT_TRUE(result);
    const auto* mesh = mesh_of(draft, 0xF060000000000000ull | id);
    ASSERT_NE(mesh, nullptr);
    // Opacity falls linearly with age: 1 - 0.25 / 1.0 = 0.75.
    EXPECT_EQ(mesh->opacity, 0.75f);
    EXPECT_EQ(mesh->material.debug_colour, (std::array<float, 4>{1.0f, 0.5f, 0.0f, 1.0f}));
  }
}

TEST_F(WorldPublication, EffectsAndProjectilesOutsideTheUsualRanges) {
  gp::WorldPresentation world;
  gw::TransientEffect explosion;
  explosion.id = 250;
  explosion.kind = 11;
  explosion.color = {0.0f, -1.0f, 0.0f};  // a direction, not a colour
  explosion.intensity = 1234.0f;
  explosion.width = 99.0f;
  explosion.duration = 0.1f;
  world.transient_effects.push_back(explosion);
  {
    auto draft = begin();
    ASSERT_TRUE(world.publish(draft, input()));
    const auto* mesh = mesh_of(draft, 0xF060000000000000ull | 250);
    ASSERT_NE(mesh, nullptr);
    // For this kind the colour field holds a direction with a negative component, so it must not
    // reach the tint. The effect block carries the kind instead.
    EXPECT_FALSE(mesh->material.debug_colour);
    ASSERT_TRUE(mesh->material.effect_block_1);
    EXPECT_EQ(mesh->material.effect_block_1->kind, 11);
  }

  // An effect without a duration is drawn fully faded instead of failing
  // the frame on an undefined opacity.
  world.transient_effects.clear();
  gw::TransientEffect instant;
  instant.id = 7;
  instant.kind = 2;
  world.transient_effects.push_back(instant);
  {
    auto draft = begin();
    ASSERT_TRUE(world.publish(draft, input()));
    EXPECT_EQ(mesh_of(draft, 0xF060000000000000ull | 7)->opacity, 0.0f);
  }

  // The effects are emptied first so that the odd projectile is the sole content that can fail. An
  // unsupported projectile kind ends the whole publication; it is not skipped.
  world.transient_effects.clear();
  gw::RelayProjectile odd;
  odd.id = 3;
  odd.kind = 4;
  world.relay_projectiles.push_back(odd);
  auto second = begin();
  const auto result = world.publish(second, input());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), 811u);
}

// ---------------------------------------------------------------------------
// Cockpit interior

TEST_F(WorldPublication, TheCockpitInteriorShowsOnlyInItsOwnersCockpitView) {
  struct Row {
    std::uint8_t view_slot;
    std::uint8_t team;
    int visible;
    std::optional<std::array<float, 4>> tint;  // any team but 0 and 1 is red, 255 too
  };
  // The owner sits in slot 6. Looking from slot 6 shows the interior; looking from slot 9 hides it
  // but still pushes it, tinted and attached. Team 1 gets the green tint, 255 the red one, and
  // team 0 none at all.
  const Row rows[] = {{6, 1, 1, gw::team_tint(1)}, {9, 255, 0, gw::team_tint(2)}, {6, 0, 1, std::nullopt}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.team));
    gp::WorldPresentation world;
    world.has_owner = true;
    world.owner_slot = 6;
    world.match_status.present = true;
    world.match_status.phase = static_cast<std::uint8_t>(gw::MatchPhase::Live);
    world.match_status.roster_count = 1;
    world.match_status.roster[0] = gw::MatchRosterEntry{1, row.team, 6};
    world.world_frame.emplace();
    world.world_frame->push(ship_at(6, {3.0f, 4.0f, 5.0f}));
    world.camera.cockpit_view = gw::CockpitViewState{true, row.view_slot};
    auto draft = begin();
    ASSERT_TRUE(world.publish(draft, input()));
    const auto* interior = mesh_of(draft, gw::kCockpitInteriorId);
    ASSERT_NE(interior, nullptr);
    EXPECT_EQ(interior->visible, row.visible);
    ASSERT_TRUE(interior->resources.attachment);
    // The parent is the owner's hull even in the row that looks from slot 9, so the attachment
    // follows the owner and not the viewed ship.
    EXPECT_EQ(interior->resources.attachment->parent, gw::kShipHullId + 6);
    EXPECT_EQ(interior->resources.attachment->slot, 1u);
    EXPECT_EQ(interior->material.debug_colour, row.tint);
  }
}

// ---------------------------------------------------------------------------
// A busy frame

TEST_F(WorldPublication, ABusyFramePublishesEveryIdentityOnceInTheOrderOfItsSteps) {
  gp::WorldPresentation world;
  busy_world(world, ship(), arena());
  // The default arena has relay towers enough for every collapse place.
  ASSERT_EQ(world.tower_collapses.size(), gw::kMaxTowerCollapses);
  auto draft = begin();
  const auto result = world.publish(draft, input());
  ASSERT_TRUE(result) << result.error();

  const auto& meshes = draft.frame().meshes;
  const auto& emitters = draft.frame().particle_emitters;
  // Mesh ids and emitter ids go into separate sets because uniqueness is required within each list
  // and not across them. Family 0xF0D, for one, appears both among the resident meshes and among
  // the collapse emitters.
  std::set<std::uint64_t> mesh_ids;
  for (const auto& m : meshes) EXPECT_TRUE(mesh_ids.insert(m.id).second) << std::hex << m.id;
  std::set<std::uint64_t> emitter_ids;
  for (const auto& e : emitters) EXPECT_TRUE(emitter_ids.insert(e.id).second) << std::hex << e.id;

  // The meshes' families in runs, as the steps push them.
  std::vector<std::pair<std::uint64_t, std::size_t>> runs;
  // Neighbours of one family are folded into a pair of family and length, so F01 F01 F02 becomes
  // (F01, 2), (F02, 1). A mesh pushed out of order splits a run and shows up as a mismatch.
  for (const auto& m : meshes) {
    if (!runs.empty() && runs.back().first == family(m.id)) {
      ++runs.back().second;
    } else {
      runs.emplace_back(family(m.id), 1);
    }
  }
  std::vector<std::pair<std::uint64_t, std::size_t>> expected;
  expected.emplace_back(0xF0D, 2 + ship().manifest().render_resources.size());
  // Each of the 24 slots gives four runs of length 1, since its hull, cannon, beam and charge are
  // pushed together before the next slot begins. Pushing all hulls first would give one run of 24
  // and fail.
  for (int s = 0; s < 24; ++s) {
    for (const std::uint64_t f : {0xF01, 0xF02, 0xF04, 0xF05}) expected.emplace_back(f, 1);
  }
  expected.emplace_back(0xF0E, world.authority_detached_components.size());
  expected.emplace_back(0xF0C, 1);  // cockpit interior
  for (const std::uint64_t f : {0xF09, 0xF0A, 0xF0B}) expected.emplace_back(f, 1);
  expected.emplace_back(0xF03, world.relay_projectiles.size() + 2);
  expected.emplace_back(0xF06, world.transient_effects.size());
  // This guards the next line: without more runs than expected entries, the iterator range could
  // reach past the end of the list.
  ASSERT_GT(runs.size(), expected.size());
  EXPECT_EQ(std::vector(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  // The tower fragments close the list: four pieces per collapsing tower.
  ASSERT_EQ(runs.size(), expected.size() + 1);
  // The fragments share family 0xF0C with the cockpit interior. They form a run of their own
  // because other families lie between, and the uniqueness check above keeps their ids from
  // clashing with the interior's.
  EXPECT_EQ(runs.back(), (std::pair<std::uint64_t, std::size_t>{0xF0C, 4 * gw::kMaxTowerCollapses}));

  ASSERT_EQ(emitters.size(), 24u + 8u + 4u);
  // Thruster emitters come in slot order with no gaps, so the index is the slot. Wrecks and hidden
  // ships must still push theirs, with an empty mask, or the later ones would shift.
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(emitters[i].id, gw::kThrusterEmitterId + i);
  for (std::size_t i = 24; i < 32; ++i) EXPECT_EQ(family(emitters[i].id), 0xF07u);
  for (std::size_t i = 32; i < 36; ++i) EXPECT_EQ(family(emitters[i].id), 0xF0Du);

  // The ship meshes of the local ship and of a wreck, spot-checked.
  EXPECT_EQ(mesh_of(draft, gw::kShipHullId + 0)->visible, 1);
  EXPECT_EQ(mesh_of(draft, gw::kBeamId + 0)->visible, 1);
  EXPECT_EQ(mesh_of(draft, gw::kBeamId + 5)->visible, 0);  // wreck
  EXPECT_EQ(mesh_of(draft, gw::kCockpitInteriorId)->visible, 1);
}

// Once warm (the first frame checks the fixed asset texts once for the
// process), a frame allocates nothing: neither a busy fight, nor one with
// ships assembling on their hangar pads, nor the lobby's retained slots.
TEST_F(WorldPublication, AWarmFrameAllocatesNothing) {
  struct Case {
    const char* name;
    std::function<void(gp::WorldPresentation&)> build;
  };
  const Case cases[] = {
      {"busy fight", [&](gp::WorldPresentation& w) { busy_world(w, ship(), arena()); }},
      {"ships materializing on their pads",
       [&](gp::WorldPresentation& w) {
         busy_world(w, ship(), arena());
         // Near hangar-a's pad-0 and pad-1 (team 1 flies from hangar-a).
         for (const auto& [slot, x] : {std::pair{0, 121.0f}, std::pair{1, 289.0f}}) {
           auto& frame = w.world_frame->ships()[slot];
           frame.position = {x, 5.0f, 145.0f};
           frame.materialization_frames = 1;
           frame.materialization_clock = 120;
         }
       }},
      {"lobby",
       [](gp::WorldPresentation& w) {
         for (std::uint8_t slot = 0; slot < 24; ++slot) {
           w.retained_roster.push_back({slot, static_cast<std::uint8_t>(slot < 12 ? 1 : 2)});
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gp::WorldPresentation world;
    c.build(world);
    if (world.world_frame) {
      const auto phase = gw::publication::deployment_phase(world.camera.deployment_view);
      // This checks the case itself. If the ships stopped matching their pads, the materialization
      // path would not run and the zero count below would say nothing about it. The lobby has no
      // world frame and is left out.
      EXPECT_EQ(gw::publication::collect_materialization_records(world, input(), phase)[0].has_value(),
                std::string_view(c.name) == "ships materializing on their pads");
    }
    for (int frame = 0; frame < 3; ++frame) {
      auto draft = begin();
      // The counter is read right around publish. Opening the draft and handing it over lie
      // outside the span, so their allocations are not charged to publish.
      const std::uint64_t before = qorv_testing::allocation_count();
      ASSERT_TRUE(world.publish(draft, input()));
      const std::uint64_t allocations = qorv_testing::allocation_count() - before;
      draft.publish();
      // Frame 0 is the warm-up and is not judged; frames 1 and 2 must both be free of allocations.
      if (frame > 0) {
        EXPECT_EQ(allocations, 0u) << "frame " << frame;
      }
    }
  }
}

TEST_F(WorldPublication, PublishingChangesNothingInThePresentation) {
  gp::WorldPresentation world;
  busy_world(world, ship(), arena());
  // Plain auto makes copies. A reference would compare the member with itself after publishing and
  // could not fail.
  const auto before_effects = world.transient_effects;
  const auto before_frame = world.world_frame;
  auto draft = begin();
  ASSERT_TRUE(world.publish(draft, input()));
  EXPECT_EQ(world.transient_effects, before_effects);
  EXPECT_EQ(world.world_frame, before_frame);
}

}  // namespace

}  // namespace world_publication_test
