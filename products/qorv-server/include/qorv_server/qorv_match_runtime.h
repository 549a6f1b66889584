#pragma once
// The server's match runtime over `qorv_runtime::QorvRuntime`: an empty
// authority in its created phase (the built-in rules record, the roster ship,
// materialisation flag 0) that start-up prepares step by step, stepped in the
// direct runtime mode, where every tick is active. The runtime's errors
// become the server's kinds in their declaration order, keeping their texts.
#include <memory>
#include <optional>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/runtime_update.h"
#include "qorv_server/match_runtime.h"

namespace qorv_server {

// The server's kind of a runtime error.
RuntimeErrorKind runtime_error_kind(const qorv_runtime::RuntimeError& error);
// The kind with the runtime's text.
RuntimeError runtime_error(const qorv_runtime::RuntimeError& error);

class QorvMatchRuntime final : public MatchRuntime {
 public:
  explicit QorvMatchRuntime(std::optional<vevo_daza_dove::PreparedShip> initial_ship);

  void install_acceptance_scenario(std::optional<acceptance_scenarios::PowerGridAiScenario> scenario) override;

  qorv_runtime::RuntimePhase phase() const override;
  std::expected<void, std::string> check_hosts_match(const qorv_arena_data::PreparedArena& arena,
                                                     std::uint8_t ship_count) const override;
  std::expected<void, std::string> replace_arena(qorv_arena_data::PreparedArena arena) override;
  std::expected<void, std::string> start_player_control_world(std::uint8_t players_per_team) override;
  std::expected<void, std::string> start_power_grid_match(std::uint8_t ship_count, std::uint8_t sides_swapped) override;
  std::expected<void, std::string> start_bot_world() override;
  std::expected<void, std::string> initialize() override;
  std::uint8_t players_per_team() const override;

  // True when the start put at least one ship into the world.
  std::expected<bool, qorv_runtime::PhysicalShipWorldStartError> start_physical_ship_world(
      qorv_host_api::ProductHost& host) override;
  qorv_runtime::physical_ship_world::AuthoritativePhysicalShipWorld* physical_ship_world() override;
  bool retire_physical_ship_world() override;

  // Every tick in the active mode.
  std::expected<void, RuntimeError> update_internal(qorv_host_api::ProductHost& host, float delta) override;
  RuntimeLastUpdate last_update() const override;

  std::expected<void, RuntimeError> update_with_lobby(qorv_host_api::ProductHost& host, float delta,
                                                      qorv_runtime::LobbyHook hook) override;
  std::expected<void, qorv_runtime::PowerGridAiAcceptanceError> install_power_grid_ai_acceptance(
      std::uint64_t seed, std::uint32_t ticks) override;
  bool has_power_grid_ai_acceptance() const override;
  std::optional<qorv_runtime::PowerGridAiEvidence> take_power_grid_ai_evidence() override;
  std::optional<std::string> active_arena_id() const override;

  void retire_power_grid_match() override;
  void shutdown() override;
  qorv_runtime::QorvRuntime* authority() override { return runtime_.get(); }

  const qorv_runtime::QorvRuntime& runtime() const { return *runtime_; }
  const std::optional<acceptance_scenarios::PowerGridAiScenario>& acceptance_scenario() const { return scenario_; }

 private:
  std::unique_ptr<qorv_runtime::QorvRuntime> runtime_;
  std::optional<acceptance_scenarios::PowerGridAiScenario> scenario_;
  qorv_runtime::DirectServerLobbyHook direct_;
};

class QorvMatchRuntimeFactory final : public MatchRuntimeFactory {
 public:
  std::unique_ptr<MatchRuntime> create(std::optional<vevo_daza_dove::PreparedShip> initial_ship) override;
};

}  // namespace qorv_server
