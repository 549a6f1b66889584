/*
 * Loads a topology from a file by one of two routes and reports failure in one shared form. The
 * bytes are read under a size limit and classified; a runtime arena document is then prepared from
 * the same bytes, while a description is validated directly. Both routes use the default match
 * rules.
 */
#include "topology_source.h"

#include <utility>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_runtime/power_grid_arena.h"
#include "topology_document.h"

namespace power_grid_tool {

std::expected<qorv_simulation::PowerGridTopology, TopologyFailure> load_topology(const std::filesystem::path& path) {
  using qorv_simulation::kDefaultMatchRules;
  // A description is never larger than a runtime arena document may be.
  const auto bytes = qorv_tool::read_bounded_text(path, qorv_arena_data::kelmap::kMaxRuntimeArenaBytes);
  // Sets just `read`, which lets the caller tell a file problem from a refusal, where `read` stays
  // empty and `refusal` holds the text.
  if (!bytes) return std::unexpected(TopologyFailure{.read = bytes.error()});
  auto document = read_topology_document(*bytes);
  if (!document) return std::unexpected(TopologyFailure{.refusal = std::move(document.error())});
  if (document->runtime_arena) {
    const auto arena = qorv_arena_data::arena::prepare(*bytes);
    if (!arena) return std::unexpected(TopologyFailure{.refusal = std::string(arena.error().message)});
    auto prepared = qorv_runtime::power_grid_arena::prepare_power_grid_topology(*arena, kDefaultMatchRules);
    if (!prepared) return std::unexpected(TopologyFailure{.refusal = message(prepared.error())});
    return std::move(*prepared);
  }
  // Validation consumes the description, so document->spec must not be used after this line.
  auto validated = std::move(document->spec).validate(kDefaultMatchRules);
  if (!validated) return std::unexpected(TopologyFailure{.refusal = message(validated.error())});
  return std::move(*validated);
}

}  // namespace power_grid_tool
