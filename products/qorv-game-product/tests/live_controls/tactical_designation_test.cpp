// The tactical designation over the default arena "rift-crucible" and real
// strategic states: the aim's choice among the arena's structures, the one
// pending request with its sequence, its acknowledgement and its timeout.
#include "qorv_game_product/controls/tactical_designation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_protocol/strategic_codec.h"
#include "support/runtime_arenas.h"
#include "support/strategic_states.h"

namespace tactical_designation_test {
namespace {

namespace td = qorv_game_product::game_controls::tactical_designation;
namespace qp = qorv_protocol;
using qorv_arena_data::collision_query::ArenaCollisionQueryScratch;
using qorv_game_product::Camera;
using qorv_game_product::Vec3;

// Sockets of rift-crucible (grid cells of 24 units, so structures are aimed
// at 3.84 units above the ground).
constexpr std::uint32_t kAForwardNorth = 3;  // (420, 252)
constexpr std::uint32_t kMidNorth = 5;       // (564, 84), behind the north cover wall seen from the south
constexpr std::uint32_t kBForwardNorth = 8;  // (732, 252)
constexpr std::uint32_t kBForwardSouth = 9;  // (732, 516)
constexpr std::uint32_t kBRoot = 12;         // (1068, 396), a hangar root
constexpr float kAimHeight = 3.84f;
// Held unsigned so that the cases below can add to it without signed overflow: kInt32Max + (1u <<
// 30) is 3,221,225,471, which still fits 32 bits.
constexpr std::uint32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// The scratch is built from the candidate's data, and members are initialised in declaration
// order, so candidate has to stay declared before scratch.
struct Arena {
  std::unique_ptr<qorv_game_product::arena_owner::GameArenaCandidate> candidate =
      qorv_game_product_testing::prepared_arena(qorv_game_product_testing::kDefaultArena);
  ArenaCollisionQueryScratch scratch = *ArenaCollisionQueryScratch::try_for(candidate->prepared.data);
};

// Prepared on the first call and kept for the whole run, so the tests share one arena and one
// mutable scratch. A test that needs a different arena has to change a copy, as the one with the
// added hangar root does.
Arena& arena() {
  static Arena loaded;
  return loaded;
}

qp::StrategicSocketState standing(qp::ReplicatedTeam owner) {
  qp::StrategicSocketState lane;
  lane.owner = owner;
  lane.structure = 1;
  lane.construction_permille = 1000;
  lane.health = 800;
  lane.powered = true;
  return lane;
}

// Team A holds its half, team B the forward relays, the mid-north relay and
// its hangar root; the other sockets are empty.
std::vector<qp::StrategicSocketState> match_lanes() {
  // The index in this vector is the socket number, so the constants above address it directly.
  // Entries not set below keep their default value and stand for sockets without a structure.
  std::vector<qp::StrategicSocketState> lanes(17);
  for (const std::uint32_t a : {0u, 1u, 2u, 3u, 4u}) lanes[a] = standing(qp::ReplicatedTeam::A);
  for (const std::uint32_t b : {kMidNorth, kBForwardNorth, kBForwardSouth, kBRoot}) {
    lanes[b] = standing(qp::ReplicatedTeam::B);
  }
  return lanes;
}

qp::StrategicState state_of(const std::vector<qp::StrategicSocketState>& lanes,
                            const std::array<qp::StrategicDesignation, 2>& designations = {}) {
  auto parts = qorv_game_product_testing::strategic_parts(900);
  parts.sockets = lanes;
  parts.designations = designations;
  return *qp::StrategicState::try_new(parts);
}

// Team A's designation: the structure (none: fallen back to the hangar) and
// the acknowledged revision (none: never designated).
qp::StrategicState team_a_designates(std::optional<std::uint16_t> socket, std::optional<std::uint32_t> revision) {
  // Teams are counted from one in the designation's input but from zero in this array: slot 0
  // belongs to local_team 1, team A, while slot 1 stays empty for team B.
  std::array<qp::StrategicDesignation, 2> designations{};
  designations[0].target_socket = socket;
  designations[0].revision = revision;
  return state_of(match_lanes(), designations);
}

Camera camera(Vec3 eye, Vec3 target) {
  Camera c;
  c.eye = eye;
  c.target = target;
  return c;
}

// From over the centre deck, straight at team B's forward north relay.
const Camera kAtForwardNorth = camera({600.0f, 60.0f, 252.0f}, {732.0f, kAimHeight, 252.0f});
// From team A's side, a little towards one of B's two forward relays; both
// lie inside the aim's cone.
const Camera kBetweenTowardsNorth = camera({180.0f, 120.0f, 384.0f}, {732.0f, kAimHeight, 360.0f});
// The eye's last coordinate, 384, is midway between the relays at 252 and 516, so the 24 units by
// which the two targets lean to either side (360 and 408) alone decide the pick. The nearer relay
// is then about 11 degrees off the ray and the other about 16, which leaves alignment as the only
// difference between them.
const Camera kBetweenTowardsSouth = camera({180.0f, 120.0f, 384.0f}, {732.0f, kAimHeight, 408.0f});
// Up into the sky: no structure in the cone.
const Camera kAtSky = camera({600.0f, 60.0f, 252.0f}, {600.0f, 240.0f, 252.0f});

// A frame of team A's pilot at (600, 252) aiming with `view`, both camera
// records equal.
td::DesignationInput frame(const qp::StrategicState& state, const Camera& view, bool pressed, float dt = 0.0f) {
  td::DesignationInput in;
  in.pressed = pressed;
  in.dt = dt;
  in.local_team = 1;
  // The input only points at the state, so the state has to outlive every use of the returned
  // frame. The arena and the scratch come from the static fixture and last long enough.
  in.strategic = &state;
  in.arena = &arena().candidate->prepared;
  in.scratch = &arena().scratch;
  in.camera_mode = 0;
  in.camera = view;
  in.camera_check = view;
  in.ship_position = std::array<std::int32_t, 2>{600, 252};
  return in;
}

TEST(TacticalDesignationSequence, OrdersWithWrapAroundInsideAQuarterOfTheRange) {
  struct Case {
    std::uint32_t a, b;
    bool reached;
  };
  // All rows follow from the unsigned difference a - b, which has to be below 2^30. For 2 against
  // 0xFFFFFFFE it wraps to 4, so the sequence is reached; for 4 against 5 it is 0xFFFFFFFF, so it
  // is not. For 0 against 0xC0000001 it is 2^30 - 1, the last value accepted.
  for (const Case& c : {
           Case{5, 5, true},
           Case{6, 5, true},
           Case{4, 5, false},
           Case{5 + (1u << 30) - 1, 5, true},
           Case{5 + (1u << 30), 5, false},
           Case{2, 0xFFFF'FFFEu, true},  // newer across the wrap
           Case{0xFFFF'FFFEu, 2, false},
           Case{0, 0xC000'0001u, true},
           Case{0, 0xC000'0000u, false},  // exactly 2^30 newer
       }) {
    EXPECT_EQ(td::sequence_reached(c.a, c.b), c.reached) << c.a << " vs " << c.b;
  }
}

TEST(TacticalDesignationRecord, ReadsEachTeamsDesignationFromADecodedState) {
  std::array<qp::StrategicDesignation, 2> designations{};
  designations[0] = {.revision = 3, .tick = 800, .target_socket = kBForwardSouth, .designator = std::nullopt};
  designations[1] = {.revision = 2, .tick = 850, .target_socket = std::nullopt, .designator = std::nullopt};
  const auto encoded = qp::StrategicStateCodec::encode(state_of(match_lanes(), designations));
  ASSERT_TRUE(encoded.has_value());
  const auto decoded = qp::StrategicStateCodec::decode(encoded->bytes());
  ASSERT_TRUE(decoded.has_value());

  // The record is read as a flag with its socket, then a flag with its revision. The two flags are
  // independent: team A has both set, while team B below has a revision but no socket.
  EXPECT_EQ(td::team_designation(*decoded, 1), (td::TeamDesignation{true, kBForwardSouth, true, 3}));
  // Fallen back to the hangar: acknowledged, but no structure designated.
  EXPECT_EQ(td::team_designation(*decoded, 2), (td::TeamDesignation{false, 0, true, 2}));
  EXPECT_EQ(td::team_designation(state_of(match_lanes()), 2), td::TeamDesignation{});
  // Teams other than 1 and 2 give no record at all, which is a different answer from the empty
  // record of a valid team that has never designated.
  EXPECT_EQ(td::team_designation(*decoded, 0), std::nullopt);
  EXPECT_EQ(td::team_designation(*decoded, 3), std::nullopt);
}

TEST(TacticalDesignationAim, PicksTheBestAlignedVisibleEnemyStructureInRange) {
  const auto lanes = match_lanes();
  const auto state = state_of(lanes);
  auto own_forward = lanes;
  own_forward[kBForwardNorth] = standing(qp::ReplicatedTeam::A);
  const auto own = state_of(own_forward);
  auto fallen = lanes;
  fallen[kBForwardNorth].structure = 0;
  fallen[kBForwardNorth].health = 0;
  const auto empty_socket = state_of(fallen);
  auto wrecked = lanes;
  // The structure stays in place here and only its health is zero, so this state tests the health
  // condition apart from the missing structure above.
  wrecked[kBForwardNorth].health = 0;
  const auto no_health = state_of(wrecked);

  struct Case {
    const char* name;
    const qp::StrategicState* state;
    Camera view;
    std::array<std::int32_t, 2> ship;
    std::optional<std::uint32_t> picked;
  };
  const std::array<std::int32_t, 2> near{600, 252};
  // The two cover wall rows share the ship and the ground line from 240 to 84, and only the eye's
  // height differs: from 5 units the wall hides the relay, from 40 the sight line passes over it.
  for (const Case& c : {
           Case{"aligned enemy relay", &state, kAtForwardNorth, near, kBForwardNorth},
           Case{"the better aligned of two (north)", &state, kBetweenTowardsNorth, {180, 384}, kBForwardNorth},
           Case{"the better aligned of two (south)", &state, kBetweenTowardsSouth, {180, 384}, kBForwardSouth},
           Case{"own team's relay", &own, kAtForwardNorth, near, std::nullopt},
           Case{"socket without a structure", &empty_socket, kAtForwardNorth, near, std::nullopt},
           Case{"structure without health", &no_health, kAtForwardNorth, near, std::nullopt},
           Case{"behind the cover wall", &state, camera({564.0f, 5.0f, 240.0f}, {564.0f, kAimHeight, 84.0f}),
                {564, 240}, std::nullopt},
           Case{"over the cover wall", &state, camera({564.0f, 40.0f, 240.0f}, {564.0f, kAimHeight, 84.0f}),
                {564, 240}, kMidNorth},
           Case{"nothing in the cone", &state, kAtSky, near, std::nullopt},
           Case{"exactly 1,200 units from the ship", &state, kAtForwardNorth, {732 - 1200, 252}, kBForwardNorth},
           Case{"just past 1,200 units", &state, kAtForwardNorth, {732 - 1200, 253}, std::nullopt},
           Case{"ship on the socket", &state, kAtForwardNorth, {732, 252}, std::nullopt},
           Case{"degenerate ray", &state, camera({600.0f, 60.0f, 252.0f}, {600.0f, 60.0f, 252.0f}), near, std::nullopt},
           Case{"ray shorter than 0.0001", &state, camera({600.0f, 60.0f, 252.0f}, {600.00005f, 60.0f, 252.0f}), near,
                std::nullopt},
           Case{"non-finite ray", &state, camera({600.0f, 60.0f, 252.0f}, {NAN, kAimHeight, 252.0f}), near,
                std::nullopt},
       }) {
    auto in = frame(*c.state, c.view, true);
    // The range is measured from the ship and not from the camera, which stays put in the range
    // rows. A ship at (-468, 252) is exactly 1,200 units from the relay at (732, 252) and still in
    // range; one unit sideways the squared distance is 1,440,001 against 1,440,000, and the relay
    // is out.
    in.ship_position = c.ship;
    EXPECT_EQ(td::aimed_structure(in), c.picked) << c.name;
  }
}

TEST(TacticalDesignationAim, PassesOverHangarRootsAndNeedsEveryRecord) {
  const auto state = state_of(match_lanes());
  // The same arena with the forward relay's socket made a hangar root: the
  // aim that picked it finds nothing now.
  qorv_arena_data::PreparedArena rooted = arena().candidate->prepared;
  rooted.data.sockets[kBForwardNorth].kind = qorv_arena_data::ArenaSocketKind::HangarRoot;
  auto in = frame(state, kAtForwardNorth, true);
  // Shows first that this very input picks the relay, so the empty result after the arena is
  // swapped can only come from the socket's changed kind.
  ASSERT_EQ(td::aimed_structure(in), kBForwardNorth);
  in.arena = &rooted;
  EXPECT_EQ(td::aimed_structure(in), std::nullopt);
  EXPECT_EQ(rooted.data.sockets[kBRoot].kind, qorv_arena_data::ArenaSocketKind::HangarRoot);

  // Without a local team every owned structure is foreign.
  in = frame(state, camera({600.0f, 60.0f, 252.0f}, {420.0f, kAimHeight, 252.0f}), true);
  EXPECT_EQ(td::aimed_structure(in), std::nullopt);
  in.local_team.reset();
  EXPECT_EQ(td::aimed_structure(in), kAForwardNorth);

  // Each call starts from a complete frame that would pick the forward north relay and removes one
  // record, so an empty result is due to that record alone.
  const auto without = [&](auto drop) {
    auto partial = frame(state, kAtForwardNorth, true);
    drop(partial);
    return td::aimed_structure(partial);
  };
  EXPECT_EQ(without([](td::DesignationInput& i) { i.camera.reset(); }), std::nullopt);
  EXPECT_EQ(without([](td::DesignationInput& i) { i.arena = nullptr; }), std::nullopt);
  EXPECT_EQ(without([](td::DesignationInput& i) { i.scratch = nullptr; }), std::nullopt);
  EXPECT_EQ(without([](td::DesignationInput& i) { i.strategic = nullptr; }), std::nullopt);
  EXPECT_EQ(without([](td::DesignationInput& i) { i.ship_position.reset(); }), std::nullopt);
}

TEST(TacticalDesignationUpdate, KeepsOneRequestPendingUntilDroppedAfterThreeSeconds) {
  const auto state = state_of(match_lanes());
  td::DesignationState designation;
  // A command holds its state, the structure and the sequence. State 1 designates, 0 clears the
  // team's designation, and 2, the default, carries no request; the sequence of a first request is
  // 1.
  const td::DesignationCommand first{1, kBForwardNorth, 1};

  EXPECT_EQ(td::update(designation, frame(state, kAtForwardNorth, true)), first);
  // Pressing again before the server answers, even at another structure,
  // keeps the request in flight as it was.
  EXPECT_EQ(td::update(designation, frame(state, kAtForwardNorth, true, 1.0f)), first);
  EXPECT_EQ(td::update(designation, frame(state, kBetweenTowardsSouth, true, 1.75f)), first);
  // A negative or non-finite step does not age it.
  EXPECT_EQ(td::update(designation, frame(state, kAtForwardNorth, false, -4.0f)), first);
  EXPECT_EQ(td::update(designation, frame(state, kAtForwardNorth, false, NAN)), first);
  // Only the steps of 1.0 and 1.75 have counted. Adding the -4 would have given the request extra
  // time, and adding the NaN would have left a wait that never compares as having reached three
  // seconds.
  EXPECT_FLOAT_EQ(designation.wait, 2.75f);
  // At three seconds it is dropped: the command carries nothing.
  EXPECT_EQ(td::update(designation, frame(state, kAtForwardNorth, false, 0.25f)), td::DesignationCommand{});
  EXPECT_FALSE(designation.pending);
  EXPECT_EQ(designation.wait, 0.0f);
  // and the next press starts anew.
  EXPECT_EQ(td::update(designation, frame(state, kAtForwardNorth, true, 10.0f)), first);
  // The step of the frame that starts a request is not counted towards its wait; otherwise the 10
  // seconds passed here would use up the whole timeout at once.
  EXPECT_EQ(designation.wait, 0.0f);
}

TEST(TacticalDesignationUpdate, AcknowledgementNewerByLessThanAQuarterRangeEndsTheRequest) {
  struct Case {
    std::uint32_t pending;
    std::optional<std::uint32_t> acknowledged;
    bool ends;
  };
  // A request ends when the acknowledged revision has reached its sequence under the same wrapping
  // comparison as above. With 0xFFFFFFF0 pending, revision 0x10 is 32 steps newer and ends it; the
  // other way round the difference is 0xFFFFFFE0, so the request stays.
  for (const Case& c : {
           Case{5, 5, true},
           Case{5, 6, true},
           Case{5, 4, false},
           Case{5, std::nullopt, false},
           Case{kInt32Max, kInt32Max + (1u << 30) - 1, true},
           Case{kInt32Max, kInt32Max + (1u << 30), false},
           Case{0xFFFF'FFF0u, 0x10, true},  // across the 32-bit wrap
           Case{0x10, 0xFFFF'FFF0u, false},
       }) {
    td::DesignationState designation;
    designation.pending = true;
    designation.pending_actor = kBForwardNorth;
    designation.pending_sequence = c.pending;
    designation.wait = 1.0f;
    const auto state = team_a_designates(kBForwardNorth, c.acknowledged);
    // The frame carries no press, so an ended request is not replaced by a new one in the same
    // update and the command shows state 2.
    const auto command = td::update(designation, frame(state, kAtForwardNorth, false, 0.5f));
    EXPECT_EQ(designation.pending, !c.ends) << c.pending;
    EXPECT_EQ(command.state, c.ends ? 2 : 1) << c.pending;
    if (!c.ends) {
      EXPECT_FLOAT_EQ(designation.wait, 1.5f);
    }
  }

  // The acknowledgement read is the local team's: team B's record of the
  // same revision leaves team A's request pending.
  std::array<qp::StrategicDesignation, 2> designations{};
  // Revision 5 equals the pending sequence set below, so reading the wrong team's slot would end
  // the request and fail the test.
  designations[1] = {.revision = 5, .tick = 1, .target_socket = kAForwardNorth, .designator = std::nullopt};
  const auto state = state_of(match_lanes(), designations);
  td::DesignationState designation;
  designation.pending = true;
  designation.pending_sequence = 5;
  td::update(designation, frame(state, kAtForwardNorth, false));
  EXPECT_TRUE(designation.pending);
}

TEST(TacticalDesignationUpdate, PressDesignatesOrClearsAfterTheTeamsAcknowledgedSequence) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> designated;
    std::optional<std::uint32_t> acknowledged;
    Camera view;
    td::DesignationCommand command;
  };
  // A new sequence is the acknowledged one plus one, or 1 if there is none, and it goes back to 1
  // once the acknowledged one is at or past the signed maximum. Pressing on the structure already
  // designated, or on nothing while one is designated, sends a clear: after revision 4 that is {0,
  // 0, 5}.
  for (const Case& c : {
           Case{"first designation", std::nullopt, std::nullopt, kAtForwardNorth, {1, kBForwardNorth, 1}},
           Case{"after the hangar fallback", std::nullopt, 7, kAtForwardNorth, {1, kBForwardNorth, 8}},
           Case{"another structure", kBForwardSouth, 4, kAtForwardNorth, {1, kBForwardNorth, 5}},
           Case{"the team's own designation again", kBForwardNorth, 4, kAtForwardNorth, {0, 0, 5}},
           Case{"nothing aimed at, team designates", kBForwardNorth, 4, kAtSky, {0, 0, 5}},
           Case{"nothing aimed at, nothing designated", std::nullopt, 4, kAtSky, {}},
           Case{"just below the signed maximum", std::nullopt, kInt32Max - 1, kAtForwardNorth,
                {1, kBForwardNorth, kInt32Max}},
           Case{"at the signed maximum", std::nullopt, kInt32Max, kAtForwardNorth, {1, kBForwardNorth, 1}},
           Case{"past the signed maximum", kBForwardNorth, kInt32Max + 6u, kAtForwardNorth, {0, 0, 1}},
       }) {
    const auto state = team_a_designates(c.designated, c.acknowledged);
    td::DesignationState designation;
    EXPECT_EQ(td::update(designation, frame(state, c.view, true)), c.command) << c.name;
    // A clear is a request like any other and stays pending until it is acknowledged or times out;
    // only state 2 leaves nothing pending.
    EXPECT_EQ(designation.pending, c.command.state != 2) << c.name;
  }
  // A negative acknowledged sequence starts nothing.
  EXPECT_EQ(td::next_sequence(td::TeamDesignation{true, kBForwardNorth, true, -1}), std::nullopt);
  EXPECT_EQ(td::next_sequence(std::nullopt), 1u);
}

TEST(TacticalDesignationUpdate, AimsOnlyFromAnEqualPlayerOrChaseCameraOverAnArena) {
  const auto state = team_a_designates(std::nullopt, std::nullopt);
  Camera moved = kAtForwardNorth;
  moved.field_of_view_degrees = 70.0f;
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, which is why the differing
    // camera is handed in as an argument.
    void (*change)(td::DesignationInput&, const Camera&);
    bool starts;
  };
  for (const Case& c : {
           Case{"player camera", [](td::DesignationInput&, const Camera&) {}, true},
           Case{"close chase", [](td::DesignationInput& i, const Camera&) { i.camera_mode = 1; }, true},
           Case{"tactical view", [](td::DesignationInput& i, const Camera&) { i.camera_mode = 3; }, false},
           Case{"records differ", [](td::DesignationInput& i, const Camera& m) { i.camera_check = m; }, false},
           Case{"records differ in projection offset only",
                [](td::DesignationInput& i, const Camera&) { i.camera_check->last = 0.5f; }, true},
           Case{"second record missing", [](td::DesignationInput& i, const Camera&) { i.camera_check.reset(); },
                false},
           Case{"no arena", [](td::DesignationInput& i, const Camera&) { i.arena = nullptr; }, false},
           Case{"no press", [](td::DesignationInput& i, const Camera&) { i.pressed = false; }, false},
       }) {
    auto in = frame(state, kAtForwardNorth, true);
    c.change(in, moved);
    td::DesignationState designation;
    const auto command = td::update(designation, in);
    EXPECT_EQ(command.state, c.starts ? 1 : 2) << c.name;
  }

  // Without a collision scratch the sight lines cannot be checked: nothing
  // starts, not even a clearing of the team's designation.
  const auto designated = team_a_designates(kBForwardNorth, 3);
  // With a scratch this press would clear the team's designation with sequence 4. The update must
  // therefore tell an aim that cannot be checked from an aim that finds nothing, since the latter
  // does send a clear.
  auto in = frame(designated, kAtForwardNorth, true);
  in.scratch = nullptr;
  td::DesignationState designation;
  EXPECT_EQ(td::update(designation, in), td::DesignationCommand{});

  // A disabled designation neither starts nor reports a request.
  designation.enabled = false;
  // The same frame starts a request when the designation is enabled, and the update before left
  // nothing pending, so the flag alone accounts for the empty command.
  EXPECT_EQ(td::update(designation, frame(state, kAtForwardNorth, true)), td::DesignationCommand{});
  EXPECT_FALSE(designation.pending);
}

}  // namespace

}  // namespace tactical_designation_test
