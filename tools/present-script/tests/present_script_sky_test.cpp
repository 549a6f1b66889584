// The celestial sky through the real present-script program (Game's entry,
// the desktop host, the presentation bridge) on Mesa's software device under
// the test's virtual X server, validation layer on, at 320 x 180: a sky of
// each family (rocky, gas giant, eclipse) at the low and the high tier,
// looked at along its primary body with a lit cube in front, each compared
// with its approved picture and with the other families' pictures; the sky
// member's refusals. Runs in build/, whose assets/ is the runtime asset root.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qorv_celestial/compiler.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"
#include "script_runs.h"

namespace present_script_sky_test {
namespace {

namespace fs = std::filesystem;
using qorv_celestial::CelestialFamily;

const fs::path kGoldens = QORV_PRESENT_SCRIPT_GOLDENS;

using present_script_tests::Finished;

Finished run_script(const fs::path& script, const std::string& tier,
                    const std::vector<std::pair<std::string, std::string>>& environment) {
  present_script_tests::Environment all = {{"QORV_RENDER_QUALITY", tier}, {"QORV_TARGET_FRAME_HZ", "60"}};
  all.insert(all.end(), environment.begin(), environment.end());
  return present_script_tests::run_script(script, all);
}


// The sky's direction convention: azimuth 0 along +Z, 90 along +X;
// elevation 90 along +Y.
std::array<double, 3> direction(const double azimuth, const double elevation) {
  const double a = azimuth * std::acos(-1.0) / 180.0;
  const double e = elevation * std::acos(-1.0) / 180.0;
  return {std::cos(e) * std::sin(a), std::sin(e), std::cos(e) * std::cos(a)};
}

std::string vec(const std::array<double, 3>& v) {
  std::ostringstream out;
  out.precision(9);
  out << "[" << v[0] << "," << v[1] << "," << v[2] << "]";
  return out.str();
}

struct SkyCase {
  const char* family;
  std::optional<std::int64_t> seed;  // none: the script's "seed": null, the default
  CelestialFamily expected;
  const char* tier;
};

std::string golden_name(const char* family, const char* tier) {
  return std::string("sky-") + family + "-" + tier + ".bmp";
}

constexpr SkyCase kCases[] = {
    {"rocky", std::nullopt, CelestialFamily::Rocky, "low"},
    {"gas-giant", 2088, CelestialFamily::GasGiant, "low"},
    {"eclipse", 2089, CelestialFamily::Eclipse, "low"},
    {"rocky", std::nullopt, CelestialFamily::Rocky, "high"},
    {"gas-giant", 2088, CelestialFamily::GasGiant, "high"},
    {"eclipse", 2089, CelestialFamily::Eclipse, "high"},
};

class SkyPicture : public ::testing::TestWithParam<SkyCase> {};

TEST_P(SkyPicture, IsDrawnFromItsSeedAndDiffersByFamily) {
  const SkyCase& c = GetParam();
  const qorv_celestial::CelestialEnvironment sky = qorv_celestial::compile_map_seed(c.seed);
  ASSERT_EQ(sky.family, c.expected) << "the seed no longer gives a " << c.family << " sky";

  // Looking along the primary body from 2 m up, a cube 6 m ahead and a
  // little below, under one directional light.
  const std::array<double, 3> eye{0.0, 2.0, 0.0};
  const auto along = direction(sky.primary_azimuth, sky.primary_elevation);
  const auto at = [&](double distance, double drop) {
    return std::array<double, 3>{eye[0] + along[0] * distance, eye[1] + along[1] * distance - drop,
                                 eye[2] + along[2] * distance};
  };
  const std::string seed = c.seed ? std::to_string(*c.seed) : "null";
  const std::string frame = R"({"camera":{"eye":)" + vec(eye) + R"(,"target":)" + vec(at(10.0, 0.0)) +
                            R"(,"fov":60,"near":0.1,"far":5000},)" + R"("sky":{"seed":)" + seed +
                            R"(,"radius":1500},)" + R"("meshes":[{"id":1,"asset":"models/cube.glb","position":)" +
                            vec(at(6.0, 1.6)) + R"(,"scale":[0.8,0.8,0.8]}],)" +
                            R"("lights":[{"id":1,"kind":"directional","direction":[-0.4,-1,0.5],"intensity":2}]})";
  qorv_testing::ScratchDirectory dir;
  const fs::path script = dir.path() / "sky.json";
  qorv_testing::write_text(script, R"({"frames":[)" + frame + "," + frame + "," + frame + "]}");
  const fs::path exported = dir.path() / "frame.bmp";
  const Finished r = run_script(script, c.tier,
                                {{"TESSIVAR_FRAME_EXPORT", "1"},
                                 {"TESSIVAR_CAPTURE_PATH", exported.string()},
                                 {"TESSIVAR_CAPTURE_STATUS_PATH", (dir.path() / "capture.txt").string()},
                                 {"TESSIVAR_CAPTURE_FPS", "60"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
  // The sky and the cube are two entities.
  EXPECT_NE(r.out.find("[present-script] frame=2 entities=2 created=0 reused=2 destroyed=0"), std::string::npos)
      << r.out << r.err;

  ASSERT_TRUE(fs::exists(exported)) << r.err;
  const fs::path golden = kGoldens / golden_name(c.family, c.tier);
  const bool regenerating = std::getenv("QORV_REGENERATE_GOLDENS") != nullptr;
  if (regenerating) fs::copy_file(exported, golden, fs::copy_options::overwrite_existing);
  const auto picture = qorv_testing::read_bmp(exported);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 320u);
  ASSERT_EQ(picture->height, 180u);

  // The cube is lit like any other mesh, not shaded as the dark sky around
  // it: only the mesh centred on the eye is the sky.
  const auto cube = qorv_testing::probe_pixel(*picture, 160, 132);
  EXPECT_GT(cube[0] + cube[1] + cube[2], 150) << int(cube[0]) << "," << int(cube[1]) << "," << int(cube[2]);
  // Around it the sky, not the clear colour: space with stars in it, in
  // each corner of the picture.
  for (const auto& [left, top] : {std::pair{0u, 0u}, std::pair{240u, 0u}, std::pair{0u, 120u}, std::pair{240u, 120u}}) {
    double sum = 0.0;
    int brightest = 0;
    for (std::uint32_t y = top; y < top + 60; ++y) {
      for (std::uint32_t x = left; x < left + 80; ++x) {
        const auto pixel = qorv_testing::probe_pixel(*picture, x, y);
        const int value = pixel[0] + pixel[1] + pixel[2];
        sum += value;
        brightest = std::max(brightest, value);
      }
    }
    const double mean = sum / (60.0 * 80.0);
    EXPECT_GT(mean, 20.0) << "corner " << left << "," << top;
    EXPECT_GT(brightest, mean + 150.0) << "no star in the corner " << left << "," << top;
  }

  const std::string regenerate = "cd build && QORV_REGENERATE_GOLDENS=1 ../testing/run-gpu-test "
                                 "tests/present_script_sky_tests --gtest_filter='Families/SkyPicture.*'";
  EXPECT_EQ(qorv_testing::golden_mismatch(exported, golden, regenerate), "");
  if (regenerating) return;
  // Each family's sky is plainly another picture.
  for (const SkyCase& other : kCases) {
    if (std::string(other.tier) != c.tier || other.expected == c.expected) continue;
    const auto theirs = qorv_testing::read_bmp(kGoldens / golden_name(other.family, other.tier));
    ASSERT_TRUE(theirs.has_value()) << other.family;
    const qorv_testing::ImageDifference d = qorv_testing::compare_images(*picture, *theirs);
    EXPECT_FALSE(d.matches) << c.family << " looks like " << other.family;
    EXPECT_GT(d.meanAbsolute, 4.0) << c.family << " against " << other.family;
  }
}

INSTANTIATE_TEST_SUITE_P(Families, SkyPicture, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SkyCase>& info) {
                           std::string name = std::string(info.param.family) + "_" + info.param.tier;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

// A sky member the script reader refuses ends the run before the host
// starts, with exit status 1 and the reason.
TEST(PresentScriptSky, MalformedSkiesAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("sky":[1500])", "a sky is not an object"},
      {R"("sky":{"seed":"2087","radius":10})", "a sky's seed is not a whole number or null"},
      {R"("sky":{"seed":2087.5,"radius":10})", "a sky's seed is not a whole number or null"},
      {R"("sky":{"seed":2087})", "a sky's radius is not a positive number"},
      {R"("sky":{"seed":null,"radius":0})", "a sky's radius is not a positive number"},
      {R"("sky":{"radius":-5})", "a sky's radius is not a positive number"},
      {R"("sky":{"radius":"10"})", "a sky's radius is not a positive number"},
  };
  qorv_testing::ScratchDirectory dir;
  for (const auto& [member, reason] : cases) {
    const fs::path script = dir.path() / "sky.json";
    qorv_testing::write_text(script, std::string(R"({"frames":[{)") + member + "}]}");
    const Finished r = run_script(script, "low", {});
    EXPECT_EQ(r.status, 1) << member << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(reason), std::string::npos) << member << "\n" << r.err;
  }
}

}  // namespace
}  // namespace present_script_sky_test
