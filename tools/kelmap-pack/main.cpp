// kelmap-pack: builds canonical map packages from runtime arena documents.
//
//   kelmap-pack ARENA.json OUT.kelmap --title TEXT --author TEXT [--preview FILE.png]
//   kelmap-pack --all ROOT      rebuilds every package checked in below ROOT
//
// The arena is admitted and stored as its canonical text; the manifest is
// derived from it. Each package is proven with the package admission before
// it is written. Prints `byte_count=... package_sha256=...` per package.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "kelmap_pack/package_writer.h"
#include "qorv_testing/files.h"
#include "veva_varu/sha256.h"

namespace {

int usage() {
  std::cerr << "usage: kelmap-pack ARENA.json OUT.kelmap --title TEXT --author TEXT [--preview FILE.png]\n"
               "       kelmap-pack --all ROOT\n";
  return 2;
}

// Builds and writes one package; false (with a message) when it is refused.
bool pack_one(const std::filesystem::path& arena_path, const std::filesystem::path& output,
              const kelmap_pack::PackOptions& options) {
  const auto package = kelmap_pack::pack_arena(qorv_testing::read_text(arena_path), options);
  if (!package) {
    std::cerr << "[kelmap-pack] " << arena_path.string() << " refused: " << package.error() << "\n";
    return false;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(package->data()), static_cast<std::streamsize>(package->size()));
  out.close();
  if (!out) {
    std::cerr << "[kelmap-pack] cannot write " << output.string() << "\n";
    return false;
  }
  std::cout << "byte_count=" << package->size()
            << " package_sha256=" << veva_varu::sha256::to_hex(veva_varu::sha256::digest(*package)) << "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string_view(argv[1]) == "--all") {
      const std::filesystem::path root = argv[2];
      for (const auto& map : kelmap_pack::packaged_maps()) {
        if (!pack_one(root / map.arena, root / map.package, {std::string(map.title), std::string(map.author), {}})) {
          return 1;
        }
      }
      return 0;
    }

    std::vector<std::string_view> positional;
    kelmap_pack::PackOptions options;
    bool has_title = false;
    bool has_author = false;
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
          options.preview = qorv_testing::read_file(value);
        }
      } else if (arg.starts_with("--")) {
        return usage();
      } else {
        positional.push_back(arg);
      }
    }
    if (positional.size() != 2 || !has_title || !has_author) return usage();
    return pack_one(positional[0], positional[1], options) ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "[kelmap-pack] " << e.what() << "\n";
    return 1;
  }
}
