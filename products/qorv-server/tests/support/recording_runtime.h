#pragma once
// A match runtime for the server application's tests: it keeps a lifecycle,
// records every call the application makes, refuses what a test scripts it
// to, steps a fixed-tick accumulator, and builds a physical world of two host
// bodies per ship in the host it is given. One script is shared by the
// process, so an application the native host creates picks it up too.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_server/match_runtime.h"
#include "qorv_server/server_application.h"

namespace server_test {

// What the runtimes do and what they saw; reset by each test.
struct RuntimeScript {
  // Operation name ("replace_arena", "start_player_control_world",
  // "start_power_grid_match", "start_bot_world", "initialize") -> refusal text.
  std::map<std::string, std::string> refusals;
  // Arena id -> why a match cannot be hosted on it; every other arena can.
  std::map<std::string, std::string> unhostable;
  std::optional<qorv_runtime::PhysicalShipWorldStartError> physical_start_error;
  bool materialize = true;                                // a started world holds the match's ships
  std::optional<qorv_server::RuntimeError> update_error;  // the next update fails with it
  bool suspend = false;                                   // updates report the stepping suspended

  // Filled by the runtimes.
  std::vector<std::string> calls;  // "replace_arena rift-crucible", "start_player_control_world 6", ...
  std::vector<std::string> hosting_checks;  // "minimal 24": each arena asked whether it hosts, with the ship count
  int created = 0;
  int updates = 0;
  int physical_worlds_retired = 0;
  std::string installed_ship;  // the ship id of the last runtime created with one
  std::optional<qorv_server::acceptance_scenarios::PowerGridAiScenario> installed_scenario;

  // The power-grid AI soak: the installation's refusal, the evidence the
  // observer queues after a given tick (1-based), the tick modes the lobby
  // hook gave, the observer's queue and the active arena's id.
  std::optional<qorv_runtime::PowerGridAiAcceptanceError> acceptance_refusal;
  std::map<std::uint64_t, std::vector<qorv_runtime::PowerGridAiEvidence>> evidence_after_tick;
  std::vector<qorv_runtime::TickMode> tick_modes;
  std::vector<qorv_runtime::PowerGridAiEvidence> queued_evidence;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> installed_acceptance;  // seed, ticks
  std::optional<std::string> arena_id = std::string("rift-crucible");
};

// The process's script, reset to its defaults.
RuntimeScript& reset_runtime_script();
RuntimeScript& runtime_script();

class RecordingRuntime final : public qorv_server::MatchRuntime {
 public:
  RecordingRuntime(RuntimeScript& script, const std::optional<vevo_daza_dove::PreparedShip>& initial_ship);

  void install_acceptance_scenario(
      std::optional<qorv_server::acceptance_scenarios::PowerGridAiScenario> scenario) override;
  qorv_runtime::RuntimePhase phase() const override { return phase_; }
  std::expected<void, std::string> check_hosts_match(const qorv_arena_data::PreparedArena& arena,
                                                     std::uint8_t ship_count) const override;
  std::expected<void, std::string> replace_arena(qorv_arena_data::PreparedArena arena) override;
  std::expected<void, std::string> start_player_control_world(std::uint8_t players_per_team) override;
  std::expected<void, std::string> start_power_grid_match(std::uint8_t ship_count, std::uint8_t sides_swapped) override;
  std::expected<void, std::string> start_bot_world() override;
  std::expected<void, std::string> initialize() override;
  std::uint8_t players_per_team() const override { return players_per_team_; }
  std::expected<bool, qorv_runtime::PhysicalShipWorldStartError> start_physical_ship_world(
      qorv_host_api::ProductHost& host) override;
  qorv_runtime::physical_ship_world::AuthoritativePhysicalShipWorld* physical_ship_world() override {
    return world_.get();
  }
  bool retire_physical_ship_world() override;
  std::expected<void, qorv_server::RuntimeError> update_internal(qorv_host_api::ProductHost& host,
                                                                 float delta) override;
  qorv_server::RuntimeLastUpdate last_update() const override { return last_; }
  std::expected<void, qorv_server::RuntimeError> update_with_lobby(qorv_host_api::ProductHost& host, float delta,
                                                                   qorv_runtime::LobbyHook hook) override;
  std::expected<void, qorv_runtime::PowerGridAiAcceptanceError> install_power_grid_ai_acceptance(
      std::uint64_t seed, std::uint32_t ticks) override;
  bool has_power_grid_ai_acceptance() const override { return script_.installed_acceptance.has_value(); }
  std::optional<qorv_runtime::PowerGridAiEvidence> take_power_grid_ai_evidence() override;
  std::optional<std::string> active_arena_id() const override { return script_.arena_id; }
  void retire_power_grid_match() override;
  void shutdown() override;

 private:
  std::expected<void, std::string> step(const std::string& call);
  std::expected<std::uint8_t, qorv_server::RuntimeError> run_ticks(float delta, qorv_runtime::LobbyHook* hook);

  RuntimeScript& script_;
  qorv_runtime::RuntimePhase phase_ = qorv_runtime::RuntimePhase::Created;
  bool match_ = false;
  std::uint8_t players_per_team_ = 0;
  std::uint8_t ship_count_ = 0;
  std::unique_ptr<qorv_runtime::physical_ship_world::AuthoritativePhysicalShipWorld> world_;
  double accumulator_ = 0.0;
  qorv_server::RuntimeLastUpdate last_;
};

class RecordingRuntimeFactory final : public qorv_server::MatchRuntimeFactory {
 public:
  std::unique_ptr<qorv_server::MatchRuntime> create(std::optional<vevo_daza_dove::PreparedShip> initial_ship) override {
    return std::make_unique<RecordingRuntime>(runtime_script(), initial_ship);
  }
};

// The server application over recording runtimes, as the entry builds it.
// It adds nothing to the application, so the control exports find it where
// they find a ServerApplication.
class RecordedServerApplication final : public qorv_server::ServerApplication {
 public:
  RecordedServerApplication() : ServerApplication(std::make_unique<RecordingRuntimeFactory>()) {}
};
static_assert(sizeof(RecordedServerApplication) == sizeof(qorv_server::ServerApplication));
static_assert(alignof(RecordedServerApplication) == alignof(qorv_server::ServerApplication));

// The recording runtime an application holds.
RecordingRuntime& recording_runtime(qorv_server::ServerApplication& application);

}  // namespace server_test
