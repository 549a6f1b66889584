#include "qorv_server/match_runtime.h"

namespace qorv_server {

std::uint32_t runtime_error_code(RuntimeErrorKind kind) {
  const auto ordinal = static_cast<std::uint32_t>(kind);
  // Code 3 is the time's own; the runtime's codes skip it.
  return ordinal < 2 ? ordinal + 1 : ordinal + 2;
}

namespace {

constexpr std::string_view kUnavailable = "authoritative match runtime is unavailable";

// The runtime this build links: it keeps its lifecycle but holds no world,
// so it prepares no match and steps nothing. A start that needs a match is
// refused at its arena.
class WorldlessRuntime final : public MatchRuntime {
 public:
  void install_initial_ship(vevo_daza_dove::PreparedShip) override {}
  void install_acceptance_scenario(std::optional<acceptance_scenarios::PowerGridAiScenario>) override {}
  qorv_runtime::RuntimePhase phase() const override { return phase_; }
  std::expected<void, std::string> replace_arena(qorv_arena_data::PreparedArena) override {
    return std::unexpected(std::string(kUnavailable));
  }
  std::expected<void, std::string> start_player_control_world(std::uint8_t) override {
    return std::unexpected(std::string(kUnavailable));
  }
  std::expected<void, std::string> start_power_grid_match(std::uint8_t, std::uint8_t) override {
    return std::unexpected(std::string(kUnavailable));
  }
  std::expected<void, std::string> start_bot_world() override { return std::unexpected(std::string(kUnavailable)); }
  std::expected<void, std::string> initialize() override {
    if (phase_ == qorv_runtime::RuntimePhase::Stopped)
      return std::unexpected("cannot initialize while runtime is Stopped");
    phase_ = qorv_runtime::RuntimePhase::Running;
    return {};
  }
  std::uint8_t players_per_team() const override { return 0; }
  std::expected<bool, qorv_runtime::PhysicalShipWorldStartError> start_physical_ship_world(
      qorv_host_api::ProductHost&) override {
    if (phase_ != qorv_runtime::RuntimePhase::Running)
      return std::unexpected(qorv_runtime::PhysicalShipWorldStartError::of(phase_));
    return false;
  }
  qorv_runtime::physical_ship_world::AuthoritativePhysicalShipWorld* physical_ship_world() override { return nullptr; }
  bool retire_physical_ship_world() override { return false; }
  std::expected<void, RuntimeError> update_internal(qorv_host_api::ProductHost&, float) override {
    return std::unexpected(RuntimeError{RuntimeErrorKind::InvalidLifecycle, std::string(kUnavailable)});
  }
  RuntimeLastUpdate last_update() const override { return {}; }
  void retire_power_grid_match() override {}
  void shutdown() override { phase_ = qorv_runtime::RuntimePhase::Stopped; }

 private:
  qorv_runtime::RuntimePhase phase_ = qorv_runtime::RuntimePhase::Created;
};

class WorldlessRuntimeFactory final : public MatchRuntimeFactory {
 public:
  std::unique_ptr<MatchRuntime> create() override { return std::make_unique<WorldlessRuntime>(); }
};

}  // namespace

std::unique_ptr<MatchRuntimeFactory> default_runtime_factory() { return std::make_unique<WorldlessRuntimeFactory>(); }

}  // namespace qorv_server
