// The hab grid lighting fixture over the default arena with one cover
// module turned into a 2x2 hab block between an even and an odd relay: the
// whole run read back from its lines and frames, the controlled snapshots,
// the dense scene's source checks and its 64 copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/tooling/fixtures/hab_grid.h"
#include "qorv_game_product/tooling/fixtures/hab_grid_dense.h"
#include "qorv_game_product/tooling/fixtures/hab_grid_snapshot.h"
#include "qorv_game_product/tooling/game_tooling.h"
#include "qorv_presentation/presentation_frame.h"
#include "../support/fake_product_host.h"
#include "../support/runtime_arenas.h"

namespace hab_grid_fixture_test {
namespace {

namespace fx = qorv_game_product::tooling::fixtures;
namespace qp = qorv_presentation;
using qorv_game_product::Camera;
using qorv_game_product::Vec3;
using qorv_game_product::arena_owner::GameArenaCandidate;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;

// The refusal code that the failed creations, the failed dense build and the driver's refusal
// below are all compared with.
constexpr std::uint32_t kError = 79;
// The cover module that becomes the hab block, and where it is put: its
// footprint spans x 552-600 and z 216-264, 132 units from relay 5 (odd)
// and relay 6 (even).
constexpr std::uint32_t kHabIndex = 8;
// With the 2-cell footprint of 24 units per cell the block ends at 600 and 264. Moving it means
// changing kFocus too, because the expected camera texts are worked out from that centre.
constexpr std::int32_t kHabX = 552;
constexpr std::int32_t kHabZ = 216;
// F = (x + tile, y + 75, z + tile) with tile 24.
constexpr Vec3 kFocus{576.0f, 75.0f, 240.0f};

qorv_arena_data::PreparedArena default_prepared() {
  return qorv_arena_data::arena::prepare(
             qorv_game_product_testing::arena_document(qorv_game_product_testing::kDefaultArena))
      .value();
}

// The fixture is created from a reference to the candidate, so each test keeps the returned
// pointer in a local while it steps the fixture.
std::unique_ptr<GameArenaCandidate> candidate(qorv_arena_data::PreparedArena prepared) {
  return std::move(qorv_game_product::arena_owner::prepare_candidate(std::move(prepared)).value());
}

// The default arena with module 8 a "hab-block-2x2-" block.
qorv_arena_data::PreparedArena hab_prepared() {
  // A fresh copy on each call, so a test can edit the result further without touching what another
  // test sees.
  auto prepared = default_prepared();
  // at() throws when the arena has no module 8, so a shortened default arena stops the tests here
  // and does not edit past the end.
  auto& module = prepared.data.modules.at(kHabIndex);
  // The layer matters as much as the model name: AFailedDenseBuildIsNotTriedAgain puts it back to
  // Cover and the dense scene then finds no source.
  module.layer = qorv_arena_data::ArenaModuleLayer::Structures;
  module.model = "models/modules/hab-block-2x2-l3-raised.glb";
  module.footprint_width_cells = 2;
  module.footprint_height_cells = 2;
  // The occupancy belonged to the cover module's own footprint, whose size has just been replaced.
  module.footprint_occupancy.reset();
  module.world_x = kHabX;
  module.world_z = kHabZ;
  return prepared;
}

std::vector<std::string> tooling_lines(const FakeProductHost& host) { return host.lines_of("game-tooling"); }

// The text after `key` up to the next space.
std::string field(const std::string& line, std::string_view key) {
  // The space in front and the equals sign behind make the match exact: "phase" does not match
  // inside "phases=3". A key at the very start of a line is not found.
  const std::string needle = " " + std::string(key) + "=";
  const std::size_t at = line.find(needle);
  if (at == std::string::npos) return {};
  const std::size_t start = at + needle.size();
  // For the last field find() gives npos and the count becomes huge, which substr cuts down to the
  // end of the line. A value that itself held a space would be cut short.
  return line.substr(start, line.find(' ', start) - start);
}

// stof throws on empty text, so a missing field fails the test and is not read as 0.
float number(const std::string& line, std::string_view key) { return std::stof(field(line, key)); }

bool starts(const std::string& line, std::string_view prefix) { return line.starts_with(prefix); }

// The distance is the offset along z and not the length of the view line, since x and y are scaled
// from it. For 250 the eye is 576 - 87.5 = 488.5, 75 + 30 = 105 and 240 - 250 = -10, the camera of
// the first "begin" line.
Vec3 eye_at(float distance) {
  return {kFocus[0] - 0.35f * distance, kFocus[1] + 0.12f * distance, kFocus[2] - distance};
}

// One whole run: the lines, the camera of every frame, what the frames
// showed at the moments that matter.
struct WholeRun {
  std::vector<std::string> lines;
  // A failed step stores a default Camera, so the index stays tied to the frame number.
  std::vector<Camera> cameras;  // frame k of the run (from 1) at k - 1
  std::vector<std::uint32_t> failures;
  bool arena_frame_before_dense = false;
  std::vector<std::uint64_t> dense_lit_per_phase;  // lit instances of each dense phase's frame
  // Holds the line count at the finish while the run is going and is turned into the difference at
  // its end.
  std::size_t lines_after_finish = 0;
};

constexpr std::size_t kPhaseFrames = 1800;  // ten phases of 180
// Frame 1860: the ten phases end at 1800, frames 1801 to 1859 wait, and this one is the first with
// the dense camera.
constexpr std::size_t kDenseBuildFrame = kPhaseFrames + 60;
// Leaves 660 frames for each of the three dense phases, whose own last line falls on their frame
// 600.
constexpr std::size_t kDenseFrames = 1980;

const WholeRun& whole_run() {
  // The run is long, so it is made once, on the first call, and shared read-only by the tests that
  // need it. Only copies leave the lambda; the host, the arena and the fixture are gone when it
  // returns.
  static const WholeRun run = [] {
    WholeRun out;
    Journal journal;
    FakeProductHost host(journal);
    const auto arena = candidate(hab_prepared());
    auto created = fx::HabGridVisualFixture::create(*arena);
    // EXPECT and not ASSERT, because ASSERT returns void and this lambda returns a value. The
    // message is evaluated only on failure, when there is an error to read. After a failure the
    // empty run stays cached, so the tests check sizes before they index into it.
    EXPECT_TRUE(created) << "creation failed with " << created.error();
    if (!created) return out;
    auto& fixture = **created;
    const std::size_t total = kDenseBuildFrame + kDenseFrames;
    // The run ends at step 1860 + 1980 = 3840; the 300 steps after it are there to catch a fixture
    // that goes on writing.
    for (std::size_t k = 1; k <= total + 300; ++k) {
      // Taken before step 3841 runs, so whatever that step writes already counts as late.
      if (k == total + 1) out.lines_after_finish = tooling_lines(host).size();
      // The value passed here does not reach the lines: the later-started tours pass 0 and still
      // have to match this run's text exactly.
      const auto camera = fixture.step(host, 0.5f);
      if (!camera) {
        out.failures.push_back(camera.error());
        out.cameras.push_back(Camera{});
        continue;
      }
      out.cameras.push_back(*camera);
      if (k == kDenseBuildFrame - 1) {
        // Compares addresses, not contents: on frame 1859 the frame handed out must be the arena
        // store's own.
        out.arena_frame_before_dense = fixture.published_frame() == &fixture.presentation().store().frame();
      }
      // The frame each dense phase shows, sampled in its middle.
      if (k > kDenseBuildFrame && fixture.dense() != nullptr && fixture.dense()->frame() == 300) {
        std::uint64_t lit = 0;
        // A mesh counts as lit when it carries the effect block at all, whatever the values in it.
        for (const auto& mesh : fixture.published_frame()->meshes) lit += mesh.material.effect_block_2 ? 1 : 0;
        out.dense_lit_per_phase.push_back(lit);
      }
    }
    out.lines = tooling_lines(host);
    // Becomes the number of lines written during the 300 extra steps, which must be 0.
    out.lines_after_finish = out.lines.size() - out.lines_after_finish;
    return out;
  }();
  return run;
}

std::vector<std::string> with_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (starts(line, prefix)) out.push_back(line);
  }
  return out;
}

