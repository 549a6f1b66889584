// Game's tooling modes end to end: the real program on Mesa's software
// device, low tier, a 320 x 180 window, frames capped at 30 a second and
// exported, every "game-tooling" line read from its standard output as an
// outside runner reads it.
// - The editor preview of an arena file (a copy of the default arena in a
//   scratch folder): its ready lines, the outside editor's selection file
//   followed, key 1 into the fly camera (xdotool); the watched file
//   rewritten with another arena id reloads with the camera kept (the
//   frame as it was), a truncated file is refused while the arena stays
//   presented, and the next valid file reloads.
// - The isolated asset preview of a box model seen from the top: its ready
//   line, a frame with the model on it, and the staged copy gone at exit;
//   a model of two primitives fails its framing bounds.
// - A playtest on the default arena under the orbit preview camera: the
//   in-client authority's live match and the preview's residency line.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game_runs.h"
#include "qorv_arena_data/arena.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "title_game.h"

namespace game_tooling_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every wait of a case takes what is left of this, inside the minute a GPU
// case is given; stopping takes the rest.
constexpr std::chrono::seconds kBudget{48};
constexpr std::chrono::seconds kStopDeadline{8};
const std::string kTitle = "vortanis-tooling-test";
// The module the editor's selection names (the default arena's ledge top).
constexpr std::uint32_t kSelectedModule = 3;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces `path` whole, through a file beside it renamed over it, so that
// a poll never reads half of it.
void replace_file(const fs::path& path, const std::string& bytes) {
  const fs::path part = path.string() + ".part";
  qorv_testing::write_text(part, bytes);
  fs::rename(part, path);
}

std::string default_arena() {
  return read_file(fs::path(QORV_SOURCE_DIR) / "assets/maps" / game_tests::kArenaFile);
}

// The default arena's document with its "arenaId" replaced.
std::string with_arena_id(const std::string& document, const std::string& id) {
  const std::string key = "\"arenaId\":\"rift-crucible\"";
  std::string out = document;
  const std::size_t at = out.find(key);
  if (at == std::string::npos) return {};
  out.replace(at, key.size(), "\"arenaId\":\"" + id + "\"");
  return out;
}

