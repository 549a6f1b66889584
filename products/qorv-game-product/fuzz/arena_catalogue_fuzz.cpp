// The packaged arena catalogue's decoder on arbitrary bytes: no crash, and
// a decoded catalogue keeps every rule it was checked by.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qorv_game_product/arena/arena_catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ac = qorv_game_product::arena_catalogue;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto catalogue = ac::GameArenaCatalogue::decode(bytes, "/games/MapCatalogue.json");
  if (!catalogue) return 0;
  if (catalogue->entries.empty() || catalogue->entries.size() > ac::kMaxEntries ||
      catalogue->default_index >= catalogue->entries.size()) {
    std::abort();
  }
  for (const auto& entry : catalogue->entries) {
    if (!entry.path.starts_with("/games/Maps/") || !entry.path.ends_with(entry.filename) ||
        !entry.filename.ends_with(".runtime-arena.json")) {
      std::abort();
    }
  }
  return 0;
}