TEST(HabGridFixture, ArmedLineFirstThenTheFirstPhaseBeginsOnTheHabBlockWithNoFailure) {
  const WholeRun& run = whole_run();
  EXPECT_TRUE(run.failures.empty());
  ASSERT_GE(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0],
            "[hab-grid-visual] armed publisher=arena snapshots=controlled lod=production captures=10 motionSamples=20");
  // The seed is read back from the line itself, so its value is left open while its place between
  // roots and camera is still checked. If it were missing, the expected text would hold an empty
  // "seed=" and the comparison would fail.
  EXPECT_EQ(run.lines[1],
            "[hab-grid-visual] begin phase=neutral frame=0 module=8 crown=0.000 roots=0.000 seed=" +
                field(run.lines[1], "seed") + " camera=488.5,105.0,-10.0");
  EXPECT_EQ(with_prefix(run.lines, "[hab-grid-visual] armed").size(), 1u);
}

TEST(HabGridFixture, OneCaptureAtFrame75OfEveryPhaseInOrderAndOnePassedLineAfterTheLast) {
  const WholeRun& run = whole_run();
  const auto captures = with_prefix(run.lines, "[hab-grid-visual] capture");
  ASSERT_EQ(captures.size(), 10u);
  for (std::uint32_t phase = 0; phase < 10; ++phase) {
    EXPECT_EQ(field(captures[phase], "phase"), fx::hab_grid_phase_name(phase));
    EXPECT_EQ(field(captures[phase], "frame"), "75");
    EXPECT_EQ(field(captures[phase], "module"), "8");
  }
  const auto begins = with_prefix(run.lines, "[hab-grid-visual] begin");
  ASSERT_EQ(begins.size(), 10u);
  for (std::uint32_t phase = 0; phase < 10; ++phase) EXPECT_EQ(field(begins[phase], "phase"), fx::hab_grid_phase_name(phase));
  const auto passed = with_prefix(run.lines, "[hab-grid-visual] passed");
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0], "[hab-grid-visual] passed captures=10 motionSamples=20 publisher=arena");
  // After the last motion sample, before the dense scene's first line.
  const auto index = [&](const std::string& line) {
    // Finds the first equal line, which is enough here because the texts looked up carry their
    // phase and frame or occur once.
    return std::find(run.lines.begin(), run.lines.end(), line) - run.lines.begin();
  };
  EXPECT_GT(index(passed[0]), index(with_prefix(run.lines, "[hab-grid-visual] motion").back()));
  EXPECT_LT(index(passed[0]), index(with_prefix(run.lines, "[hab-grid-dense]").front()));
  // The fixed distances: D = 250, 420 and 1500 in their phases' lines.
  EXPECT_EQ(field(captures[5], "camera"), "488.5,105.0,-10.0");
  // D = 420 gives 576 - 147 = 429, 75 + 50.4 = 125.4 and 240 - 420 = -180.
  EXPECT_EQ(field(captures[6], "camera"), "429.0,125.4,-180.0");
  EXPECT_EQ(field(captures[7], "camera"), "51.0,255.0,-1260.0");
}

