// sound-gen end to end: the committed effects are exactly what it writes,
// and the soundtrack the build wrote holds the fifteen tracks at their
// lengths.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace sound_gen_test {
namespace {

// A file that cannot be opened yields an empty string rather than an error, so a committed file
// that is absent shows up as a mismatch with the written bytes.
std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the built tool into a scratch folder and walks what it wrote, looking up each file's
// counterpart by relative path. Other files in the committed folder play no part.
TEST(SoundGen, EffectsAreTheCommittedFilesByteForByte) {
  qorv_testing::ScratchDirectory out;
  const auto r = qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/sound-gen effects " + out.path().string());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::filesystem::path committed = std::string(QORV_SOURCE_DIR) + "/assets/sounds";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out.path())) {
    // The walk also yields the ship-status folder itself, which must not be counted.
    if (!entry.is_regular_file()) continue;
    ++files;
    const auto relative = entry.path().lexically_relative(out.path());
    const std::string written = bytes_of(entry.path());
    EXPECT_EQ(written, bytes_of(committed / relative)) << relative;
    // Small 16-bit mono PCM.
    SF_INFO info{};
    SNDFILE* file = sf_open(entry.path().c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << relative;
    sf_close(file);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << relative;
    EXPECT_EQ(info.channels, 1);
    // The longest effects last 1500 ms: 1500 * 22050 / 1000 = 33075 samples, or 66150 bytes before
    // the header.
    EXPECT_LT(written.size(), 80'000u) << relative;
  }
  // Without this count, an empty output folder would pass, since the loop would check nothing.
  EXPECT_EQ(files, 19u);
  EXPECT_TRUE(std::filesystem::exists(out.path() / "ship-status" / "warning-missile-incoming.wav"));
}

TEST(SoundGen, SoundtrackTracksHaveTheirLengths) {
  // Seconds here mirror the milliseconds in the tool's kTracks, so 157760 there is 157.76 here; a
  // changed length must be changed in both.
  const std::pair<const char*, double> tracks[] = {
      {"vortanis-dub", 157.76},  {"starfall", 199.72},     {"rocky-void", 140.44},    {"into-the-void", 144.12},
      {"neon-pursuit", 189.72},  {"battle-box", 122.36},   {"grid-blaster", 169.6},   {"space-chase", 197.84},
      {"warzone", 172.96},       {"final-stand", 194.44},  {"motor-fumes", 120.133},  {"photon-beam", 198.173},
      {"void-runner", 234.453},  {"void-runner-dub", 235.733}, {"battle-steady", 213.173}};
  for (const auto& [name, seconds] : tracks) {
    const std::string path = std::string(QORV_ASSET_DIR) + "/sounds/music/" + name + ".mp3";
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << path;
    sf_close(file);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_MPEG) << name;
    // The encoder pads the last frame.
    EXPECT_NEAR(static_cast<double>(info.frames) / info.samplerate, seconds, 0.2) << name;
    // For the longest track, 235.733 s, this allows about 1697 bytes a second, so 16 kbit/s (2000
    // bytes a second) would fail.
    EXPECT_LT(std::filesystem::file_size(path), 400'000u) << name;
  }
}

TEST(SoundGen, UsageAndUnwritableOutput) {
  // The argument count is right here, so it is the unknown command word that leads to the usage
  // line.
  const auto usage = qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/sound-gen noise /tmp");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "usage: sound-gen effects|music OUTDIR\n");
  // /dev/null is not a folder, so nothing can be created beneath it. The tool stops at its first
  // failure, which is why the message names engine.wav, the first entry of kEffects.
  const auto blocked = qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/sound-gen effects /dev/null/x");
  EXPECT_EQ(blocked.status, 2);
  EXPECT_TRUE(blocked.err.starts_with("sound-gen: cannot write /dev/null/x/engine.wav")) << blocked.err;
}

}  // namespace

}  // namespace sound_gen_test
