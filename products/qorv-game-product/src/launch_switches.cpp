/*
 * Reads launch switches from environment variables and turns them into typed settings, or into a
 * refusal that names the variable and says what it accepts. Unset variables leave their switch off
 * or at its default. Rules inside one scenario are checked while it is read; rules between
 * scenarios, and against the kind of launch, wait for check_scenario_launch. That check also looks
 * at arena_residency, which comes from ArenaResidencyAcceptance::load and not from
 * read_scenario_switches, so it has to be filled in before the check. The candidate flag is read
 * once by the caller and passed in.
 */
#include "qorv_game_product/launch_switches.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "qorv_game_product/scenarios/arena_residency.h"
#include "qorv_game_product/scenarios/network_observers.h"

namespace qorv_game_product {
namespace {

// Keeps unset apart from set but empty: the first gives nullopt, the second an empty view. The
// view points into the process environment, so it must not be held across a change to that
// variable.
std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// The accepted names are spelled out again in the refusal text of read_explosion_fixture; a new
// row needs the same change there.
constexpr std::array<std::pair<std::string_view, ExplosionFixture>, 8> kExplosionFixtures = {{
    {"kinetic", ExplosionFixture::Kinetic},
    {"emp", ExplosionFixture::Emp},
    {"ship", ExplosionFixture::Ship},
    {"structure", ExplosionFixture::Structure},
    {"spread-16", ExplosionFixture::Spread16},
    {"spread-64", ExplosionFixture::Spread64},
    {"overlap-64", ExplosionFixture::Overlap64},
    {"overflow-65", ExplosionFixture::Overflow65},
}};

// Gives the scenario refusals their common error code. The progressive scene, the network
// observers and the explosion fixture use codes of their own and build the refusal themselves.
std::unexpected<SwitchRefusal> refuse_scenario(const char* name, std::string why) {
  return std::unexpected(SwitchRefusal{kScenarioSwitchError, name, std::move(why)});
}

// The position of `value` in `names`, which is also its number.
template <std::size_t N>
std::optional<std::uint8_t> index_of(std::string_view value, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    // The match is exact, including case. The cast holds because the lists in use have at most
    // five names.
    if (value == names[i]) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// A secondary variable with a default for unset: its number in `names`, or
// the refusal "it must be a, b or c".
template <std::size_t N>
std::expected<std::uint8_t, SwitchRefusal> read_choice(const char* name, const std::array<std::string_view, N>& names,
                                                       std::uint8_t unset) {
  const auto value = variable(name);
  // Only a missing variable takes the default; one that is set but empty is looked up like any
  // other text.
  if (!value) return unset;
  if (const auto index = index_of(*value, names)) return *index;
  std::string why = "it must be ";
  for (std::size_t i = 0; i < N; ++i) {
    // Puts " or " before the last name and a comma before the ones between: with three names, i =
    // 1 adds ", " and i = 2 adds " or ", giving "side, oblique or gameplay".
    if (i > 0) why += i + 1 == N ? " or " : ", ";
    why += names[i];
  }
  return refuse_scenario(name, std::move(why));
}

// The position of each name is the number stored in the switch, and position 0 is the default
// where read_choice is given 0. Reordering a list changes both.
constexpr std::array<std::string_view, 2> kBeamProfiles = {"contact", "no-contact"};
constexpr std::array<std::string_view, 3> kBeamViews = {"side", "oblique", "gameplay"};
// "none" and empty are both no review.
constexpr std::array<std::string_view, 4> kReviews = {"none", "emp", "kinetic", ""};
// Must stay the position of the empty string in kReviews.
constexpr std::uint8_t kEmptyReview = 3;
constexpr std::array<std::string_view, 5> kLaunchOriginViews = {"side", "front", "chase", "tactical",
                                                                "distant-chase"};
constexpr std::array<std::string_view, 4> kDamageProfiles = {"healthy-v1", "critical-v1", "collapse-v1",
                                                             "disconnected-v1"};
// Must stay the position of "disconnected-v1" in kDamageProfiles, since read_damage_warning
// compares against it.
constexpr std::uint8_t kDisconnectedProfile = 3;
constexpr std::array<std::string_view, 4> kDamageTargets = {"power-core-a", "power-core-b", "relay-a", "relay-b"};
constexpr std::array<std::string_view, 3> kRelayViews = {"close", "chase", "tactical"};
constexpr std::array<std::string_view, 2> kArenaResidencyModes = {"frontend-rotation-v1", "frontend-play-v1"};

std::expected<std::optional<SustainedBeamVisualSwitch>, SwitchRefusal> read_sustained_beam() {
  // Only the exact text "1" arms the scenario. Any other value counts as off without a refusal,
  // and the profile and view are then not read at all.
  if (variable("QORV_SUSTAINED_BEAM_VISUAL_SCENARIO") != "1") return std::nullopt;
  auto profile = read_choice("QORV_SUSTAINED_BEAM_VISUAL_PROFILE", kBeamProfiles, 0);
  if (!profile) return std::unexpected(std::move(profile.error()));
  auto view = read_choice("QORV_SUSTAINED_BEAM_VISUAL_VIEW", kBeamViews, 0);
  if (!view) return std::unexpected(std::move(view.error()));
  // Without contact the beam's reach is judged from the side alone.
  if (*profile == 1 && *view != 0) {
    return refuse_scenario("QORV_SUSTAINED_BEAM_VISUAL_VIEW", "the no-contact profile is viewed from the side only");
  }
  return SustainedBeamVisualSwitch{*profile, *view};
}

std::expected<std::optional<RocketSmokeSwitch>, SwitchRefusal> read_rocket_smoke() {
  if (variable("QORV_ROCKET_SMOKE") != "1") return std::nullopt;
  RocketSmokeSwitch out;
  if (const auto replay = variable("QORV_ORDNANCE_REPLAY_SCENARIO")) {
    // Once the variable is set it has to be "v1"; even an empty value is refused.
    if (*replay != "v1") return refuse_scenario("QORV_ORDNANCE_REPLAY_SCENARIO", "it must be v1");
    out.ordnance_replay = true;
  }
  if (const auto review = variable("QORV_ROCKET_DETONATION_REVIEW")) {
    const auto index = index_of(*review, kReviews);
    if (!index) return refuse_scenario("QORV_ROCKET_DETONATION_REVIEW", "it must be none, emp, kinetic or empty");
    // Folds the empty text, position 3, into 0, the position of "none", so that later code has a
    // single value for no review.
    out.review = *index == kEmptyReview ? 0 : *index;
  }
  // Tested after the folding, so "none" and empty go together with the replay, while "emp" (1) and
  // "kinetic" (2) do not.
  if (out.review != 0 && out.ordnance_replay) {
    return refuse_scenario("QORV_ROCKET_DETONATION_REVIEW", "a detonation review cannot run with the ordnance replay");
  }
  return out;
}

std::expected<std::optional<WeaponLaunchOriginSwitch>, SwitchRefusal> read_weapon_launch_origin() {
  if (variable("QORV_WEAPON_LAUNCH_ORIGIN_SCENARIO") != "1") return std::nullopt;
  auto view = read_choice("QORV_WEAPON_LAUNCH_ORIGIN_VIEW", kLaunchOriginViews, 0);
  if (!view) return std::unexpected(std::move(view.error()));
  return WeaponLaunchOriginSwitch{*view};
}

// A scenario of one accepted value: off when unset, on for the value.
std::expected<bool, SwitchRefusal> read_single(const char* name, std::string_view accepted) {
  const auto value = variable(name);
  if (!value) return false;
  // Unlike the scenarios armed by "1", a wrong or empty value is refused here instead of being
  // taken as off.
  if (*value != accepted) return refuse_scenario(name, "it must be " + std::string(accepted));
  return true;
}

// Callers must first make sure the variable is set; otherwise an ordinary launch without the
// candidate flag would be refused for a scenario nobody asked for.
std::expected<void, SwitchRefusal> require_candidate(const char* name, bool candidate) {
  if (candidate) return {};
  return refuse_scenario(name, "it is honoured only with TESSIVAR_CANDIDATE=1");
}

std::expected<std::optional<DamageWarningSwitch>, SwitchRefusal> read_damage_warning(bool candidate) {
  const auto value = variable("QORV_DAMAGE_WARNING_VISUAL_SCENARIO");
  if (!value) return std::nullopt;
  // The gate comes before the value is looked at, so without the candidate flag even a misspelt
  // profile gets the candidate message.
  if (auto gate = require_candidate("QORV_DAMAGE_WARNING_VISUAL_SCENARIO", candidate); !gate) {
    return std::unexpected(std::move(gate.error()));
  }
  const auto profile = index_of(*value, kDamageProfiles);
  if (!profile) {
    return refuse_scenario("QORV_DAMAGE_WARNING_VISUAL_SCENARIO",
                           "it must be healthy-v1, critical-v1, collapse-v1 or disconnected-v1");
  }
  DamageWarningSwitch out;
  out.profile = *profile;
  // An empty target counts as none given, unlike the profile, where empty text is refused.
  if (const auto target = variable("QORV_DAMAGE_WARNING_VISUAL_TARGET"); target && !target->empty()) {
    out.target = index_of(*target, kDamageTargets);
    if (!out.target) {
      return refuse_scenario("QORV_DAMAGE_WARNING_VISUAL_TARGET",
                             "it must be power-core-a, power-core-b, relay-a, relay-b or empty");
    }
  }
  // The other three profiles run with or without a target; this rule can be checked only after
  // both variables are read.
  if (out.profile == kDisconnectedProfile && !out.target) {
    return refuse_scenario("QORV_DAMAGE_WARNING_VISUAL_TARGET", "the disconnected-v1 profile needs a target");
  }
  return out;
}

std::expected<bool, SwitchRefusal> read_deployable_visual(bool candidate) {
  // Settles the unset case before the candidate gate, so that read_single below meets only a
  // variable that is set.
  if (!variable("QORV_DEPLOYABLE_VISUAL_SCENARIO")) return false;
  if (auto gate = require_candidate("QORV_DEPLOYABLE_VISUAL_SCENARIO", candidate); !gate) {
    return std::unexpected(std::move(gate.error()));
  }
  return read_single("QORV_DEPLOYABLE_VISUAL_SCENARIO", "operator-fabrication-v1");
}

std::expected<std::optional<RelayDeploymentSwitch>, SwitchRefusal> read_relay_deployment() {
  auto on = read_single("QORV_RELAY_DEPLOYMENT_SCENARIO", "v1");
  if (!on) return std::unexpected(std::move(on.error()));
  if (!*on) return std::nullopt;
  // The view has no default: the scenario always runs for one named view.
  if (!variable("QORV_RELAY_DEPLOYMENT_VIEW")) {
    return refuse_scenario("QORV_RELAY_DEPLOYMENT_VIEW", "the relay deployment scenario needs close, chase or tactical");
  }
  // The default of 0 is not reached, since an unset view was refused just above; a set but empty
  // view is refused in here.
  auto view = read_choice("QORV_RELAY_DEPLOYMENT_VIEW", kRelayViews, 0);
  if (!view) return std::unexpected(std::move(view.error()));
  return RelayDeploymentSwitch{*view};
}

}  // namespace

namespace launch_switches {

// Off comes only from an unset variable; an empty or unknown value is refused.
std::expected<ProgressiveLodScene, SwitchRefusal> read_progressive_lod_scene() {
  const auto value = variable("QORV_PROGRESSIVE_LOD_SCENE");
  if (!value) return ProgressiveLodScene::Off;
  if (*value == "dense-v1") return ProgressiveLodScene::Dense;
  if (*value == "moving-v1") return ProgressiveLodScene::Moving;
  return std::unexpected(SwitchRefusal{kProgressiveSwitchError, "QORV_PROGRESSIVE_LOD_SCENE",
                                       "it must be dense-v1 or moving-v1"});
}

// Each observer is armed by its one accepted value, and the beam observer also depends on two
// scripted pilot variables. Those two are read only when the beam scenario is set, so they are not
// checked in other launches.
std::expected<NetworkObservers, SwitchRefusal> read_network_observers() {
  const auto refused = [](const char* name, const char* why) {
    return std::unexpected(SwitchRefusal{kObserverSwitchError, name, why});
  };
  NetworkObservers out;
  if (const auto ramming = variable("QORV_NETWORK_RAMMING_SCENARIO")) {
    if (*ramming != "ram-reconciliation-v1") {
      return refused("QORV_NETWORK_RAMMING_SCENARIO", "it must be ram-reconciliation-v1");
    }
    out.ramming = true;
  }
  if (const auto beam = variable("QORV_NETWORK_BEAM_SCENARIO")) {
    if (*beam != "owner-contact-v1") return refused("QORV_NETWORK_BEAM_SCENARIO", "it must be owner-contact-v1");
    // An unset policy compares unequal too, so it is refused in the same way as a wrong one.
    if (variable("QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY") != "network-beam-contact") {
      return refused("QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY",
                     "the network beam observer needs it to be network-beam-contact");
    }
    const auto start_id = variable("QORV_HEADLESS_SCRIPTED_PILOT_START_ID");
    if (!start_id || !network_beam_observer::is_lower_hex_run_id(*start_id)) {
      return refused("QORV_HEADLESS_SCRIPTED_PILOT_START_ID",
                     "the network beam observer needs a run id of 32 lower-case hexadecimal characters");
    }
    out.beam = true;
    // Copied into a string because the view refers to the environment's own storage.
    out.beam_pilot_start_id = std::string(*start_id);
  }
  // Checked last, so a bad value in either variable is reported before the clash between the two.
  if (out.ramming && out.beam) {
    return refused("QORV_NETWORK_BEAM_SCENARIO", "it cannot be set together with QORV_NETWORK_RAMMING_SCENARIO");
  }
  return out;
}

bool read_candidate() { return variable("TESSIVAR_CANDIDATE") == "1"; }

// An unset variable succeeds with an empty optional, with or without the candidate flag. Once it
// is set, the flag is checked before the name.
std::expected<std::optional<ExplosionFixture>, SwitchRefusal> read_explosion_fixture(bool candidate) {
  const auto value = variable("QORV_EXPLOSION_VISUAL_FIXTURE");
  if (!value) return std::optional<ExplosionFixture>();
  if (!candidate) {
    return std::unexpected(SwitchRefusal{kObserverSwitchError, "QORV_EXPLOSION_VISUAL_FIXTURE",
                                         "it is honoured only with TESSIVAR_CANDIDATE=1"});
  }
  for (const auto& [text, fixture] : kExplosionFixtures) {
    if (*value == text) return std::optional<ExplosionFixture>(fixture);
  }
  return std::unexpected(SwitchRefusal{kObserverSwitchError, "QORV_EXPLOSION_VISUAL_FIXTURE",
                                       "it must be kinetic, emp, ship, structure, spread-16, spread-64, "
                                       "overlap-64 or overflow-65"});
}

// Reads the scenarios one after another and stops at the first refusal, so with several bad
// variables the order here decides which one is reported. Only the damage warning and the
// deployable visual depend on the candidate flag.
std::expected<ScenarioSwitches, SwitchRefusal> read_scenario_switches(bool candidate) {
  ScenarioSwitches out;
  auto beam = read_sustained_beam();
  if (!beam) return std::unexpected(std::move(beam.error()));
  out.sustained_beam_visual = *beam;
  auto rocket = read_rocket_smoke();
  if (!rocket) return std::unexpected(std::move(rocket.error()));
  out.rocket_smoke = *rocket;
  auto origin = read_weapon_launch_origin();
  if (!origin) return std::unexpected(std::move(origin.error()));
  out.weapon_launch_origin = *origin;
  auto terrain = read_single("QORV_TERRAIN_VISUAL_SCENARIO", "terrain-close-v1");
  if (!terrain) return std::unexpected(std::move(terrain.error()));
  out.terrain_close = *terrain;
  auto damage = read_damage_warning(candidate);
  if (!damage) return std::unexpected(std::move(damage.error()));
  out.damage_warning = *damage;
  auto deployable = read_deployable_visual(candidate);
  if (!deployable) return std::unexpected(std::move(deployable.error()));
  out.deployable_visual = *deployable;
  auto relay = read_relay_deployment();
  if (!relay) return std::unexpected(std::move(relay.error()));
  out.relay_deployment = *relay;
  auto sector = read_single("QORV_SECTOR_RESIDENCY_SCENARIO", "window-v1");
  if (!sector) return std::unexpected(std::move(sector.error()));
  out.sector_residency = *sector;
  return out;
}

// Checks the scenarios against the launch and against each other once they have been read. The
// launch rules come first, so a scenario armed in the wrong kind of launch is reported as such
// even if it also clashes with another.
std::expected<void, SwitchRefusal> check_scenario_launch(const ScenarioSwitches& scenarios, bool tooling_launch,
                                                         bool playtest) {
  // The arena residency browses the title frontend, which a tooling launch
  // never shows.
  if (scenarios.arena_residency && tooling_launch) {
    return refuse_scenario("QORV_ARENA_RESIDENCY_SCENARIO", "it cannot run with a tooling launch");
  }
  // These drive or watch the playtest's own match.
  const std::pair<bool, const char*> playtest_scenarios[] = {
      {scenarios.sector_residency, "QORV_SECTOR_RESIDENCY_SCENARIO"},
      {scenarios.deployable_visual, "QORV_DEPLOYABLE_VISUAL_SCENARIO"},
      {scenarios.damage_warning.has_value(), "QORV_DAMAGE_WARNING_VISUAL_SCENARIO"},
      {scenarios.weapon_launch_origin.has_value(), "QORV_WEAPON_LAUNCH_ORIGIN_SCENARIO"},
      {scenarios.rocket_smoke.has_value(), "QORV_ROCKET_SMOKE"},
      {scenarios.sustained_beam_visual.has_value(), "QORV_SUSTAINED_BEAM_VISUAL_SCENARIO"},
      {scenarios.relay_deployment.has_value(), "QORV_RELAY_DEPLOYMENT_SCENARIO"},
  };
  for (const auto& [armed, name] : playtest_scenarios) {
    // The terrain and arena residency scenarios are not in this list, so they do not need a
    // playtest.
    if (armed && !playtest) return refuse_scenario(name, "it needs a playtest tooling launch");
  }
  // Each of these takes over the camera or the frame: one at a time.
  const std::pair<bool, const char*> exclusive[] = {
      {scenarios.arena_residency.has_value(), "QORV_ARENA_RESIDENCY_SCENARIO"},
      {scenarios.sector_residency, "QORV_SECTOR_RESIDENCY_SCENARIO"},
      {scenarios.terrain_close, "QORV_TERRAIN_VISUAL_SCENARIO"},
      {scenarios.relay_deployment.has_value(), "QORV_RELAY_DEPLOYMENT_SCENARIO"},
      {scenarios.damage_warning.has_value(), "QORV_DAMAGE_WARNING_VISUAL_SCENARIO"},
      {scenarios.deployable_visual, "QORV_DEPLOYABLE_VISUAL_SCENARIO"},
      {scenarios.sustained_beam_visual.has_value(), "QORV_SUSTAINED_BEAM_VISUAL_SCENARIO"},
      {scenarios.rocket_smoke.has_value(), "QORV_ROCKET_SMOKE"},
      {scenarios.weapon_launch_origin.has_value(), "QORV_WEAPON_LAUNCH_ORIGIN_SCENARIO"},
  };
  const char* first = nullptr;
  for (const auto& [armed, name] : exclusive) {
    if (!armed) continue;
    // The refusal names the later entry and quotes the earlier one: with terrain and rocket smoke
    // both armed, it is for QORV_ROCKET_SMOKE and says it cannot be armed together with
    // QORV_TERRAIN_VISUAL_SCENARIO. A third armed scenario is not mentioned.
    if (first != nullptr) return refuse_scenario(name, std::string("it cannot be armed together with ") + first);
    first = name;
  }
  return {};
}

}  // namespace launch_switches

// Reads the one scenario that read_scenario_switches leaves out. Unset gives an empty optional,
// while an empty or unknown value is refused.
std::expected<std::optional<ArenaResidencySwitch>, SwitchRefusal> ArenaResidencyAcceptance::load() {
  const auto value = variable("QORV_ARENA_RESIDENCY_SCENARIO");
  if (!value) return std::nullopt;
  const auto mode = index_of(*value, kArenaResidencyModes);
  if (!mode) {
    return refuse_scenario("QORV_ARENA_RESIDENCY_SCENARIO", "it must be frontend-rotation-v1 or frontend-play-v1");
  }
  ArenaResidencySwitch out;
  // The kind is the position in kArenaResidencyModes: 0 for the rotation, 1 for play.
  out.kind = *mode;
  return out;
}

}  // namespace qorv_game_product