TEST(HabGridFixture, MotionLinesFallOnFrames30To165Step15OfTheTwoDollyPhasesOnly) {
  const WholeRun& run = whole_run();
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& line : with_prefix(run.lines, "[hab-grid-visual] motion")) {
    seen.emplace_back(field(line, "phase"), field(line, "frame"));
  }
  std::vector<std::pair<std::string, std::string>> expected;
  for (const char* phase : {"moving-out", "moving-in"}) {
    // From 30 to 165 by 15 is ten samples, and two phases make the 20 motionSamples of the armed
    // and passed lines.
    for (int n = 30; n <= 165; n += 15) expected.emplace_back(phase, std::to_string(n));
  }
  EXPECT_EQ(seen, expected);
  // Moving out at n = 90: D = 300 + 750; moving in at n = 90: D = 1800 - 750.
  const auto motions = with_prefix(run.lines, "[hab-grid-visual] motion");
  // Entry 4 is frame 30 + 4 * 15 = 90, and entry 14 is the same frame of the second phase. Both
  // distances come to 1050 at the halfway point, hence the same camera: 576 - 367.5 = 208.5, 75 +
  // 126 = 201 and 240 - 1050 = -810.
  EXPECT_EQ(field(motions[4], "camera"), "208.5,201.0,-810.0");
  EXPECT_EQ(field(motions[14], "camera"), "208.5,201.0,-810.0");
}

