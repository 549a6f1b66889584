// audio-catalogue end to end: the catalogue the build compiled in is what
// `write` makes of the asset root, and `check` declares it as the client
// does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace audio_catalogue_tool_test {
namespace {

// These tests run the built program on the real asset root and the compiled-in catalogue, then on
// small broken inputs in a scratch directory. `write` must reproduce the catalogue byte for byte,
// and `check` must number and rank its sounds as expected. The failure cases tell refused content,
// status 1, from unreadable input or wrong usage, status 2.
const std::string kTool = std::string(QORV_BIN_DIR) + "/audio-catalogue ";

// Binary mode keeps line endings as they are, so comparing two results compares the exact bytes. A
// file that cannot be opened gives an empty string.
std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The newline that ends the text adds no empty last element, so the size equals the number of
// printed lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(AudioCatalogueTool, WriteReproducesTheCompiledCatalogue) {
  qorv_testing::ScratchDirectory out;
  const auto r = qorv_testing::run_captured(kTool + "write " + QORV_ASSET_DIR + " " + (out / "c.json"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string written = bytes_of(out / "c.json");
  EXPECT_EQ(written, bytes_of(QORV_AUDIO_CATALOGUE));
  // Fixed text is checked too, since two empty strings would also compare equal above.
  EXPECT_TRUE(written.starts_with("{\n  \"schemaVersion\": 1,\n  \"assets\": [\n    {\n      \"asset\": "
                                  "\"sounds/engine.wav\",\n"));
  EXPECT_TRUE(written.ends_with("    }\n  ]\n}\n"));
  EXPECT_EQ(r.out, "[audio-catalogue] wrote " + (out / "c.json") + " sounds=34 bytes=" +
                       std::to_string(written.size()) + "\n");
}

TEST(AudioCatalogueTool, CheckDeclaresTheSoundsAfterTheModels) {
  const auto r = qorv_testing::run_captured(kTool + "check " + QORV_AUDIO_CATALOGUE + " --base-id 100");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  // Stops the test here on a short listing, before the indexing below.
  ASSERT_EQ(lines.size(), 34u);
  // Ids follow the base without gaps: index i has id 101 + i, so index 33 has id 134. The rows
  // cover the three priorities: 128 for always-wanted sounds, 64 for other effects, 192 for music.
  EXPECT_EQ(lines[0], "sound id=101 asset=sounds/engine.wav format=0x010101 priority=128");
  EXPECT_EQ(lines[2], "sound id=103 asset=sounds/explosion-impact.wav format=0x010101 priority=64");
  EXPECT_EQ(lines[9], "sound id=110 asset=sounds/music/battle-box.mp3 format=0x010202 priority=192");
  EXPECT_EQ(lines[33], "sound id=134 asset=sounds/up-thrust.wav format=0x010101 priority=128");
  // Without a base no model entry is declared, so the ids start at 1.
  const auto base = qorv_testing::run_captured(kTool + "check " + QORV_AUDIO_CATALOGUE);
  EXPECT_TRUE(base.out.starts_with("sound id=1 asset=sounds/engine.wav")) << base.out;
}

TEST(AudioCatalogueTool, RefusalsAndUnreadableInputs) {
  qorv_testing::ScratchDirectory dir;
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // tool reads it.
  std::ofstream(dir / "bad.json") << R"({"schemaVersion":1,"assets":[{"asset":"sounds/a.mp3","sha256":")"
                                  << std::string(64, '0')
                                  << R"(","format":"mp3","buffering":"queued","inputBytes":1,"preparedBytes":1,"deviceBytes":1}]})";
  const auto refused = qorv_testing::run_captured(kTool + "check " + (dir / "bad.json"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "audio catalogue refused error=7\n");
  // Ids past 4,294,967,295 are refused too.
  const auto full = qorv_testing::run_captured(kTool + "check " + QORV_AUDIO_CATALOGUE + " --base-id 4294967290");
  // The base itself fits 32 bits and parses, but leaves only five ids for 34 sounds.
  EXPECT_EQ(full.status, 1);

  // A sound file that does not decode refuses the catalogue; a missing one
  // cannot be read.
  std::filesystem::create_directories(dir.path() / "root" / "sounds");
  // This is the first sound in the tool's table, so `write` stops here and the other 33 files need
  // not exist.
  std::ofstream(dir / "root/sounds/engine.wav") << "not a sound";
  const auto undecodable = qorv_testing::run_captured(kTool + "write " + (dir / "root") + " " + (dir / "out.json"));
  EXPECT_EQ(undecodable.status, 1);
  EXPECT_EQ(undecodable.err, "audio-catalogue: " + (dir / "root") + "/sounds/engine.wav: not a readable sound\n");
  // With the file gone, the read fails before any decoding, which turns status 1 into 2.
  std::filesystem::remove(dir.path() / "root" / "sounds" / "engine.wav");
  const auto missing = qorv_testing::run_captured(kTool + "write " + (dir / "root") + " " + (dir / "out.json"));
  EXPECT_EQ(missing.status, 2);
  // The output is written only after the last sound has passed, so neither failed run leaves a
  // file.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.json"));
  const auto usage = qorv_testing::run_captured(kTool + "check");
  EXPECT_EQ(usage.status, 2);
}

}  // namespace

}  // namespace audio_catalogue_tool_test
