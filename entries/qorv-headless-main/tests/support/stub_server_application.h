#pragma once
// A small server application for driving the real server host: it reads and
// decodes the launch record the host encoded, reports what it saw (the
// environment, the arena binding) and answers the control exports from a
// journal that tests set. It runs no match; each update only counts.
//
// In a separate process the journal comes from the environment
// (configure_from_environment): HEADLESS_STUB_BEHAVIOUR is one of
// "signal-in-initialize" (raises SIGTERM inside initialize),
// "fail-initialize", "fail-update" (the third update fails with code 7),
// "signal-in-update" (the first update raises SIGTERM), "largest-log" (the
// first update logs one message of the largest size a log line may have),
// "population-then-refuse" (the first population reading succeeds, later
// ones are refused) or "admission-then-refuse" (the first fresh-admission
// switch succeeds, later ones are refused). These names do not
// begin with "QORV_", so the immutable lanes keep them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/product_entry.h"
#include "qorv_headless/control.h"
#include "qorv_headless/worker_files.h"
#include "qorv_host_api/product_application.h"
#include "qorv_server/launch.h"

namespace qorv_headless_testing {

struct StubJournal {
  // Behaviour.
  bool raise_in_initialize = false;
  bool fail_initialize = false;     // initialize answers code 61
  int fail_update_at = 0;           // this update (1-based) answers code 7
  int raise_in_update_at = 0;       // this update raises SIGTERM
  bool largest_log = false;         // the first update writes a 131,072-byte log line
  // Answers of the control exports.
  std::uint32_t kill_all_status = 4;
  std::int32_t kill_all_count = 0;
  std::uint32_t kill_player_status = 4;
  std::int32_t kill_player_destroyed = 0;
  std::uint32_t handshake_status = 4;
  std::uint32_t input_status = 4;
  std::uint32_t suspend_status = 4;
  std::uint32_t admission_status = 0;
  std::uint32_t population_status = 4;  // 0: an empty server of 12 players
  int population_refused_from = 0;      // this reading (1-based) and later ones answer 4
  int admission_refused_from = 0;       // this admission switch (1-based) and later ones answer 4

  // What the application saw.
  std::vector<std::string> environment;  // "QORV_..." entries at initialize, in order
  std::optional<qorv_server::launch::HeadlessLaunchSpec> launch;
  std::optional<std::uint64_t> arena_bytes;  // content item 1, when bound
  int updates = 0;
  std::vector<float> deltas;  // of the first updates, up to its capacity
  std::uint32_t last_killed_player = 0xFFFFFFFFu;
  std::string last_handshake;  // "address port name"
  std::string last_input;      // "address port id controls"
  std::uint32_t last_suspended = 2;
  int population_reads = 0;
  int admission_switches = 0;

  void reset() { *this = StubJournal{}; }
};

inline StubJournal journal;

// Reads HEADLESS_STUB_BEHAVIOUR into the journal.
void configure_from_environment();

class StubServerApplication final : public qorv_host_api::ProductApplication {
 public:
  StubServerApplication();
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost& host) override;
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double time_seconds,
                                            float delta_seconds) override;
  void shutdown(qorv_host_api::ProductHost& host) override;
};

// The entry functions of the stub over `constructor`.
qorv_entry_abi::EntryFunctions stub_entry_functions(qorv_entry_abi::EntryConstructor* constructor);

}  // namespace qorv_headless_testing
