// flight-replay: runs a ship through the flight, hover and attitude kernels
// tick by tick.
//   flight-replay [--trace] SCRIPT             a control script, one line per tick
//   flight-replay [--trace] --seed S --ticks N the tool's own generated script
// With --trace every tick prints one line of every state field and step result
// as bit patterns; otherwise the last tick's line and the SHA-256 of all of
// them. A refusal is one line "flight-replay: <text>" on standard error (exit
// 1); a wrong command line or an unreadable file exits 2. See
// docs/flight-replay.md.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control_script.h"
#include "flight_replay.h"
#include "qorv_simulation/floating_point_canary.h"
#include "qorv_tool/tool_io.h"
#include "script_generator.h"
#include "veva_varu/sha256.h"

namespace {

constexpr std::string_view kTool = "flight-replay";
constexpr std::string_view kSynopsis = "flight-replay [--trace] SCRIPT | flight-replay [--trace] --seed S --ticks N";

struct Options {
  bool trace = false;
  std::optional<std::string> script;
  std::optional<std::uint64_t> seed;
  std::optional<std::uint64_t> ticks;
};

std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--trace" && !options.trace) {
      options.trace = true;
    } else if ((argument == "--seed" || argument == "--ticks") && i + 1 < argc) {
      auto& target = argument == "--seed" ? options.seed : options.ticks;
      if (target) return std::nullopt;
      target = whole_number(argv[++i]);
      if (!target) return std::nullopt;
    } else if (!argument.starts_with("--") && !options.script) {
      options.script = std::string(argument);
    } else {
      return std::nullopt;
    }
  }
  const bool generated = options.seed && options.ticks && !options.script;
  const bool scripted = options.script && !options.seed && !options.ticks;
  if (!generated && !scripted) return std::nullopt;
  if (generated && (*options.ticks == 0 || *options.ticks > flight_replay::kMaxGeneratedTicks)) return std::nullopt;
  return options;
}

int run(const Options& options) {
  // The kernels' determinism rests on how they were built; a build that
  // contracts or widens float arithmetic would print another run's bits.
  if (!qorv_simulation::floating_point_build_is_exact()) {
    return qorv_tool::fail(kTool, "the kernels were built with inexact floating-point arithmetic",
                           qorv_tool::kExitRefused);
  }
  std::vector<flight_replay::ControlTick> script;
  if (options.script) {
    const auto text = qorv_tool::read_bounded_text(*options.script, flight_replay::kMaxScriptBytes);
    if (!text) return qorv_tool::report(kTool, text.error());
    auto ticks = flight_replay::read_control_script(*text);
    if (!ticks) return qorv_tool::fail(kTool, ticks.error(), qorv_tool::kExitRefused);
    if (ticks->empty()) return qorv_tool::fail(kTool, "the script holds no ticks", qorv_tool::kExitRefused);
    script = std::move(*ticks);
  }
  const std::uint64_t count = options.script ? script.size() : *options.ticks;

  flight_replay::Replay replay;
  flight_replay::ScriptGenerator generator(options.seed.value_or(0));
  veva_varu::sha256::Hasher digest;
  std::string last;
  for (std::uint64_t i = 0; i < count; ++i) {
    const flight_replay::ControlTick tick = options.script ? script[i] : generator.next(replay.travelled(), replay.y());
    auto line = replay.step(tick);
    if (!line) return qorv_tool::fail(kTool, line.error(), qorv_tool::kExitRefused);
    digest.update(*line);
    if (options.trace) std::fwrite(line->data(), 1, line->size(), stdout);
    last = std::move(*line);
  }
  if (!options.trace) {
    std::printf("final %s", last.c_str());
    std::printf("ticks=%llu sha256=%s\n", static_cast<unsigned long long>(count),
                veva_varu::sha256::to_hex(digest.finish()).c_str());
  }
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    const auto options = read_options(argc, argv);
    if (!options) return qorv_tool::usage(kSynopsis);
    return run(*options);
  });
}
