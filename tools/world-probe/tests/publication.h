/*
 * Turns the program's printed text back into structures that tests can query. Mesh and emitter
 * lines gather in the current publication until a publish line gives its code and closes it. Tests
 * usually start from a script, get the list of publications, look meshes or emitters up by id and
 * compare their number lists.
 */
#pragma once
// The meshes and emitters world-probe prints for `publish`, read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "probe_run.h"

namespace world_probe_testing {

inline constexpr std::uint64_t kHull = 0xF010000000000001ull;
inline constexpr std::uint64_t kCannon = 0xF020000000000001ull;
inline constexpr std::uint64_t kProjectile = 0xF030000000000001ull;
inline constexpr std::uint64_t kBeam = 0xF040000000000001ull;
inline constexpr std::uint64_t kCharge = 0xF050000000000001ull;
// Only the top twelve bits matter here: effects() compares those and ignores the rest.
inline constexpr std::uint64_t kEffect = 0xF060000000000000ull;
inline constexpr std::uint64_t kMaterialization = 0xF070000000000001ull;
inline constexpr std::uint64_t kThruster = 0xF080000000000001ull;
inline constexpr std::uint64_t kTowerCollapseEmitter = 0xF0D0000000000001ull;

// Empty text gives an empty list, and a part that isn't a number counts as 0 rather than failing.
inline std::vector<float> floats(const std::string& text) {
  std::vector<float> out;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) out.push_back(std::strtof(part.c_str(), nullptr));
  return out;
}

struct Mesh {
  std::uint64_t id = 0;
  std::string locator;
  bool visible = false;
  float opacity = 0.0f;
  std::vector<float> pos, rot, scale, tint, effect;  // tint and effect empty for none
};

struct Emitter {
  std::uint64_t id = 0;
  std::vector<float> pos;
  std::uint64_t mask = 0;
  std::vector<float> state;
};

struct Publication {
  std::vector<Mesh> meshes;
  std::vector<Emitter> emitters;
  std::optional<std::uint32_t> code;

  // The first mesh with this id, or null. The pointer goes into this publication's own list, so
  // the publication must outlive it.
  const Mesh* mesh(std::uint64_t id) const {
    for (const Mesh& m : meshes) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }
  const Emitter* emitter(std::uint64_t id) const {
    for (const Emitter& e : emitters) {
      if (e.id == id) return &e;
    }
    return nullptr;
  }
  // The meshes of the transient effects, in order.
  std::vector<Mesh> effects() const {
    std::vector<Mesh> out;
    for (const Mesh& m : meshes) {
      // Dropping the low 52 bits leaves twelve: 0xF060000000000005 gives 0xF06 and is kept, while
      // the hull id gives 0xF01 and is not.
      if ((m.id >> 52) == (kEffect >> 52)) out.push_back(m);
    }
    return out;
  }
};

// Without this case "none" would be read as a list holding a single 0.
inline std::vector<float> optional_floats(const std::string& text) { return text == "none" ? std::vector<float>{} : floats(text); }

// Every `publish` of the output, in order.
inline std::vector<Publication> publications(const std::string& out) {
  // Begins with one open publication, so back() is valid from the first line on.
  std::vector<Publication> result(1);
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("mesh ", 0) == 0) {
      Mesh m;
      std::istringstream words(line);
      std::string skip, id;
      words >> skip >> id >> m.locator;
      m.id = std::stoull(id, nullptr, 16);
      m.visible = field(line, "visible") == "1";
      // A line without an opacity makes stof throw, whereas a missing list such as the position is
      // just read as empty.
      m.opacity = std::stof(field(line, "opacity"));
      m.pos = floats(field(line, "pos"));
      m.rot = floats(field(line, "rot"));
      m.scale = floats(field(line, "scale"));
      m.tint = optional_floats(field(line, "tint"));
      m.effect = optional_floats(field(line, "effect"));
      result.back().meshes.push_back(m);
    } else if (line.rfind("emitter ", 0) == 0) {
      Emitter e;
      // The id follows the eight characters of "emitter "; eighteen more hold "0x" and sixteen
      // digits.
      e.id = std::stoull(line.substr(8, 18), nullptr, 16);
      e.pos = floats(field(line, "pos"));
      e.mask = std::stoull(field(line, "mask"), nullptr, 16);
      e.state = floats(field(line, "state"));
      result.back().emitters.push_back(e);
    } else if (line.rfind("publish ", 0) == 0) {
      result.back().code = static_cast<std::uint32_t>(std::stoul(line.substr(8)));
      result.emplace_back();
    }
  }
  // The last entry was opened but never closed by a publish line, so it goes. Output without such
  // a line therefore gives an empty list.
  result.pop_back();
  return result;
}

// Runs `script` and answers its publications, each of which must succeed.
inline std::vector<Publication> published(const std::string& script) {
  // The checks here don't stop the test, and a script that publishes nothing passes the loop with
  // an empty result, so callers should check the count before indexing.
  const auto outcome = run(script);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  auto result = publications(outcome.out);
  for (const Publication& p : result) EXPECT_EQ(p.code, 0u) << outcome.out;
  return result;
}

inline void expect_floats(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what,
                   float tolerance = 1e-5f) {
  // Must be fatal, since the loop indexes both lists by the first one's size. It leaves only this
  // helper; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " #" << i;
}

inline const std::vector<float> kGreen{0.04f, 0.95f, 0.22f, 1.0f};
inline const std::vector<float> kRed{1.0f, 0.07f, 0.035f, 1.0f};

}  // namespace world_probe_testing
