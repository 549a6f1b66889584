#pragma once
// official-probe's command line: `serve CONFIG [--seconds S]` or `join HOST
// PORT --ticket T --packet-key HEX [...]`, read into the options of the one
// command it names. Nothing is opened or checked beyond the words.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "join.h"
#include "serve.h"

namespace official_probe {

inline constexpr std::string_view kSynopsis =
    "official-probe serve CONFIG [--seconds S] | official-probe join HOST PORT --ticket T --packet-key HEX "
    "[--map ARENA.json]... [--sc HEX24|none] [--ready] [--inputs] [--seconds S] [--silent-after S] "
    "[--fault replay|other-port|foreign-token|repeat-hello]";

struct ParsedCommand {
  std::optional<std::variant<ServeOptions, JoinOptions>> command;
  std::string problem;  // why there is no command: one line for stderr
};

// The arguments after the program's name.
ParsedCommand parse_command(std::span<const std::string_view> arguments);

}  // namespace official_probe
