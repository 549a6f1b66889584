// ship-gen OUTDIR: writes the game's ship "re-d2-erozivadev" into OUTDIR: the
// runtime manifest ship.runtime.json and the render files it names. The output
// is deterministic; assets/models/ship/re-d2-erozivadev/ holds it checked in,
// and a test regenerates it and compares every byte.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "ship_design.h"
#include "vevo_daza_dove/prepare.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ship-gen OUTDIR\n");
    return 2;
  }
  try {
    const std::filesystem::path out_dir = argv[1];
    const auto files = ship_gen::generate_ship();
    const auto& manifest = files.front().bytes;
    if (auto admitted = vevo_daza_dove::prepare(manifest); !admitted) {
      std::fprintf(stderr, "ship-gen: the generated manifest is refused: %s\n",
                   vevo_daza_dove::debug_string(admitted.error()).c_str());
      return 1;
    }
    for (const auto& file : files) {
      const auto path = out_dir / file.path;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
      if (!out) {
        std::fprintf(stderr, "ship-gen: cannot write %s\n", path.c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ship-gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
