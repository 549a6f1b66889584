// arena-admit FILE: admits a runtime arena document and prints its identity
// and table counts, or the refusal:
//   arena_id=... artifact_sha256=<hex> modules=N collision_boxes=N sockets=N edges=N hangars=N zones=N
//   kind=<Kind> message="<text>"        (exit status 1)
// Exit status 2 for a usage error or an unreadable file.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "qorv_arena_data/arena.h"
#include "veva_varu/sha256.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: arena-admit FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "arena-admit: cannot read %s\n", argv[1]);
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
  return 0;
}
