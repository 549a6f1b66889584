// ship-gen OUTDIR: writes the game's ship "re-d2-erozivadev" into OUTDIR: the
// runtime manifest ship.runtime.json and the render files it names. The output
// is deterministic; assets/models/ship/re-d2-erozivadev/ holds it checked in,
// and a test regenerates it and compares every byte. Folders are created as
// needed; a file that cannot be written exits 2 with its path on standard
// error.
#include <filesystem>
#include <string_view>

#include "qorv_tool/tool_io.h"
#include "ship_design.h"
#include "vevo_daza_dove/prepare.h"

namespace {

constexpr std::string_view kTool = "ship-gen";

int generate(int argc, char** argv) {
  if (argc != 2) return qorv_tool::usage("ship-gen OUTDIR");
  const std::filesystem::path out_dir = argv[1];
  const auto files = ship_gen::generate_ship();
  const auto& manifest = files.front().bytes;
  if (auto admitted = vevo_daza_dove::prepare(manifest); !admitted) {
    return qorv_tool::fail(kTool, "the generated manifest is refused: " + vevo_daza_dove::debug_string(admitted.error()),
                           qorv_tool::kExitRefused);
  }
  for (const auto& file : files) {
    if (const auto written = qorv_tool::write_file(out_dir / file.path, file.bytes, qorv_tool::Parents::Create);
        !written) {
      return qorv_tool::report(kTool, written.error());
    }
  }
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return generate(argc, argv); });
}
