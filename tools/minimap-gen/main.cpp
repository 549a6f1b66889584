// minimap-gen ARENA.json OUT-DIR
// Writes the two minimap pictures of the runtime arena ARENA.json,
// OUT-DIR/<id>-team-a.png and OUT-DIR/<id>-team-b.png (minimap.h,
// docs/minimap-gen.md), and prints each path written. The checked-in
// assets/ui/minimaps/ are its output for the shipped arenas.
// Exit 0 on success; 1 when the arena is refused (not an admitted runtime
// arena, a grid it cannot draw, an id that cannot name a file); 2 on a usage
// error, an unreadable arena or an output that cannot be written (OUT-DIR
// must exist).
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "minimap.h"
#include "qorv_arena_data/arena.h"
#include "qorv_tool/tool_io.h"

namespace {

constexpr std::string_view kTool = "minimap-gen";
constexpr std::size_t kArenaLimit = 64u << 20;

int run(const std::filesystem::path& arena_path, const std::filesystem::path& out) {
  const auto text = qorv_tool::read_bounded_text(arena_path, kArenaLimit);
  if (!text) return qorv_tool::report(kTool, text.error());
  const auto arena = qorv_arena_data::arena::prepare(*text);
  if (!arena) {
    return qorv_tool::fail(kTool, arena_path.string() + ": " + std::string(arena.error().message),
                           qorv_tool::kExitRefused);
  }
  if (const std::string why = minimap_gen::unusable_id(arena->arena_id); !why.empty()) {
    return qorv_tool::fail(kTool, arena_path.string() + ": " + why, qorv_tool::kExitRefused);
  }
  for (const minimap_gen::Side side : {minimap_gen::Side::TeamA, minimap_gen::Side::TeamB}) {
    const auto pixels = minimap_gen::draw(arena->data, side);
    if (!pixels) return qorv_tool::fail(kTool, arena_path.string() + ": " + pixels.error(), qorv_tool::kExitRefused);
    const std::filesystem::path file =
        out / (arena->arena_id + "-" + std::string(minimap_gen::side_name(side)) + ".png");
    const std::vector<std::uint8_t> bytes = minimap_gen::png(*pixels);
    const auto written = qorv_tool::write_file(file, std::span<const std::uint8_t>(bytes));
    if (!written) return qorv_tool::report(kTool, written.error());
    std::printf("%s\n", file.string().c_str());
  }
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    if (argc != 3) return qorv_tool::usage("minimap-gen ARENA.json OUT-DIR");
    return run(argv[1], argv[2]);
  });
}
