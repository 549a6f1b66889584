// The arena residency scenario driven frame by frame with samples built
// here over a scripted frontend whose carousel wraps like the real one:
// the settled count and its failures, the transitions of both modes, the
// budgets, the play phase and its verdict, and the JSON of its lines.
#include "qorv_game_product/scenarios/arena_residency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace arena_residency_test {
namespace {

namespace gp = qorv_game_product;
using Mode = gp::ArenaResidencyAcceptance::Mode;

// The packaged catalogue in the order both modes walk it: forwards from
// rift-crucible is iron-meridian, backwards is aurora-bastion, then on back
// to shattered-crown.
const std::vector<std::string> kCatalogue = {"rift-crucible",   "iron-meridian",  "shattered-crown", "helix-foundry",
                                             "cinder-trenches", "obsidian-reach", "aurora-bastion"};

// The title frontend as the scenario sees it: a carousel over a catalogue
// that shows the requested arena at once, and every line written.
struct Frontend final : gp::ArenaResidencyEffects {
  // Each frontend holds its own copy, so a test can put in another order without changing the
  // shared list. It must not be empty, because stepping takes a remainder by its size.
  std::vector<std::string> catalogue = kCatalogue;
  std::size_t shown = 0;
  std::vector<std::int8_t> directions;
  std::vector<std::string> lines;
  bool host_fails = false;
  int wars = 0;
  std::optional<std::uint32_t> war_refusal;

  bool write(std::string_view line) override {
    if (host_fails) return false;
    lines.emplace_back(line);
    return true;
  }
  std::optional<std::string> request_arena(std::int8_t direction) override {
    directions.push_back(direction);
    const std::size_t count = catalogue.size();
    // Wraps at both ends: with seven arenas, forwards from 6 gives 0 and backwards from 0 takes 7
    // - 1 = 6, so the unsigned index never goes below zero. A direction of 0 counts as forwards.
    shown = direction >= 0 ? (shown + 1) % count : (shown == 0 ? count : shown) - 1;
    return catalogue[shown];
  }
  std::expected<void, std::uint32_t> start_local_war() override {
    // Counted before the refusal is looked at, so a refused attempt counts as well.
    ++wars;
    if (war_refusal) return std::unexpected(*war_refusal);
    return {};
  }
  const std::string& arena() const { return catalogue[shown]; }
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const std::string& line : lines) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }
};

// An arena fully resident and shown: two terrain products, three groups.
gp::TransitionSample settled_sample() {
  gp::TransitionSample s;
  s.declared_terrain = 2;
  s.expected_terrain = 2;
  s.declared_groups = 3;
  s.expected_groups = 3;
  s.exact_closure = true;
  s.admitted = true;
  s.opacity = 1.0f;
  s.cpu_bytes = 1'000'000;
  s.gpu_bytes = 2'000'000;
  s.leases = {{"terrain/a.bin", {7, 1, 0}}, {"terrain/b.bin", {7, 2, 1}}};
  return s;
}

// A run of the scenario over the scripted frontend, one published frame
// after another.
struct Browse {
  gp::ArenaResidencyAcceptance acceptance;
  Frontend frontend;
  std::uint64_t generation = 0;

  explicit Browse(Mode mode) { acceptance.mode = mode; }

  // One frame of the shown arena; `change` edits the settled sample.
  std::expected<void, std::uint32_t> frame(const std::function<void(gp::TransitionSample&)>& change = {}) {
    gp::TransitionSample s = settled_sample();
    // Raised before use, so the first frame is 1 and each frame is newer than the one before; the
    // scenario fails on a repeated or older generation.
    s.generation = ++generation;
    // Runs after the generation is set, so a test can spoil that too.
    if (change) change(s);
    return acceptance.browse(frontend.arena(), s, frontend);
  }
  // `n` settled frames; false at the first failure.
  bool settle(int n) {
    // Stops at the first failure, so later frames cannot hide it. A test that looks at one
    // particular frame settles up to the one before it and then calls frame itself, as in
    // settle(59) followed by the 60th.
    for (int i = 0; i < n; ++i) {
      if (!frame()) return false;
    }
    return true;
  }
};

