// The real render-scene program on Mesa's software device under the test's
// virtual X server, with the validation layer on, at 320 x 180 and the low
// tier: models drawn and compared with an approved picture, the resource
// cache's lifetime, unreadable models, and a window resized under the
// running loop; local lights on a floor at the balanced tier; and at the
// high tier an emissive cube with its bloom. Runs in build/, whose assets/
// is the runtime asset root.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace render_scene_test {
namespace {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

const std::string kBuild = QORV_BUILD_DIR;
const fs::path kGoldens = QORV_RENDER_SCENE_GOLDENS;
constexpr const char* kWindowTitle = "Vortanis Render Scene";

qorv_testing::ProcessOptions scene_run(const fs::path& scene, const Environment& environment,
                                       const std::vector<std::string>& extra = {}) {
  qorv_testing::ProcessOptions options;
  options.arguments = {std::string(QORV_BIN_DIR) + "/render-scene", scene.string()};
  options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
  options.directory = kBuild;
  qorv_testing::use_test_window(options, 320, 180);
  for (const auto& [name, value] : environment) options.environment.emplace_back(name, value);
  return options;
}

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

Finished run_scene(const fs::path& scene, const Environment& environment = {},
                   const std::vector<std::string>& extra = {}) {
  qorv_testing::ChildProcess child(scene_run(scene, environment, extra));
  const qorv_testing::ExitStatus exit = child.wait();
  return Finished{exit.status, child.output(), child.error()};
}

bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : qorv_testing::ChildProcess::lines(text)) {
    if (l == line) return true;
  }
  return false;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& l : qorv_testing::ChildProcess::lines(text)) {
    if (l.rfind(prefix, 0) == 0) found.push_back(l);
  }
  return found;
}

