// A playtest tooling launch's match in the same-process authority: the
// authority from the local launch, the acceptances the client holds, the
// start pose of a start request and the first command.
#include <string>

#include "../application_steps.h"
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {
namespace {

constexpr std::string_view kPlaytest = "playtest";

// The acceptances armed before the start pose, and after it.
constexpr PlaytestAcceptance kBeforeStartPose[] = {PlaytestAcceptance::SustainedBeamVisual,
                                                   PlaytestAcceptance::RocketVisual,
                                                   PlaytestAcceptance::WeaponLaunchOrigin};
constexpr PlaytestAcceptance kAfterStartPose[] = {PlaytestAcceptance::TerrainCloseVisual,
                                                  PlaytestAcceptance::DamageWarningVisual,
                                                  PlaytestAcceptance::DeployableVisual};

}  // namespace

std::expected<void, std::uint32_t> GameApplication::start_playtest(qorv_host_api::ProductHost& host) {
  // 1. The match of the local launch, in process.
  if (local_launch_setup) {
    auto config = game_launch::local_match_config(*local_launch_setup);
    if (!config) {
      return refuse_startup(*this, code::kLaunch, std::string(kPlaytest),
                            "the local launch cannot configure a match");
    }
    if (auto configured = configure_rendered_network(host, *config); !configured) {
      const std::string why = std::string(debug_string(configured.error()));
      (void)qorv_host_api::log(host, qorv_host_api::kLogError, "game-tooling",
                               "[playtest] local authority start failed: " + why);
      return refuse_startup(*this, code::kLaunch, std::string(kPlaytest),
                            "the local authority could not start: " + why);
    }
  }

  // 2. The acceptances the client holds, around the start pose.
  ScenarioDrivers& scenarios = *parts.scenarios;
  const auto arm = [&](PlaytestAcceptance acceptance) -> std::expected<void, std::uint32_t> {
    if (!scenarios.holds_playtest_acceptance(*this, acceptance)) return {};
    if (!authority) {
      return refuse_startup(*this, code::kScenario, std::string(kPlaytest),
                            "a playtest acceptance needs the same-process authority");
    }
    if (!scenarios.arm_playtest_acceptance(acceptance, *this, host)) {
      return refuse_startup(*this, code::kScenario, std::string(kPlaytest),
                            "a playtest acceptance could not be armed");
    }
    return {};
  };
  for (const PlaytestAcceptance acceptance : kBeforeStartPose) {
    if (auto armed = arm(acceptance); !armed) return armed;
  }
  if (playtest_start_request) {
    if (!arena.owner.current) {
      return refuse_startup(*this, code::kScenario, std::string(kPlaytest), "the start pose needs an arena");
    }
    auto pose = tooling::playtest::start_pose(arena.owner.current->prepared);
    if (!pose) {
      return refuse_startup(*this, code::kScenario, std::string(kPlaytest),
                            "no cell of the arena " + arena.owner.current->prepared.arena_id +
                                " qualifies as the start pose");
    }
    playtest_start_request = std::move(*pose);
    if (!authority || !authority->stage_start()) {
      return refuse_startup(*this, code::kScenario, std::string(kPlaytest),
                            "the start pose needs a usable same-process authority");
    }
  }
  for (const PlaytestAcceptance acceptance : kAfterStartPose) {
    if (auto armed = arm(acceptance); !armed) return armed;
  }

  // 3. The first command, empty, then the live match.
  if (auto submitted = submit_rendered_network_command(host, LiveCommand{}); !submitted) {
    return refuse_startup(*this, code::kLaunch, std::string(kPlaytest),
                          "the first command was refused: " + std::string(debug_string(submitted.error())));
  }
  GameFrontend& frontend = *parts.frontend;
  frontend.state.screen = screen::kLiveMatch;
  frontend.state.selected = 0;
  return {};
}

}  // namespace qorv_game_product