const auto kOnePending = [](gp::TransitionSample& s) { s.pending = 1; };

TEST(ArenaResidencySettling, APendingModelRestartsTheCountBeforeTheCaptureAndFailsAfterIt) {
  struct Case {
    int settled_before;
    bool fails;
  };
  // The capture comes on the 30th settled frame and the request for the next arena on the 60th. So
  // 29 is the last count that may restart, 30 the first that may not, and 59 the last before the
  // arena changes.
  for (const Case c : {Case{29, false}, Case{30, true}, Case{59, true}}) {
    SCOPED_TRACE(c.settled_before);
    Browse run(Mode::Rotation);
    ASSERT_TRUE(run.settle(c.settled_before));
    const auto pending = run.frame(kOnePending);
    if (c.fails) {
      ASSERT_FALSE(pending);
      EXPECT_EQ(pending.error(), 84u);
      continue;
    }
    ASSERT_TRUE(pending);
    // The 29 earlier frames are lost, not paused. Had the count been kept, the next settled frame
    // would have been the 30th and been captured at once.
    EXPECT_EQ(run.acceptance.settled, 0u);
    EXPECT_EQ(run.frontend.count("[arena-residency] capture "), 0u);
    // The arena is captured 30 frames later, and the next one asked for
    // after 60.
    ASSERT_TRUE(run.settle(30));
    EXPECT_EQ(run.frontend.count("[arena-residency] capture "), 1u);
    ASSERT_TRUE(run.settle(30));
    EXPECT_EQ(run.acceptance.step, 1u);
    EXPECT_EQ(run.frontend.arena(), "iron-meridian");
  }
}

TEST(ArenaResidencySettling, EachConditionOfASettledArenaIsNeeded) {
  struct Case {
    const char* name;
    std::function<void(gp::TransitionSample&)> change;
  };
  const Case cases[] = {
      {"not admitted", [](auto& s) { s.admitted = false; }},
      {"a model pending", kOnePending},
      {"content beyond the arena's", [](auto& s) { s.exact_closure = false; }},
      {"still fading in", [](auto& s) { s.opacity = 0.998f; }},
      {"a terrain product undeclared", [](auto& s) { s.declared_terrain = 1; }},
      {"no terrain at all",
       [](auto& s) {
         // Declared, expected and leases all agree at zero, so comparing them would accept this
         // sample; it is refused because a settled arena needs some terrain.
         s.declared_terrain = 0;
         s.expected_terrain = 0;
         s.leases.clear();
       }},
      {"a group undeclared", [](auto& s) { s.declared_groups = 2; }},
      {"a terrain lease missing", [](auto& s) { s.leases.erase("terrain/b.bin"); }},
      {"an extra lease", [](auto& s) { s.leases["terrain/c.bin"] = {7, 3, 2}; }},
  };
  gp::ArenaResidencyAcceptance acceptance;
  // The unspoiled sample must qualify first, or the refusals below would prove nothing. Step 0
  // expects rift-crucible, so the same sample under another name is refused.
  EXPECT_TRUE(acceptance.qualifies("rift-crucible", settled_sample()));
  EXPECT_FALSE(acceptance.qualifies("iron-meridian", settled_sample())) << "another arena than the step's";
  auto faded = settled_sample();
  // Full opacity is not required: 0.999 passes while 0.998 in the table is refused, so the limit
  // lies between them.
  faded.opacity = 0.999f;
  EXPECT_TRUE(acceptance.qualifies("rift-crucible", faded));
  for (const Case& c : cases) {
    gp::TransitionSample s = settled_sample();
    c.change(s);
    EXPECT_FALSE(acceptance.qualifies("rift-crucible", s)) << c.name;
  }
}

