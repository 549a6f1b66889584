// The real world-show product in the desktop host on Mesa's software device
// under the test's virtual X server, validation layer on, at 320 x 180 and
// the low tier: a scripted world (a ship of each team, a plasma bolt, a hull
// impact, a fading wreck) published by the world presentation and drawn by
// the real renderer from a fixed camera, compared with an approved picture.
//
// The ship's render files in the assets are position-only placeholders,
// which the renderer refuses to draw ("Merged model primitive requires
// POSITION, NORMAL, and indices"); the test runs the product over a copy of
// build/assets/ whose ship models are the same triangles with face normals
// added, so the hulls and cannons show.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qorv_json/json.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

void put_u32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

std::uint64_t whole(const qorv_json::Value& object, std::string_view key) {
  return std::stoull(std::string(object.find(key)->text()));
}

// The triangles of a one-primitive glb of positions (float VEC3) and
// indices (u32), each with its own three corners and face normal.
std::string with_face_normals(const std::string& glb) {
  const std::uint32_t json_length = u32_at(glb, 12);
  const std::string json_text = glb.substr(20, json_length);
  const std::size_t bin = 20 + json_length + 8;
  const auto document = qorv_json::parse(json_text);
  if (!document) throw std::runtime_error("not a glb");
  std::vector<qorv_json::Value> accessors, views;
  for (const auto a : document->root().find("accessors")->items()) accessors.push_back(a);
  for (const auto v : document->root().find("bufferViews")->items()) views.push_back(v);
  const std::uint64_t index_count = whole(accessors[1], "count");
  const std::size_t positions = bin + whole(views[whole(accessors[0], "bufferView")], "byteOffset");
  const std::size_t indices = bin + whole(views[whole(accessors[1], "bufferView")], "byteOffset");
  const auto corner = [&](std::uint64_t i) {
    std::array<float, 3> p{};
    std::memcpy(p.data(), glb.data() + positions + 12 * u32_at(glb, indices + 4 * i), 12);
    return p;
  };
  std::string points, normals, order;
  std::array<float, 3> lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  for (std::uint64_t t = 0; t + 2 < index_count; t += 3) {
    const auto a = corner(t), b = corner(t + 1), c = corner(t + 2);
    const std::array<float, 3> u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    std::array<float, 3> n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float& x : n) x = length > 0.0f ? x / length : 0.0f;
    for (const auto& p : {a, b, c}) {
      for (int k = 0; k < 3; ++k) {
        put_u32(points, std::bit_cast<std::uint32_t>(p[k]));
        put_u32(normals, std::bit_cast<std::uint32_t>(n[k]));
        lo[k] = std::min(lo[k], p[k]);
        hi[k] = std::max(hi[k], p[k]);
      }
      put_u32(order, static_cast<std::uint32_t>(order.size() / 4));
    }
  }
  const std::size_t count = order.size() / 4;
  const auto triple = [](const std::array<float, 3>& v) {
    std::ostringstream s;
    s.precision(9);
    s << "[" << v[0] << "," << v[1] << "," << v[2] << "]";
    return s.str();
  };
  const std::string n = std::to_string(count);
  std::string json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
                     R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":2,"mode":4}]}],)"
                     R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" + n +
                     R"(,"type":"VEC3","min":)" + triple(lo) + R"(,"max":)" + triple(hi) +
                     R"(},{"bufferView":1,"componentType":5126,"count":)" + n +
                     R"(,"type":"VEC3"},{"bufferView":2,"componentType":5125,"count":)" + n +
                     R"(,"type":"SCALAR"}],"bufferViews":[)";
  std::size_t offset = 0;
  for (const std::string* part : {&points, &normals, &order}) {
    json += (offset == 0 ? "" : ",") + std::string(R"({"buffer":0,"byteOffset":)") + std::to_string(offset) +
            R"(,"byteLength":)" + std::to_string(part->size()) + "}";
    offset += part->size();
  }
  json += R"(],"buffers":[{"byteLength":)" + std::to_string(offset) + "}]}";
  while (json.size() % 4 != 0) json.push_back(' ');
  std::string out;
  put_u32(out, 0x46546C67u);  // "glTF"
  put_u32(out, 2);
  put_u32(out, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + offset));
  put_u32(out, static_cast<std::uint32_t>(json.size()));
  put_u32(out, 0x4E4F534Au);  // "JSON"
  out += json;
  put_u32(out, static_cast<std::uint32_t>(offset));
  put_u32(out, 0x004E4942u);  // "BIN\0"
  return out + points + normals + order;
}

