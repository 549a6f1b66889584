// arena-admit [--dump] FILE: admits a runtime arena document and prints its
// identity and table counts, or the refusal:
//   arena_id=... artifact_sha256=<hex> modules=N collision_boxes=N sockets=N edges=N hangars=N zones=N
//   kind=<Kind> message="<text>"        (exit status 1)
// With --dump a second line counts the optional tables:
//   terrain_products=N terrain_vertices=N terrain_indices=N relay_underpasses=N underpass_lights=N
//   infrastructure_products=N infrastructure_components=N destruction_components=N camera_volumes=N
// Exit status 2 for a usage error or an unreadable file.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "qorv_arena_data/arena.h"
#include "veva_varu/sha256.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  const bool dump = argc == 3 && std::string(argv[1]) == "--dump";
  if (argc != 2 && !dump) {
    std::fprintf(stderr, "usage: arena-admit [--dump] FILE\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "arena-admit: cannot read %s\n", path);
    return 2;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto arena = qorv_arena_data::arena::prepare(bytes);
  if (!arena) {
    const std::string kind(qorv_arena_data::kind_name(arena.error().kind));
    const std::string message(arena.error().message);
    std::printf("kind=%s message=\"%s\"\n", kind.c_str(), message.c_str());
    return 1;
  }
  std::printf("arena_id=%s artifact_sha256=%s modules=%u collision_boxes=%u sockets=%u edges=%u hangars=%u zones=%u\n",
              arena->arena_id.c_str(), veva_varu::sha256::to_hex(arena->artifact_sha256).c_str(), arena->module_count,
              arena->collision_box_count, arena->socket_count, arena->edge_count, arena->hangar_count, arena->zone_count);
  if (dump) print_dump(*arena);
  return 0;
}
