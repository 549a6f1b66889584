// player-profile default
// player-profile decode LINE
// player-profile name TEXT
// The player profile line as the game reads and writes it. default prints
// the line of the default settings; decode prints "origin=<0-3>
// version=<n>" (the input reader's verdict) and then the line the decoded
// settings write; name prints the normalized local name of TEXT and then
// "boundaries=" with the cluster boundaries of TEXT.
#include <cstdio>
#include <string>
#include <string_view>

#include "qorv_game_product/frontend/local_player_name.h"
#include "qorv_game_product/frontend/player_settings.h"
#include "qorv_player_input/profile.h"
#include "qorv_tool/tool_io.h"

namespace {

constexpr std::string_view kTool = "player-profile";
constexpr std::string_view kSynopsis =
    "player-profile default | player-profile decode LINE | player-profile name TEXT";

void print_line(std::string_view text) { std::printf("%.*s\n", static_cast<int>(text.size()), text.data()); }

int run(int argc, char** argv) {
  namespace gp = qorv_game_product;
  const std::string_view command = argc >= 2 ? argv[1] : "";
  if (argc == 2 && command == "default") {
    print_line(gp::PlayerSettings::defaults().encode());
    return qorv_tool::kExitOk;
  }
  if (argc == 3 && command == "decode") {
    const std::string_view line = argv[2];
    const auto input = qorv_player_input::profile::decode_player_input_profile(line);
    std::printf("origin=%u version=%u\n", static_cast<unsigned>(input.origin), static_cast<unsigned>(input.version));
    print_line(gp::PlayerSettings::decode(line).encode());
    return qorv_tool::kExitOk;
  }
  if (argc == 3 && command == "name") {
    const std::string_view text = argv[2];
    print_line(gp::normalize_local_player_name(text));
    std::string boundaries = "boundaries=";
    bool first = true;
    for (const std::size_t b : gp::local_name_grapheme_boundaries(text)) {
      if (!first) boundaries += ',';
      first = false;
      boundaries += std::to_string(b);
    }
    print_line(boundaries);
    return qorv_tool::kExitOk;
  }
  return qorv_tool::usage(kSynopsis);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
