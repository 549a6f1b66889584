#pragma once
// official-probe serve: the official lane of a community configuration on
// Skelvarn's native host, without the official match. Start-up runs the
// server's own steps as far as the lane's security and the runtime of the
// initial map, binds the configuration's address and port, and then, 60 times
// a second, runs the receive pump, a bot-only runtime update and the lobby
// and snapshot publishers, printing one line per thing that happened to
// stdout.
#include <optional>
#include <string>

namespace official_probe {

struct ServeOptions {
  std::string configuration;      // the community configuration document ("invited-alpha")
  std::optional<double> seconds;  // run time; none runs until SIGINT or SIGTERM
};

// Runs the lane. Returns 0 after the final counter lines (also when a signal
// ended the run), 1 after a start-up or update failure (its line on stderr),
// 2 when the configuration file cannot be read.
int serve(const ServeOptions& options);

}  // namespace official_probe
