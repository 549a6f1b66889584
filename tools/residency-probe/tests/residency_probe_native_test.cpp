// The real residency-probe program with --native: its script runs in a
// product under the desktop host (Game's entry, Mesa's software device under
// the test's virtual X server, validation layer on, 320 x 180, low tier),
// through the real preparation and promotion tables; sounds are promoted
// into OpenAL Soft's null back end, which the probe opens itself. Fixtures
// are written here. Runs in build/, whose assets/ is the runtime asset root.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorv_presentation_testing/compiled_model_writer.h"
#include "qorv_presentation_testing/terrain_writer.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace residency_probe_native_test {
namespace {

namespace fs = std::filesystem;
namespace qp = qorv_presentation;

const std::string kBuild = QORV_BUILD_DIR;
const fs::path kGoldens = QORV_RESIDENCY_PROBE_GOLDENS;

// The program runs as a copy, away from the packaged layout staged beside
// the programs in build/bin.
const std::string& program() {
  static const qorv_testing::ProgramCopy copy(QORV_BIN_DIR, "residency-probe");
  static const std::string path = copy.path();
  return path;
}

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

Finished run_native(const fs::path& script, std::vector<std::pair<std::string, std::string>> environment = {}) {
  qorv_testing::ProcessOptions options;
  options.arguments = {program(), "script", script.string(), "--native"};
  options.directory = kBuild;
  qorv_testing::use_test_window(options, 320, 180);
  for (auto& [name, value] : environment) options.environment.emplace_back(name, value);
  qorv_testing::ChildProcess child(options);
  const qorv_testing::ExitStatus exit = child.wait();
  return Finished{exit.status, child.output(), child.error()};
}

// The script's output lines, without their prefix.
std::vector<std::string> probe_lines(const std::string& out) {
  std::vector<std::string> found;
  const std::string prefix = "[residency-probe] ";
  for (const std::string& l : qorv_testing::ChildProcess::lines(out)) {
    if (l.rfind(prefix, 0) == 0) found.push_back(l.substr(prefix.size()));
  }
  return found;
}

void expect_clean_teardown(const Finished& r) {
  EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("live owners remain"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[runtime-exit] reason=product-exit-request "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[runtime] shutdown complete\n"), std::string::npos) << r.out;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A mono 16-bit PCM WAV file of `frames` frames at 22,050 Hz.
std::vector<std::uint8_t> wav16(std::uint32_t frames) {
  std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
  put(out, 36 + frames * 2, 4);
  for (const char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
  put(out, 16, 4);
  put(out, 1, 2);
  put(out, 1, 2);
  put(out, 22050, 4);
  put(out, 44100, 4);
  put(out, 2, 2);
  put(out, 16, 2);
  for (const char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
  put(out, frames * 2, 4);
  for (std::uint32_t i = 0; i < frames; ++i) put(out, (i * 37) & 0xFFFF, 2);
  return out;
}

// Silent MPEG-1 layer III frames, mono, 128 kbit/s at 44,100 Hz: a header
// and zero side information decode to 1,152 zero samples each.
std::vector<std::uint8_t> silent_mp3(int frames) {
  std::vector<std::uint8_t> out;
  for (int f = 0; f < frames; ++f) {
    const std::size_t start = out.size();
    out.insert(out.end(), {0xFF, 0xFB, 0x90, 0xC0});
    out.resize(start + 417, 0);
  }
  return out;
}

TEST(ResidencyProbeNative, SoundsAndRawBytesBecomeResidentInTheHost) {
  qorv_testing::ScratchDirectory dir;
  write_bytes(dir.path() / "ping.wav", wav16(4000));
  write_bytes(dir.path() / "hum.mp3", silent_mp3(30));
  std::ofstream(dir.path() / "note.bin") << "alpha";
  const fs::path script = dir.path() / "script.txt";
  std::ofstream(script) << "resource 1 kind=5 format=65793 file=" << (dir.path() / "ping.wav").string()
                        << " prepared=65536 device=65536\n"
                        << "resource 2 kind=5 format=66050 file=" << (dir.path() / "hum.mp3").string()
                        << " prepared=1048576 device=262144\n"
                        << "resource 3 kind=1 file=" << (dir.path() / "note.bin").string() << "\n"
                        << "open\nrequest 1\nrequest 2\nrequest 3\nadvance 120\n"
                        << "poll 1.1.0\npoll 1.1.1\npoll 1.1.2\n"
                        << "retain 1.1.2\nblob 1.1.0\nrelease 1.1.0\n"
                        << "extend\n";
  const Finished r = run_native(script);
  ASSERT_EQ(r.status, 1) << "extend is refused with --native\n" << r.out << r.err;
  EXPECT_NE(r.err.find("residency-probe: line 15: extend is not available with --native\n"), std::string::npos)
      << r.err;
  const std::vector<std::string> expected = {
      "ok", "ok", "ok", "ok", "handle=1.1.0", "handle=1.1.1", "handle=1.1.2", "ok",
      "state=Resident error=none", "state=Resident error=none", "state=Resident error=none", "handle=1.1.0",
      "sha256=8ed3f6ad685b959ead7022518e1af76cd816f8e8ec7ccdda1ed4018e8f2223f8 bytes=5", "ok"};
  EXPECT_EQ(probe_lines(r.out), expected) << r.out << r.err;
}

// Every command done, the run ends by itself, cleanly, and no promotion
// device outlives the residency.
TEST(ResidencyProbeNative, TheRunEndsAfterTheLastCommand) {
  qorv_testing::ScratchDirectory dir;
  write_bytes(dir.path() / "ping.wav", wav16(2000));
  const fs::path script = dir.path() / "script.txt";
  std::ofstream(script) << "resource 1 kind=5 format=65793 file=" << (dir.path() / "ping.wav").string()
                        << " prepared=65536 device=65536\nopen\nrequest 1\nadvance 90\nretain 1.1.0\n"
                        << "metrics\n";
  const Finished r = run_native(script);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_clean_teardown(r);
  const std::vector<std::string> lines = probe_lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[4], "handle=1.1.0");
  // One promotion of the sound's 2,000 16-bit samples.
  EXPECT_NE(lines[5].find(" promotions=1 promoted_bytes=4000 "), std::string::npos) << lines[5];
}

// A 16 x 16 terrain of 250 mm cells, a low ridge across it, its material a
// warm yellow.
std::vector<std::uint8_t> ridge_terrain() {
  qp::BakedTerrainDescriptor d = qorv_presentation_testing::terrain_grid(16, 16, qp::BakedTerrainMaterialKind::Weights);
  auto heights = std::make_shared<std::vector<std::int32_t>>();
  for (std::uint32_t r = 0; r < 16; ++r) {
    for (std::uint32_t c = 0; c < 16; ++c) heights->push_back((8 - std::abs(static_cast<int>(c) - 8)) * 40);
  }
  d.min_height = 0;
  d.max_height = 8 * 40;
  d.heights = heights;
  d.origin = {-2000, -2000};
  d.cell_spacing = 250;
  auto weights = std::make_shared<std::vector<std::uint8_t>>();
  for (std::uint32_t v = 0; v < 16 * 16; ++v) {
    for (const std::uint8_t byte : {230, 190, 60, 200}) weights->push_back(byte);
  }
  d.material.weights = weights;
  return qorv_presentation_testing::write_terrain_bytes(d).value();
}

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A GLB model, a compiled model (the cube with a pre-built light grey base
// colour chain) and a baked terrain become resident on the GPU; the compiled
// model, drawn, matches its approved picture.
TEST(ResidencyProbeNative, ModelsBecomeResidentAndTheDrawnOneIsOnScreen) {
  qorv_testing::ScratchDirectory dir;
  const fs::path cube = fs::path(kBuild) / "assets/models/cube.glb";
  qorv_presentation_testing::TextureEntry grey;
  grey.slot = 0;
  grey.profile = 1;
  grey.width = 4;
  grey.height = 4;
  grey.fill = 0xC0;
  write_bytes(dir.path() / "cube.qvmt", qorv_presentation_testing::write_compiled_model(file_bytes(cube), {grey}));
  write_bytes(dir.path() / "ridge.qvbt", ridge_terrain());
  const fs::path script = dir.path() / "script.txt";
  std::ofstream(script) << "resource 1 kind=2 file=" << cube.string() << " prepared=4194304 device=4194304\n"
                        << "resource 2 kind=8 file=" << (dir.path() / "cube.qvmt").string()
                        << " prepared=4194304 device=4194304\n"
                        << "resource 3 kind=7 file=" << (dir.path() / "ridge.qvbt").string()
                        << " prepared=8388608 device=4194304\n"
                        << "open\nrequest 1\nrequest 2\nrequest 3\nadvance 150\n"
                        << "poll 1.1.0\npoll 1.1.1\npoll 1.1.2\n"
                        << "retain 1.1.1\ndraw 1.1.0\nadvance 4\n";
  const Finished r = run_native(script, {{"TESSIVAR_FRAME_EXPORT", "1"},
                                         {"TESSIVAR_CAPTURE_PATH", (dir.path() / "frame.bmp").string()},
                                         {"TESSIVAR_CAPTURE_STATUS_PATH", (dir.path() / "capture.txt").string()},
                                         {"TESSIVAR_CAPTURE_FPS", "60"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_clean_teardown(r);
  const std::vector<std::string> expected = {
      "ok", "ok", "ok", "ok", "handle=1.1.0", "handle=1.1.1", "handle=1.1.2", "ok",
      "state=Resident error=none", "state=Resident error=none", "state=Resident error=none",
      "handle=1.1.0", "ok", "ok"};
  EXPECT_EQ(probe_lines(r.out), expected) << r.out << r.err;

  const fs::path exported = dir.path() / "frame.bmp";
  ASSERT_TRUE(fs::exists(exported)) << r.err;
  const fs::path golden = kGoldens / "resident-compiled-cube.bmp";
  if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) {
    fs::create_directories(kGoldens);
    fs::copy_file(exported, golden, fs::copy_options::overwrite_existing);
  }
  const auto picture = qorv_testing::read_bmp(exported);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 320u);
  ASSERT_EQ(picture->height, 180u);
  // The cube's face toward the camera fills the middle of the view; beside
  // it is the clear colour.
  for (const auto& [x, y] : {std::pair{2u, 2u}, std::pair{110u, 90u}, std::pair{160u, 40u}}) {
    const auto clear = qorv_testing::probe_pixel(*picture, x, y);
    EXPECT_LT(clear[0] + clear[1] + clear[2], 30) << x << "," << y;
  }
  for (const auto& [x, y] : {std::pair{160u, 90u}, std::pair{150u, 80u}, std::pair{170u, 100u}}) {
    const auto face = qorv_testing::probe_pixel(*picture, x, y);
    EXPECT_GT(face[0] + face[1] + face[2], 100) << x << "," << y << ": " << int(face[0]) << "," << int(face[1]) << ","
                                                << int(face[2]);
  }
  EXPECT_EQ(qorv_testing::golden_mismatch(exported, golden,
                                          "QORV_REGENERATE_GOLDENS=1 build/tests/residency_probe_native_tests "
                                          "--gtest_filter=ResidencyProbeNative.ModelsBecomeResidentAndTheDrawnOneIsOnScreen"),
            "");
}

}  // namespace

}  // namespace residency_probe_native_test
