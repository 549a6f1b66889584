// particle-sprite OUTPUT.png
// Writes the particle sprite (a 64 x 64 soft white disc, particle_sprite.h)
// to OUTPUT.png; the checked-in assets/textures/particle.png is its output.
// Exit 0 on success, 2 on a usage or write failure.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "particle_sprite.h"

#include <string_view>

#include "qorv_tool/tool_io.h"

int main(int argc, char** argv) {
  constexpr std::string_view kTool = "particle-sprite";
  return qorv_tool::run_guarded(kTool, [&] {
    if (argc != 2) return qorv_tool::usage("particle-sprite OUTPUT.png");
    const std::vector<std::uint8_t> bytes = particle_sprite::png();
    const auto written = qorv_tool::write_file(argv[1], std::span<const std::uint8_t>(bytes));
    if (!written) return qorv_tool::report(kTool, written.error());
    return qorv_tool::kExitOk;
  });
}
