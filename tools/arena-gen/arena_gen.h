#pragma once
// arena-gen: writes runtime arena documents from a compact description. The
// description names the grid, modules with their collision boxes and ramps,
// sockets, edges (by socket id), zones and hangars with staging pads; the
// generator computes what an author would otherwise work out by hand: indices
// and spans, socket adjacency, edge routes over the grid, navigation bit
// planes, zone planes, the spatial chunk index, the source hash, and the
// canonical text. Every document it writes is admitted before it is returned.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_json/json.h"

namespace arena_gen {

// A description that cannot be turned into an admissible arena.
class DescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The canonical runtime arena document of a parsed description. Throws
// DescriptionError.
std::string generate(const qorv_json::Value& description);

// The same from the description's bytes.
std::string generate_from_text(std::string_view description_text);

// A checked-in generated file: its description and its output, both relative
// to the repository root.
struct GeneratedFile {
  std::filesystem::path description;
  std::filesystem::path output;
};

// Every file this tool maintains in the repository.
const std::vector<GeneratedFile>& generated_files();

}  // namespace arena_gen
