#pragma once
// The server's command line: one fixed record filled from its defaults and
// then from the arguments, the usage text and the checks that run after all
// options were read. Messages go to standard error.
#include <cstdint>
#include <cstdio>

#include "qorv_headless/run_state.h"

namespace qorv_headless {

// Text limits in bytes, without the terminating NUL.
inline constexpr std::size_t kHostTextBytes = 127;
inline constexpr std::size_t kClientNameBytes = 63;
inline constexpr std::size_t kServerNameBytes = 95;
inline constexpr std::size_t kPathBytes = 1023;
inline constexpr std::size_t kPilotSeedBytes = 10;
inline constexpr std::size_t kPilotPolicyBytes = 26;
inline constexpr std::size_t kRunIdBytes = 32;

struct HeadlessCommandLine {
  std::uint32_t mode = launch_mode::kListen;
  char client_host[kHostTextBytes + 1] = {};
  std::uint16_t client_port = 0;
  char client_name[kClientNameBytes + 1] = "Client";
  char join_ticket_file[kPathBytes + 1] = {};
  char packet_key_file[kPathBytes + 1] = {};
  char pilot_seed[kPilotSeedBytes + 1] = {};
  char pilot_weapon_policy[kPilotPolicyBytes + 1] = {};
  char pilot_start_file[kPathBytes + 1] = {};
  char pilot_start_id[kRunIdBytes + 1] = {};
  char listen_address[kHostTextBytes + 1] = {};
  std::uint16_t listen_port = 0;
  char server_name[kServerNameBytes + 1] = "Vortanis LAN War";
  std::uint8_t players_per_team = 6;
  char runtime_arena_path[kPathBytes + 1] = {};
  char config_path[kPathBytes + 1] = {};
  char catalogue_path[kPathBytes + 1] = {};
  char map_root[kPathBytes + 1] = {};
  char validation_path[kPathBytes + 1] = {};
  // Switches.
  bool transport_chosen = false;
  bool client_admission = false;
  bool pilot_seed_present = false;
  bool pilot_start_present = false;
  bool network_pilot_metrics = false;
  bool teammate_label_acceptance = false;
  bool quick_play_rotation_acceptance = false;
  bool weapon_event_logs = false;
  bool weapon_rotation_acceptance = false;
  bool deployable_lifecycle_acceptance = false;
  bool community_config = false;  // --config or --package-config
  bool sealed_package = false;    // --package-config
  bool validate_only = false;     // --validate-config

  // A community configuration or a validation path is in use: the
  // environment is isolated and the console is read-only.
  bool immutable() const { return community_config || validate_only; }
  // The unsealed development lane of --config.
  bool unsealed_config_lane() const { return community_config && !sealed_package; }
};

enum class CommandLineOutcome : std::uint8_t {
  Run,     // the options passed every check
  Help,    // the usage was printed on request: status 0
  Failed,  // the message was printed: status 1
};

// Prints the twelve usage lines to `stream`, with `program` (or "Skelvarn"
// when null) wherever the program is named.
void print_usage(std::FILE* stream, const char* program);

// Reads `arguments[1..count)` into `line` (which starts from its defaults)
// and runs the checks that follow the options.
CommandLineOutcome parse_command_line(int count, const char* const* arguments, HeadlessCommandLine& line);

}  // namespace qorv_headless