// `root`/assets: build/assets/ linked entry by entry, except the ship's
// render files, which are drawn with face normals.
void stage_assets(const fs::path& root) {
  const fs::path from = fs::path(QORV_BUILD_DIR) / "assets";
  const fs::path ship = fs::path("models") / "ship" / "re-d2-erozivadev";
  // Links what lies beside the ship folder's ancestors, descending to it.
  fs::path partial;
  for (const auto& step : ship) {
    fs::create_directories(root / "assets" / partial);
    for (const auto& entry : fs::directory_iterator(from / partial)) {
      if (entry.path().filename() != step) {
        fs::create_directory_symlink(entry.path(), root / "assets" / partial / entry.path().filename());
      }
    }
    partial /= step;
  }
  fs::create_directories(root / "assets" / ship);
  for (const auto& entry : fs::recursive_directory_iterator(from / ship)) {
    const fs::path target = root / "assets" / ship / fs::relative(entry.path(), from / ship);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else if (entry.path().extension() == ".glb") {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      std::ofstream(target, std::ios::binary) << with_face_normals(bytes.str());
    } else {
      fs::create_symlink(entry.path(), target);
    }
  }
}

Finished show(const fs::path& script, const std::string& camera, const fs::path& frame, const fs::path& scratch) {
  stage_assets(scratch);
  qorv_testing::ProcessOptions options;
  options.arguments = {std::string(QORV_BIN_DIR) + "/world-show", "--camera", camera, script.string()};
  options.directory = scratch;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name.rfind("QORV_", 0) == 0 || name.rfind("TESSIVAR_", 0) == 0) options.environment.emplace_back(name, std::nullopt);
  }
  options.environment.emplace_back("QORV_WINDOW_WIDTH", "320");
  options.environment.emplace_back("QORV_WINDOW_HEIGHT", "180");
  options.environment.emplace_back("QORV_RENDER_QUALITY", "low");
  options.environment.emplace_back("TESSIVAR_FRAME_EXPORT", "1");
  options.environment.emplace_back("TESSIVAR_CAPTURE_PATH", frame.string());
  options.environment.emplace_back("TESSIVAR_CAPTURE_STATUS_PATH", (scratch / "capture.txt").string());
  options.environment.emplace_back("TESSIVAR_CAPTURE_FPS", "60");
  qorv_testing::ChildProcess child(options);
  const qorv_testing::ExitStatus exit = child.wait();
  return Finished{exit.status, child.output(), child.error()};
}

TEST(WorldShow, AScriptedWorldMatchesTheApprovedPicture) {
  qorv_testing::ScratchDirectory dir;
  const fs::path frame = dir.path() / "frame.bmp";
  const Finished r = show(fs::path(QORV_WORLD_SHOW_GOLDENS) / "show_world.txt", "0,24,-42,0,0,10", frame, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("Validation"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[world-show] publish=0\n"), std::string::npos) << r.out;

  const fs::path golden = fs::path(QORV_WORLD_SHOW_GOLDENS) / "scripted-world.bmp";
  if (std::getenv("QORV_REGENERATE_GOLDENS") != nullptr) fs::copy_file(frame, golden, fs::copy_options::overwrite_existing);
  EXPECT_EQ(qorv_testing::golden_mismatch(frame, golden,
                                          "QORV_REGENERATE_GOLDENS=1 build/tests/world_show_tests "
                                          "--gtest_filter=WorldShow.AScriptedWorldMatchesTheApprovedPicture"),
            "");
  const auto picture = qorv_testing::read_bmp(frame);
  ASSERT_TRUE(picture.has_value());
  const auto rgb = [&](std::uint32_t x, std::uint32_t y) {
    const auto p = qorv_testing::probe_pixel(*picture, x, y);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The sky is black; both hulls are drawn, lit (the renderer's lit
  // pipeline does not apply the team tint the meshes carry; the probe's
  // publish tests check the tints themselves).
  EXPECT_LT(rgb(2, 2)[0] + rgb(2, 2)[1] + rgb(2, 2)[2], 30);
  for (const auto& [x, y] : {std::pair{110u, 113u}, std::pair{203u, 113u}}) {
    const auto hull = rgb(x, y);
    EXPECT_GT(hull[0] + hull[1] + hull[2], 300) << "hull at " << x << "," << y;
  }
  // The plasma bolt between them is blue, the impact on the red ship's
  // flank orange.
  const auto bolt = rgb(130, 92);
  EXPECT_GT(bolt[2], 2 * bolt[0]) << bolt[0] << "," << bolt[1] << "," << bolt[2];
  const auto impact = rgb(183, 97);
  EXPECT_GT(impact[0], impact[2] + 60) << impact[0] << "," << impact[1] << "," << impact[2];
}

}  // namespace