TEST(HabGridFixture, PowerLossAdvancesPresentationTimeOnItsFirst30FramesOnly) {
  // Contested lights both teams; power-loss fades that out but stops after
  // half a second (30 frames of 1/60 s), so its capture at frame 75 holds
  // the fade part-way; power-off starts with a full second and is dark.
  const auto captures = with_prefix(whole_run().lines, "[hab-grid-visual] capture");
  ASSERT_EQ(captures.size(), 10u);
  const auto crown = [&](std::size_t phase) { return number(captures[phase], "crown"); };
  const auto roots = [&](std::size_t phase) { return number(captures[phase], "roots"); };
  EXPECT_EQ(crown(0), 0.0f);
  EXPECT_EQ(roots(0), 0.0f);
  // Phase 1 gives the sockets to team 1 and only the crown lights; phase 2 gives them to team 2
  // and only the roots light. Swapping the two channels would fail here.
  EXPECT_GT(crown(1), 0.0f);
  EXPECT_EQ(roots(1), 0.0f);
  EXPECT_EQ(crown(2), 0.0f);
  EXPECT_GT(roots(2), 0.0f);
  EXPECT_GT(crown(3), 0.0f);
  EXPECT_GT(roots(3), 0.0f);
  EXPECT_GT(crown(4), 0.0f) << captures[4];
  // Strictly between dark and the contested value: no time step at all would leave it equal to
  // phase 3, and a full second would leave it at 0 as in phase 5.
  EXPECT_LT(crown(4), crown(3)) << captures[4];
  EXPECT_GT(roots(4), 0.0f) << captures[4];
  EXPECT_LT(roots(4), roots(3)) << captures[4];
  EXPECT_EQ(crown(5), 0.0f);
  EXPECT_EQ(roots(5), 0.0f);
  // A phase published with dt 1 at its start is fully faded by its capture:
  // gameplay shows what contested showed.
  EXPECT_EQ(field(captures[6], "crown"), field(captures[3], "crown"));
  EXPECT_EQ(field(captures[6], "roots"), field(captures[3], "roots"));
}

TEST(HabGridFixture, WaitingFramesHoldTheLastHabViewThenTheDenseCameraTakesOver) {
  const WholeRun& run = whole_run();
  ASSERT_GE(run.cameras.size(), kDenseBuildFrame + 1);
  // Frame 1800, the end of moving-in, where the distance has come down from 1800 to 300.
  const Camera held = run.cameras[kPhaseFrames - 1];
  const Vec3 eye = eye_at(300.0f);
  for (int axis = 0; axis < 3; ++axis) EXPECT_FLOAT_EQ(held.eye[axis], eye[axis]);
  for (std::size_t k = kPhaseFrames + 1; k < kDenseBuildFrame; ++k) {
    EXPECT_EQ(run.cameras[k - 1], held) << "frame " << k;
    EXPECT_TRUE(qorv_game_product::is_valid(run.cameras[k - 1]));
  }
  EXPECT_TRUE(run.arena_frame_before_dense) << "the arena frame is presented until the dense scene exists";
  // The step that builds the dense scene already returns its camera, so no held view is left at
  // frame 1860.
  const Camera dense = run.cameras[kDenseBuildFrame - 1];
  EXPECT_EQ(dense.eye, (Vec3{kFocus[0] - 220.0f, kFocus[1] + 900.0f, kFocus[2] - 1100.0f}));
  EXPECT_EQ(dense.target, kFocus);
  // The last entry lies 300 steps past the finish, so the dense camera has to stay put after the
  // passed line too.
  EXPECT_EQ(run.cameras.back(), dense);
}

TEST(HabGridFixture, DensePhasesCarryTheChannelOnlyWhenAffiliatedAndEndWithOnePassedLine) {
  const WholeRun& run = whole_run();
  // One sample per dense phase, taken at its frame 300, between the measure and capture lines.
  // Three entries also show that no phase was skipped or repeated.
  EXPECT_EQ(run.dense_lit_per_phase, (std::vector<std::uint64_t>{0, 64, 0}));
  const auto dense = with_prefix(run.lines, "[hab-grid-dense]");
  std::vector<std::string> events;
  for (const auto& line : dense) {
    // 17 is the length of "[hab-grid-dense] " with its space, so the first part is the event word.
    // A begin line turns into "begin baseline-before 0".
    events.push_back(line.substr(17, line.find(' ', 17) - 17) + " " + field(line, "phase") + " " + field(line, "frame"));
  }
  std::vector<std::string> expected;
  for (const char* phase : {"baseline-before", "affiliated", "baseline-after"}) {
    expected.push_back(std::string("begin ") + phase + " 0");
    expected.push_back(std::string("measure ") + phase + " 240");
    expected.push_back(std::string("capture ") + phase + " 360");
    expected.push_back(std::string("end ") + phase + " 600");
  }
  // The passed line has neither a phase nor a frame field, so both come back empty and just the
  // two joining spaces remain.
  expected.push_back("passed  ");
  EXPECT_EQ(events, expected);
  ASSERT_FALSE(dense.empty());
  EXPECT_EQ(dense.back(), "[hab-grid-dense] passed phases=3 instances=64");
  EXPECT_EQ(field(dense[0], "instances"), "64");
  EXPECT_NE(field(dense[0], "lights"), "0") << "the arena frame's lights are carried over";
  EXPECT_TRUE(dense[0].ends_with(" scope=synthetic-shared-instances")) << dense[0];
  EXPECT_EQ(run.lines_after_finish, 0u) << "nothing is written after the dense passed line";
}

