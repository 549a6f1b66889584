// The lines every arena-anchored and isolated visual fixture writes on a
// whole run over the fixture arena (assets/maps/visual-fixtures), compared
// with the checked-in text tests/data/visual_fixture_lines.txt: a header line
// per fixture, then each "game-tooling" line prefixed by the update (1 first)
// on which it came. A capture runner reads these lines, so any change to a
// word, a number or the frame a line falls on shows up here.
//
// After a deliberate change, rewrite the text and read the difference:
//   QORV_REGENERATE_GOLDENS=1 build/tests/qorv_game_product_tests --gtest_filter='FixtureGolden.*'
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/tooling/fixtures/arena_motion.h"
#include "qorv_game_product/tooling/fixtures/barrier_family.h"
#include "qorv_game_product/tooling/fixtures/deck_groove.h"
#include "qorv_game_product/tooling/fixtures/hab_doorway.h"
#include "qorv_game_product/tooling/fixtures/hab_grid.h"
#include "qorv_game_product/tooling/fixtures/hangar_cassette.h"
#include "qorv_game_product/tooling/fixtures/hangar_core.h"
#include "qorv_game_product/tooling/fixtures/tower_screen.h"
#include "qorv_game_product/tooling/game_tooling.h"
#include "qorv_testing/files.h"
#include "../support/fake_product_host.h"
#include "../support/runtime_arenas.h"

namespace fixture_golden_test {
namespace {

namespace fs = std::filesystem;
namespace fx = qorv_game_product::tooling::fixtures;
using qorv_game_product::Camera;
using qorv_game_product::arena_owner::GameArenaCandidate;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;

constexpr const char* kFixtureArena = "assets/maps/visual-fixtures.runtime-arena.json";
constexpr const char* kGolden = "products/qorv-game-product/tests/data/visual_fixture_lines.txt";
// Updates run past each fixture's passed line, to show that nothing follows.
constexpr std::uint32_t kAfterwards = 30;

// One fixture's run: its header and the lines it wrote, each with its update.
struct Section {
  std::string header;
  std::vector<std::string> lines;
  std::uint32_t updates = 0;
};

using Step = std::function<std::expected<Camera, std::uint32_t>(FakeProductHost&)>;

// Runs `step` for `updates` updates and records the new "game-tooling" lines
// of each. A failed update is recorded too (no update may fail here).
Section run(std::string header, std::uint32_t updates, const Step& step) {
  Section section{std::move(header), {}, updates};
  Journal journal;
  FakeProductHost host{journal};
  std::size_t seen = 0;
  for (std::uint32_t n = 1; n <= updates; ++n) {
    const auto camera = step(host);
    EXPECT_TRUE(camera.has_value()) << section.header << " update " << n << " failed with " << camera.error();
    if (!camera) section.lines.push_back(std::to_string(n) + " failed " + std::to_string(camera.error()));
    const auto lines = host.lines_of("game-tooling");
    for (; seen < lines.size(); ++seen) section.lines.push_back(std::to_string(n) + " " + lines[seen]);
  }
  return section;
}

// A fixture that cannot be built on the fixture arena is a fault of the
// arena or of the fixture; its section says so in place of lines.
template <typename Made>
Section refused(std::string header, const Made& made) {
  ADD_FAILURE() << header << " is not built on the fixture arena: " << made.error();
  return Section{std::move(header), {"refused " + std::to_string(made.error())}, 0};
}

template <typename Fixture>
Section stepped(std::string header, std::uint32_t phases, std::uint32_t frames,
                std::expected<std::unique_ptr<Fixture>, std::uint32_t> made) {
  if (!made) return refused(std::move(header), made);
  Fixture& fixture = **made;
  return run(std::move(header), phases * frames + kAfterwards,
             [&](FakeProductHost& host) { return fixture.update(host); });
}

std::vector<Section> every_fixture(const GameArenaCandidate& arena) {
  std::vector<Section> sections;
  sections.push_back(stepped("deck groove", 3, fx::DeckGrooveVisualFixture::kFramesPerPhase,
                             fx::DeckGrooveVisualFixture::create(arena)));
  sections.push_back(stepped("tower screen", 2, fx::TowerScreenVisualFixture::kFramesPerPhase,
                             fx::TowerScreenVisualFixture::create(arena)));
  sections.push_back(stepped("hangar core owner 2", 8, 120, fx::HangarCoreVisualFixture::create(arena, 2)));
  sections.push_back(stepped("hangar core owner 1", 8, 120, fx::HangarCoreVisualFixture::create(arena, 1)));
  sections.push_back(stepped("hangar cassette", 22, 88, fx::HangarCassetteVisualFixture::create(arena)));
  {
    auto made = fx::ArenaMotionFixture::create(arena);
    if (!made) {
      sections.push_back(refused("arena motion", made));
    } else {
      fx::ArenaMotionFixture& fixture = **made;
      sections.push_back(run("arena motion",
                             fx::ArenaMotionFixture::kSettledFrames + fx::ArenaMotionFixture::kSamples + kAfterwards,
                             [&](FakeProductHost& host) { return fixture.step(host, true); }));
    }
  }
  sections.push_back(stepped("barrier family", 7, 120, fx::BarrierFamilyVisualFixture::create()));
  sections.push_back(stepped("hab doorway", 12, 120, fx::HabDoorwayVisualFixture::create()));
  {
    auto made = fx::HabGridVisualFixture::create(arena);
    if (!made) {
      sections.push_back(refused("hab grid", made));
    } else {
      fx::HabGridVisualFixture& fixture = **made;
      // Ten phases, the wait until the dense build and its three phases.
      constexpr std::uint32_t kDenseFrames = 3 * 660;
      sections.push_back(run("hab grid",
                             fx::kHabGridPhases * fx::kHabGridPhaseFrames + fx::kHabGridDenseFrame + kDenseFrames +
                                 kAfterwards,
                             [&](FakeProductHost& host) { return fixture.step(host, 1.0f / 60.0f); }));
    }
  }
  return sections;
}

std::string text_of(const std::vector<Section>& sections) {
  std::string text;
  for (const Section& section : sections) {
    text += "== " + section.header + "\n";
    for (const std::string& line : section.lines) text += line + "\n";
  }
  return text;
}

// The checked-in text, split back into sections by their headers.
std::vector<Section> sections_of(std::string_view text) {
  std::vector<Section> sections;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with("== ")) {
      sections.push_back(Section{std::string(line.substr(3)), {}, 0});
    } else if (!sections.empty()) {
      sections.back().lines.emplace_back(line);
    }
  }
  return sections;
}

