// kelmap-pack: builds canonical map packages from runtime arena documents.
//
//   kelmap-pack ARENA.json OUT.kelmap --title TEXT --author TEXT [--preview FILE.png]
//   kelmap-pack --all ROOT      rebuilds every package checked in below ROOT
//
// The arena is admitted and stored as its canonical text; the manifest is
// derived from it. Each package is proven with the package admission before
// it is written. Prints `byte_count=... package_sha256=...` per package. A
// refused arena or preview (one over its bound in a package included) prints
// `kelmap-pack: <file>: refused: <text>` on standard error and exits 1; an
// unreadable input, an unwritable output or a usage error exits 2.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmap_pack/package_writer.h"
#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/sha256.h"

namespace {

namespace kelmap = qorv_arena_data::kelmap;

constexpr std::string_view kTool = "kelmap-pack";

int usage() {
  return qorv_tool::usage(
      "kelmap-pack ARENA.json OUT.kelmap --title TEXT --author TEXT [--preview FILE.png] | kelmap-pack --all ROOT");
}

// Builds and writes one package; the exit status of the attempt.
int pack_one(const std::filesystem::path& arena_path, const std::filesystem::path& output,
             const kelmap_pack::PackOptions& options) {
  const auto arena = qorv_tool::read_bounded_text(arena_path, kelmap::kMaxRuntimeArenaBytes);
  if (!arena) return qorv_tool::report(kTool, arena.error());
  const auto package = kelmap_pack::pack_arena(*arena, options);
  if (!package) {
    return qorv_tool::fail(kTool, arena_path.string() + ": refused: " + package.error(), qorv_tool::kExitRefused);
  }
  if (const auto written = qorv_tool::write_file(output, *package); !written) {
    return qorv_tool::report(kTool, written.error());
  }
  std::printf("byte_count=%zu package_sha256=%s\n", package->size(),
              veva_varu::sha256::to_hex(veva_varu::sha256::digest(*package)).c_str());
  return qorv_tool::kExitOk;
}

int pack(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--all") {
    const std::filesystem::path root = argv[2];
    for (const auto& map : kelmap_pack::packaged_maps()) {
      const int status =
          pack_one(root / map.arena, root / map.package, {std::string(map.title), std::string(map.author), {}});
      if (status != qorv_tool::kExitOk) return status;
    }
    return qorv_tool::kExitOk;
  }

  std::vector<std::string_view> positional;
  kelmap_pack::PackOptions options;
  bool has_title = false;
  bool has_author = false;
  std::optional<std::string> preview_path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--title" || arg == "--author" || arg == "--preview") {
      if (i + 1 >= argc) return usage();
      const std::string value = argv[++i];
      if (arg == "--title") {
        options.title = value;
        has_title = true;
      } else if (arg == "--author") {
        options.author = value;
        has_author = true;
      } else {
        preview_path = value;
      }
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2 || !has_title || !has_author) return usage();
  if (preview_path) {
    auto preview = qorv_tool::read_bounded(*preview_path, kelmap::kMaxPreviewBytes);
    if (!preview) return qorv_tool::report(kTool, preview.error());
    options.preview = std::move(*preview);
  }
  return pack_one(positional[0], positional[1], options);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return pack(argc, argv); });
}