void expect_no_validation_message(const Finished& r) {
  EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A model directory of its own below the asset root, with the cube as its
// model and skins written here: skin "1" a red base colour, skin "2" only a
// normal map (its base colour falls back to the model's).
class SkinnedModel {
 public:
  SkinnedModel() : root_(fs::path(kBuild) / "assets" / ("render-scene-test-" + std::to_string(::getpid()))) {
    fs::create_directories(root_ / "skins" / "1");
    fs::create_directories(root_ / "skins" / "2");
    fs::copy_file(fs::path(kBuild) / "assets" / "models" / "cube.glb", root_ / "hull.glb");
    std::vector<unsigned char> red(4 * 4 * 4);
    for (std::size_t i = 0; i < red.size(); i += 4) {
      red[i] = 220;
      red[i + 1] = 30;
      red[i + 2] = 30;
      red[i + 3] = 255;
    }
    stbi_write_png((root_ / "skins" / "1" / "base.png").c_str(), 4, 4, 4, red.data(), 16);
    std::vector<unsigned char> flat(4 * 4 * 4, 128);
    stbi_write_png((root_ / "skins" / "2" / "normal.png").c_str(), 4, 4, 4, flat.data(), 16);
  }
  ~SkinnedModel() { fs::remove_all(root_); }
  std::string asset() const { return root_.filename().string() + "/hull.glb"; }

 private:
  fs::path root_;
};

Environment exporting(const qorv_testing::ScratchDirectory& dir) {
  return {{"TESSIVAR_FRAME_EXPORT", "1"},
          {"TESSIVAR_CAPTURE_PATH", (dir.path() / "frame.bmp").string()},
          {"TESSIVAR_CAPTURE_STATUS_PATH", (dir.path() / "capture.txt").string()},
          {"TESSIVAR_CAPTURE_FPS", "60"}};
}

constexpr const char* kCamera = R"("camera":{"eye":[0,3.5,8],"target":[0,0,0],"fov":45,"near":0.1,"far":100})";

TEST(RenderScene, FourModelsMatchTheApprovedPicture) {
  qorv_testing::ScratchDirectory dir;
  SkinnedModel skinned;
  const fs::path scene = dir.path() / "scene.json";
  write_text(scene, std::string("{") + kCamera + R"(,"entities":[
    {"model":"models/cube.glb","position":[-3,0,0]},
    {"model":"models/cube.glb","position":[-1,0,0],"rotation":[0.9238795,0,0.3826834,0],"scale":[-1,1,1]},
    {"model":"models/cube.glb","position":[1,0,0]},
    {"model":"models/plane.glb","position":[1,0.2,1.2],"rotation":[0.7071068,0.7071068,0,0],"scale":[0.16,1,0.16],"alpha":0.5},
    {"model":")" + skinned.asset() + R"(","position":[3,0,0],"skin":1}]})");
  const Finished r = run_scene(scene, exporting(dir));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_no_validation_message(r);
  for (const char* line :
       {"[renderer] basic submission=planned-vertex-instanced capacity=8192 stride=208 bytes=1703936 "
        "lod=semantic-distance cpuPlan=vulkan-call-free",
        "[environment-ibl] technique=analytic-fallback quality=0 roughnessLevels=0 bytes=12 "
        "product=0000000000000000000000000000000000000000000000000000000000000000 fallback=policy-disabled",
        // Three cubes of the shared model in two groups (one mirrored), the
        // skinned cube, the plane: 3 x 12 + 12 + 2 triangles.
        "[render-scene] frames=3 candidates=5 instances=5 draws=4 triangles=50",
        "[render-scene] teardown renderResources=0 sceneAllocations=0"}) {
    EXPECT_TRUE(has_line(r.out, line)) << line << "\nin\n" << r.out;
  }
  EXPECT_TRUE(has_line(r.err, "[mesh-culling] scope=primary enabled=1")) << r.err;

  const fs::path frame = dir.path() / "frame.bmp";
  const fs::path golden = kGoldens / "four-models.bmp";
  if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) fs::copy_file(frame, golden, fs::copy_options::overwrite_existing);
  EXPECT_EQ(qorv_testing::golden_mismatch(frame, golden,
                                          "QORV_REGENERATE_GOLDENS=1 build/tests/render_scene_tests "
                                          "--gtest_filter=RenderScene.FourModelsMatchTheApprovedPicture"),
            "");
  const auto picture = qorv_testing::read_bmp(frame);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 320u);
  ASSERT_EQ(picture->height, 180u);
  // The corner is the clear colour; the skinned cube is red; the plain cubes
  // are grey (red, green and blue within a few steps of one another).
  const auto corner = qorv_testing::probe_pixel(*picture, 2, 2);
  EXPECT_LT(corner[0] + corner[1] + corner[2], 30) << "corner";
  const auto skin = qorv_testing::probe_pixel(*picture, 248, 98);
  EXPECT_GT(skin[0], 2 * skin[1]) << "skinned cube: " << int(skin[0]) << "," << int(skin[1]) << "," << int(skin[2]);
  const auto plain = qorv_testing::probe_pixel(*picture, 72, 98);
  EXPECT_GT(plain[0], 60);
  EXPECT_LT(std::abs(int(plain[0]) - int(plain[2])), 40) << int(plain[0]) << "," << int(plain[1]) << "," << int(plain[2]);
}

// One model in two entities is one cache entry; an unreadable model leaves
// its entity empty and the frames go on; the trace shows every cache event.
TEST(RenderScene, SharedModelsUnreadableModelsAndTheTrace) {
  qorv_testing::ScratchDirectory dir;
  write_text(dir.path() / "broken.glb", "glTF but not really");
  const fs::path broken = fs::path(kBuild) / "assets" / ("render-scene-broken-" + std::to_string(::getpid()) + ".glb");
  fs::copy_file(dir.path() / "broken.glb", broken);
  const fs::path scene = dir.path() / "scene.json";
  write_text(scene, std::string("{") + kCamera + R"(,"entities":[
    {"model":"models/cube.glb","position":[-1,0,0]},
    {"model":"models/missing.glb"},
    {"model":")" + broken.filename().string() + R"("},
    {"model":"models/cube.glb","position":[1,0,0]}]})");
  const Finished r = run_scene(scene, {{"QORV_RENDER_RESOURCE_TRACE", "1"}});
  fs::remove(broken);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_no_validation_message(r);
  EXPECT_NE(r.err.find("Failed to parse GLTF file: assets/models/missing.glb\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Failed to parse GLTF file: assets/" + broken.filename().string() + "\n"), std::string::npos);
  const std::vector<std::string> expected = {
      "[render-resource-trace] sequence=1 event=create key=assets/models/cube.glb",
      "[render-resource-trace] sequence=2 event=retire key=assets/models/cube.glb"};
  EXPECT_EQ(lines_with(r.out, "[render-resource-trace] "), expected) << r.out;
  EXPECT_TRUE(has_line(r.out, "[render-scene] frames=3 candidates=2 instances=2 draws=1 triangles=24")) << r.out;
  EXPECT_TRUE(has_line(r.out, "[render-scene] teardown renderResources=0 sceneAllocations=0")) << r.out;
}