TEST(ArenaResidencyTransitions, RotationAlternatesNextAndPreviousAndPassesAfterFourTransitions) {
  Browse run(Mode::Rotation);
  // Five arenas of 60 frames need only four requests; the fifth arena's last frame writes the
  // verdict in place of another request.
  for (int arena = 0; arena < 5; ++arena) ASSERT_TRUE(run.settle(60)) << arena;
  EXPECT_EQ(run.frontend.directions, (std::vector<std::int8_t>{1, -1, 1, -1}));
  EXPECT_EQ(run.frontend.lines.back(), "[arena-residency] passed transitions=4");
  EXPECT_EQ(run.frontend.count("[arena-residency] capture "), 5u);
  EXPECT_EQ(run.frontend.count("[arena-residency] sample "), 300u);
  EXPECT_FALSE(run.acceptance.browsing());
  EXPECT_EQ(run.frontend.wars, 0);
}

TEST(ArenaResidencyTransitions, PlayGoesBackFiveTimesThenStartsTheWar) {
  Browse run(Mode::Play);
  std::vector<std::string> shown;
  for (int arena = 0; arena < 6; ++arena) {
    // Taken before settling, because the 60th frame moves the carousel on.
    shown.push_back(run.frontend.arena());
    ASSERT_TRUE(run.settle(60)) << arena;
  }
  // Parentheses make five copies of -1; braces would make a list of two values, 5 and -1.
  EXPECT_EQ(run.frontend.directions, (std::vector<std::int8_t>(5, -1)));
  EXPECT_EQ(shown, (std::vector<std::string>{"rift-crucible", "aurora-bastion", "obsidian-reach", "cinder-trenches",
                                             "helix-foundry", "shattered-crown"}));
  EXPECT_EQ(run.frontend.wars, 1);
  EXPECT_EQ(run.frontend.lines.back(), "[arena-play] started after browsing");
  EXPECT_FALSE(run.acceptance.browsing());
}

TEST(ArenaResidencyTransitions, AFrontendThatQueuesAnotherArenaFailsTheRun) {
  // A catalogue in plain name order: forwards from rift-crucible is
  // shattered-crown.
  Browse run(Mode::Rotation);
  run.frontend.catalogue = {"aurora-bastion", "cinder-trenches", "helix-foundry", "iron-meridian",
                            "obsidian-reach", "rift-crucible",   "shattered-crown"};
  // This is rift-crucible's place in the new order, so the first 59 frames pass. The 60th asks
  // forwards, gets index 6, shattered-crown, and fails at once, since the step calls for
  // iron-meridian.
  run.frontend.shown = 5;
  ASSERT_TRUE(run.settle(59));
  const auto step = run.frame();
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error(), 84u);
}

TEST(ArenaResidencyTransitions, ARefusedWarFailsWithItsCode) {
  Browse run(Mode::Play);
  run.frontend.war_refusal = 82;
  // 5 x 60 + 59 = 359 frames must pass, so that the frame checked below is the 360th, the one that
  // asks for the war.
  for (int arena = 0; arena < 5; ++arena) ASSERT_TRUE(run.settle(60));
  ASSERT_TRUE(run.settle(59));
  const auto war = run.frame();
  ASSERT_FALSE(war);
  EXPECT_EQ(war.error(), 82u);
  EXPECT_EQ(run.frontend.count("[arena-play] started"), 0u);
}

TEST(ArenaResidencyChecks, BudgetsGenerationsAndLimitsFailTheRun) {
  struct Case {
    const char* name;
    std::function<void(gp::TransitionSample&)> change;
    bool fails;
  };
  // The limits are inclusive: 805306368 is 768 MiB and 536870912 is 512 MiB, and one byte more
  // fails.
  const Case cases[] = {
      {"source bytes at the limit", [](auto& s) { s.cpu_bytes = 805'306'368; }, false},
      {"source bytes over it", [](auto& s) { s.cpu_bytes = 805'306'369; }, true},
      {"device bytes at the limit", [](auto& s) { s.gpu_bytes = 536'870'912; }, false},
      {"device bytes over it", [](auto& s) { s.gpu_bytes = 536'870'913; }, true},
      {"the same frame again", [](auto& s) { --s.generation; }, true},
      {"an older frame", [](auto& s) { s.generation -= 2; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Browse run(Mode::Rotation);
    // After three frames the next generation is 4. Taking off 1 repeats 3, and taking off 2 gives
    // 2, older than the last one seen.
    ASSERT_TRUE(run.settle(3));
    const auto step = run.frame(c.change);
    EXPECT_EQ(!step, c.fails);
    if (!step) {
      EXPECT_EQ(step.error(), 84u);
    }
  }
  // A sample the application could not gather fails with its own code.
  Browse run(Mode::Rotation);
  const auto refused = run.acceptance.browse("rift-crucible", std::unexpected(90u), run.frontend);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), 90u);
}

