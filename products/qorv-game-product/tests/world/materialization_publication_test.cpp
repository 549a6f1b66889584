/*
 * Tests of how materializing ships reach the published frame, in the order the data flows.
 * collect_materialization_records picks the ships to show and gives them an anchor, a yaw and a
 * timed profile; hull_reveal turns one record into a hull opacity and cut plane;
 * publish_materialization_emitters turns the set of places into particle plumes. Deployment
 * supplies the shared arena, world and input for all three. The record tests go through real ships
 * on pads, while the hull and emitter tests build records by hand with record_at, so that they can
 * choose the elapsed time freely.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "publication_fixture.h"
#include "publication_stages.h"
#include "qorv_game_product/world/effect_builders.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_testing/environment.h"

namespace qorv_game_product::world::publication {
namespace materialization_publication_test {
namespace {

using publication_test::Draft;
using publication_test::default_arena;
using publication_test::prepared_ship;
using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;
using qorv_game_presentation::materialization::hangar_materialization_presentation;
using qorv_presentation::ParticleEmitter;

constexpr const char* kAccessibility = "QORV_HANGAR_MATERIALIZATION_ACCESSIBILITY";
constexpr const char* kCapture = "QORV_HANGAR_MATERIALIZATION_CAPTURE";

// Rotations stored x, y, z, w.
constexpr std::array<float, 4> kLevel{0.0f, 0.0f, 0.0f, 1.0f};
// A quaternion holds the sine and cosine of half the angle, so 0.7071 in both places is a turn of
// 90 degrees. This one is about +Y; the next, about +Z, carries the up axis from +Y to -X.
constexpr std::array<float, 4> kQuarterTurnY{0.0f, 0.70710678f, 0.0f, 0.70710678f};
constexpr std::array<float, 4> kQuarterRollZ{0.0f, 0.0f, 0.70710678f, 0.70710678f};

// Pads of rift-crucible: hangar-a's pad-0 at (120, 0, 144) facing +X, and
// hangar-b's pad-3 at (864, 0, 240) facing -X.
constexpr Vec3 kNearPadA0{121.0f, 5.0f, 145.0f};
// The ship is set a metre off its pad in x and three metres above it, so an anchor copied from the
// ship could not pass for one taken from the pad.
constexpr Vec3 kNearPadB3{865.0f, 3.0f, 240.0f};

void expect_near(const Vec3& actual, const Vec3& expected, float tolerance, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " component " << i;
}

// A deploying match on the default arena; the environment settings are
// cleared for the test.
struct Deployment {
  // A copy of its own for each test, since several tests strip heights, names or teams from the
  // hangars.
  qorv_arena_data::PreparedArena arena = default_arena();
  WorldPresentation world;
  PublishInput input;
  DeploymentPhase phase;
  qorv_testing::ScopedEnvironment environment;

  Deployment() {
    environment.unset(kAccessibility);
    environment.unset(kCapture);
    world.world_frame.emplace();
    world.match_status.present = true;
    // The input points back into this object. A copied Deployment would go on reading the arena of
    // the one it was copied from.
    input.arena = &arena;
    input.installed = true;
    input.installed_ship = &prepared_ship();
  }

  // A ship of `team` materializing `clock` frames in; slots in ascending order.
  InterpolatedShipFrame& ship(std::uint8_t slot, std::uint8_t team, Vec3 position, std::uint16_t clock = 120,
                              std::array<float, 4> rotation = kLevel) {
    InterpolatedShipFrame s;
    s.player_slot = slot;
    s.present = 1;
    s.position = position;
    s.rotation = rotation;
    // A nonzero value marks the ship as materializing, and setting it to 0 takes the ship out of
    // the records. The time comes from the clock, at 60 frames a second: 120 is 2.0 s.
    s.materialization_frames = 1;
    s.materialization_clock = clock;
    EXPECT_TRUE(world.world_frame->push(s));
    // Each ship gets a roster entry along with its frame, because the team that decides the hangar
    // is looked up by slot in the roster. The first ship pushed is therefore entry 0, which later
    // tests edit directly.
    auto& roster = world.match_status.roster[world.match_status.roster_count++];
    roster = {1, team, slot};
    // Refers to the ship inside the world frame, not to the local one, so a test can alter it
    // after it has been pushed.
    return world.world_frame->ships()[world.world_frame->ship_count() - 1];
  }
  MaterializationPlaces collect() const { return collect_materialization_records(world, input, phase); }
};

// ---- records -------------------------------------------------------------

TEST(MaterializationRecords, AShipIsAnchoredOnTheNearestPadOfItsTeamsHangar) {
  Deployment d;
  d.ship(2, 1, kNearPadA0, 120);
  d.ship(7, 2, kNearPadB3, 30);
  const auto places = d.collect();
  ASSERT_TRUE(places[0]);
  ASSERT_TRUE(places[1]);
  EXPECT_FALSE(places[2]);

  const MaterializationRecord& a = *places[0];
  EXPECT_EQ(a.slot, 2);
  EXPECT_EQ(a.team, 1);
  EXPECT_EQ(a.accessibility, 0);
  EXPECT_EQ(a.anchor, (Vec3{120.0f, 1.0f, 144.0f}));  // a metre above the pad
  EXPECT_NEAR(a.yaw, 90.0f, 1e-4f);                 // hangar-a's chase volume looks along +X
  EXPECT_EQ(a.profile.elapsed_seconds, 2.0f);       // the ship's own clock
  EXPECT_EQ(a.profile.stage, 3);
  const MaterializationRecord& b = *places[1];
  EXPECT_EQ(b.slot, 7);
  EXPECT_EQ(b.anchor, (Vec3{864.0f, 1.0f, 240.0f}));
  EXPECT_NEAR(b.yaw, -90.0f, 1e-4f);
  EXPECT_EQ(b.profile.elapsed_seconds, 0.5f);

  // With the sides swapped each team looks in the other hangar, where no
  // pad is near either ship.
  d.world.match_status.sides_swapped = true;
  // Team 1's ship near x 121 is now matched against the hangar around x 864, and team 2's the
  // other way round. Both places come back empty, so a ship out of reach of its team's pads is
  // dropped rather than tied to a distant one.
  const auto swapped = d.collect();
  EXPECT_FALSE(swapped[0]);
  EXPECT_FALSE(swapped[1]);
}

TEST(MaterializationRecords, APadWithoutHeightAnchorsBelowTheShip) {
  Deployment d;
  // Without a pad height the ship's own height has to serve. The ship is at 5 and the anchor is
  // expected at -1, six lower, while x and z still come from the pad.
  for (auto& pad : d.arena.data.hangars[0].staging_pads) pad.world_y.reset();
  d.ship(2, 1, kNearPadA0);
  const auto places = d.collect();
  ASSERT_TRUE(places[0]);
  EXPECT_EQ(places[0]->anchor, (Vec3{120.0f, -1.0f, 144.0f}));
}

TEST(MaterializationRecords, ShipsThatAreNotMaterializingAtAPadGetNoPlace) {
  struct Case {
    const char* what;
    std::function<void(Deployment&, InterpolatedShipFrame&)> change;
    bool recorded;
  };
  // The first row changes nothing and must be recorded, which shows that the refusals below come
  // from their one change. The two distances are along x from the pad at 120: 96.5 is 23.5 m away
  // and accepted, 90 is 30 m away and refused, so the reach ends somewhere between. A clock of 300
  // is 5 s, when the materialization is over.
  const Case cases[] = {
      {"a materializing ship by its pad", [](Deployment&, InterpolatedShipFrame&) {}, true},
      {"23.5 m from the nearest pad", [](Deployment&, InterpolatedShipFrame& s) { s.position = {96.5f, 0.0f, 144.0f}; },
       true},
      {"30 m from every pad", [](Deployment&, InterpolatedShipFrame& s) { s.position = {90.0f, 0.0f, 144.0f}; }, false},
      {"not in play", [](Deployment&, InterpolatedShipFrame& s) { s.present = 0; }, false},
      {"queued for deployment", [](Deployment&, InterpolatedShipFrame& s) { s.queued = 1; }, false},
      {"not materializing", [](Deployment&, InterpolatedShipFrame& s) { s.materialization_frames = 0; }, false},
      {"its materialization finished", [](Deployment&, InterpolatedShipFrame& s) { s.materialization_clock = 300; },
       false},
      {"on no team", [](Deployment& d, InterpolatedShipFrame&) { d.world.match_status.roster[0].team = 0; }, false},
      {"not on the roster", [](Deployment& d, InterpolatedShipFrame&) { d.world.match_status.roster[0].player_slot = 9; },
       false},
      {"without a match status", [](Deployment& d, InterpolatedShipFrame&) { d.world.match_status.present = false; },
       false},
      {"without an arena", [](Deployment& d, InterpolatedShipFrame&) { d.input.arena = nullptr; }, false},
      {"in an arena without its team's hangar",
       [](Deployment& d, InterpolatedShipFrame&) { d.arena.data.hangars[0].team_slot = "team-c"; }, false},
      {"its pads unnamed",
       [](Deployment& d, InterpolatedShipFrame&) {
         for (auto& pad : d.arena.data.hangars[0].staging_pads) pad.id.reset();
       },
       false},
  };
  for (const Case& c : cases) {
    Deployment d;
    auto& ship = d.ship(2, 1, kNearPadA0);
    // Applied after the ship and its roster entry exist, so a row can spoil the ship, the roster,
    // the arena or the input.
    c.change(d, ship);
    const auto places = d.collect();
    EXPECT_EQ(places[0].has_value(), c.recorded) << c.what;
  }
}

TEST(MaterializationRecords, OnlyTheFirstEightMaterializingShipsGetPlaces) {
  Deployment d;
  for (std::uint8_t slot = 0; slot < 10; ++slot) {
    // Two columns at x 120 and 288 and five rows 96 apart in z spread the ships over the hangar;
    // slot 5, for example, stands at (288, 0, 336).
    auto& ship = d.ship(slot, 1, {120.0f + (slot % 2) * 168.0f, 0.0f, 144.0f + (slot / 2) * 96.0f});
    if (slot == 1) ship.materialization_frames = 0;
  }
  const auto places = d.collect();
  // Slot 1 is not materializing and leaves no hole, so place 1 holds slot 2. That makes nine
  // candidates for eight places, and slot 9 is the one left out.
  const std::uint8_t expected[] = {0, 2, 3, 4, 5, 6, 7, 8};
  for (std::size_t i = 0; i < kMaterializationPlaces; ++i) {
    ASSERT_TRUE(places[i]) << i;
    EXPECT_EQ(places[i]->slot, expected[i]);
  }
}

TEST(MaterializationRecords, TheTimeIsTheSharedRevealOrTheShipsOwnClock) {
  struct Case {
    std::uint8_t phase;
    float shared;
    std::uint16_t clock;
    float elapsed;
  };
  // The shared time is 0.9 in all rows, so a row that ignores it shows a different number. Phase 1
  // takes it over the ship's clock; phases 2 and 0 use the clock, where 200 frames are 3.33 s and
  // 45 are 0.75 s.
  const Case cases[] = {
      {1, 0.9f, 200, 0.9f},  // the shared reveal runs
      {2, 0.9f, 200, 200.0f / 60.0f},
      {0, 0.9f, 45, 0.75f},
  };
  for (const Case& c : cases) {
    Deployment d;
    d.phase = {c.phase, c.shared};
    d.ship(2, 1, kNearPadA0, c.clock);
    const auto places = d.collect();
    ASSERT_TRUE(places[0]) << int(c.phase);
    EXPECT_FLOAT_EQ(places[0]->profile.elapsed_seconds, c.elapsed) << int(c.phase);
  }
}

TEST(MaterializationRecords, TheAccessibilitySettingIsReadByItsExactText) {
  struct Case {
    const char* text;
    std::uint8_t accessibility;
  };
  const Case cases[] = {
      {nullptr, 0},
      {"reduced-flash", 1},
      {"reduced-intensity", 2},
      {"Reduced-Flash", 0},
      {"REDUCED-INTENSITY", 0},
      {"reduced-flash ", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    Deployment d;
    // A null text leaves the setting cleared, as the constructor did, which is a separate case
    // from setting it to an empty text.
    if (c.text != nullptr) d.environment.set(kAccessibility, c.text);
    d.ship(2, 1, kNearPadA0, 120);
    const auto places = d.collect();
    ASSERT_TRUE(places[0]);
    const char* what = c.text != nullptr ? c.text : "(unset)";
    EXPECT_EQ(places[0]->accessibility, c.accessibility) << what;
    // A clock of 120 is 2.0 s, so the record must carry the intensity that the presentation itself
    // gives for this setting at that time.
    EXPECT_EQ(places[0]->profile.intensity, hangar_materialization_presentation(c.accessibility, true, 2.0f).intensity)
        << what;
  }
}

TEST(MaterializationRecords, CaptureModeShowsOnlyTheOwnerAtAFixedTime) {
  Deployment d;
  d.environment.set(kCapture, "1");
  d.world.has_owner = true;
  d.world.owner_slot = 3;
  d.ship(2, 1, kNearPadA0, 20);
  // The owner is pushed second and its clock is 0, while the others stand at 20. Finding it in
  // place 0 at 1.65 s shows that the others were skipped before places were handed out and that
  // its own clock was not used.
  d.ship(3, 1, {288.0f, 0.0f, 144.0f}, 0);
  d.ship(4, 1, {120.0f, 0.0f, 240.0f}, 20);
  const auto places = d.collect();
  ASSERT_TRUE(places[0]);
  EXPECT_EQ(places[0]->slot, 3);
  EXPECT_EQ(places[0]->profile.elapsed_seconds, 1.65f);
  EXPECT_FALSE(places[1]);

  // Without a local owner nobody materializes; any other text is no capture.
  d.world.has_owner = false;
  EXPECT_FALSE(d.collect()[0]);
  d.environment.set(kCapture, "true");
  const auto plain = d.collect();
  // All three ships are back although there is still no owner, and slot 2 in place 0 runs on its
  // own clock again: 20 frames, a third of a second.
  ASSERT_TRUE(plain[2]);
  EXPECT_EQ(plain[0]->profile.elapsed_seconds, 20.0f / 60.0f);
}

// ---- hull ----------------------------------------------------------------

MaterializationRecord record_at(float elapsed, std::uint8_t slot = 2) {
  // Stands on the same pad as kNearPadA0 and uses accessibility 0. Tests that need another team,
  // anchor or setting overwrite those fields afterwards, which does not recompute the profile.
  MaterializationRecord record;
  record.slot = slot;
  record.team = 1;
  record.anchor = {120.0f, 1.0f, 144.0f};
  record.yaw = 90.0f;
  record.profile = hangar_materialization_presentation(0, true, elapsed);
  return record;
}

TEST(MaterializationHull, WithoutTheInstalledShipTheHullOnlyFadesIn) {
  Deployment d;
  const auto& ship = d.ship(2, 1, kNearPadA0);
  const MaterializationRecord record = record_at(1.0f);
  // Both ways of having no ship are tried: the flag off, and the flag on with a null pointer.
  // Either must give a plain fade by the profile's progress and no cut plane.
  for (const bool installed : {false, true}) {
    d.input.installed = installed;
    d.input.installed_ship = nullptr;
    const auto reveal = hull_reveal(record, ship, d.input);
    ASSERT_TRUE(reveal);
    EXPECT_EQ(reveal->opacity, record.profile.progress);
    EXPECT_FALSE(reveal->sweep);
  }
}

TEST(MaterializationHull, TheCutPlaneSweepsFromBelowTheHullToAboveIt) {
  Deployment d;
  const auto& level = d.ship(2, 1, kNearPadA0, 0, kLevel);
  // Rolled a quarter turn about Z, this hull's up axis is world -X. Its position (288, 2, 144)
  // measured along that axis is -288, the lift used in the last row below.
  const auto& rolled = d.ship(3, 1, {288.0f, 2.0f, 144.0f}, 0, kQuarterRollZ);
  struct Case {
    const InterpolatedShipFrame* ship;
    MaterializationRecord record;
    bool above;
    Vec3 up;
    float lift;  // the ship's position along its up axis
  };
  // Not active, by the second argument. At 2.0 s an active record would be partway through the
  // sweep, but this one must show the whole hull, with the plane already above it.
  const MaterializationRecord finished{{}, 0.0f, hangar_materialization_presentation(0, false, 2.0f)};
  const Case cases[] = {
      {&level, record_at(0.8f), false, {0.0f, 1.0f, 0.0f}, 5.0f},
      {&level, record_at(0.5f), false, {0.0f, 1.0f, 0.0f}, 5.0f},
      {&level, record_at(4.2f), true, {0.0f, 1.0f, 0.0f}, 5.0f},
      {&level, finished, true, {0.0f, 1.0f, 0.0f}, 5.0f},
      {&rolled, record_at(0.8f), false, {-1.0f, 0.0f, 0.0f}, -288.0f},
  };
  for (const Case& c : cases) {
    const auto bounds = materialization::assembly::bounds(prepared_ship(), c.ship->cannon_pitch);
    ASSERT_TRUE(bounds);
    const auto reveal = hull_reveal(c.record, *c.ship, d.input);
    ASSERT_TRUE(reveal);
    EXPECT_EQ(reveal->opacity, 1.0f);
    ASSERT_TRUE(reveal->sweep);
    // The first three values are the plane's normal, the ship's up axis in the world, and the
    // fourth is the plane's distance along it.
    const auto& v = reveal->sweep->values;
    expect_near({v[0], v[1], v[2]}, c.up, 1e-5f, "up");
    // The hull's own height range is widened by 0.6 at both ends, so the plane starts and ends
    // clear of the hull. Adding the lift moves the result from the ship's frame into the world.
    const float expected = c.above ? bounds->max[1] + 0.6f : bounds->min[1] - 0.6f;
    EXPECT_NEAR(v[3], expected + c.lift, 1e-4f) << c.record.profile.elapsed_seconds;
    EXPECT_EQ(v[4], 0.6f);
    EXPECT_NEAR(v[5], c.record.profile.intensity * 3.5f, 1e-6f);
  }
  // Halfway through the sweep the plane is at the middle of the hull.
  const auto bounds = materialization::assembly::bounds(prepared_ship(), 0.0f);
  // The sweep is still at its start at 0.8 s and complete at 4.2 s, and 2.5 s is the middle of the
  // two. The margins of 0.6 cancel there, leaving the centre of the bounds plus the ship's height
  // of 5.
  const auto middle = hull_reveal(record_at(2.5f), level, d.input);
  ASSERT_TRUE(middle && middle->sweep);
  EXPECT_NEAR(middle->sweep->values[3], (bounds->min[1] + bounds->max[1]) * 0.5f + 5.0f, 1e-4f);
}

TEST(MaterializationHull, AShipWithoutAUnitUpAxisIsRefused) {
  Deployment d;
  // The squared length of this quaternion is 2, so it is not a pure rotation and the up axis it
  // yields is not a unit vector. The caller gets an error instead of a plane with a scaled normal.
  const auto& ship = d.ship(2, 1, kNearPadA0, 0, {0.0f, 0.0f, 1.0f, 1.0f});
  const auto reveal = hull_reveal(record_at(1.0f), ship, d.input);
  ASSERT_FALSE(reveal);
  EXPECT_EQ(reveal.error(), 801u);
}

// ---- emitters ------------------------------------------------------------

void expect_same_emitter(const ParticleEmitter& actual, const ParticleEmitter& expected, const std::string& what) {
  // Compared exactly, without a tolerance, because an idle plume should be the retained emitter
  // unchanged.
  EXPECT_EQ(actual.id, expected.id) << what;
  EXPECT_EQ(actual.rotation, expected.rotation) << what;
  EXPECT_EQ(actual.position, expected.position) << what;
  EXPECT_EQ(actual.scale, expected.scale) << what;
  EXPECT_EQ(actual.config.spawn_rate, expected.config.spawn_rate) << what;
  EXPECT_EQ(actual.config.spawn_min, expected.config.spawn_min) << what;
  EXPECT_EQ(actual.config.spawn_max, expected.config.spawn_max) << what;
  EXPECT_EQ(actual.intensity, expected.intensity) << what;
  EXPECT_EQ(actual.opacity, expected.opacity) << what;
  EXPECT_EQ(actual.states, expected.states) << what;
}

TEST(MaterializationEmitters, EmptyPlacesKeepTheirIdlePlumes) {
  Deployment d;
  Draft draft;
  // No places are filled and the world holds no ships, yet eight emitters must appear, in place
  // order.
  ASSERT_TRUE(publish_materialization_emitters(*draft, {}, d.world, d.input));
  ASSERT_EQ(draft.frame().particle_emitters.size(), 8u);
  for (std::uint8_t i = 0; i < 8; ++i) {
    const auto idle = materialization::retained_emitter(i);
    ASSERT_TRUE(idle);
    expect_same_emitter(draft.frame().particle_emitters[i], *idle, "place " + std::to_string(i));
  }
}

TEST(MaterializationEmitters, APlumeRisesAroundItsShipOnThePad) {
  Deployment d;
  // Far from its anchor on purpose: the fading plume must still stand at (120, 1, 144), which
  // shows that the position comes from the record and not from the ship.
  d.ship(2, 1, {0.0f, 0.0f, 0.0f});
  d.ship(7, 2, kNearPadB3, 120, kQuarterTurnY);
  MaterializationPlaces places{};
  // Slot 7 sits in place 1, so the emitter id, which follows the place, cannot be confused with
  // the slot.
  places[1] = record_at(2.0f, 7);
  places[1]->team = 2;
  places[1]->accessibility = 1;
  places[1]->anchor = {864.0f, 1.0f, 239.0f};
  places[3] = record_at(4.5f, 2);  // fading out
  Draft draft;
  ASSERT_TRUE(publish_materialization_emitters(*draft, places, d.world, d.input));
  ASSERT_EQ(draft.frame().particle_emitters.size(), 8u);

  const ParticleEmitter& plume = draft.frame().particle_emitters[1];
  const auto bounds = materialization::assembly::bounds(prepared_ship(), 0.0f);
  ASSERT_TRUE(bounds);
  EXPECT_EQ(plume.id, kMaterializationEmitterId + 1);
  EXPECT_EQ(plume.position, (Vec3{864.0f, 1.0f, 239.0f}));
  EXPECT_NEAR(plume.rotation.y, 0.70710678f, 1e-6f);
  EXPECT_NEAR(plume.rotation.w, 0.70710678f, 1e-6f);
  // The ship stands (1, 2, 1) off the anchor in the world; turned a quarter
  // about +Y that is (-1, 2, 1) in its own frame.
  expect_near(plume.config.spawn_min, {bounds->min[0] - 1.0f, bounds->min[1] + 2.0f, bounds->min[2] + 1.0f}, 1e-4f,
              "spawn minimum");
  expect_near(plume.config.spawn_max, {bounds->max[0] - 1.0f, bounds->max[1] + 2.0f, bounds->max[2] + 1.0f}, 1e-4f,
              "spawn maximum");
  EXPECT_EQ(plume.config.spawn_rate, 0.012f);
  EXPECT_EQ(plume.intensity, 2.0f);
  // The opacity is the intensity stored in the profile, while the emitter's own intensity is a
  // separate, fixed-looking 2.0 here.
  EXPECT_EQ(plume.opacity, places[1]->profile.intensity);
  EXPECT_EQ(plume.states, (std::array<std::int32_t, 2>{1 + 3, 3}));

  const ParticleEmitter& fading = draft.frame().particle_emitters[3];
  // At 4.5 s the plume stops spawning but stays in the frame.
  EXPECT_EQ(fading.config.spawn_rate, 0.0f);
  EXPECT_EQ(fading.states, (std::array<std::int32_t, 2>{0, 5}));
  EXPECT_EQ(fading.position, (Vec3{120.0f, 1.0f, 144.0f}));
}

TEST(MaterializationEmitters, WithoutTheShipThePlumeStandsOnThePadFacingTheHangar) {
  Deployment d;
  d.ship(2, 1, kNearPadA0);
  MaterializationPlaces places{};
  places[0] = record_at(2.0f, 2);
  // Gives the second pass a place that still has to fall back once the ship is installed.
  places[5] = record_at(2.0f, 9);  // a slot the world frame does not hold
  d.input.installed = false;
  d.input.installed_ship = nullptr;
  for (int pass = 0; pass < 2; ++pass) {
    Draft draft;
    ASSERT_TRUE(publish_materialization_emitters(*draft, places, d.world, d.input));
    for (const std::size_t place : {std::size_t{0}, std::size_t{5}}) {
      // With the ship installed, place 0 finds slot 2 in the world and gets a real spawn box, so
      // the fallback values no longer apply to it.
      if (pass == 1 && place == 0) continue;
      const ParticleEmitter& plume = draft.frame().particle_emitters[place];
      auto expected = materialization::retained_emitter(static_cast<std::uint8_t>(place));
      ASSERT_TRUE(expected);
      expected->position = {120.0f, 1.0f, 144.0f};
      // The emitter's quaternion starts with w, unlike the ships' x, y, z, w. The angle is half of
      // the record's yaw of 90 degrees, 0.785398 radians.
      expected->rotation = {std::cos(0.785398f), 0.0f, std::sin(0.785398f), 0.0f};
      // Without hull bounds there is nothing to spawn around, so the rate is zero and the spawn
      // box stays that of the idle plume.
      expected->config.spawn_rate = 0.0f;
      const std::string what = "pass " + std::to_string(pass) + " place " + std::to_string(place);
      EXPECT_EQ(plume.position, expected->position) << what;
      EXPECT_NEAR(plume.rotation.w, expected->rotation.w, 1e-6f) << what;
      EXPECT_NEAR(plume.rotation.y, expected->rotation.y, 1e-6f) << what;
      EXPECT_EQ(plume.config.spawn_rate, 0.0f) << what;
      EXPECT_EQ(plume.config.spawn_min, expected->config.spawn_min) << what;
      EXPECT_EQ(plume.intensity, expected->intensity) << what;
      EXPECT_EQ(plume.states, expected->states) << what;
    }
    // The second pass has the ship installed: only the ship missing from
    // the world falls back.
    d.input.installed = true;
    d.input.installed_ship = &prepared_ship();
  }
}

}  // namespace
}  // namespace materialization_publication_test
}  // namespace qorv_game_product::world::publication