TEST(RenderScene, LevelOfDetailSelectionSwitchedOff) {
  qorv_testing::ScratchDirectory dir;
  const fs::path scene = dir.path() / "scene.json";
  write_text(scene, std::string("{") + kCamera + R"(,"entities":[{"model":"models/cube.glb"}]})");
  for (const char* value : {"0", "off"}) {
    const Finished r = run_scene(scene, {{"QORV_RENDER_LOD", value}}, {"--frames", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.out,
                         "[renderer] basic submission=planned-vertex-instanced capacity=8192 stride=208 "
                         "bytes=1703936 lod=forced-full cpuPlan=vulkan-call-free"))
        << value << "\n" << r.out;
  }
}

// The window is resized from outside while the loop runs: the next exported
// frame has the new size and still shows the model.
TEST(RenderScene, AResizedWindowExportsTheNewSizeWithTheModels) {
  qorv_testing::ScratchDirectory dir;
  const fs::path scene = dir.path() / "scene.json";
  write_text(scene, std::string("{") + kCamera + R"(,"entities":[{"model":"models/cube.glb","scale":[3,3,3]}]})");
  qorv_testing::ChildProcess child(scene_run(scene, exporting(dir), {"--frames", "1000000"}));
  ASSERT_TRUE(child.wait_for_output("[renderer-frame] ")) << child.output() << child.error();
  ASSERT_EQ(qorv_testing::run_command(std::string("xdotool search --sync --name '") + kWindowTitle +
                                      "' windowsize --sync 240 136")
                .status,
            0);
  ASSERT_TRUE(child.wait_for_output("[swapchain] recreated generation=2 extent=240x136 ")) << child.output();
  // Frames exported after the recreation carry the new size.
  std::optional<qorv_testing::RgbaImage> picture;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    picture = qorv_testing::read_bmp(dir.path() / "frame.bmp");
    if (picture && picture->width == 240) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  child.signal(SIGTERM);
  const qorv_testing::ExitStatus exit = child.wait();
  EXPECT_EQ(exit.status, 0) << child.error();
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 240u);
  ASSERT_EQ(picture->height, 136u);
  const auto centre = qorv_testing::probe_pixel(*picture, 120, 68);
  EXPECT_GT(centre[0] + centre[1] + centre[2], 150) << "the cube at the centre";
  EXPECT_EQ(child.output().find("Validation"), std::string::npos) << child.output();
  EXPECT_EQ(child.error().find("Validation"), std::string::npos) << child.error();
  EXPECT_TRUE(has_line(child.output(), "[render-scene] teardown renderResources=0 sceneAllocations=0"));
}

