/*
 * Turns the argument vector into a filled HeadlessCommandLine and an outcome. parse_command_line
 * guards the vector and hands it to Parser, whose run() walks it once: one() recognises an option,
 * checks and copies its values into the record and moves the shared index past them, and checks()
 * then judges the combination as a whole. The first error prints its message to stderr and ends
 * the walk, so options are judged strictly from left to right. Rules that depend on several
 * options wait for checks(), because options may come in different orders.
 */
#include "qorv_headless/command_line.h"

#include <unistd.h>

#include <cstring>
#include <string_view>

namespace qorv_headless {
namespace {

// Copies at most `limit` bytes of `text` and terminates.
void copy_cut(char* destination, std::size_t limit, const char* text) {
  // strnlen never looks past `limit`, so longer text is cut silently. The destination needs
  // `limit` + 1 bytes for the terminator, and `text` must not be null. Callers that must not
  // accept a shortened value compare its length first.
  const std::size_t length = strnlen(text, limit);
  std::memcpy(destination, text, length);
  destination[length] = '\0';
}

// A whole decimal value of `minimum` to `maximum`; digits only.
bool parse_decimal(const char* text, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t& out) {
  if (text == nullptr || *text == '\0') return false;
  std::uint64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(*c - '0');
    // Checked after each digit, so `value` is at most a 32-bit number before the next
    // multiplication and cannot overflow 64 bits however long the text is. With maximum 65535,
    // "70000" grows through 7, 70, 700 and 7000 and is refused at 70000. Leading zeros are
    // harmless: "0080" gives 80.
    if (value > maximum) return false;
  }
  if (value < minimum) return false;
  // Written only on success; a refused text leaves the caller's variable as it was.
  out = static_cast<std::uint32_t>(value);
  return true;
}

// Port 0 is refused, and the upper bound of 65535 makes the narrowing cast lossless.
bool parse_port(const char* text, std::uint16_t& port) {
  std::uint32_t value = 0;
  if (!parse_decimal(text, 1, 65535, value)) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// Treats a missing value and an empty argument alike. Callers test with it before strlen, which
// must not be given null.
bool empty(const char* text) { return text == nullptr || *text == '\0'; }

// Holds a reference to the caller's record and writes to it as options are read, so a parse that
// fails late leaves the earlier options' values in it.
class Parser {
 public:
  Parser(int count, const char* const* arguments, HeadlessCommandLine& line)
      : count_(count), arguments_(arguments), line_(line) {}

  CommandLineOutcome run() {
    // `index_` is shared with one(), which advances it over an option's values only; the increment
    // here steps over the option itself. For "--listen host 7000" at index 1, one() leaves 3 and
    // the loop goes on at 4.
    for (index_ = 1; index_ < count_; ++index_) {
      const char* option = arguments_[index_];
      if (option == nullptr) break;
      const CommandLineOutcome outcome = one(option);
      // Help leaves here as well as Failed, so the arguments after --help are not read and
      // checks() does not run.
      if (outcome != CommandLineOutcome::Run) return outcome;
    }
    return checks();
  }

 private:
  const char* program() const { return arguments_[0]; }

  // The value `n` places after the option, or null when it is missing.
  const char* value(int n) const { return index_ + n < count_ ? arguments_[index_ + n] : nullptr; }

  // `message` is a format string only when `detail` is given and must then hold one %s; without it
  // the text is written as it stands. Returning Failed lets callers report and leave in one
  // statement.
  CommandLineOutcome fail(const char* message, const char* detail = nullptr, bool usage = false) const {
    if (detail != nullptr) std::fprintf(stderr, message, detail);
    else std::fputs(message, stderr);
    if (usage) print_usage(stderr, program());
    return CommandLineOutcome::Failed;
  }

  CommandLineOutcome usage() const {
    print_usage(stderr, program());
    return CommandLineOutcome::Failed;
  }

  // Any second transport option conflicts, even the same one again. The message is already printed
  // when this returns false, so callers only pass Failed on.
  bool choose_transport(const char* option, std::uint32_t mode) {
    if (line_.transport_chosen) {
      fail("Conflicting headless transport mode: %s\n", option);
      return false;
    }
    line_.transport_chosen = true;
    line_.mode = mode;
    return true;
  }

  // Refusing a repeat means a set flag stands for exactly one argument, which the counting in
  // checks() builds on.
  CommandLineOutcome once(bool& flag, const char* message) {
    if (flag) return fail(message);
    flag = true;
    return CommandLineOutcome::Run;
  }

  CommandLineOutcome one(const char* option_text) {
    const std::string_view option(option_text);
    if (option == "--listen") {
      if (!choose_transport(option_text, launch_mode::kListen)) return CommandLineOutcome::Failed;
      if (value(1) == nullptr || value(2) == nullptr) return usage();
      copy_cut(line_.listen_address, kHostTextBytes, value(1));
      if (!parse_port(value(2), line_.listen_port)) return fail("Invalid listen port: %s\n", value(2));
      index_ += 2;
      return CommandLineOutcome::Run;
    }
    if (option == "--client") {
      if (!choose_transport(option_text, launch_mode::kClient)) return CommandLineOutcome::Failed;
      if (value(1) == nullptr || value(2) == nullptr) return usage();
      copy_cut(line_.client_host, kHostTextBytes, value(1));
      if (!parse_port(value(2), line_.client_port)) return fail("Invalid client port: %s\n", value(2));
      index_ += 2;
      // `index_` already stands on the port, so value(1) is now the argument after it. One that
      // starts with '-' is left for the loop as the next option; anything else, even an empty
      // string, is consumed as the name.
      if (const char* name = value(1); name != nullptr && name[0] != '-') {
        copy_cut(line_.client_name, kClientNameBytes, name);
        ++index_;
      }
      return CommandLineOutcome::Run;
    }
    if (option == "--discover") {
      return choose_transport(option_text, launch_mode::kDiscover) ? CommandLineOutcome::Run
                                                                     : CommandLineOutcome::Failed;
    }
    if (option == "--offline") {
      return choose_transport(option_text, launch_mode::kOffline) ? CommandLineOutcome::Run
                                                                    : CommandLineOutcome::Failed;
    }
    if (option == "--client-admission") {
      if (line_.client_admission || empty(value(1)) || empty(value(2))) {
        return fail("--client-admission requires one join-ticket file and one packet-key file\n");
      }
      // Overlong paths are refused rather than cut, since a shortened path could name a different
      // file.
      if (std::strlen(value(1)) > kPathBytes || std::strlen(value(2)) > kPathBytes) {
        return fail("Client admission path is too long\n");
      }
      copy_cut(line_.join_ticket_file, kPathBytes, value(1));
      copy_cut(line_.packet_key_file, kPathBytes, value(2));
      line_.client_admission = true;
      index_ += 2;
      return CommandLineOutcome::Run;
    }
    if (option == "--server-name") {
      if (empty(value(1))) return fail("--server-name requires a non-empty name\n");
      copy_cut(line_.server_name, kServerNameBytes, value(1));
      ++index_;
      return CommandLineOutcome::Run;
    }
    if (option == "--players-per-team") {
      if (empty(value(1))) return fail("--players-per-team requires an integer from 1 through 12\n");
      std::uint32_t players = 0;
      if (!parse_decimal(value(1), 1, 12, players)) return fail("Invalid players-per-team value: %s\n", value(1));
      line_.players_per_team = static_cast<std::uint8_t>(players);
      ++index_;
      return CommandLineOutcome::Run;
    }
    if (option == "--map") {
      if (empty(value(1))) return fail("--map requires a runtime-arena path\n");
      copy_cut(line_.runtime_arena_path, kPathBytes, value(1));
      // Tests the stored copy, the path that is kept in the record. The answer holds only for this
      // moment; a later open can still fail.
      if (::access(line_.runtime_arena_path, R_OK) != 0) {
        return fail("Map is not readable: %s\n", line_.runtime_arena_path);
      }
      ++index_;
      return CommandLineOutcome::Run;
    }
    if (option == "--network-pilot-metrics") {
      return once(line_.network_pilot_metrics, "--network-pilot-metrics may be selected only once\n");
    }
    if (option == "--teammate-label-acceptance") {
      return once(line_.teammate_label_acceptance, "--teammate-label-acceptance may be selected only once\n");
    }
    if (option == "--quick-play-rotation-acceptance") {
      return once(line_.quick_play_rotation_acceptance,
                  "--quick-play-rotation-acceptance may be selected only once\n");
    }
    if (option == "--weapon-event-logs") {
      return once(line_.weapon_event_logs, "--weapon-event-logs may be selected only once\n");
    }
    if (option == "--weapon-rotation-acceptance") {
      return once(line_.weapon_rotation_acceptance, "--weapon-rotation-acceptance may be selected only once\n");
    }
    if (option == "--deployable-lifecycle-acceptance") {
      return once(line_.deployable_lifecycle_acceptance,
                  "--deployable-lifecycle-acceptance may be selected only once\n");
    }
    if (option == "--config") {
      if (empty(value(1))) return fail("--config requires a configuration path\n");
      if (std::strlen(value(1)) > kPathBytes) return fail("Configuration path is too long\n");
      copy_cut(line_.config_path, kPathBytes, value(1));
      line_.community_config = true;
      ++index_;
      return CommandLineOutcome::Run;
    }
    if (option == "--package-config") {
      if (empty(value(1)) || empty(value(2)) || empty(value(3))) {
        return fail("--package-config requires configuration, catalogue, and map-root paths\n");
      }
      // The three lengths are tested before the first copy, so a refusal here leaves the path
      // fields untouched.
      for (int n = 1; n <= 3; ++n) {
        if (std::strlen(value(n)) > kPathBytes) return fail("Package authority path is too long\n");
      }
      copy_cut(line_.config_path, kPathBytes, value(1));
      copy_cut(line_.catalogue_path, kPathBytes, value(2));
      copy_cut(line_.map_root, kPathBytes, value(3));
      line_.community_config = true;
      line_.sealed_package = true;
      index_ += 3;
      return CommandLineOutcome::Run;
    }
    if (option == "--validate-config") {
      if (empty(value(1))) return fail("--validate-config requires a configuration path\n");
      if (std::strlen(value(1)) > kPathBytes) return fail("Configuration path is too long\n");
      copy_cut(line_.validation_path, kPathBytes, value(1));
      line_.validate_only = true;
      ++index_;
      return CommandLineOutcome::Run;
    }
    if (option == "--help" || option == "-h") {
      print_usage(stderr, program());
      return CommandLineOutcome::Help;
    }
    return fail("Unknown option: %s\n", option_text, true);
  }

  // The checks after all options, in their fixed order. The counts include
  // the program name.
  CommandLineOutcome checks() const {
    const auto& l = line_;
    // Three arguments are the program, the option and its path, so any further option is refused.
    if (l.validate_only && count_ != 3) return fail("--validate-config is a standalone operation\n", nullptr, true);
    // Five arguments are the program, the option and its three paths; the metrics switch makes
    // six. Another option raises the count without raising the expected number, so it is refused
    // without being named here.
    if (l.sealed_package && count_ != 5 + (l.network_pilot_metrics ? 1 : 0)) {
      return fail("--package-config permits only its sealed-package arguments and optional telemetry\n", nullptr, true);
    }
    if (l.unsealed_config_lane()) {
      // The flags add up as 0 or 1 each. "--config c.json --weapon-event-logs" has four arguments
      // with the program, matching 3 + 1; adding "--offline" makes five and is refused.
      const int switches = l.network_pilot_metrics + l.teammate_label_acceptance + l.quick_play_rotation_acceptance +
                           l.weapon_event_logs + l.weapon_rotation_acceptance + l.deployable_lifecycle_acceptance;
      if (count_ != 3 + switches) {
        return fail("--config permits only its unsealed development argument and optional telemetry\n", nullptr, true);
      }
    }
    if (l.teammate_label_acceptance && !l.unsealed_config_lane()) {
      return fail("--teammate-label-acceptance requires the unsealed --config lane\n");
    }
    if (l.quick_play_rotation_acceptance && !l.unsealed_config_lane()) {
      return fail("--quick-play-rotation-acceptance requires the unsealed --config lane\n");
    }
    if (l.weapon_rotation_acceptance) {
      if (!l.unsealed_config_lane()) return fail("--weapon-rotation-acceptance requires the unsealed --config lane\n");
      if (l.quick_play_rotation_acceptance) {
        return fail("--weapon-rotation-acceptance and --quick-play-rotation-acceptance conflict\n");
      }
    }
    // Looks only at the mode, so this switch also works without a configuration file. With a
    // sealed package the argument count above has already refused it.
    if (l.deployable_lifecycle_acceptance && l.mode != launch_mode::kListen) {
      return fail("--deployable-lifecycle-acceptance requires an unsealed server lane\n");
    }
    if (l.client_admission && l.mode != launch_mode::kClient) {
      return fail("--client-admission is valid only with --client\n");
    }
    // Compares the stored number, not whether the option was given: "--offline --players-per-team
    // 6" passes, while 8 in place of 6 is refused.
    if (l.players_per_team != 6 && l.mode != launch_mode::kListen) {
      return fail("--players-per-team is valid only for an unsealed local server\n");
    }
    return CommandLineOutcome::Run;
  }

  int count_;
  const char* const* arguments_;
  HeadlessCommandLine& line_;
  int index_ = 1;
};

}  // namespace

void print_usage(std::FILE* stream, const char* program) {
  // The name may be null, and passing null to %s is undefined, so a fixed name stands in.
  const char* p = program != nullptr ? program : "Skelvarn";
  std::fprintf(stream,
               "Usage: %s [--listen <address> <port> | --client <host> <port> [name] | --discover | --offline]\n"
               "       [--server-name <name>] [--players-per-team <1..12>] [--map <runtime-arena.json>]\n"
               "       [--client-admission <join-ticket-file> <packet-key-file>]  # with --client only\n"
               "       [--network-pilot-metrics]  # headless acceptance telemetry only\n"
               "       [--teammate-label-acceptance]  # unsealed registered harness only\n"
               "       [--quick-play-rotation-acceptance]  # unsealed registered harness only\n"
               "       [--weapon-event-logs]  # bounded acceptance telemetry\n"
               "       [--weapon-rotation-acceptance]  # unsealed registered harness only\n"
               "       [--deployable-lifecycle-acceptance]  # unsealed registered harness only\n"
               "       %s --config <community-server.json>  # unsealed development lane\n"
               "       %s --package-config <community-server.json> <MapCatalogue.json> <map-root>\n"
               "       %s --validate-config <community-server.json>\n",
               p, p, p, p);
}

CommandLineOutcome parse_command_line(int count, const char* const* arguments, HeadlessCommandLine& line) {
  // Parser reads arguments[0] for its messages, so an empty or null vector must stop here; it
  // fails without printing anything.
  if (count <= 0 || arguments == nullptr) return CommandLineOutcome::Failed;
  return Parser(count, arguments, line).run();
}

}  // namespace qorv_headless
