// arena-admit [--dump] FILE: admits a runtime arena document and prints its
// identity and table counts:
//   arena_id=... artifact_sha256=<hex> modules=N collision_boxes=N sockets=N edges=N hangars=N zones=N
// With --dump a second line counts the optional tables:
//   terrain_products=N terrain_vertices=N terrain_indices=N relay_underpasses=N underpass_lights=N
//   infrastructure_products=N infrastructure_components=N destruction_components=N camera_volumes=N
// A refused document prints on standard error
//   arena-admit: kind=<Kind> message="<text>"
// and exits 1, as does a file over the 12 MiB a map package may carry; an
// unreadable file or a usage error exits 2.
#include <cstdio>
#include <string>
#include <string_view>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/sha256.h"

namespace {

constexpr std::string_view kTool = "arena-admit";

void print_dump(const qorv_arena_data::PreparedArena& arena) {
  std::size_t lights = 0, components = 0, destruction_components = 0;
  for (const auto& underpass : arena.data.relay_underpasses) lights += underpass.practical_lights.size();
  for (const auto& product : arena.data.infrastructure_products) {
    components += product.components.size();
    if (product.destruction) destruction_components += product.destruction->components.size();
  }
  std::printf(
      "terrain_products=%u terrain_vertices=%llu terrain_indices=%llu relay_underpasses=%zu underpass_lights=%zu "
      "infrastructure_products=%zu infrastructure_components=%zu destruction_components=%zu camera_volumes=%u\n",
      arena.terrain_product_count, static_cast<unsigned long long>(arena.terrain_vertex_count),
      static_cast<unsigned long long>(arena.terrain_index_count), arena.data.relay_underpasses.size(), lights,
      arena.data.infrastructure_products.size(), components, destruction_components, arena.camera_volume_count);
}

int admit(int argc, char** argv) {
  const bool dump = argc == 3 && std::string_view(argv[1]) == "--dump";
  if ((argc != 2 && !dump) || std::string_view(argv[argc - 1]).starts_with("--")) {
    return qorv_tool::usage("arena-admit [--dump] FILE");
  }
  // The arena a map package carries is the largest one the game admits.
  const auto bytes = qorv_tool::read_bounded_text(argv[argc - 1], qorv_arena_data::kelmap::kMaxRuntimeArenaBytes);
  if (!bytes) return qorv_tool::report(kTool, bytes.error());
  const auto arena = qorv_arena_data::arena::prepare(*bytes);
  if (!arena) {
    std::string line = "kind=";
    line += qorv_arena_data::kind_name(arena.error().kind);
    line += " message=\"";
    line += arena.error().message;
    line += '"';
    return qorv_tool::fail(kTool, line, qorv_tool::kExitRefused);
  }
  std::printf("arena_id=%s artifact_sha256=%s modules=%u collision_boxes=%u sockets=%u edges=%u hangars=%u zones=%u\n",
              arena->arena_id.c_str(), veva_varu::sha256::to_hex(arena->artifact_sha256).c_str(), arena->module_count,
              arena->collision_box_count, arena->socket_count, arena->edge_count, arena->hangar_count, arena->zone_count);
  if (dump) print_dump(*arena);
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return admit(argc, argv); });
}