TEST(ArenaResidencyChecks, BrowsingEndsAfterFourThousandFramesAndLinesMustBeWritten) {
  Browse run(Mode::Rotation);
  // Starts one frame short of the limit: frame 4000 still passes and frame 4001 fails. The pending
  // model keeps the arena from settling, so no transition gets in the way.
  run.acceptance.frames = 3999;
  ASSERT_TRUE(run.frame(kOnePending));
  const auto limit = run.frame(kOnePending);
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error(), 84u);

  Browse silent(Mode::Rotation);
  silent.frontend.host_fails = true;
  const auto unwritten = silent.frame();
  ASSERT_FALSE(unwritten);
  EXPECT_EQ(unwritten.error(), 84u);
}

// ---- the play phase ----

gp::ArenaPlaySample settled_play() {
  gp::ArenaPlaySample s;
  s.playing = true;
  s.camera = true;
  s.expected = 4;
  s.visible = 4;
  s.cpu_bytes = 10;
  s.gpu_bytes = 20;
  return s;
}

// A scenario that has browsed all six arenas.
gp::ArenaResidencyAcceptance browsed(std::uint32_t frames) {
  gp::ArenaResidencyAcceptance acceptance;
  acceptance.mode = Mode::Play;
  // The state is set by hand instead of browsing for it. The play phase goes on counting from
  // frames, so the argument can place a test just below a limit.
  acceptance.step = 6;
  acceptance.frames = frames;
  return acceptance;
}

TEST(ArenaPlay, TheTerrainSettlesForOneHundredTwentyFramesToPass) {
  gp::ArenaResidencyAcceptance acceptance = browsed(360);
  Frontend frontend;
  // Frames that do not count: the lobby, no camera, terrain still coming
  // in, a model pending, nothing to show.
  std::vector<std::function<void(gp::ArenaPlaySample&)>> unsettled = {
      [](auto& s) { s.playing = false; }, [](auto& s) { s.camera = false; }, [](auto& s) { s.visible = 3; },
      [](auto& s) { s.pending = 1; },
      [](auto& s) {
        // With both at zero, visible still equals expected, so the frame is refused only because
        // there has to be some terrain to show.
        s.expected = 0;
        s.visible = 0;
      }};
  for (const auto& change : unsettled) {
    gp::ArenaPlaySample s = settled_play();
    change(s);
    ASSERT_TRUE(acceptance.play(s, frontend));
    EXPECT_EQ(acceptance.settled, 0u);
  }
  // The five uncounted frames bring the total to 365 and these 119 to 484. The pass comes on frame
  // 485, which is no multiple of 60 and so gets a sample of its own.
  for (int i = 0; i < 119; ++i) ASSERT_TRUE(acceptance.play(settled_play(), frontend));
  EXPECT_EQ(frontend.count("[arena-play] passed"), 0u);
  ASSERT_TRUE(acceptance.play(settled_play(), frontend));
  // Samples on every 60th frame (420 and 480) and on the verdict's.
  EXPECT_EQ(frontend.count("[arena-play] sample "), 3u);
  EXPECT_EQ(frontend.lines[frontend.lines.size() - 2],
            "[arena-play] sample "
            R"({"cpuBytes":10,"expected":4,"gpuBytes":20,"pending":0,"playing":true,"settled":120,"visible":4})");
  EXPECT_EQ(frontend.lines.back(), "[arena-play] passed arena=shattered-crown");
}