const Section* find(const std::vector<Section>& sections, std::string_view header) {
  for (const Section& s : sections)
    if (s.header == header) return &s;
  return nullptr;
}

TEST(FixtureGolden, EveryFixtureWritesItsCheckedInLinesOnTheFixtureArena) {
  const auto arena = qorv_game_product_testing::prepared_arena(kFixtureArena);
  const std::vector<Section> ran = every_fixture(*arena);

  // Whatever the text says, each run opens with its armed line, closes with
  // a passed line and writes nothing in the updates after it.
  for (const Section& section : ran) {
    SCOPED_TRACE(section.header);
    ASSERT_FALSE(section.lines.empty());
    EXPECT_NE(section.lines.front().find(" armed "), std::string::npos) << section.lines.front();
    EXPECT_NE(section.lines.back().find(" passed "), std::string::npos) << section.lines.back();
    const std::uint32_t last_update = static_cast<std::uint32_t>(std::stoul(section.lines.back()));
    EXPECT_LE(last_update + kAfterwards, section.updates) << section.lines.back();
  }

  const fs::path golden = fs::path(QORV_SOURCE_DIR) / kGolden;
  if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) {
    std::ofstream(golden, std::ios::binary | std::ios::trunc) << text_of(ran);
  }
  ASSERT_TRUE(fs::exists(golden)) << golden;
  const std::vector<Section> expected = sections_of(qorv_testing::read_text(golden));

  std::vector<std::string> headers, expected_headers;
  for (const Section& s : ran) headers.push_back(s.header);
  for (const Section& s : expected) expected_headers.push_back(s.header);
  EXPECT_EQ(headers, expected_headers);

  for (const Section& section : ran) {
    SCOPED_TRACE(section.header);
    const Section* want = find(expected, section.header);
    if (want == nullptr) continue;
    // The first differing line, then the counts, so a failure reads short.
    std::size_t i = 0;
    while (i < section.lines.size() && i < want->lines.size() && section.lines[i] == want->lines[i]) ++i;
    if (i < section.lines.size() || i < want->lines.size()) {
      ADD_FAILURE() << "line " << i + 1 << " of the section differs\n  ran:      "
                    << (i < section.lines.size() ? section.lines[i] : "(none)") << "\n  expected: "
                    << (i < want->lines.size() ? want->lines[i] : "(none)") << "\n  (" << section.lines.size()
                    << " lines ran, " << want->lines.size() << " expected)";
    }
  }
}

}  // namespace
}  // namespace fixture_golden_test
