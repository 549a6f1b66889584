/*
 * Turns the words of the command line into a ServeOptions or JoinOptions, or into one line of text
 * that says what is wrong. parse_command() picks the parser by the first word; that parser takes
 * its operands by position, then walks the options in any order and stops at the first problem.
 * Numbers, ports and fault names are converted here, while the ticket, packet key, catalogue and
 * map paths are passed on as text.
 */
#include "command_line.h"

#include <charconv>
#include <cmath>

namespace official_probe {
namespace {

// A finite, non-negative number of seconds.
std::optional<double> seconds_of(std::string_view text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  if (text.empty()) return std::nullopt;
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Comparing `stop` with the end refuses leftovers such as "5s". from_chars() also accepts "inf"
  // and "nan", so finiteness needs its own test.
  if (error != std::errc() || stop != end || !std::isfinite(value) || value < 0.0) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> port_of(std::string_view text) {
  // Wider than 16 bits on purpose: 65536 is read in full and refused by the range check instead of
  // wrapping to 0.
  unsigned value = 0;
  const char* end = text.data() + text.size();
  if (text.empty()) return std::nullopt;
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The operand at `at`, when it is there and is no option.
std::optional<std::string_view> operand(std::span<const std::string_view> arguments, std::size_t at) {
  // An option in an operand's place counts as missing, so `join --ticket T` reports that HOST and
  // PORT are needed.
  if (at >= arguments.size() || arguments[at].empty() || arguments[at].starts_with("--")) return std::nullopt;
  return arguments[at];
}

// A result has either a command or a problem text, never both; the successful returns leave the
// text empty.
ParsedCommand refused(std::string problem) { return {std::nullopt, std::move(problem)}; }

ParsedCommand parse_serve(std::span<const std::string_view> arguments) {
  const auto configuration = operand(arguments, 1);
  if (!configuration) return refused("serve needs a configuration file");
  ServeOptions options;
  options.configuration = std::string(*configuration);
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    if (arguments[i] != "--seconds") return refused("unknown option " + std::string(arguments[i]));
    if (options.seconds) return refused("--seconds is given twice");
    // The index advances only when a value follows. A trailing `--seconds` and a malformed number
    // therefore end in the same refusal.
    const auto value = i + 1 < arguments.size() ? seconds_of(arguments[++i]) : std::nullopt;
    if (!value) return refused("--seconds needs a non-negative number");
    options.seconds = value;
  }
  return {std::variant<ServeOptions, JoinOptions>(std::move(options)), {}};
}

ParsedCommand parse_join(std::span<const std::string_view> arguments) {
  const auto host = operand(arguments, 1);
  const auto port_text = operand(arguments, 2);
  if (!host || !port_text) return refused("join needs HOST and PORT");
  const auto port = port_of(*port_text);
  if (!port) return refused("PORT must be 1..65535");
  JoinOptions options;
  options.host = std::string(*host);
  options.port = *port;
  // These fields have defaults, so their values cannot show whether an option was given; the flags
  // do. `--silent-after` needs none because its field is optional, and `--map` may be repeated.
  bool ticket = false, key = false, sc = false, seconds = false, fault = false;
  for (std::size_t i = 3; i < arguments.size(); ++i) {
    const std::string_view option = arguments[i];
    if (option == "--ready") {
      options.ready = true;
      continue;
    }
    if (option == "--inputs") {
      options.inputs = true;
      continue;
    }
    // From here on an option takes one value. This test precedes the name check, so a final
    // `--foo` is told it needs a value, while `--foo x` is an unknown option.
    if (i + 1 >= arguments.size()) return refused(std::string(option) + " needs a value");
    const std::string_view value = arguments[++i];
    // True on the first call for a flag, which it also sets; false on each later one.
    const auto once = [&](bool& given) {
      const bool first = !given;
      given = true;
      return first;
    };
    if (option == "--ticket") {
      if (!once(ticket)) return refused("--ticket is given twice");
      options.ticket = std::string(value);
    } else if (option == "--packet-key") {
      if (!once(key)) return refused("--packet-key is given twice");
      options.packet_key_hex = std::string(value);
    } else if (option == "--map") {
      options.maps.emplace_back(value);
    } else if (option == "--sc") {
      if (!once(sc)) return refused("--sc is given twice");
      options.ship_catalogue = std::string(value);
    } else if (option == "--seconds" || option == "--silent-after") {
      // The number is checked before the duplicate, so a bad second value is reported as a bad
      // number.
      const auto parsed = seconds_of(value);
      if (!parsed) return refused(std::string(option) + " needs a non-negative number");
      if (option == "--seconds") {
        if (!once(seconds)) return refused("--seconds is given twice");
        options.seconds = *parsed;
      } else {
        if (options.silent_after) return refused("--silent-after is given twice");
        options.silent_after = *parsed;
      }
    } else if (option == "--fault") {
      if (!once(fault)) return refused("--fault is given twice");
      const auto named = join_fault_from_name(value);
      if (!named) return refused("unknown fault " + std::string(value));
      options.fault = *named;
    } else {
      return refused("unknown option " + std::string(option));
    }
  }
  // Can only be decided after the loop, since options come in any order. The flags record
  // presence, not content: an empty packet key passes here and fails the length check in
  // script_of().
  if (!ticket) return refused("join needs --ticket");
  if (!key) return refused("join needs --packet-key");
  return {std::variant<ServeOptions, JoinOptions>(std::move(options)), {}};
}

}  // namespace

// The program's name is already removed, so the command is word 0 and operands start at word 1.
ParsedCommand parse_command(std::span<const std::string_view> arguments) {
  if (arguments.empty()) return refused("a command is needed: serve or join");
  if (arguments[0] == "serve") return parse_serve(arguments);
  if (arguments[0] == "join") return parse_join(arguments);
  return refused("unknown command " + std::string(arguments[0]));
}

}  // namespace official_probe