// Started at a later phase, the tour runs the earlier frames unseen within
// its first step, then writes exactly the whole tour's lines from that
// phase's "begin" on, crown, roots and camera included: presentation time,
// the controlled snapshot and the dense scene's source are the whole
// tour's. A phase past the dense scene's last is no start.
TEST(HabGridFixture, ATourStartedLaterWritesTheWholeToursLinesFromThatPhaseOn) {
  const WholeRun& run = whole_run();
  const auto arena = candidate(hab_prepared());
  // Phases 0 to 9 are the hab tour and 10 to 12 the dense scene. The space that closes each prefix
  // makes the phase name match as a whole word.
  const struct {
    std::uint32_t phase;
    const char* begin;
  } starts[] = {
      {4, "[hab-grid-visual] begin phase=power-loss "},
      {9, "[hab-grid-visual] begin phase=moving-in "},
      {10, "[hab-grid-dense] begin phase=baseline-before "},
      {12, "[hab-grid-dense] begin phase=baseline-after "},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.phase);
    const auto from = std::find_if(run.lines.begin(), run.lines.end(),
                                   [&](const std::string& line) { return line.starts_with(start.begin); });
    ASSERT_NE(from, run.lines.end());
    // The armed line is written whatever the start, so it is put in front of the tail. The tail
    // runs to the end of the whole tour, passed lines included.
    std::vector<std::string> want{run.lines.front()};
    want.insert(want.end(), from, run.lines.end());

    // A new journal and host for each start, so the lines compared below come from this tour
    // alone.
    Journal journal;
    FakeProductHost host(journal);
    auto created = fx::HabGridVisualFixture::create(*arena, start.phase);
    ASSERT_TRUE(created);
    auto& fixture = **created;
    std::size_t after_end = 0;
    // Counts 30 steps after the dense scene has run out of phases, so a line written late would
    // show up in the comparison. The limit inside keeps a tour that never finishes from looping
    // forever.
    for (std::size_t k = 1; after_end < 30; ++k) {
      ASSERT_LE(k, kDenseBuildFrame + kDenseFrames) << "the tour does not end";
      const auto camera = fixture.step(host, 0.0f);
      ASSERT_TRUE(camera) << "step " << k << " failed with " << camera.error();
      if (fixture.dense() != nullptr && fixture.dense()->phase() >= fx::kDensePhases) ++after_end;
    }
    EXPECT_EQ(tooling_lines(host), want);
  }
  const auto past = fx::HabGridVisualFixture::create(*arena, fx::kHabGridTourPhases);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), kError);
}

// A hab block outside the structures layer gets no habitat lighting, so
// the dense scene has no source: frame 240 of dense mode fails with 79 and
// from then on the fixture holds the hab view of frame 180 over its last
// arena frame, builds nothing again and writes no dense line.
TEST(HabGridFixture, AFailedDenseBuildIsNotTriedAgain) {
  // Only the layer differs from the arena of the other tests, so the block is still found at
  // creation and the failure comes as late as frame 1860.
  auto prepared = hab_prepared();
  prepared.data.modules[kHabIndex].layer = qorv_arena_data::ArenaModuleLayer::Cover;
  const auto arena = candidate(std::move(prepared));
  Journal journal;
  FakeProductHost host(journal);
  auto created = fx::HabGridVisualFixture::create(*arena);
  ASSERT_TRUE(created);
  auto& fixture = **created;
  std::optional<Camera> held;
  for (std::size_t k = 1; k < kDenseBuildFrame; ++k) {
    const auto camera = fixture.step(host, 0.0f);
    ASSERT_TRUE(camera) << "frame " << k;
    // Overwritten on each frame, so it ends as the camera of frame 1859, the last one before the
    // build is tried.
    held = *camera;
  }
  const auto failed = fixture.step(host, 0.0f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kError);
  const auto* arena_frame = &fixture.presentation().store().frame();
  // Copied by value, while arena_frame stays a pointer to the live frame, so a publish during the
  // 700 steps would make the two differ.
  const auto generation = arena_frame->generation;
  // A second build attempt would show up as a failed step, a moved camera or a dense pointer that
  // is set.
  for (std::size_t k = 0; k < 700; ++k) {
    const auto camera = fixture.step(host, 0.0f);
    ASSERT_TRUE(camera);
    EXPECT_EQ(*camera, *held);
  }
  EXPECT_EQ(fixture.dense(), nullptr);
  EXPECT_EQ(fixture.published_frame(), arena_frame);
  EXPECT_EQ(arena_frame->generation, generation) << "nothing is published in dense mode";
  EXPECT_TRUE(with_prefix(tooling_lines(host), "[hab-grid-dense]").empty());
  // The capture line still prints a number for a block that has no lighting, not an empty field.
  EXPECT_EQ(field(with_prefix(tooling_lines(host), "[hab-grid-visual] capture").front(), "crown"), "0.000");
}