TEST(ArenaPlay, APassedRunKeepsSamplingPastTheFrameLimitThatFailsAnUnpassedOne) {
  Frontend frontend;
  // From 5998 the first frame is 5999 and passes; the second reaches 6000 and fails, with only two
  // settled frames towards the 120 needed.
  gp::ArenaResidencyAcceptance waiting = browsed(5998);
  ASSERT_TRUE(waiting.play(settled_play(), frontend));
  const auto limit = waiting.play(settled_play(), frontend);
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error(), 84u);

  // The pass comes on frame 5920, below the limit. The next 300 frames run to 6220 and take in
  // five multiples of 60: 5940, 6000, 6060, 6120 and 6180.
  gp::ArenaResidencyAcceptance passing = browsed(5800);
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(passing.play(settled_play(), frontend));
  ASSERT_TRUE(passing.passed);
  frontend.lines.clear();
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(passing.play(settled_play(), frontend)) << i;
  EXPECT_EQ(frontend.count("[arena-play] sample "), 5u);
  EXPECT_EQ(frontend.count("[arena-play] passed"), 0u) << "the verdict is written once";
}

// ---- the lines' text ----

TEST(ArenaResidencyText, TheSampleJsonHasItsKeysInByteOrderWithoutSpaces) {
  gp::TransitionSample s = settled_sample();
  s.generation = 41;
  s.opacity = 0.5f;
  s.pending = 3;
  // Given in the opposite order to the output: by bytes a capital B sorts before a small z.
  s.leases = {{"terrain/z.bin", {1, 2, 3}}, {"terrain/B.bin", {4, 5, 6}}};
  EXPECT_EQ(gp::transition_json("iron-meridian", s, 12, 1),
            R"({"arena":"iron-meridian","sample":{"admitted":true,"cpu_bytes":1000000,"declared_groups":3,)"
            R"("declared_terrain":2,"exact_closure":true,"expected_groups":3,"expected_terrain":2,"generation":41,)"
            R"("gpu_bytes":2000000,"leases":{"terrain/B.bin":[4,5,6],"terrain/z.bin":[1,2,3]},"opacity":0.5,)"
            R"("pending":3},"settled":12,"step":1})");
  // JSON has no number for NaN, so null takes its place and the line stays valid. Empty leases
  // still give an object.
  s.opacity = std::numeric_limits<float>::quiet_NaN();
  s.leases.clear();
  const std::string json = gp::transition_json("a\"b", s, 0, 0);
  EXPECT_NE(json.find(R"("leases":{},"opacity":null,)"), std::string::npos) << json;
  EXPECT_TRUE(json.starts_with(R"({"arena":"a\"b",)")) << json;
}

TEST(ArenaResidencyText, TheOpacityIsTheShortestTextOfItsFloat) {
  struct Case {
    float value;
    const char* text;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // 0.99999994 is the largest float below 1 and needs all eight digits, as 0.9999999 would read
  // back as its neighbour. Whole numbers carry no decimal point.
  for (const Case c : {Case{1.0f, "1"}, Case{0.0f, "0"}, Case{0.5f, "0.5"}, Case{0.1f, "0.1"},
                       Case{0.99999994f, "0.99999994"}, Case{inf, "null"}, Case{-inf, "null"},
                       Case{std::numeric_limits<float>::quiet_NaN(), "null"}}) {
    EXPECT_EQ(gp::json_float(c.value), c.text) << c.text;
  }
  // Whatever the value, the text reads back as the same float.
  for (const float value : {0.999f, 0.3333333f, 0.0001f, 1e-7f, 0.84375f}) {
    const std::string text = gp::json_float(value);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
  }
}

TEST(ArenaResidencyText, TheRevealIsEasedAndClamped) {
  struct Case {
    float progress;
    float opacity;
  };
  // The values fit 3p^2 - 2p^3: at 0.25 that is 0.1875 - 0.03125 = 0.15625. Progress outside 0 to
  // 1 is held at the ends, and NaN gives 0, so an undefined progress shows nothing.
  for (const Case c : {Case{0.0f, 0.0f}, Case{1.0f, 1.0f}, Case{0.5f, 0.5f}, Case{0.25f, 0.15625f},
                       Case{-3.0f, 0.0f}, Case{7.0f, 1.0f}, Case{std::numeric_limits<float>::quiet_NaN(), 0.0f}}) {
    EXPECT_EQ(gp::arena_reveal_opacity(c.progress), c.opacity) << c.progress;
  }
}

}  // namespace
}  // namespace arena_residency_test