// A model directory of its own below the asset root holding a glTF cube
// (side 2, at the origin) whose black material glows orange 8 times above
// white, written as a .gltf beside its .bin; its skin "1" has the white
// emissive texture the glow shows through (and a black base colour).
class EmissiveCube {
 public:
  EmissiveCube() : root_(fs::path(kBuild) / "assets" / ("render-scene-emissive-" + std::to_string(::getpid()))) {
    fs::create_directories(root_ / "skins" / "1");
    std::vector<unsigned char> texels(4 * 4 * 4, 255);
    stbi_write_png((root_ / "skins" / "1" / "emissive.png").c_str(), 4, 4, 4, texels.data(), 16);
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = i % 4 == 3 ? 255 : 0;
    stbi_write_png((root_ / "skins" / "1" / "base.png").c_str(), 4, 4, 4, texels.data(), 16);
    // Each face: its normal n and two axes u, v with u x v = n; corners
    // n - u - v, n + u - v, n + u + v, n - u + v wind counter-clockwise seen
    // from outside.
    const float faces[6][3][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                                  {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                                  {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
    const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint16_t> indices;
    for (std::uint16_t f = 0; f < 6; ++f) {
      for (const auto& sign : signs) {
        for (int axis = 0; axis < 3; ++axis) {
          positions.push_back(faces[f][0][axis] + sign[0] * faces[f][1][axis] + sign[1] * faces[f][2][axis]);
          normals.push_back(faces[f][0][axis]);
        }
      }
      for (const std::uint16_t corner : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<std::uint16_t>(4 * f + corner));
    }
    std::ofstream bin(root_ / "cube.bin", std::ios::binary);
    bin.write(reinterpret_cast<const char*>(positions.data()), 288);
    bin.write(reinterpret_cast<const char*>(normals.data()), 288);
    bin.write(reinterpret_cast<const char*>(indices.data()), 72);
    bin.close();
    write_text(root_ / "cube.gltf", R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
      "nodes":[{"mesh":0}],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":2,"material":0}]}],
      "materials":[{"pbrMetallicRoughness":{"baseColorFactor":[0,0,0,1],"metallicFactor":0,"roughnessFactor":1},
        "emissiveFactor":[1,0.6,0.2],"extensions":{"KHR_materials_emissive_strength":{"emissiveStrength":8}}}],
      "extensionsUsed":["KHR_materials_emissive_strength"],
      "buffers":[{"uri":"cube.bin","byteLength":648}],
      "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":288,"target":34962},
        {"buffer":0,"byteOffset":288,"byteLength":288,"target":34962},
        {"buffer":0,"byteOffset":576,"byteLength":72,"target":34963}],
      "accessors":[{"bufferView":0,"componentType":5126,"count":24,"type":"VEC3","min":[-1,-1,-1],"max":[1,1,1]},
        {"bufferView":1,"componentType":5126,"count":24,"type":"VEC3"},
        {"bufferView":2,"componentType":5123,"count":36,"type":"SCALAR"}]})");
  }
  ~EmissiveCube() { fs::remove_all(root_); }
  std::string asset() const { return root_.filename().string() + "/cube.gltf"; }

 private:
  fs::path root_;
};