// A frame holding `meshes` as given, unchecked.
qp::PresentationFrame frame_of(std::initializer_list<qp::MeshInstance> meshes) {
  qp::PresentationFrame frame({8, 0, 0, 0}, 0, false);
  // The push result is checked because a mesh that was dropped would silently turn a case into a
  // different one.
  for (const auto& mesh : meshes) EXPECT_TRUE(frame.meshes.push(mesh));
  qp::SceneLight light;
  // The id is read back in the 64-copies test to show that the light was carried into the dense
  // frame.
  light.id = 7;
  light.kind = 3;
  light.colour = {0.1f, 0.1f, 0.1f};
  light.intensity = 0.5f;
  EXPECT_TRUE(frame.lights.push(light));
  return frame;
}

qp::MeshInstance lit_mesh(float crown, float roots, float base, float seed, std::uint8_t visible = 1) {
  qp::MeshInstance mesh;
  mesh.id = 42;
  mesh.locator = *qp::AssetLocator::try_new("models/modules/hab-block-2x2-l3-raised.glb");
  mesh.position = {100.0f, 5.0f, -200.0f};
  // The block's order is not the parameters' order: crown is value 2, roots 3, seed 4 and base 5,
  // while the function takes base before seed. The tests read the copies by these indices.
  mesh.material.effect_block_2 = qp::EffectBlock2{{1.0f, 2.0f, crown, roots, seed, base}};
  mesh.visible = visible;
  return mesh;
}

