// The underpass camera scenario over the real underpass-loop fixture arena:
// the course it builds (extensions and visiting order) and the arenas it
// refuses, the ship's turn-then-drive motion and its holds, the rebase wait,
// the camera's per-frame rules and the verdict of a pass, and a whole
// four-view run with a camera that follows the ship as a chase rig would.
#include "qorv_game_product/scenarios/underpass_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_host_api/product_host.h"
#include "support/runtime_arenas.h"

namespace underpass_camera_test {
namespace {

namespace uc = qorv_game_product::underpass_camera;
using qorv_game_product::Vec3;
using qorv_game_product_testing::prepared_arena;
using Error = uc::UnderpassCameraError;

constexpr const char* kLoopArena = "products/qorv-game-product/tests/data/underpass-loop.runtime-arena.json";

// The fixture is prepared on the first call and then shared by the tests as a const reference. A
// test that needs a different arena copies it and edits the copy, so no test sees another's
// changes.
const qorv_arena_data::PreparedArena& loop_arena() {
  static const auto candidate = prepared_arena(kLoopArena);
  return candidate->prepared;
}

// Every line written, with its level; `refuse` makes the host fail them.
struct Lines final : qorv_host_api::LogSink {
  // Holds accepted lines only: a refused write returns before the push, so the size of this list
  // tells how many lines the host took.
  std::vector<uc::PendingLine> written;
  bool refuse = false;
  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t level, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override {
    EXPECT_EQ(category, "underpass-camera");
    if (refuse) return std::unexpected(qorv_host_api::HostLogError{qorv_host_api::HostLogError::Kind::HostRejected, 5});
    written.push_back({level, std::string(message.as_str())});
    return {};
  }
};

// Drops the levels, for tests that care about wording and order alone. Where the level matters the
// PendingLine values are compared whole.
std::vector<std::string> texts(const std::vector<uc::PendingLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

// A record armed on the fixture's course, its rebase done and its opening
// hold over, ready to drive.
uc::UnderpassCameraAcceptance driving() {
  // Arming leaves two things that keep advance() from moving the ship: the awaited rebase and the
  // opening hold. Completing the rebase ends the first but leaves the hold at kPauseFrames, so the
  // hold is zeroed by hand. The queue is cleared last because both arm() and complete_rebase() add
  // lines to it, and later checks expect just the lines their own step wrote.
  uc::UnderpassCameraAcceptance record;
  record.arm(*uc::build_underpass_route(loop_arena()));
  record.complete_rebase();
  record.pause = 0;
  record.pending.clear();
  return record;
}

TEST(UnderpassCameraRoute, TheFixtureCourseIsExtendedAndVisitedThereAndBackTwice) {
  const auto route = uc::build_underpass_route(loop_arena());
  ASSERT_TRUE(route) << uc::error_text(route.error());
  EXPECT_EQ(route->arena, "fixtures/underpass-loop");
  // The ids and the volume index are carried over from the arena's data, since the armed line
  // prints them later.
  EXPECT_EQ(route->underpass, "loop-underpass");
  EXPECT_EQ(route->volume, 0u);
  // Four samples along +x at z 120, each end pushed 90 m further out.
  const std::vector<Vec3> points = {{222.0f, 1.0f, 120.0f}, {312.0f, 1.0f, 120.0f}, {344.0f, 1.0f, 120.0f},
                                    {376.0f, 1.0f, 120.0f}, {408.0f, 1.0f, 120.0f}, {498.0f, 1.0f, 120.0f}};
  // The fixture's own ends are x 312 and x 408, so the added points are 312 - 90 = 222 and 408 +
  // 90 = 498. The four samples become indices 1 to 4, with the extensions at 0 and 5.
  EXPECT_EQ(route->points, points);
  // The entries index the points. The ship goes from 0 to the middle point 3 and back, then right
  // through to 5, back to 3 and out to 5 again. That gives two turns at the middle, one reached
  // from each end.
  EXPECT_EQ(route->sequence, (std::vector<std::uint32_t>{0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 4, 5, 4, 3, 4, 5}));
}

TEST(UnderpassCameraRoute, VisitingOrders) {
  // The middle is index n / 2: 3 for six and seven points, 4 for eight. The length comes to 3n - 2
  // wherever the middle lies, so 16, 19 and 22 entries. Three points give an empty order instead
  // of a shortened one.
  const struct {
    std::size_t n;
    std::vector<std::uint32_t> sequence;
  } cases[] = {
      {6, {0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 4, 5, 4, 3, 4, 5}},
      {7, {0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 5, 4, 3, 4, 5, 6}},
      {8, {0, 1, 2, 3, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 5, 6, 7}},
      {3, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(uc::visiting_sequence(c.n), c.sequence) << c.n;
}

// An extension follows its end segment even when the route bends, and
// keeps its end's height.
TEST(UnderpassCameraRoute, ExtensionsFollowTheEndSegmentsAtTheEndsHeight) {
  // A copy, because the loop fixture is shared with the other tests.
  qorv_arena_data::PreparedArena arena = loop_arena();
  auto& samples = arena.data.relay_underpasses.front().route_samples;
  // The offset (-48, -64) is 80 m long, so its unit direction is (-0.6, -0.8) and 90 m along it
  // adds (-54, -72). The new first point is therefore near x 242, z -16.
  samples.front() = {"in", 296, 4, 56};      // (-48, -64) in x and z from the next sample (344, 120)
  samples.back() = {"out", 424, -2, 184};  // (48, 64) from the one before (376, 120)
  const auto route = uc::build_underpass_route(arena);
  ASSERT_TRUE(route);
  const Vec3& first = route->points.front();
  // The tolerance is tight enough to show that the direction is measured in x and z alone. The end
  // lies 3 m above its neighbour, and a length taken in three dimensions would shorten the x step
  // to about 53.96 m.
  EXPECT_NEAR(first[0], 296.0f - 54.0f, 1e-3f);
  EXPECT_NEAR(first[2], 56.0f - 72.0f, 1e-3f);
  EXPECT_EQ(first[1], 4.0f);
  const Vec3& last = route->points.back();
  EXPECT_NEAR(last[0], 424.0f + 54.0f, 1e-3f);
  EXPECT_NEAR(last[2], 184.0f + 72.0f, 1e-3f);
  EXPECT_EQ(last[1], -2.0f);
}

TEST(UnderpassCameraRoute, ArenasWithoutAUsableUnderpassAreRefused) {
  // Dropping one sample leaves three, one short of what the builder accepts. Its volume is
  // untouched, so the length is the sole reason for the refusal.
  const auto short_route = [] {
    qorv_arena_data::PreparedArena arena = loop_arena();
    arena.data.relay_underpasses.front().route_samples.pop_back();
    return arena;
  };
  const auto one_way = [] {
    qorv_arena_data::PreparedArena arena = loop_arena();
    arena.data.camera_volumes.front().bidirectional = false;
    return arena;
  };
  const auto unflagged = [] {
    qorv_arena_data::PreparedArena arena = loop_arena();
    // The flag is optional, and an absent one counts as not two-way: this case expects the same
    // error as an explicit false.
    arena.data.camera_volumes.front().bidirectional.reset();
    return arena;
  };
  const auto missing_volume = [] {
    qorv_arena_data::PreparedArena arena = loop_arena();
    // The fixture's underpass uses volume 0, and there is no volume 1, so the index points past
    // the arena's volumes. That must come back as an error of its own and not as a one-way volume.
    arena.data.relay_underpasses.front().camera_volume_index = 1;
    return arena;
  };
  const struct {
    const char* name;
    qorv_arena_data::PreparedArena arena;
    Error error;
  } cases[] = {
      {"no underpass", prepared_arena(qorv_game_product_testing::kQuietArena)->prepared, Error::NoUnderpass},
      {"three route points", prepared_arena("products/qorv-game-product/tests/data/sectors.runtime-arena.json")->prepared,
       Error::OneWayVolume},
      {"a one-way volume", one_way(), Error::OneWayVolume},
      {"a volume without the two-way flag", unflagged(), Error::OneWayVolume},
      {"a volume the arena lacks", missing_volume(), Error::MissingVolume},
      {"three route points", short_route(), Error::ShortRoute},
  };
  for (const auto& c : cases) {
    const auto route = uc::build_underpass_route(c.arena);
    ASSERT_FALSE(route) << c.name;
    EXPECT_EQ(route.error(), c.error) << c.name;
  }
}

TEST(UnderpassCameraRoute, ThePauseFallsOnTheEndsAndTheMiddle) {
  uc::UnderpassCameraAcceptance unbuilt;
  // A record that was never armed has no route, and the question is answered with an error instead
  // of "no pause".
  EXPECT_EQ(unbuilt.should_pause_at(0), std::unexpected(Error::MissingRoute));
  const uc::UnderpassCameraAcceptance record = driving();
  // The sequence 0,1,2,3,2,1,0,1,2,3,4,5,4,3,4,5 pauses at 0, 3 and 5.
  const std::vector<bool> pauses = {true,  false, false, true,  false, false, true,  false,
                                    false, true,  false, true,  false, true,  false, true};
  // The argument is a position in the sequence, not a point index. Position 9 pauses as well,
  // although the ship goes straight on through the middle there: the pause depends on the point
  // alone, not on whether the ship turns.
  for (std::size_t at = 0; at < pauses.size(); ++at) EXPECT_EQ(record.should_pause_at(at), pauses[at]) << at;
  // The sequence has 16 entries, so 15 is its last position and 16 the first one past it.
  EXPECT_EQ(record.should_pause_at(16), std::unexpected(Error::PastSequence));
}

TEST(UnderpassCameraRoute, ArmingPlacesTheShipAtTheStartAndQueuesItsLines) {
  uc::UnderpassCameraAcceptance record;
  record.arm(*uc::build_underpass_route(loop_arena()));
  // The ship is placed 5 m above its route point: the point's height is 1, the ship's is 6.
  EXPECT_EQ(record.ship, (Vec3{222.0f, 6.0f, 120.0f}));
  // The target is on the first segment's line, 12 m beyond its end: 312 + 12 = 324, at the ship's
  // height.
  EXPECT_EQ(record.target, (Vec3{324.0f, 6.0f, 120.0f}));
  EXPECT_FLOAT_EQ(record.heading, 90.0f);  // along +x
  EXPECT_EQ(record.pause, uc::kPauseFrames);
  EXPECT_TRUE(record.rebase_expected);
  // The order counts: the scenario's line comes before the line of its first view. Later views add
  // only their own view-armed line.
  EXPECT_EQ(texts(record.pending),
            (std::vector<std::string>{"[underpass-camera] armed scenario=view-suite-v2 arena=fixtures/underpass-loop "
                                      "underpass=loop-underpass volume=0 bidirectional=true "
                                      "views=chase,target-focus,tactical,spectator",
                                      "[underpass-camera] view-armed view=chase"}));
}

// ---- motion ----

// A 10 degree turn takes six frames of 1.5 degrees standing still; the 7th
// turns the last degree and moves on by 3 m.
TEST(UnderpassCameraMotion, TheShipTurnsBeforeItMoves) {
  uc::UnderpassCameraAcceptance record = driving();
  // The first segment faces 90, so this leaves 10 degrees to turn. Six steps of 1.5 make 9 degrees
  // and leave 1, which fits within one step.
  record.heading = 80.0f;
  const Vec3 start = record.ship;
  for (int frame = 1; frame <= 6; ++frame) {
    ASSERT_TRUE(record.advance());
    EXPECT_NEAR(record.heading, 80.0f + 1.5f * static_cast<float>(frame), 1e-4f) << frame;
    EXPECT_EQ(record.ship, start) << frame;
    // The fraction is the progress along the current segment. It must stay at zero while the ship
    // turns, or the ship would jump ahead once it is aligned.
    EXPECT_EQ(record.fraction, 0.0f) << frame;
  }
  // Turning comes first within a frame. When the rest of the turn fits in one step the heading
  // lands on 90 and the same frame also drives, here from 222 to 225.
  ASSERT_TRUE(record.advance());
  EXPECT_NEAR(record.heading, 90.0f, 1e-4f);
  EXPECT_NEAR(record.ship[0], 225.0f, 1e-3f);
  EXPECT_EQ(record.ship[1], 6.0f);
  // The target leads the segment's end by 12 m.
  EXPECT_EQ(record.target, (Vec3{324.0f, 6.0f, 120.0f}));
}

TEST(UnderpassCameraMotion, TurnsTakeTheShortWayRound) {
  const struct {
    float heading;
    float after;
  } cases[] = {{-175.0f, -176.5f}, {95.0f, 93.5f}, {90.005f, 90.0f}, {-90.0f, -88.5f}};
  // From -175 the plain difference to 90 is 265, which wraps to -95, so the heading falls to
  // -176.5. From -90 the difference is exactly 180, which counts as positive, so the heading rises
  // to -88.5. From 90.005 the rest is smaller than a step and the turn ends on 90 without
  // overshooting.
  for (const auto& c : cases) {
    uc::UnderpassCameraAcceptance record = driving();
    record.heading = c.heading;  // the segment faces 90
    ASSERT_TRUE(record.advance());
    // The difference is wrapped before it is compared, so 183.5 and -176.5 would count as the same
    // heading.
    EXPECT_NEAR(std::abs(uc::wrap_degrees(record.heading - c.after)), 0.0f, 1e-3f) << c.heading;
  }
  // The range is open at -180 and closed at 180, so opposite headings have one form only. This
  // settles which way an exact half turn goes.
  EXPECT_EQ(uc::wrap_degrees(180.0f), 180.0f);
  EXPECT_EQ(uc::wrap_degrees(-180.0f), 180.0f);
  EXPECT_EQ(uc::wrap_degrees(540.0f), 180.0f);
}

// 90 m at 3 m a frame reaches the route's first point in 30 frames; it is
// no pause point, so the ship drives on; the middle point starts a 36-frame
// hold whose last frame marks the pause point, which holds until judged.
TEST(UnderpassCameraMotion, TheShipDrivesAndHoldsAtTheMiddle) {
  uc::UnderpassCameraAcceptance record = driving();
  for (int frame = 0; frame < 30; ++frame) ASSERT_TRUE(record.advance());
  EXPECT_EQ(record.position, 1u);
  // The pause stays at zero at point 1, so the next advance() drives on at once.
  EXPECT_EQ(record.pause, 0);
  // 312 -> 344 -> 376: 11 frames each (the last one shorter).
  for (int frame = 0; frame < 22; ++frame) ASSERT_TRUE(record.advance());
  EXPECT_EQ(record.position, 3u);
  EXPECT_EQ(record.ship, (Vec3{376.0f, 6.0f, 120.0f}));
  EXPECT_EQ(record.pause, uc::kPauseFrames);
  for (int frame = 1; frame <= uc::kPauseFrames; ++frame) {
    ASSERT_TRUE(record.advance());
    // The mark is set on the hold's last frame and not on arrival, so the camera has the whole
    // hold to settle before the point is judged.
    EXPECT_EQ(record.at_pause_point, frame == uc::kPauseFrames) << frame;
  }
  const Vec3 held = record.ship;
  const float heading = record.heading;
  // With the hold used up, advance() still succeeds without moving. The ship leaves only after the
  // camera's side has judged the point, so a caller that stops calling observe() leaves it
  // standing here.
  ASSERT_TRUE(record.advance());
  EXPECT_EQ(record.ship, held);
  EXPECT_EQ(record.heading, heading);
  EXPECT_TRUE(record.at_pause_point);
}

TEST(UnderpassCameraMotion, HoldsAndTheEndOfTheSequence) {
  uc::UnderpassCameraAcceptance unbuilt;
  EXPECT_EQ(unbuilt.advance(), std::unexpected(Error::MissingRoute));

  uc::UnderpassCameraAcceptance waiting;
  waiting.arm(*uc::build_underpass_route(loop_arena()));
  // A hundred frames is far more than the 36 of a hold, so a hold that counted down during the
  // wait would have ended and the ship would have moved.
  for (int frame = 0; frame < 100; ++frame) ASSERT_TRUE(waiting.advance());
  EXPECT_EQ(waiting.pause, uc::kPauseFrames) << "no hold counts down while the rebase is awaited";
  EXPECT_EQ(waiting.ship, (Vec3{222.0f, 6.0f, 120.0f}));

  uc::UnderpassCameraAcceptance ended = driving();
  // At the last position there is no next point to drive to. A normal run does not get here,
  // because the verdict at that position either starts the next view or finishes the scenario.
  ended.position = ended.route->sequence.size() - 1;
  EXPECT_EQ(ended.advance(), std::unexpected(Error::SequenceEnded));
}

// ---- the rebase ----

TEST(UnderpassCameraRebase, AgreementWithinFiveCentimetresOnEachAxis) {
  // The second case is why the axes are compared one by one: 0.049 on all three is about 0.085 m
  // as a straight distance, yet it has to match. The fourth shows that the sign of an offset does
  // not matter.
  const struct {
    Vec3 offset;
    uc::RebaseVerdict verdict;
  } cases[] = {
      {{0.0f, 0.0f, 0.0f}, uc::RebaseVerdict::Matched},
      {{0.049f, -0.049f, 0.049f}, uc::RebaseVerdict::Matched},
      {{0.0f, 0.06f, 0.0f}, uc::RebaseVerdict::Waiting},
      {{0.0f, 0.0f, -0.06f}, uc::RebaseVerdict::Waiting},
  };
  for (const auto& c : cases) {
    uc::UnderpassCameraAcceptance record;
    record.arm(*uc::build_underpass_route(loop_arena()));
    // The comparison is with the placed ship, 5 m above the route point, and not with the point
    // itself.
    const Vec3 actual{record.ship[0] + c.offset[0], record.ship[1] + c.offset[1], record.ship[2] + c.offset[2]};
    EXPECT_EQ(record.observe_authoritative_rebase_position(actual), c.verdict) << c.offset[1];
  }
}

// One wait line on the first mismatch, none after, the failure on the
// 120th.
TEST(UnderpassCameraRebase, OneWaitLineThenTheTimeout) {
  uc::UnderpassCameraAcceptance record;
  record.arm(*uc::build_underpass_route(loop_arena()));
  record.pending.clear();
  // The actual position is 21.5 m behind in x and equal in the other two axes, so one axis out of
  // tolerance is enough to keep waiting.
  const Vec3 lagging{200.5f, 6.0f, 120.0f};
  // These are calls 1 to 119. The count includes the first mismatch, so the next call is the
  // 120th.
  for (int frame = 1; frame < 120; ++frame) {
    ASSERT_EQ(record.observe_authoritative_rebase_position(lagging), uc::RebaseVerdict::Waiting) << frame;
  }
  EXPECT_EQ(texts(record.pending), std::vector<std::string>{"[underpass-camera] presentation-rebase-wait "
                                                            "expected=222,6,120 actual=200.5,6,120"});
  EXPECT_EQ(record.observe_authoritative_rebase_position(lagging), uc::RebaseVerdict::TimedOut);
  // The timeout adds its line after the single wait line. Anything written for the mismatches in
  // between would show up here.
  ASSERT_EQ(record.pending.size(), 2u);
  EXPECT_EQ(record.pending[1], (uc::PendingLine{3, "[underpass-camera] failure=presentation-rebase-timeout "
                                                   "expected=222,6,120 actual=200.5,6,120 samples=120"}));

  // A match ends the wait and the hold starts.
  uc::UnderpassCameraAcceptance matched;
  matched.arm(*uc::build_underpass_route(loop_arena()));
  matched.pending.clear();
  ASSERT_EQ(matched.observe_authoritative_rebase_position(lagging), uc::RebaseVerdict::Waiting);
  ASSERT_EQ(matched.observe_authoritative_rebase_position(matched.ship), uc::RebaseVerdict::Matched);
  // The verdict and the completion are separate steps: the caller does its own rebase work on
  // Matched and then calls complete_rebase(), which releases the ship and writes the line.
  matched.complete_rebase();
  EXPECT_FALSE(matched.rebase_expected);
  EXPECT_EQ(matched.pending.back().text,
            "[underpass-camera] presentation-rebased owner=authenticated-world camera=gameplay-rig");
  ASSERT_TRUE(matched.advance());
  // The opening hold starts at its full length only now, and the first frame takes one off: 36 to
  // 35.
  EXPECT_EQ(matched.pause, uc::kPauseFrames - 1);
}

// ---- the camera's rules ----

uc::CameraSample sample_at(std::uint8_t mode, const Vec3& ship, const Vec3& camera) {
  // The mode is passed in and not taken from a record, so a test can hand over a view other than
  // the expected one.
  uc::CameraSample s;
  s.camera_mode = mode;
  s.ship = ship;
  s.camera = camera;
  return s;
}

TEST(UnderpassCameraRules, TheDistanceBandDependsOnTheView) {
  const Vec3 ship{250.0f, 5.0f, 120.0f};
  // Both ends of the band belong to it: 0.5 and 80 pass, 0.49 and 80.01 fail. Tactical has a wider
  // limit, somewhere from 150 to under 160.5, and the other three views share the 80 m one.
  const struct {
    const char* name;
    std::uint8_t pass;
    float distance;
    bool accepted;
  } cases[] = {
      {"0.5 m in chase", 0, 0.5f, true},
      {"0.49 m in chase", 0, 0.49f, false},
      {"80 m in chase", 0, 80.0f, true},
      {"80.01 m in chase", 0, 80.01f, false},
      {"80.01 m in target focus", 1, 80.01f, false},
      {"150 m in tactical", 2, 150.0f, true},
      {"160.5 m in tactical", 2, 160.5f, false},
      {"80.01 m in spectator", 3, 80.01f, false},
  };
  for (const auto& c : cases) {
    uc::UnderpassCameraAcceptance record = driving();
    // The pass index picks the view: 0 chase, 1 target focus, 2 tactical, 3 spectator.
    record.pass = c.pass;
    const Vec3 camera{ship[0] - c.distance, ship[1], ship[2]};
    const bool accepted =
        record.observe(sample_at(uc::view_camera_mode(record.view()), ship, camera), loop_arena().data);
    EXPECT_EQ(accepted, c.accepted) << c.name;
    // A refused frame is not counted as a sample, so the number in the verdict covers accepted
    // frames only.
    EXPECT_EQ(record.evidence.samples, c.accepted ? 1u : 0u) << c.name;
    if (!c.accepted) {
      ASSERT_EQ(record.pending.size(), 1u) << c.name;
      EXPECT_EQ(record.pending[0].level, 3u);
      EXPECT_TRUE(record.pending[0].text.starts_with("[underpass-camera] failure=camera-distance view=")) << c.name;
    }
  }
  uc::UnderpassCameraAcceptance record = driving();
  ASSERT_FALSE(record.observe(sample_at(0, ship, {ship[0] - 80.5f, 5.0f, 120.0f}), loop_arena().data));
  EXPECT_EQ(record.pending[0].text,
            "[underpass-camera] failure=camera-distance view=chase distance=80.5 minimum=0.5 maximum=80 "
            "subject=250,5,120 camera=169.5,5,120");
}

TEST(UnderpassCameraRules, EachFrameFailsOnItsFirstBrokenRule) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Vec3 ship{360.0f, 5.0f, 120.0f};
  // The unsafe count rises for a camera that is nowhere or inside a box, and stays at zero when
  // the view is wrong or the ship has no finite position, since those say nothing about where the
  // camera stands.
  const struct {
    const char* name;
    std::uint8_t mode;
    Vec3 ship;
    Vec3 camera;
    std::string line;
    std::uint32_t unsafe;
  } cases[] = {
      {"another view", 3, ship, {350.0f, 8.0f, 120.0f},
       "[underpass-camera] failure=view-mismatch expected=Player actual=Tactical", 0},
      {"the observer view", 5, ship, {350.0f, 8.0f, 120.0f},
       "[underpass-camera] failure=view-mismatch expected=Player actual=Observer", 0},
      {"a ship nowhere", 0, {nan, 5.0f, 120.0f}, {350.0f, 8.0f, 120.0f}, "[underpass-camera] failure=subject-non-finite",
       0},
      {"a camera nowhere", 0, ship, {350.0f, nan, 120.0f}, "[underpass-camera] failure=camera-non-finite", 1},
      // In the span's roof, 26 to 30 m up over x 312 to 408.
      {"in the roof", 0, ship, {350.0f, 28.0f, 120.0f},
       "[underpass-camera] failure=camera-collision x=350 y=28 z=120 collision=loop-span-roof", 1},
      {"in the deck", 0, ship, {350.0f, -1.0f, 120.0f},
       "[underpass-camera] failure=camera-collision x=350 y=-1 z=120 collision=loop-deck-slab", 1},
  };
  for (const auto& c : cases) {
    uc::UnderpassCameraAcceptance record = driving();
    EXPECT_FALSE(record.observe(sample_at(c.mode, c.ship, c.camera), loop_arena().data)) << c.name;
    // Comparing the whole list shows that judging stops at the first broken rule: a second line
    // from a later check would fail here.
    EXPECT_EQ(record.pending, (std::vector<uc::PendingLine>{{3, c.line}})) << c.name;
    EXPECT_EQ(record.evidence.unsafe, c.unsafe) << c.name;
  }
  // Just under the roof, by more than the margin, the camera is clear.
  uc::UnderpassCameraAcceptance record = driving();
  EXPECT_TRUE(record.observe(sample_at(0, ship, {350.0f, 25.9f, 120.0f}), loop_arena().data));
  // Nothing is judged before the rebase.
  uc::UnderpassCameraAcceptance waiting;
  waiting.arm(*uc::build_underpass_route(loop_arena()));
  // This sample breaks two rules, the view and the roof, and is still accepted, because the
  // presented world has not yet caught up with the placed ship.
  EXPECT_TRUE(waiting.observe(sample_at(3, ship, {350.0f, 28.0f, 120.0f}), loop_arena().data));
}

TEST(UnderpassCameraRules, TheCollisionMarginAndRampTops) {
  qorv_arena_data::ArenaCollisionBox box;
  box.center_x = 0;
  box.center_y = 0;
  box.center_z = 0;
  box.half_extent_x = 10;
  box.half_extent_y = 2;
  box.half_extent_z = 4;
  const struct {
    Vec3 camera;
    bool inside;
  } flat[] = {{{9.9f, 0.0f, 0.0f}, true},  {{9.96f, 0.0f, 0.0f}, false}, {{0.0f, 1.94f, 0.0f}, true},
              {{0.0f, 1.96f, 0.0f}, false}, {{0.0f, -1.96f, 0.0f}, false}, {{0.0f, 0.0f, -3.96f}, false}};
  for (const auto& c : flat) EXPECT_EQ(uc::camera_inside_box(box, c.camera), c.inside) << c.camera[0] << c.camera[1];

  // A ramp rising along +x: its top is -2 at x -10, 0 at the centre, 2 at x 10.
  box.kind = qorv_arena_data::ArenaCollisionKind::Ramp;
  box.slope_axis_x = 1;
  // The top is 2 * x / 10, so it is 1 at x 5 and -1 at x -5. The camera at height 0.9 is under the
  // first and inside, while -0.9 is above the second and clear, even though both heights are
  // within the box's full extent.
  const struct {
    Vec3 camera;
    bool inside;
  } ramp[] = {{{5.0f, 0.9f, 0.0f}, true},   {{5.0f, 1.1f, 0.0f}, false}, {{-5.0f, -1.1f, 0.0f}, true},
              {{-5.0f, -0.9f, 0.0f}, false}, {{0.0f, -0.1f, 0.0f}, true}};
  for (const auto& c : ramp) EXPECT_EQ(uc::camera_inside_box(box, c.camera), c.inside) << c.camera[0] << c.camera[1];
  // The x slope is cleared first so that only the z slope shapes the top.
  box.slope_axis_x = 0;
  box.slope_axis_z = -1;  // falls along +z: top 2 at z -4
  // The top at z -3 is 2 * 3 / 4 = 1.5, above the camera at 1. At z 3 it is -1.5 and the same
  // height is clear.
  EXPECT_TRUE(uc::camera_inside_box(box, {0.0f, 1.0f, -3.0f}));
  EXPECT_FALSE(uc::camera_inside_box(box, {0.0f, 1.0f, 3.0f}));
}

// The pass's verdict at the sequence's last position.
TEST(UnderpassCameraRules, APassNeedsItsCrossingsItsTwoReversalsAndSmallSteps) {
  // Entries and exits are minimums, so four of each pass. Reversals must be exactly two, and a
  // step of 18 m is still allowed.
  const struct {
    const char* name;
    std::uint32_t entries, exits, reversals;
    float max_step;
    bool passed;
  } cases[] = {
      {"all", 3, 3, 2, 18.0f, true},
      {"a step of 18.01 m", 3, 3, 2, 18.01f, false},
      {"two entries", 2, 3, 2, 1.0f, false},
      {"two exits", 3, 2, 2, 1.0f, false},
      {"one reversal", 3, 3, 1, 1.0f, false},
      {"three reversals", 3, 3, 3, 1.0f, false},
      {"four crossings", 4, 4, 2, 1.0f, true},
  };
  for (const auto& c : cases) {
    uc::UnderpassCameraAcceptance record = driving();
    record.evidence.entries = c.entries;
    record.evidence.exits = c.exits;
    record.evidence.reversals = c.reversals;
    record.evidence.max_step = c.max_step;
    record.evidence.samples = 700;
    const std::size_t last = record.route->sequence.size() - 1;
    // At the last position the verdict rests on the gathered evidence, so the empty ship, camera
    // and weight play no part.
    EXPECT_EQ(record.record_waypoint(last, {}, {}, 0.0f), c.passed) << c.name;
    ASSERT_FALSE(record.pending.empty()) << c.name;
    // Only the first line is compared, because a passed view is followed by the next view's armed
    // line.
    EXPECT_EQ(record.pending[0].text.starts_with("[underpass-camera] view-passed view=chase "), c.passed) << c.name;
    EXPECT_EQ(record.pending[0].text.starts_with("[underpass-camera] failure=view-contract view=chase "), !c.passed)
        << c.name;
  }
  uc::UnderpassCameraAcceptance record = driving();
  // The values are positional: samples, unsafe, entries, exits, reversals, the largest step, the
  // last camera and a flag. Reordering the evidence's fields would silently change what this and
  // the later tests set up.
  record.evidence = {700, 0, 3, 3, 2, 18.01f, std::nullopt, false};
  EXPECT_FALSE(record.record_waypoint(15, {}, {}, 0.0f));
  EXPECT_EQ(record.pending[0].text,
            "[underpass-camera] failure=view-contract view=chase entries=3 exits=3 chamberReversals=2 samples=700 "
            "unsafe=0 maxStep=18.01");
}

// A passed pass starts the next view from the start; the spectator's ends
// the scenario.
TEST(UnderpassCameraRules, PassesFollowOneAnotherToTheVerdict) {
  uc::UnderpassCameraAcceptance record = driving();
  record.position = 15;
  record.ship = {498.0f, 6.0f, 120.0f};
  // The last camera and the flag are filled on purpose, so that the checks below can tell a reset
  // from values that were empty anyway.
  record.evidence = {700, 0, 3, 3, 2, 2.0f, Vec3{1.0f, 2.0f, 3.0f}, true};
  ASSERT_TRUE(record.record_waypoint(15, {}, {}, 0.0f));
  EXPECT_EQ(record.pass, 1);
  EXPECT_EQ(record.view(), uc::View::TargetFocus);
  EXPECT_EQ(record.position, 0u);
  EXPECT_EQ(record.ship, (Vec3{222.0f, 6.0f, 120.0f}));
  // The ship has jumped 276 m, from 498 back to 222, so the presented world has to catch up again
  // before anything moves or is judged.
  EXPECT_TRUE(record.rebase_expected);
  EXPECT_EQ(record.pause, uc::kPauseFrames);
  EXPECT_EQ(record.evidence.samples, 0u);
  // A camera kept from the finished view would make that jump count as a step of the new one and
  // break its 18 m limit.
  EXPECT_FALSE(record.evidence.last_camera);
  EXPECT_EQ(record.pending.back().text, "[underpass-camera] view-armed view=target-focus");

  // Pass 3 is the last view, so its verdict sets finished and writes the scenario's line, with no
  // further view-armed line after it.
  record.pass = 3;
  record.pending.clear();
  record.evidence = {650, 0, 3, 3, 2, 2.5f, std::nullopt, false};
  ASSERT_TRUE(record.record_waypoint(15, {}, {}, 0.0f));
  EXPECT_TRUE(record.finished);
  EXPECT_EQ(texts(record.pending),
            (std::vector<std::string>{"[underpass-camera] view-passed view=spectator entries=3 exits=3 "
                                      "chamberReversals=2 samples=650 unsafe=0 maxStep=2.5",
                                      "[underpass-camera] passed scenario=view-suite-v2 arena=fixtures/underpass-loop "
                                      "views=chase,target-focus,tactical,spectator unsafe=0"}));
}

// Turning back at the middle (sequence positions 3 and 13): the camera must
// be more than 4 m behind the ship along the approach and inside the volume.
TEST(UnderpassCameraRules, TheReversalComposition) {
  const Vec3 middle{376.0f, 5.0f, 120.0f};
  // The dot is the camera's offset from the ship along the approach. Position 3 is reached from
  // point 2, along +x: 366 - 376 = -10. Position 13 is reached from point 4, along -x, so a camera
  // at 386 also gives -10. Exactly -4 is refused, and at x 390 the dot of -14 is good enough but
  // the zero weight fails it.
  const struct {
    const char* name;
    std::size_t position;
    float camera_x;  // the camera at the ship's height and z
    float weight;
    std::string line;
  } cases[] = {
      {"behind, coming from a", 3, 366.0f, 1.0f,
       "[underpass-camera] chamber reversal view=chase reversal=1 entry=a behindDot=-10 cameraSafe=true"},
      {"behind, coming from b", 13, 386.0f, 0.5f,
       "[underpass-camera] chamber reversal view=chase reversal=1 entry=b behindDot=-10 cameraSafe=true"},
      {"only 4 m behind", 3, 372.0f, 1.0f, "[underpass-camera] failure=reversal-composition behindDot=-4 cameraWeight=1"},
      {"ahead", 3, 386.0f, 1.0f, "[underpass-camera] failure=reversal-composition behindDot=10 cameraWeight=1"},
      {"outside the volume", 13, 390.0f, 0.0f,
       "[underpass-camera] failure=reversal-composition behindDot=-14 cameraWeight=0"},
  };
  for (const auto& c : cases) {
    uc::UnderpassCameraAcceptance record = driving();
    // The expected result and level are both read from the expected line: a failure returns false
    // and is logged at 3, a reversal at 1.
    const bool failed = c.line.find("failure=") != std::string::npos;
    EXPECT_EQ(record.record_waypoint(c.position, middle, {c.camera_x, 5.0f, 120.0f}, c.weight), !failed) << c.name;
    // The turn is counted even when its composition fails.
    EXPECT_EQ(record.evidence.reversals, 1u) << c.name;
    EXPECT_EQ(record.pending, (std::vector<uc::PendingLine>{{failed ? 3u : 1u, c.line}})) << c.name;
  }
  // The middle passed through (position 9) is no reversal; nor is an end.
  uc::UnderpassCameraAcceptance record = driving();
  // The camera here is ahead of the ship with no weight, which would fail as a reversal, so
  // success shows that the composition was not judged at all.
  EXPECT_TRUE(record.record_waypoint(9, middle, {386.0f, 5.0f, 120.0f}, 0.0f));
  EXPECT_TRUE(record.record_waypoint(11, middle, {386.0f, 5.0f, 120.0f}, 0.0f));
  EXPECT_TRUE(record.record_waypoint(0, middle, {386.0f, 5.0f, 120.0f}, 0.0f));
  EXPECT_EQ(record.evidence.reversals, 0u);
  EXPECT_TRUE(record.pending.empty());
}

TEST(UnderpassCameraLines, TheQueueIsWrittenAndEmptied) {
  uc::UnderpassCameraAcceptance record;
  record.arm(*uc::build_underpass_route(loop_arena()));
  Lines log;
  ASSERT_TRUE(record.flush_acceptance_underpass_camera_logs(log));
  EXPECT_EQ(log.written.size(), 2u);
  EXPECT_TRUE(record.pending.empty());
  // Puts one line in the queue, so that the refusing host has something to refuse.
  record.complete_rebase();
  log.refuse = true;
  EXPECT_FALSE(record.flush_acceptance_underpass_camera_logs(log));
  // The queue is emptied on failure too: refused lines are dropped and not tried again on the next
  // flush.
  EXPECT_TRUE(record.pending.empty());
  // A line the log rules refuse fails the step as well.
  log.refuse = false;
  record.pending.push_back({1, "[underpass-camera] bad\nline"});
  EXPECT_FALSE(record.flush_acceptance_underpass_camera_logs(log));
}

// ---- a whole run ----

// The four passes over the fixture with a camera that follows the ship as
// a rig would: 10 m behind along the heading and 3 m up (the tactical view
// 20 m behind, under the span's roof), the presented ship where it was
// placed, and the rebase taken as soon as it is expected. Each pass crosses the volume three times each
// way and turns back twice under the span's roof.
TEST(UnderpassCameraRun, FourPassesToTheVerdict) {
  uc::UnderpassCameraAcceptance record;
  record.arm(*uc::build_underpass_route(loop_arena()));
  Lines log;
  int frames = 0;
  // The cap turns a run that never finishes into a failed assertion instead of an endless loop.
  while (!record.finished && frames < 20000) {
    ++frames;
    // The order within a frame matters. The ship moves first, an awaited rebase is then settled
    // against its new place, and only then is the camera judged, since observe() passes everything
    // while a rebase is open. The flush comes last, so the queue still holds the failure line if
    // observe() refuses.
    ASSERT_TRUE(record.advance()) << frames;
    if (record.rebase_expected) {
      ASSERT_EQ(record.observe_authoritative_rebase_position(record.ship), uc::RebaseVerdict::Matched);
      record.complete_rebase();
    }
    // Heading 0 faces +z and 90 faces +x, so the forward direction is (sin, cos) and subtracting
    // it puts the camera behind. At heading 90 and x 376 the chase camera stands at x 366.
    const float radians = record.heading * std::numbers::pi_v<float> / 180.0f;
    // With 3 m of height the distances are about 10.4 and 20.2 m, well within the bands. While the
    // ship turns 1.5 degrees a frame the tactical camera swings about half a metre, far below the
    // 18 m step limit.
    const float back = record.view() == uc::View::Tactical ? 20.0f : 10.0f;
    const Vec3 camera{record.ship[0] - back * std::sin(radians), record.ship[1] + 3.0f,
                      record.ship[2] - back * std::cos(radians)};
    ASSERT_TRUE(record.observe(sample_at(uc::view_camera_mode(record.view()), record.ship, camera), loop_arena().data))
        << frames << ": " << (record.pending.empty() ? "" : record.pending.back().text);
    ASSERT_TRUE(record.flush_acceptance_underpass_camera_logs(log));
  }
  ASSERT_TRUE(record.finished);
  std::vector<std::string> verdicts;
  for (const auto& l : log.written) {
    // Level 1 throughout means that no failure line was written in any pass.
    EXPECT_EQ(l.level, 1u) << l.text;
    if (l.text.starts_with("[underpass-camera] view-passed") || l.text.starts_with("[underpass-camera] passed")) {
      // The text is cut before the sample count, which depends on the number of frames driven. The
      // final line has no such field, so find() returns npos and the line is kept whole.
      verdicts.push_back(l.text.substr(0, l.text.find(" samples=")));
    }
  }
  EXPECT_EQ(verdicts,
            (std::vector<std::string>{
                "[underpass-camera] view-passed view=chase entries=3 exits=3 chamberReversals=2",
                "[underpass-camera] view-passed view=target-focus entries=3 exits=3 chamberReversals=2",
                "[underpass-camera] view-passed view=tactical entries=3 exits=3 chamberReversals=2",
                "[underpass-camera] view-passed view=spectator entries=3 exits=3 chamberReversals=2",
                "[underpass-camera] passed scenario=view-suite-v2 arena=fixtures/underpass-loop "
                "views=chase,target-focus,tactical,spectator unsafe=0"}));
  // Eight turns in the chamber, entered from a and from b in turn.
  int reversals = 0;
  for (const auto& l : log.written) {
    if (!l.text.starts_with("[underpass-camera] chamber reversal ")) continue;
    // The count restarts with each view, so even lines are a view's first turn, entered from a,
    // and odd ones its second, entered from b.
    EXPECT_NE(l.text.find(reversals % 2 == 0 ? " reversal=1 entry=a " : " reversal=2 entry=b "), std::string::npos)
        << l.text;
    ++reversals;
  }
  EXPECT_EQ(reversals, 8);
  // Finished, the ship holds.
  const Vec3 held = record.ship;
  // A finished record answers with success and not with SequenceEnded, so the caller can go on
  // calling it each frame.
  ASSERT_TRUE(record.advance());
  EXPECT_EQ(record.ship, held);
}

}  // namespace
}  // namespace underpass_camera_test