// The high tier renders the scene in 16-bit float and tone-maps it with
// bloom: the glowing cube over a dark background matches its approved
// picture, and the pixels just beyond its edge are lit by the bloom's halo,
// which they are not with QORV_BLOOM=0.
TEST(RenderScene, AnEmissiveCubeBloomsAtTheHighTier) {
  EmissiveCube cube;
  std::optional<qorv_testing::RgbaImage> pictures[2];
  for (int bloom = 0; bloom < 2; ++bloom) {
    qorv_testing::ScratchDirectory dir;
    const fs::path scene = dir.path() / "scene.json";
    write_text(scene, R"({"camera":{"eye":[0,0,6],"target":[0,0,0],"fov":45,"near":0.1,"far":100},
      "lights":[{"kind":"ambient","color":[0.02,0.02,0.03],"intensity":1}],
      "entities":[{"model":")" + cube.asset() + R"(","rotation":[0.9659258,0,0.2588190,0],"skin":1}]})");
    Environment environment = exporting(dir);
    environment.emplace_back("QORV_RENDER_QUALITY", "high");
    environment.emplace_back("QORV_BLOOM", bloom == 1 ? "1" : "0");
    const Finished r = run_scene(scene, environment);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_no_validation_message(r);
    EXPECT_EQ(r.err.find("[asset-load]"), std::string::npos) << r.err;
    EXPECT_EQ(lines_with(r.out, "[post-process] ").size(), 1u) << r.out;
    EXPECT_TRUE(has_line(r.out, bloom == 1 ? "[post-process] generation=1 extent=320x180 bloom=pyramid levels=3 "
                                             "targetBytes=151040 prefilterDraws=1 reconstructionBlits=2 "
                                             "postQualitySpecialization=1"
                                           : "[post-process] generation=1 extent=320x180 bloom=off levels=0 "
                                             "targetBytes=0 prefilterDraws=0 reconstructionBlits=0 "
                                             "postQualitySpecialization=1"))
        << r.out;
    pictures[bloom] = qorv_testing::read_bmp(dir.path() / "frame.bmp");
    ASSERT_TRUE(pictures[bloom].has_value());
    ASSERT_EQ(pictures[bloom]->width, 320u);
    ASSERT_EQ(pictures[bloom]->height, 180u);
    if (bloom == 1) {
      const fs::path golden = kGoldens / "emissive-cube-high.bmp";
      if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) {
        fs::copy_file(dir.path() / "frame.bmp", golden, fs::copy_options::overwrite_existing);
      }
      EXPECT_EQ(qorv_testing::golden_mismatch(dir.path() / "frame.bmp", golden,
                                              "QORV_REGENERATE_GOLDENS=1 build/tests/render_scene_tests "
                                              "--gtest_filter=RenderScene.AnEmissiveCubeBloomsAtTheHighTier"),
                "");
    }
  }
  const auto sum = [](const qorv_testing::RgbaImage& picture, std::uint32_t x, std::uint32_t y) {
    const auto p = qorv_testing::probe_pixel(picture, x, y);
    return int(p[0]) + int(p[1]) + int(p[2]);
  };
  // The cube glows at the centre; the corner stays dark in both.
  EXPECT_GT(sum(*pictures[0], 160, 90), 400);
  EXPECT_LT(sum(*pictures[1], 2, 2), 30);
  // The top edge of the cube on the centre column, without bloom.
  std::uint32_t edge = 90;
  while (edge > 0 && sum(*pictures[0], 160, edge - 1) > 60) --edge;
  ASSERT_GT(edge, 10u) << "the cube reaches the top of the picture";
  const std::uint32_t outside = edge - 4;
  EXPECT_LT(sum(*pictures[0], 160, outside), 30) << "no halo without bloom";
  EXPECT_GT(sum(*pictures[1], 160, outside), sum(*pictures[0], 160, outside) + 20) << "the halo just outside";
}

