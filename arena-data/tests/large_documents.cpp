#include "large_documents.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "arena_gen.h"

namespace arena_test {
namespace {

// The arena-gen description of a `cells` x `cells` grid of 4-unit cells tiled
// with 16 x 16-cell platform modules, and a terrain of `samples` x `samples`
// heights (none when 0).
std::string description(int cells, int samples) {
  std::string modules;
  for (int z = 0; z < cells; z += 16) {
    for (int x = 0; x < cells; x += 16) {
      const std::string name = "deck-" + std::to_string(x) + "-" + std::to_string(z);
      const std::string centre_x = std::to_string((2 * x + 16) * 2), centre_z = std::to_string((2 * z + 16) * 2);
      modules += R"({"id":")" + name +
                 R"(","layer":"platform","model":"models/platforms/deck-test.glb","materialSet":"deck-steel","cells":[)" +
                 std::to_string(x) + "," + std::to_string(z) + R"(,16,16],"boxes":[{"id":")" + name +
                 R"(-slab","box":[)" + centre_x + ",-1," + centre_z + ",32,1,32]}]},";
    }
  }
  std::string text = R"({"arenaId":"tests/large","grid":{"width":)" + std::to_string(cells) + R"(,"height":)" +
                     std::to_string(cells) + R"(,"tileSize":4},"modulePacks":[{"id":"qorv-test-pack","version":"1.0.0"}],)"
                     R"("modules":[)" + modules +
                     R"({"id":"wall-north","layer":"boundary","model":"models/walls/wall-test.glb","materialSet":"wall-concrete",)"
                     R"("cells":[0,0,8,1],"boxes":[{"id":"wall-north-body","box":[16,2,2,16,2,2]}]}],)"
                     R"("sockets":[{"id":"root","kind":"hangar-root","cell":[1,4],"structures":["hangar-core"],"defence":40},)"
                     R"({"id":"relay","kind":"relay","cell":[6,4],"y":0,"structures":["relay-tower"]}],)"
                     R"("edges":[{"from":"root","to":"relay"}],)"
                     R"("zones":[{"id":"launch","kind":"launch","teamSlot":"team-a","cells":[0,2,3,4]}],)"
                     R"("hangars":[{"id":"hangar-a","teamSlot":"team-a","module":"deck-0-0","rootSocket":"root",)"
                     R"("launchZone":"launch","defenceRule":"root-shield","pads":{"origin":[6,10],"columnStep":[0,8],)"
                     R"("rowStep":[0,0],"columns":2,"rows":1,"facing":[1,0]}}])";
  if (samples > 0) {
    text += R"(,"terrain":{"primary":{"origin":[0,0],"spacing":1000,"samples":[)" + std::to_string(samples) + "," +
            std::to_string(samples) + R"(],"base":-2500,"relief":1200,"seed":7}})";
  }
  return text + "}";
}

}  // namespace

std::string generated_arena(std::size_t target_bytes) {
  // The tables grow with the square of the grid side and the terrain with the
  // square of its side: small probes measure both rates, half the bytes go to
  // each, and the terrain shrinks until the whole fits.
  const auto bytes = [](int cells, int samples) {
    return static_cast<double>(arena_gen::generate_from_text(description(cells, samples)).size());
  };
  const double base = bytes(16, 2);
  const double per_cell = (bytes(64, 2) - base) / (64.0 * 64.0 - 16.0 * 16.0);
  const double per_sample = (bytes(16, 64) - base) / (64.0 * 64.0 - 2.0 * 2.0);
  const double target = static_cast<double>(target_bytes);
  const int cells = 16 * std::max(1, static_cast<int>(std::sqrt(target / 2.0 / per_cell) / 16.0));
  const double tables = base + per_cell * (static_cast<double>(cells) * cells - 16.0 * 16.0);
  // Larger terrains write longer indices than the probe: aim a little low.
  int samples = std::max(2, static_cast<int>(std::sqrt(0.9 * std::max(0.0, target - tables) / per_sample)));
  for (;;) {
    std::string text = arena_gen::generate_from_text(description(cells, samples));
    if (text.size() <= target_bytes || samples == 2) return text;
    // Larger grids write longer indices: scale the terrain to what it took.
    const double terrain = static_cast<double>(text.size()) - tables;
    const double scale = terrain > 0.0 ? std::sqrt(std::max(0.0, target - tables) / terrain) : 0.0;
    samples = std::clamp(static_cast<int>(samples * scale * 0.998), 2, samples - 1);
  }
}

std::string small_numbers_arena(std::size_t target_bytes) {
  std::string text = arena_gen::generate_from_text(description(16, 0));
  constexpr std::string_view kPool = "\"edgeRouteCellIndices\":[";
  const std::size_t at = text.find(kPool);
  if (at == std::string::npos) throw std::logic_error("generated arena has no route cell pool");
  const std::size_t end = text.find(']', at);
  std::string padding;
  padding.reserve(target_bytes > text.size() ? target_bytes - text.size() + 2 : 2);
  for (std::size_t k = 0; text.size() + padding.size() + 2 <= target_bytes; ++k) {
    if (k > 0 || text[end - 1] != '[') padding += ',';
    padding += static_cast<char>('0' + k % 10);
  }
  text.insert(end, padding);
  return text;
}

}  // namespace arena_test