// The content identity of a runtime arena document (the SHA-256 of its
// canonical text) as 64 lower-case hexadecimal digits; empty when the
// document is refused.
std::string content_identity(const std::string& document) {
  const auto prepared = qorv_arena_data::arena::prepare(document);
  if (!prepared) return {};
  std::string hex;
  for (const std::uint8_t byte : prepared->artifact_sha256) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

// Game in `mode` with `arguments` after it: HOME `home`, frames exported
// into `home`, `extra` in its environment.
qorv_testing::ProcessOptions tooling_game(const fs::path& home, std::vector<std::string> arguments,
                                          const game_tests::Environment& extra = {}) {
  game_tests::Environment environment = {{"HOME", home.string()},
                                         {"QORV_RENDER_QUALITY", "low"},
                                         {"QORV_MAX_FRAMES", "36000"},
                                         {"QORV_TARGET_FRAME_HZ", "30"},
                                         {"QORV_WINDOW_TITLE", kTitle}};
  for (auto& [name, value] : qorv_testing::frame_export_environment(home / "frame.bmp", home / "capture.txt")) {
    environment.emplace_back(name, value.value_or(""));
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  arguments.insert(arguments.begin(), {(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--window-width", "320",
                                       "--window-height", "180", "--windowed"});
  return game_tests::game_process(std::move(arguments), QORV_BUILD_DIR, environment);
}

// Waits until every one of `lines` has been written, in any order, since
// output offset `from`; false when the budget runs out or the run ends
// first.
bool wait_for_lines(qorv_testing::ChildProcess& game, std::initializer_list<std::string> lines,
                    const game_tests::Budget& budget, const std::size_t from = 0) {
  const auto all_written = [&] {
    for (const std::string& line : lines) {
      if (game.output().find(line, from) == std::string::npos) return false;
    }
    return true;
  };
  while (!all_written()) {
    if (budget.left() <= 0ms || game.output().find("[runtime] shutdown complete\n") != std::string::npos) return false;
    game.collect(50ms);
  }
  return true;
}

// The run's tooling lines and start-up refusals, for failure messages (its
// output is mostly the network's and the renderer's).
std::string tooling_lines(const qorv_testing::ChildProcess& game) {
  std::string out;
  for (const std::string& line : qorv_testing::ChildProcess::lines(game.output() + game.error())) {
    for (const char* prefix : {"[preview", "[asset-preview]", "[playtest]", "[network] client connected ",
                               "[startup-error]", "[product-error]", "[application-error]", "[runtime-exit]",
                               "[ui-renderer] rejected"}) {
      if (line.starts_with(prefix)) {
        out += line + "\n";
        break;
      }
    }
  }
  return out.empty() ? "(no tooling line)\n" : out;
}

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

void expect_clean(const qorv_testing::ChildProcess& game, const qorv_testing::ExitStatus& exit) {
  EXPECT_EQ(exit.status, 0) << game_tests::last_lines(game.output(), 20) << game.error();
  EXPECT_TRUE(game_tests::lines_starting(game.error(), "[application-error] ").empty()) << game.error();
  EXPECT_EQ(game.error().find("Validation"), std::string::npos) << game.error();
}

qorv_testing::ExitStatus stop(qorv_testing::ChildProcess& game) {
  game.signal(SIGINT);
  return game.wait(kStopDeadline);
}

// A reload may take the scene through loading: then it is waited for until
// resident again (the lines since output offset `from`).
bool resident_again(qorv_testing::ChildProcess& game, const game_tests::Budget& budget, const std::size_t from) {
  const bool loading =
      game.output().find("[preview-residency] state=loading arena=rift-crucible-edit\n", from) != std::string::npos;
  return !loading ||
         wait_for_lines(game, {"[preview-residency] state=ready arena=rift-crucible-edit\n"}, budget, from);
}

// The editor's scratch folder: the arena A, the watched copy W and the
// selection file S (absent until a test writes it); the arena as admitted,
// the stable id of the module the selection names and its selection line.
struct EditorFiles {
  qorv_testing::ScratchDirectory folder;
  fs::path arena = folder.path() / "A.json";
  fs::path watched = folder.path() / "W.json";
  fs::path selection = folder.path() / "S.txt";
  std::string document = default_arena();
  qorv_arena_data::PreparedArena prepared = qorv_arena_data::arena::prepare(document).value();
  std::string stable_id = prepared.data.modules.at(kSelectedModule).id;
  std::string selected =
      "[preview] selection stableId=" + stable_id + " moduleIndex=" + std::to_string(kSelectedModule) + "\n";

  EditorFiles() {
    qorv_testing::write_text(arena, document);
    qorv_testing::write_text(watched, document);
  }

  std::vector<std::string> arguments() const {
    return {"--mode", "editor", "--map", arena.string(), "--watch", watched.string(), "--selection", selection.string()};
  }
};

// The editor's two ready lines with the arena's own module count, the first
// residency line, and the first selection poll without a selection file.
// The selection file naming a module (with a trailing line feed, which is
// trimmed) is reported with that module's index; key 1 takes the orbit
// camera to fly.
TEST(GameTooling, EditorPreviewIsReadyFollowsTheSelectionAndSwitchesCamera) {
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory home;
  EditorFiles files;

  qorv_testing::ChildProcess game(tooling_game(home.path(), files.arguments()));
  const bool ready = wait_for_lines(
      game,
      {"[preview] ready arena=rift-crucible modules=" + std::to_string(files.prepared.module_count) +
           " owner=logic session=none\n[preview] camera mode=orbit\n",
       "[preview-residency] state=ready arena=rift-crucible\n", "[preview] selection stableId=none moduleIndex=-1\n"},
      budget);
  const std::size_t mark = game.output().size();
  replace_file(files.selection, files.stable_id + "\n");
  const std::string& selected = files.selected;
  const bool followed = ready && wait_for_lines(game, {selected}, budget, mark);
  // An unchanged file is not reported again.
  if (followed) game_tests::frames_pass(game, home.path() / "capture.txt", 10, budget);
  const std::size_t selected_lines = count_of(game.output(), selected);
  const bool flying = followed && game_tests::press_until(game, kTitle, "1", "[preview] camera mode=fly\n", budget);
  const qorv_testing::ExitStatus exit = stop(game);

  ASSERT_TRUE(ready) << tooling_lines(game);
  ASSERT_TRUE(followed) << tooling_lines(game);
  EXPECT_EQ(selected_lines, 1u) << tooling_lines(game);
  EXPECT_TRUE(flying) << tooling_lines(game);
  EXPECT_EQ(count_of(game.output(), "[preview] ready "), 1u) << tooling_lines(game);
  expect_clean(game, exit);
}

// A truncated watched file is refused as invalid JSON, once, while frames
// go on. The next valid file, with another arena id, is reloaded: its
// content identity in the accepted line, the new id in the completion line,
// and the exported frame as it was before (the camera kept, the selection
// highlighted again). The arena first shown then reloads as well.
TEST(GameTooling, EditorPreviewReloadsTheWatchedFileKeepingItsCamera) {
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory home;
  EditorFiles files;
  qorv_testing::write_text(files.selection, files.stable_id);
  const std::string& selected = files.selected;
  const std::string edited = with_arena_id(files.document, "rift-crucible-edit");
  ASSERT_FALSE(edited.empty());
  const std::string edited_hash = content_identity(edited);
  const std::string first_hash = content_identity(files.document);
  ASSERT_EQ(edited_hash.size(), 64u);
  ASSERT_NE(edited_hash, first_hash);
  const fs::path status = home.path() / "capture.txt";
  const fs::path frame = home.path() / "frame.bmp";

  qorv_testing::ChildProcess game(tooling_game(home.path(), files.arguments()));
  const bool ready =
      wait_for_lines(game, {"[preview-residency] state=ready arena=rift-crucible\n", selected}, budget) &&
      game_tests::frames_pass(game, status, 10, budget);
  const std::optional<qorv_testing::RgbaImage> before = ready ? qorv_testing::read_bmp(frame) : std::nullopt;

  // A truncated file: refused once, the arena shown on.
  std::size_t mark = game.output().size();
  replace_file(files.watched, files.document.substr(0, files.document.size() / 2));
  const bool rejected = ready &&
                        wait_for_lines(game, {"[preview] reload rejected reason=InvalidJson\n"}, budget, mark) &&
                        game_tests::frames_pass(game, status, 20, budget);
  const std::size_t rejections = count_of(game.output().substr(mark), "[preview] reload rejected ");

  // The next valid file, with another arena id.
  mark = game.output().size();
  replace_file(files.watched, edited);
  const bool reloaded =
      rejected && wait_for_lines(game,
                                 {"[preview] reload accepted hash=" + edited_hash + "\n",
                                  "[preview] reload complete arena=rift-crucible-edit cameraPreserved=true\n", selected},
                                 budget, mark) &&
      game_tests::frames_pass(game, status, 10, budget) && resident_again(game, budget, mark) &&
      game_tests::frames_pass(game, status, 10, budget);
  const std::optional<qorv_testing::RgbaImage> after = reloaded ? qorv_testing::read_bmp(frame) : std::nullopt;

  // Back to the arena first shown.
  mark = game.output().size();
  replace_file(files.watched, files.document);
  const bool restored =
      reloaded && wait_for_lines(game,
                                 {"[preview] reload accepted hash=" + first_hash + "\n",
                                  "[preview] reload complete arena=rift-crucible cameraPreserved=true\n"},
                                 budget, mark);
  const qorv_testing::ExitStatus exit = stop(game);

  ASSERT_TRUE(ready) << tooling_lines(game);
  ASSERT_TRUE(rejected) << tooling_lines(game);
  // The same refused content is reported once, not at every poll.
  EXPECT_EQ(rejections, 1u) << tooling_lines(game);
  ASSERT_TRUE(reloaded) << tooling_lines(game);
  ASSERT_TRUE(before.has_value() && after.has_value());
  const qorv_testing::ImageDifference difference = qorv_testing::compare_images(*after, *before);
  EXPECT_TRUE(difference.matches) << "mean " << difference.meanAbsolute << ", within " << difference.withinFraction;
  EXPECT_TRUE(restored) << tooling_lines(game);
  EXPECT_EQ(count_of(game.output(), "[preview] reload accepted "), 2u) << tooling_lines(game);
  expect_clean(game, exit);
}

// A playtest of the default arena's scratch copy "rift-crucible.json" with
// the orbit camera: the in-client authority's client connects, the preview
// reports the scene resident, frames go on, and nothing of the editor runs.
TEST(GameTooling, PlaytestRunsTheInClientMatchUnderThePreviewCamera) {
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory home;
  qorv_testing::ScratchDirectory maps;
  const fs::path map = maps.path() / "rift-crucible.json";
  qorv_testing::write_text(map, default_arena());

  qorv_testing::ChildProcess game(
      tooling_game(home.path(), {"--mode", "playtest", "--map", map.string(), "--camera", "orbit"}));
  const bool live = wait_for_lines(
      game, {"[network] client connected id=rendered-local ", "[preview-residency] state=ready arena=rift-crucible\n"},
      budget);
  const bool presenting = live && game_tests::frames_pass(game, home.path() / "capture.txt", 10, budget);
  const qorv_testing::ExitStatus exit = stop(game);

  ASSERT_TRUE(live) << tooling_lines(game);
  EXPECT_TRUE(presenting);
  // No editor in a playtest: nothing ready, watched or selected.
  EXPECT_TRUE(game_tests::lines_starting(game.output(), "[preview] ready ").empty()) << tooling_lines(game);
  EXPECT_TRUE(game_tests::lines_starting(game.output(), "[preview] selection ").empty()) << tooling_lines(game);
  expect_clean(game, exit);
}

// A GLB whose first mesh has its primitive twice: the framing bounds take a
// mesh of exactly one primitive only.
std::string with_two_primitives(const std::string& glb) {
  const auto u32_at = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(glb[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(glb[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(glb[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(glb[at + 3])) << 24;
  };
  const auto put_u32 = [](std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift & 0xFF));
  };
  const std::uint32_t json_length = u32_at(12);
  std::string json = glb.substr(20, json_length);
  const std::string key = "\"primitives\":[";
  const std::size_t start = json.find(key) + key.size();
  std::size_t end = start;
  for (int depth = 0; end < json.size() && (depth > 0 || json[end] != ']'); ++end) {
    if (json[end] == '[' || json[end] == '{') ++depth;
    if (json[end] == ']' || json[end] == '}') --depth;
  }
  json.insert(end, "," + json.substr(start, end - start));
  while (json.size() % 4 != 0) json.push_back(' ');
  const std::string rest = glb.substr(20 + json_length);
  std::string out = "glTF";
  put_u32(out, 2);
  put_u32(out, static_cast<std::uint32_t>(20 + json.size() + rest.size()));
  put_u32(out, static_cast<std::uint32_t>(json.size()));
  out += "JSON" + json + rest;
  return out;
}

// What the run left in its TMPDIR `folder`, but for the validation layer's
// own shader cache.
std::vector<std::string> left_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("shader_validation_cache")) out.push_back(name);
  }
  return out;
}

// The box (a unit cube GLB) from the top, on its own: the ready line of a
// first-protocol preview, a frame whose middle shows the box against the
// background at its corner, a clean exit at the frame limit and nothing left
// of the staged copy under the run's TMPDIR (the validation layer keeps its
// shader cache there).
TEST(GameTooling, AssetPreviewShowsABoxFromTheTopAndLeavesNoStagedCopy) {
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory home;
  qorv_testing::ScratchDirectory models;
  qorv_testing::ScratchDirectory staging;
  const fs::path box = models.path() / "box.glb";
  fs::copy_file(fs::path(QORV_SOURCE_DIR) / "assets/models/cube.glb", box);

  qorv_testing::ChildProcess game(tooling_game(home.path(),
                                               {"--mode", "asset-preview", "--asset", box.string(), "--asset-view", "top"},
                                               {{"QORV_MAX_FRAMES", "90"}, {"TMPDIR", staging.path().string()}}));
  const qorv_testing::ExitStatus exit = game.wait(budget.left());

  EXPECT_EQ(game_tests::lines_starting(game.output(), "[asset-preview] ready "),
            std::vector<std::string>{
                "[asset-preview] ready protocol=1 models=1 gameplay=false audio=false physics=false view=top "
                "team=neutral teamMaterial=authored control=idle cannonPitchDegrees=0 manifest=none "
                "engineeringBounds=false watchPolicy=none"})
      << tooling_lines(game);
  expect_clean(game, exit);
  const std::optional<qorv_testing::RgbaImage> picture = qorv_testing::read_bmp(home.path() / "frame.bmp");
  ASSERT_TRUE(picture.has_value());
  const auto middle = qorv_testing::probe_pixel(*picture, picture->width / 2, picture->height / 2);
  const auto corner = qorv_testing::probe_pixel(*picture, 2, 2);
  int difference = 0;
  for (int c = 0; c < 3; ++c) difference += std::abs(static_cast<int>(middle[c]) - static_cast<int>(corner[c]));
  EXPECT_GT(difference, 24) << "middle " << int{middle[0]} << "," << int{middle[1]} << "," << int{middle[2]}
                            << " corner " << int{corner[0]} << "," << int{corner[1]} << "," << int{corner[2]};
  EXPECT_EQ(left_in(staging.path()), std::vector<std::string>{});
}

// A model whose mesh has two primitives cannot be framed: the stage line,
// the failed line with 78, exit status 1, and the staged copy gone all the
// same.
TEST(GameTooling, AssetPreviewOfTwoPrimitivesFailsItsFramingBounds) {
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory home;
  qorv_testing::ScratchDirectory models;
  qorv_testing::ScratchDirectory staging;
  const fs::path model = models.path() / "two-primitives.glb";
  qorv_testing::write_text(model, with_two_primitives(read_file(fs::path(QORV_SOURCE_DIR) / "assets/models/cube.glb")));

  qorv_testing::ChildProcess game(tooling_game(home.path(),
                                               {"--mode", "asset-preview", "--asset", model.string(), "--asset-view",
                                                "top"},
                                               {{"QORV_MAX_FRAMES", "300"}, {"TMPDIR", staging.path().string()}}));
  const qorv_testing::ExitStatus exit = game.wait(budget.left());

  EXPECT_EQ(exit.status, 1) << game_tests::last_lines(game.output(), 20) << game.error();
  EXPECT_NE(game.output().find("[asset-preview] initialization stage=framing-bounds status=failed\n"
                               "[asset-preview] initialization failed status=78\n"),
            std::string::npos)
      << game_tests::last_lines(game.output(), 20) << game.error();
  EXPECT_TRUE(game_tests::lines_starting(game.output(), "[asset-preview] ready ").empty()) << tooling_lines(game);
  EXPECT_EQ(game.error().find("Validation"), std::string::npos) << game.error();
  EXPECT_EQ(left_in(staging.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace game_tooling_test