// Ranged lights on a floor at the balanced tier, four lights to a cell of
// the local-lighting grid: lights centred on cell borders, and six lights
// crowded into a few cells, more than those cells can list. A fragment walks
// only the lights its cell lists (all of them when the cell is full), which
// must light the floor exactly as walking every selected light for every
// fragment does; the approved picture was drawn that way. The grid's cells
// are 16 wide from (-32, -26): the red light sits on the border z = -10,
// the green one on x = 0, the crowd on x = 16 and z = 6.
TEST(RenderScene, LocalLightsLightTheFloorAsIfEveryFragmentWalkedThemAll) {
  qorv_testing::ScratchDirectory dir;
  const fs::path scene = dir.path() / "scene.json";
  write_text(scene, R"({"camera":{"eye":[0,42,34],"target":[0,0,2],"fov":60,"near":0.5,"far":200},
    "lights":[{"kind":"ambient","color":[0.06,0.06,0.07],"intensity":1},
      {"kind":"point","color":[1,0.2,0.15],"intensity":3,"position":[-20,1,-10],"range":12},
      {"kind":"point","color":[0.2,1,0.3],"intensity":3,"position":[0,1.5,-16],"range":10},
      {"kind":"point","color":[0.25,0.4,1],"intensity":3,"position":[-9,1,13],"range":9},
      {"kind":"point","color":[1,0.9,0.5],"intensity":2,"position":[14,1,5],"range":6},
      {"kind":"point","color":[1,0.9,0.5],"intensity":2,"position":[17,1,7],"range":6},
      {"kind":"point","color":[0.9,0.5,1],"intensity":2,"position":[15,1,9],"range":6},
      {"kind":"point","color":[0.5,1,1],"intensity":2,"position":[18,1,4],"range":6},
      {"kind":"point","color":[1,0.6,0.3],"intensity":2,"position":[16,1,6],"range":6},
      {"kind":"point","color":[0.6,1,0.4],"intensity":2,"position":[13,1,8],"range":6}],
    "entities":[{"model":"models/plane.glb","scale":[8,1,8]}]})");
  Environment environment = exporting(dir);
  environment.emplace_back("QORV_RENDER_QUALITY", "balanced");
  const Finished r = run_scene(scene, environment);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_no_validation_message(r);
  // Every light selected; full cells turned some away.
  const auto grid = lines_with(r.out, "[local-lighting] mode=world-clustered-v1 tier=balanced ");
  ASSERT_EQ(grid.size(), 1u) << r.out;
  EXPECT_NE(grid[0].find(" selected=9 sourceBudget=24 perCluster=4 populatedClusters=12 references=27 overflow=10 "),
            std::string::npos)
      << grid[0];

  const fs::path frame = dir.path() / "frame.bmp";
  const fs::path golden = kGoldens / "local-lights-balanced.bmp";
  if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) fs::copy_file(frame, golden, fs::copy_options::overwrite_existing);
  const auto picture = qorv_testing::read_bmp(frame);
  const auto approved = qorv_testing::read_bmp(golden);
  ASSERT_TRUE(picture.has_value());
  ASSERT_TRUE(approved.has_value());
  ASSERT_EQ(picture->width, approved->width);
  ASSERT_EQ(picture->height, approved->height);
  // Pixel for pixel (a step or two of rounding allowed): a light missing
  // from part of its reach leaves a seam or a cut-off pool that a mean
  // difference would let through.
  std::size_t differing = 0;
  std::string first;
  for (std::size_t i = 0; i < picture->rgba.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(int{picture->rgba[i + c]} - int{approved->rgba[i + c]}) > 2) {
        if (differing++ == 0) {
          first = "first at (" + std::to_string(i / 4 % picture->width) + ", " + std::to_string(i / 4 / picture->width) +
                  ")";
        }
        break;
      }
    }
  }
  EXPECT_EQ(differing, 0u) << first << "; regenerate with: QORV_REGENERATE_GOLDENS=1 build/tests/render_scene_tests "
                                       "--gtest_filter=RenderScene.LocalLightsLightTheFloorAsIfEveryFragmentWalkedThemAll";
  // The lights are there at all: the green pool is brighter than bare floor.
  const auto pool = qorv_testing::probe_pixel(*picture, 160, 55);
  const auto bare = qorv_testing::probe_pixel(*picture, 160, 160);
  EXPECT_GT(int(pool[1]), int(bare[1]) + 40) << int(pool[1]) << " against " << int(bare[1]);
}

TEST(RenderScene, RefusedScenesAndUsage) {
  qorv_testing::ScratchDirectory dir;
  struct Row {
    const char* text;
    const char* reason;
  };
  const Row rows[] = {
      {"[]", "the scene is not an object"},
      {R"({"entities":[]})", "the scene has no camera object"},
      {R"({"camera":{"eye":[0,0],"target":[0,0,0]},"entities":[]})", "the camera needs an eye and a target"},
      {R"({"camera":{"eye":[0,0,1],"target":[0,0,0]},"entities":[{"model":"../x.glb"}]})", "leaves assets/"},
      {R"({"camera":{"eye":[0,0,1],"target":[0,0,0]},"lights":[{"kind":"sun"}],"entities":[]})",
       "a light's kind is not point, spot, directional or ambient"},
  };
  for (const Row& row : rows) {
    const fs::path scene = dir.path() / "scene.json";
    write_text(scene, row.text);
    const Finished r = run_scene(scene);
    EXPECT_EQ(r.status, 1) << row.text;
    EXPECT_NE(r.err.find(row.reason), std::string::npos) << row.text << "\n" << r.err;
    EXPECT_EQ(r.out, "") << "refused before any window: " << row.text;
  }
  EXPECT_EQ(run_scene(dir.path() / "absent.json").status, 2);
  EXPECT_EQ(run_scene(dir.path() / "scene.json", {}, {"--frames", "0"}).status, 2);
}

}  // namespace

}  // namespace render_scene_test
#undef STB_IMAGE_WRITE_IMPLEMENTATION