TEST(DenseHabFixture, RefusesASourceOutsideItsRangesOrNone) {
  qp::MeshInstance unlit = lit_mesh(0.2f, 0.2f, 0.3f, 5.0f);
  unlit.material.effect_block_2.reset();
  // In the first case crown and roots are each within 0 to 1, so it is the pair that is refused:
  // 0.7 + 0.4 = 1.1, while 0.6 + 0.4 = 1.0 still passes. The last three cases are about the
  // search, which takes only a visible lit mesh and goes on past an unlit one.
  const struct {
    const char* name;
    qp::PresentationFrame frame;
    bool built;
  } cases[] = {
      {"crown 0.7 with roots 0.4", frame_of({lit_mesh(0.7f, 0.4f, 0.3f, 5.0f)}), false},
      {"crown 0.6 with roots 0.4", frame_of({lit_mesh(0.6f, 0.4f, 0.3f, 5.0f)}), true},
      {"crown above 1", frame_of({lit_mesh(1.2f, 0.0f, 0.3f, 5.0f)}), false},
      {"roots below 0", frame_of({lit_mesh(0.2f, -0.1f, 0.3f, 5.0f)}), false},
      {"base above 1", frame_of({lit_mesh(0.2f, 0.2f, 1.5f, 5.0f)}), false},
      {"no lit mesh", frame_of({unlit}), false},
      {"only a hidden lit mesh", frame_of({lit_mesh(0.2f, 0.2f, 0.3f, 5.0f, 0)}), false},
      {"an unlit mesh, then a valid lit one", frame_of({unlit, [] {
                                                          // Built in a lambda so that this mesh can have its
                                                          // own id next to the unlit one's 42.
                                                          auto m = lit_mesh(0.2f, 0.2f, 0.3f, 5.0f);
                                                          m.id = 43;
                                                          return m;
                                                        }()}),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dense = fx::DenseHabFixture::create(c.frame, kFocus);
    EXPECT_EQ(dense.has_value(), c.built);
    if (!dense) {
      EXPECT_EQ(dense.error(), kError);
    }
  }
}

TEST(DenseHabFixture, SixtyFourCopiesOnAGridOf120WithTheSeedCountedIn16Bits) {
  const auto source = lit_mesh(0.25f, 0.5f, 0.3f, 65500.0f);
  // The frame passed in is a temporary that ends with this statement, so the instances and lights
  // read below must be held by the fixture itself.
  const auto dense = fx::DenseHabFixture::create(frame_of({source}), kFocus);
  ASSERT_TRUE(dense);
  const auto instances = (*dense)->instances();
  ASSERT_EQ(instances.size(), 64u);
  const auto& first = instances[0];
  const auto& last = instances[63];
  EXPECT_EQ(first.id, 9'000'000u);
  // Eight copies a side at 120 apart span 840, centred on the source: 3.5 * 120 = 420 to either
  // side. The height stays the source's.
  EXPECT_EQ(first.position, (Vec3{100.0f - 420.0f, 5.0f, -200.0f - 420.0f}));
  EXPECT_EQ(first.material.effect_block_2->values[4], 65500.0f);
  EXPECT_EQ(last.id, 9'000'063u);
  EXPECT_EQ(last.position, (Vec3{100.0f + 420.0f, 5.0f, -200.0f + 420.0f}));
  // 65500 + 63 = 65563, and less 65536 that is 27.
  EXPECT_EQ(last.material.effect_block_2->values[4], 27.0f) << "65500 + 63 wraps in 16 bits";
  // Copy 9 is one step along both axes, -420 + 120 = -300, which proves the row length of 8.
  EXPECT_EQ(instances[9].position, (Vec3{100.0f - 300.0f, 5.0f, -200.0f - 300.0f}));
  for (const auto& instance : instances) {
    const auto& values = instance.material.effect_block_2->values;
    // Only the seed differs from copy to copy; crown, roots and base are the source's.
    EXPECT_EQ(values[2], 0.25f);
    EXPECT_EQ(values[3], 0.5f);
    EXPECT_EQ(values[5], 0.3f);
  }
  // The first published frame is a baseline: the lights, the camera and no
  // channel.
  const auto& frame = (*dense)->published_frame();
  EXPECT_EQ(frame.meshes.size(), 64u);
  ASSERT_EQ(frame.lights.size(), 1u);
  EXPECT_EQ(frame.lights[0].id, 7u);
  EXPECT_TRUE(frame.camera);
  EXPECT_TRUE(std::none_of(frame.meshes.begin(), frame.meshes.end(),
                           [](const auto& mesh) { return mesh.material.effect_block_2.has_value(); }));
}

TEST(HabGridSnapshot, EachPhaseGivesItsTeamAndPowerToEverySocketButTheHangarRoots) {
  const auto arena = candidate(hab_prepared());
  const auto& sockets = arena->prepared.data.sockets;
  for (std::uint32_t phase = 0; phase < 10; ++phase) {
    SCOPED_TRACE(phase);
    const auto state = fx::snapshot::for_phase(*arena, phase);
    ASSERT_TRUE(state);
    // Counting from 1 gives each phase a tick of its own, higher than the one before.
    EXPECT_EQ(state->tick(), phase + 1);
    EXPECT_EQ(state->ruleset().as_str(), "power-grid-v1");
    EXPECT_EQ(state->arena_digest().to_bytes(), arena->prepared.source_gameplay_sha256);
    ASSERT_EQ(state->sockets().size(), sockets.size());
    // Phases 4 and 5 cut the power but keep the owners, so the fade in the lights comes from the
    // power alone. Phase 0 has neither owner nor power.
    const bool powered = phase != 0 && phase != 4 && phase != 5;
    for (const auto& socket : sockets) {
      // Lanes are looked up by the socket's index field, not by its place in the arena's list.
      const auto& lane = state->sockets()[socket.index];
      if (socket.kind == qorv_arena_data::ArenaSocketKind::HangarRoot) {
        EXPECT_EQ(lane, qorv_protocol::StrategicSocketState{}) << socket.id;
        continue;
      }
      // From phase 3 on, even sockets go to team 1 and odd ones to team 2, so the block between
      // relay 5 and relay 6 has both teams next to it.
      const std::uint8_t team = phase == 0 ? 0 : phase == 1 ? 1 : phase == 2 ? 2 : (socket.index % 2 == 0 ? 1 : 2);
      EXPECT_EQ(static_cast<std::uint8_t>(lane.owner), team) << socket.id;
      EXPECT_EQ(lane.powered, powered) << socket.id;
      EXPECT_EQ(lane.structure, 1);
      EXPECT_EQ(lane.construction_permille, 1000);
      EXPECT_EQ(lane.health, 2500);
      EXPECT_FALSE(lane.shield_active);
    }
  }
}

TEST(HabGridSnapshot, ArenasTheFixtureCannotUseFailCreationWith79) {
  const struct {
    const char* name;
    // The edits run on the prepared data before the candidate is made. The candidate itself must
    // still be accepted, so the refusal checked below is the fixture's own.
    void (*edit)(qorv_arena_data::PreparedArena&);
  } cases[] = {
      {"no hab-block-2x2 module",
       [](qorv_arena_data::PreparedArena& p) { p.data.modules[kHabIndex].model = "models/modules/hab-block-bar-2x6-l3.glb"; }},
      {"a socket index of 32", [](qorv_arena_data::PreparedArena& p) { p.data.sockets.back().index = 32; }},
      {"33 sockets",
       [](qorv_arena_data::PreparedArena& p) {
         // Copies of the last socket are added until there are 33, each with its position as
         // index; the last one added gets 32.
         while (p.data.sockets.size() < 33) {
           auto socket = p.data.sockets.back();
           socket.index = static_cast<std::uint32_t>(p.data.sockets.size());
           p.data.sockets.push_back(socket);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = hab_prepared();
    c.edit(prepared);
    const auto arena = candidate(std::move(prepared));
    const auto created = fx::HabGridVisualFixture::create(*arena);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), kError);
  }
  // A hangar root takes no lane, so its index is not held to 32.
  auto prepared = hab_prepared();
  auto& root = prepared.data.sockets.front();
  // The exemption is only tested if the edited socket really is a hangar root, so a reordered
  // default arena stops the test here.
  ASSERT_EQ(root.kind, qorv_arena_data::ArenaSocketKind::HangarRoot);
  root.index = 40;
  const auto arena = candidate(std::move(prepared));
  EXPECT_TRUE(fx::snapshot::for_phase(*arena, 3));
}

// Through the tooling driver: placed without stepping, then stepped on
// every call whether the scene is ready or not, its frame presented; an
// arena without a hab block leaves the slot empty and presents nothing.
TEST(HabGridFixture, TheDriverStepsItOnEveryCallAndPresentsItsFrame) {
  qorv_game_product::tooling::launch::ToolingLaunch launch;
  launch.mode = qorv_game_product::ToolingMode::Playtest;
  // The number under which the driver makes the hab grid fixture, seen in the hab_grid slot below.
  launch.fixture = 15;
  Journal journal;
  FakeProductHost host(journal);
  {
    qorv_game_product::GameTooling tooling(launch);
    const auto bare = candidate(default_prepared());
    // The scene is reported ready here, so the refusal comes from the arena and not from waiting.
    const auto refused = tooling.update_camera(host, bare.get(), true, 0.016f);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kError);
    EXPECT_EQ(tooling.hab_grid, nullptr);
    EXPECT_EQ(tooling.presented_frame(), nullptr);
  }
  qorv_game_product::GameTooling tooling(launch);
  const auto arena = candidate(hab_prepared());
  const auto placed = tooling.place_camera(*arena);
  // Two layers are checked: that the call succeeded and that it gave a camera at all.
  ASSERT_TRUE(placed && *placed);
  EXPECT_EQ((*placed)->eye, eye_at(250.0f));
  EXPECT_TRUE(with_prefix(tooling_lines(host), "[hab-grid").empty()) << "placing writes nothing";
  for (int k = 0; k < 75; ++k) {
    // The ready flag alternates, so 37 of the 75 calls come with the scene not ready. Had those
    // been skipped, the frame count below would stop at 38 and the capture line would be missing.
    const auto camera = tooling.update_camera(host, arena.get(), k % 2 == 0, 0.016f);
    ASSERT_TRUE(camera && *camera);
  }
  ASSERT_NE(tooling.hab_grid, nullptr);
  // Exactly 75 also shows that placing the camera used up no frame.
  EXPECT_EQ(tooling.hab_grid->frame(), 75u);
  EXPECT_EQ(with_prefix(tooling_lines(host), "[hab-grid-visual] capture").size(), 1u);
  // The driver must hand out the fixture's own frame, so the addresses are compared.
  EXPECT_EQ(tooling.presented_frame(), &tooling.hab_grid->presentation().store().frame());
}

}  // namespace
}  // namespace hab_grid_fixture_test
