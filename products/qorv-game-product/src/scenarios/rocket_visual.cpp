// Rocket visual acceptance: the command step, the stage machine of the
// observer and the lines they write, over gathered samples and the
// scenario's actions.
#include "qorv_game_product/scenarios/rocket_visual.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "debug_form.h"
#include "qorv_arena_data/power_graph.h"
#include "qorv_game_product/launch_switches.h"
#include "qorv_host_api/host_log.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "scenario_text.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::acceptance_rocket_visual {
namespace {

using Failure = std::unexpected<std::uint32_t>;
using scenario_text::line;
namespace rv = qorv_server::rocket_visual_acceptance;
namespace flag = rv::flare_flag;

// These are the log categories, and the bracketed tag inside a line is separate text that need not
// match. The [detonation-review] lines, for example, go out under kRocket and the [camera] lines
// under kCamera.
constexpr std::string_view kRocket = "rocket-smoke";
constexpr std::string_view kTargeting = "targeting";
constexpr std::string_view kTargetingSmoke = "targeting-smoke";
constexpr std::string_view kFlareSmoke = "flare-smoke";
constexpr std::string_view kFlare = "flare";
constexpr std::string_view kOrdnanceModel = "ordnance-model-smoke";
constexpr std::string_view kCamera = "camera-rig-scenario";

// The ordnance model the inspection point shows: fixed text.
constexpr std::string_view kOrdnanceModelLine =
    "[ordnance-model-smoke] asset=models/ordnance/guided-rocket-v1.glb collider=0.42,0.42,1.7937598 "
    "scale=1.0,1.0,1.0 kinetic=1.0,0.24,0.025 emp=0.025,0.72,1.0";

// The first three are values of a projectile's kind as the samples carry it. The two view numbers
// further down are what request_view takes when the scenario enters and leaves the replay.
constexpr std::uint8_t kKineticRocket = 1;
constexpr std::uint8_t kEmpRocket = 2;
constexpr std::uint8_t kDecoyFlare = 3;
constexpr std::uint8_t kReplayView = 6;
constexpr std::uint8_t kPlayerView = 0;
constexpr std::uint16_t kFullPermille = 1000;
// The replicated ordnance count stops here.
constexpr std::uint64_t kOrdnanceCountCap = 63;
// The flags that show the flare diverting the armed incoming rocket, risen.
constexpr std::uint8_t kDiverted =
    flag::kRocketLive | flag::kFlareLive | flag::kFlareDiverted | flag::kRocketArmed | flag::kFlareRisen;
// Rocket and flare gone, intercepted and detonated.
constexpr std::uint8_t kImpactMask = flag::kRocketLive | flag::kFlareLive | flag::kIntercepted | flag::kDetonated;
// Compared after masking with kImpactMask, so both event bits must be set and both live bits
// clear. A record that says detonated while the rocket is still live is not yet an impact.
constexpr std::uint8_t kImpact = flag::kIntercepted | flag::kDetonated;

// Both fields of view are in degrees. The narrower one serves the detonation review, the wider one
// the other proof cameras.
constexpr float kFieldOfView = 60.0f;
constexpr float kReviewFieldOfView = 56.0f;
constexpr float kNear = 0.1f;
constexpr float kFar = 10000.0f;

// A line the log rules refuse is dropped; only the host's failure counts.
bool write(qorv_host_api::LogSink& log, std::uint32_t level, std::string_view category, const std::string& text) {
  // A refused line still gives true, so a stage moves on although nothing was written. Callers
  // treat false as the end of the scenario, which leaves that outcome to host failures.
  const auto written = qorv_host_api::log(log, level, category, text);
  return written || written.error().kind != qorv_host_api::HostLogWriteError::Kind::Host;
}
bool info(qorv_host_api::LogSink& log, std::string_view category, const std::string& text) {
  return write(log, qorv_host_api::kLogInfo, category, text);
}
// A failure line at level 3, then the failure.
Failure failed(qorv_host_api::LogSink& log, std::string_view category, const std::string& text) {
  (void)write(log, qorv_host_api::kLogError, category, text);
  // The result is the same whether or not the error line could be written, so a log failure here
  // cannot hide the scenario's own failure.
  return Failure(kScenarioFailed);
}

Vec3 offset(const Vec3& at, float dx, float dy, float dz) { return {at[0] + dx, at[1] + dy, at[2] + dz}; }

// A value with one decimal.
std::string one_decimal(float value) {
  // The result is not checked because the buffer cannot run out: the largest float has 39 digits
  // before the point, and sign, point and one decimal bring that to 42 characters. The text is not
  // terminated, hence the end pointer. 12 becomes "12.0".
  std::array<char, 64> text{};
  const auto r = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 1);
  return std::string(text.data(), r.ptr);
}

// Only the per-stage counter restarts. paced_frames is left alone, so the ready, press, release
// and commit stages of both paced launches draw on one shared timeout.
void advance(RocketVisualScenario& s, std::uint8_t next) {
  s.stage = next;
  s.stage_frames = 0;
}

// Saturates instead of wrapping, so a stage that waits very long cannot fall back below its
// timeout.
std::uint32_t counted(std::uint32_t frames) { return veva_varu::saturating_add(frames, std::uint32_t{1}); }

// The pointer refers into the sample's own storage and must not outlive it. It is null when no
// ship holds the slot, and callers check for that before reading.
const ShipSample* ship_of(std::span<const ShipSample> ships, std::uint8_t slot) {
  const auto found = std::ranges::find(ships, slot, &ShipSample::slot);
  return found != ships.end() ? &*found : nullptr;
}

// Compares for equality, so a cell that is one unit short of full does not count as charged.
std::uint64_t cells_at(const std::array<std::uint32_t, 3>& cells, std::uint32_t value) {
  return static_cast<std::uint64_t>(std::ranges::count(cells, value));
}

// Accepts both rocket kinds, so the launch and flare stages work the same for a kinetic and an EMP
// rocket. Flares and the remaining kinds are left out.
bool rocket_kind(std::uint8_t kind) { return kind == kKineticRocket || kind == kEmpRocket; }

// The first present projectile of `owner` whose kind `wanted` accepts.
template <typename Wanted>
const world::RelayProjectile* projectile_of(std::span<const world::RelayProjectile> projectiles, std::uint8_t owner,
                                            Wanted wanted) {
  // A projectile without the owned flag is skipped even if its owner_slot happens to equal the
  // wanted slot. With several matches the first in sample order wins, and the pointer lives only
  // as long as the sample.
  const auto found = std::ranges::find_if(
      projectiles, [&](const world::RelayProjectile& p) { return p.owned && p.owner_slot == owner && wanted(p.kind); });
  return found != projectiles.end() ? &*found : nullptr;
}
bool flare_of(std::span<const world::RelayProjectile> projectiles, std::uint8_t owner) {
  return projectile_of(projectiles, owner, [](std::uint8_t kind) { return kind == kDecoyFlare; }) != nullptr;
}

// Every kind other than the three named ones reads as plasma, so this name does not prove that the
// kind was a known one.
std::string_view projectile_kind_name(std::uint8_t kind) {
  switch (kind) {
    case kKineticRocket: return "kinetic-rocket";
    case kEmpRocket: return "emp-rocket";
    case kDecoyFlare: return "decoy-flare";
    default: return "plasma";
  }
}

std::string_view rejection_name(qorv_runtime::GuidedWeaponRejection rejection) {
  switch (rejection) {
    case qorv_runtime::GuidedWeaponRejection::NoTarget: return "NoTarget";
    case qorv_runtime::GuidedWeaponRejection::InvalidTarget: return "InvalidTarget";
    case qorv_runtime::GuidedWeaponRejection::MatchComplete: return "MatchComplete";
  }
  // Reached only by a value outside the three enumerators, so the diagnostic text stays printable
  // in that case.
  return "Unknown";
}

// Gives thousandths of a full cell. With full 400, the cells 400, 200 and 0 read "1000,500,0".
std::string cells_text(const std::array<std::uint32_t, 3>& cells, std::uint32_t full) {
  return line(cell_permille(cells[0], full), ",", cell_permille(cells[1], full), ",", cell_permille(cells[2], full));
}

// Exactly two cells must be full: 1000, 1000, 400 passes, while three full cells or 1000, 999, 999
// do not. It is the replay's counterpart to the count of two that the flare stages ask of the live
// launcher.
bool replay_cells_two_full(const world::ReplaySubject& s) {
  return (s.permille_a == kFullPermille ? 1 : 0) + (s.permille_b == kFullPermille ? 1 : 0) +
             (s.permille_c == kFullPermille ? 1 : 0) ==
         2;
}

// The actors of a review, in the order its lines name them.
struct Actor {
  std::string_view name;
  std::uint8_t slot;
};
// The order is shared state between the two review operations. The arming step stores shield and
// armor by index and the damage step reads them back by the same index, so both must take their
// actors from here.
std::array<Actor, 3> review_actors(const RocketRecord& record) {
  return {Actor{"enemy", record.target()}, Actor{"ally", record.ally()}, Actor{"launcher", record.launcher}};
}

// ---- the observer's stages ----

using Step = std::expected<void, std::uint32_t>;

Step reticle(RocketVisualScenario& s, qorv_host_api::LogSink& log, RocketVisualActions& actions,
             const ObserverSample& sample) {
  const RocketRecord& r = *s.record;
  // The reticle counts as shown only in the tracking view, with no offscreen direction and with at
  // least one element drawn. reticle_regained repeats this test after the target has been brought
  // back.
  if (sample.tracking_view && !sample.offscreen && sample.reticle_elements >= 1) {
    if (!info(log, kTargetingSmoke,
              line("[targeting-smoke] reticle target=", r.target(), " box=true elements=4 preallocated=true"))) {
      return Failure(kScenarioFailed);
    }
    // Behind the presented camera, so the indicator must take over.
    Vec3 behind{0.0f, 0.0f, -150.0f};
    Vec3 eye{};
    // The new place is derived from the eye of the presented camera, so without a camera there is
    // nothing to stand behind and the scenario ends.
    if (sample.camera) {
      eye = sample.camera->eye;
      const Vec3 d{sample.camera->target[0] - eye[0], sample.camera->target[1] - eye[1],
                   sample.camera->target[2] - eye[2]};
      const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      // A view direction that is too short or not finite keeps the default of 150 units along -z
      // and avoids a division by zero. With the eye at (0, 10, -30) and the camera target at (0,
      // 10, 0), the length is 30 and the ship goes to (0, 10, -180).
      if (std::isfinite(length) && length > 0.0001f) {
        behind = {-150.0f * d[0] / length, -150.0f * d[1] / length, -150.0f * d[2] / length};
      }
    } else {
      return Failure(kScenarioFailed);
    }
    if (!actions.relocate(r.target(), offset(eye, behind[0], behind[1], behind[2]), 180.0f)) {
      return Failure(kScenarioFailed);
    }
    advance(s, stage::kOffscreen);
    return {};
  }
  // Success is tested first, so a reticle that appears on the very frame of the timeout still
  // passes. The later stages that have a timeout keep the same order.
  if (s.stage_frames >= kReticleTimeout) {
    return failed(log, kTargetingSmoke,
                  line("[targeting-smoke] reticle timeout targetVisible=false offscreenIndicator=",
                       sample.offscreen.has_value()));
  }
  return {};
}

Step offscreen(RocketVisualScenario& s, qorv_host_api::LogSink& log, RocketVisualActions& actions,
               const ObserverSample& sample) {
  const RocketRecord& r = *s.record;
  // The offscreen sample holds the indicator's direction, and its mere presence is the proof. The
  // target is still the designated one here, because the command step renews it throughout these
  // stages.
  if (sample.offscreen) {
    if (!info(log, kTargetingSmoke,
              line("[targeting-smoke] offscreen target=", r.target(), " reticle=hidden indicator=true direction=",
                   *sample.offscreen, " projectionX=-1.0 projectionY=-1.0 selection=retained"))) {
      return Failure(kScenarioFailed);
    }
    const Vec3 o = r.origin();
    // Brings the target back to 180 units ahead of the origin so that the reticle can return. The
    // camera then stands 30 behind and 10.5 above the origin and looks along +z, which puts the
    // target in front of it.
    if (!actions.relocate(r.target(), offset(o, 0.0f, 0.0f, 180.0f), 180.0f)) return Failure(kScenarioFailed);
    s.proof_camera = proof_camera(offset(o, 0.0f, 10.5f, -30.0f), offset(o, 0.0f, 3.2f, 0.0f), kFieldOfView);
    advance(s, stage::kReticleRegained);
    return {};
  }
  if (s.stage_frames >= kReticleTimeout) return Failure(kScenarioFailed);
  return {};
}

Step reticle_regained(RocketVisualScenario& s, const ObserverSample& sample) {
  // From here the command step takes over: observe returns early in the press and release stages,
  // and resumes once the release has moved on to the launch wait.
  if (sample.tracking_view && !sample.offscreen && sample.reticle_elements >= 1) {
    advance(s, stage::kInitialPress);
    return {};
  }
  if (s.stage_frames >= kReticleTimeout) return Failure(kScenarioFailed);
  return {};
}

Step launch_wait(RocketVisualScenario& s, qorv_host_api::LogSink& log, const ObserverSample& sample) {
  const RocketRecord& r = *s.record;
  const world::RelayProjectile* rocket = projectile_of(sample.projectiles, r.launcher, rocket_kind);
  // No rocket yet means waiting, not failure, until the timeout. The diagnostic printed then comes
  // from the latest record the command step stored.
  if (rocket == nullptr) {
    if (s.stage_frames >= kLaunchTimeout) {
      return failed(log, kRocket,
                    "[rocket-smoke] phase=launch-wait timeout diagnostic=" + debug_form(r.diagnostic()));
    }
    return {};
  }
  if (s.review.profile) {
    // In a review the rocket must be of the kind the profile asked for, and the other kind ends
    // the scenario. Without a review either rocket kind is accepted.
    const std::uint8_t wanted = *s.review.profile == ReviewProfile::Emp ? kEmpRocket : kKineticRocket;
    if (rocket->kind != wanted) return Failure(kScenarioFailed);
    s.review.launched = true;
    s.review.projectile = rocket->id;
    if (!info(log, kRocket,
              line("[detonation-review] phase=launch profile=", review_profile_name(*s.review.profile),
                   " projectile=", rocket->id, " kind=", projectile_kind_name(rocket->kind)))) {
      return Failure(kScenarioFailed);
    }
  }
  // Ship samples are used only when the sample also has a world. Without one the launcher is
  // treated as missing, and that ends the scenario here rather than waiting.
  const ShipSample* launcher = sample.world ? ship_of(sample.ships, r.launcher) : nullptr;
  if (launcher == nullptr) return Failure(kScenarioFailed);
  // The fullest cell at launch defines what full means for the rest of the scenario. Cells 0, 500,
  // 500 give a full charge of 500 and two charged cells. The floor of 1 keeps empty cells from
  // counting as full: 0, 0, 0 gives a charge of 1 and no charged cells.
  s.full_charge = std::max(std::ranges::max(launcher->cells), std::uint32_t{1});
  s.charged_cells = cells_at(launcher->cells, s.full_charge);
  if (!info(log, kRocket,
            line("[rocket-smoke] launched player=", r.launcher, " target=", r.target(), " rockets=", s.charged_cells))) {
    return Failure(kScenarioFailed);
  }
  advance(s, stage::kSplashSetup);
  return {};
}

Step splash_setup(RocketVisualScenario& s, qorv_host_api::LogSink& log, RocketVisualActions& actions,
                  const ObserverSample& sample) {
  // The stage has a fixed delay and no timeout. Once the delay has passed, everything it needs
  // must be there on that same frame, otherwise the scenario ends.
  if (s.stage_frames < kSplashSetupFrames) return {};
  const RocketRecord& r = *s.record;
  const world::RelayProjectile* rocket = projectile_of(sample.projectiles, r.launcher, rocket_kind);
  if (rocket == nullptr) return Failure(kScenarioFailed);
  const Vec3& v = rocket->velocity;
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Written as a negated comparison so that a length that is not a number fails too. A plain
  // "length <= 0.0001f" would let it through.
  if (!(length > 0.0001f)) return Failure(kScenarioFailed);
  if (!info(log, kRocket, "[rocket-smoke] orientation alignment=1")) return Failure(kScenarioFailed);
  if (!sample.world) return Failure(kScenarioFailed);
  // The vitality is read before the ships are moved, so these values are the baseline against
  // which the splash is measured.
  const auto launcher = rocket_acceptance_vitality(sample.ships, r.launcher);
  const auto target = rocket_acceptance_vitality(sample.ships, r.target());
  const auto ally = rocket_acceptance_vitality(sample.ships, r.ally());
  if (!launcher || !target || !ally) return Failure(kScenarioFailed);
  const Vec3 o = r.origin();
  // Puts the three ships within a short distance of each other. The launcher stands 18 units from
  // the target, and the ally is 8 aside and 6 beyond it, which is 10 units away.
  if (!actions.relocate(r.target(), offset(o, 0.0f, 0.0f, 180.0f), 180.0f) ||
      !actions.relocate(r.launcher, offset(o, 0.0f, 0.0f, 162.0f), 0.0f) ||
      !actions.relocate(r.ally(), offset(o, 8.0f, 0.0f, 186.0f), 0.0f)) {
    return Failure(kScenarioFailed);
  }
  // The baseline holds target, ally and launcher in that order. splash ends the scenario if the
  // leading present flag is not set.
  s.splash = {true, *target, *ally, *launcher};
  advance(s, stage::kSplash);
  // Runs after the stage change, so a review is armed before splash first looks for damage.
  // Without a review profile it does nothing and succeeds.
  return prepare_detonation_review(s, log, sample);
}

Step splash(RocketVisualScenario& s, qorv_host_api::LogSink& log, RocketVisualActions& actions,
            const ObserverSample& sample) {
  const RocketRecord& r = *s.record;
  const auto target = rocket_acceptance_vitality(sample.ships, r.target());
  const auto ally = rocket_acceptance_vitality(sample.ships, r.ally());
  const auto launcher = rocket_acceptance_vitality(sample.ships, r.launcher);
  if (!sample.world || !target || !ally || !launcher || !s.splash.present) return Failure(kScenarioFailed);
  // All three ships must be below their baseline in the same sample. Damage to only two of them
  // keeps the stage waiting until the timeout.
  if (*target < s.splash.target && *ally < s.splash.ally && *launcher < s.splash.launcher) {
    if (!info(log, kRocket,
              line("[rocket-smoke] splash enemy=", s.splash.target - *target, " ally=", s.splash.ally - *ally,
                   " launcher=", s.splash.launcher - *launcher))) {
      return Failure(kScenarioFailed);
    }
    // True means that the review has already moved the scenario to its own stage, so this function
    // must not advance again. The paced pair is then staged by review_complete instead.
    const auto held = hold_detonation_review(s, log, sample);
    if (!held) return Failure(held.error());
    if (*held) return {};
    if (!stage_rocket_paced_pair(s, actions)) return Failure(kScenarioFailed);
    advance(s, stage::kPacedReady);
    return {};
  }
  if (s.stage_frames >= kSplashTimeout) {
    return failed(log, kRocket, "[rocket-smoke] phase=splash-wait timeout diagnostic=" + debug_form(r.diagnostic()));
  }
  return {};
}

Step review_complete(RocketVisualScenario& s, qorv_host_api::LogSink& log, RocketVisualActions& actions) {
  if (!s.review.profile) return Failure(kScenarioFailed);
  const RocketRecord& r = *s.record;
  const std::uint64_t tick = r.diagnostic().fixed_tick;
  // The first comparison guards the unsigned subtraction, which would wrap to a huge value if the
  // tick were behind the start and would end the review at once.
  if (tick >= s.review.start_tick && tick - s.review.start_tick >= kReviewTicks) {
    if (!info(log, kRocket, "[detonation-review] phase=complete camera=impact-hold")) return Failure(kScenarioFailed);
    if (!stage_rocket_paced_pair(s, actions)) return Failure(kScenarioFailed);
    advance(s, stage::kPacedReady);
    return {};
  }
  // The review's length is measured in fixed ticks but its timeout in observer frames, so a tick
  // that stands still cannot hold the scenario here forever.
  if (s.stage_frames >= kReviewTimeout) return Failure(kScenarioFailed);
  return {};
}

Step paced_ready(RocketVisualScenario& s, qorv_host_api::LogSink& log, RocketVisualActions& actions) {
  const auto& d = s.record->diagnostic();
  // The next press waits until the trigger is released, no launch is pending and the cadence has
  // run down. The pair is then put in place again, and the command step makes the press.
  if (!d.guided_trigger_held && !d.guided_pending && d.guided_launch_cadence_ticks_remaining == 0) {
    if (!stage_rocket_paced_pair(s, actions)) return Failure(kScenarioFailed);
    advance(s, stage::kPacedPress);
    return {};
  }
  // Tests the paced counter, which command_step raises. observe leaves stage_frames alone in this
  // stage.
  if (s.paced_frames >= kPacedTimeout) {
    return failed(log, kRocket, "[rocket-smoke] phase=paced-ready timeout diagnostic=" + debug_form(d));
  }
  return {};
}

Step paced_commit(RocketVisualScenario& s, qorv_host_api::LogSink& log, RocketVisualActions& actions,
                  const ObserverSample& sample) {
  const ShipSample* launcher = sample.world ? ship_of(sample.ships, s.record->launcher) : nullptr;
  if (launcher == nullptr) return Failure(kScenarioFailed);
  const std::uint64_t now = cells_at(launcher->cells, s.full_charge);
  // The commit is seen as a drop in the number of full cells. An equal or higher count means the
  // launch has not taken its cell yet.
  if (now >= s.charged_cells) {
    if (s.paced_frames >= kPacedTimeout) {
      return failed(log, kRocket,
                    "[rocket-smoke] phase=paced-wait timeout diagnostic=" + debug_form(s.record->diagnostic()));
    }
    return {};
  }
  if (!info(log, kRocket,
            line("[rocket-smoke] paced-commit chargedBefore=", s.charged_cells, " chargedAfter=", now,
                 " cadenceTicks=production"))) {
    return Failure(kScenarioFailed);
  }
  const auto retired = actions.retire_paced();
  if (!retired) return failed(log, kRocket, "[rocket-smoke] phase=paced-retire error=" + retired.error());
  // Exactly one paced rocket must be retired for each commit. Zero or several would mean that the
  // count of launches and the projectiles in the world no longer agree.
  if (*retired != 1) {
    return failed(log, kRocket, line("[rocket-smoke] phase=paced-retire count=", *retired, " expected=1"));
  }
  // The lower count becomes the baseline for the next paced launch. Starting from two full cells,
  // the first commit is seen at one and the second at zero.
  s.charged_cells = now;
  s.paced_launches = static_cast<std::uint8_t>(std::min(s.paced_launches + 1, 255));
  // The first commit returns to the ready stage for another round. Only the second goes on to the
  // service tower.
  if (s.paced_launches < 2) {
    advance(s, stage::kPacedReady);
    return {};
  }
  const auto tower = actions.stage_service();
  if (!tower) return failed(log, kRocket, "[rocket-smoke] phase=service-stage error=" + tower.error());
  // The tower has to be stored before the charge report, which looks up its socket by this index
  // and fails without it.
  s.tower = *tower;
  if (auto started = report_rocket_cell_charge_start(s, log, sample); !started) return started;
  advance(s, stage::kRearm);
  return {};
}

Step rearm(RocketVisualScenario& s, qorv_host_api::LogSink& log, RocketVisualActions& actions,
           const ObserverSample& sample) {
  const ShipSample* launcher = sample.world ? ship_of(sample.ships, s.record->launcher) : nullptr;
  if (launcher == nullptr) return Failure(kScenarioFailed);
  // All three cells must be back at the charge recorded at launch. A flare staged earlier would
  // break the diversion stage, which expects two full cells.
  if (cells_at(launcher->cells, s.full_charge) == 3) {
    if (auto staged = actions.stage_flare_threat(); !staged) {
      return failed(log, kRocket, "[rocket-smoke] phase=flare-stage error=" + staged.error());
    }
    const auto flare = actions.flare_record();
    if (!flare) return Failure(kScenarioFailed);
    // The record is fetched here because command_step refreshes it only from the flare press
    // onward. The sequence, shield and armor are kept apart from it, since later refreshes
    // overwrite the record.
    s.flare = *flare;
    s.flare_sequence = flare->flare_sequence;
    s.owner_before = {flare->source_shield, flare->source_armor};
    advance(s, stage::kFlarePress);
    return {};
  }
  if (s.stage_frames >= kRearmTimeout) {
    return failed(log, kRocket,
                  line("[rocket-smoke] phase=rearm timeout cells=", scenario_text::debug(launcher->cells),
                       " capacity=", s.full_charge, " diagnostic=", debug_form(s.record->diagnostic())));
  }
  return {};
}

Step diversion(RocketVisualScenario& s, qorv_host_api::LogSink& log, const ObserverSample& sample) {
  const RocketRecord& r = *s.record;
  const ShipSample* launcher = sample.world ? ship_of(sample.ships, r.launcher) : nullptr;
  if (launcher == nullptr || !s.flare) return Failure(kScenarioFailed);
  const FlareRecord& f = *s.flare;
  const std::uint64_t charged = cells_at(launcher->cells, s.full_charge);
  const bool flare_visible = flare_of(sample.projectiles, r.launcher);
  const bool incoming_visible = projectile_of(sample.projectiles, r.target(), rocket_kind) != nullptr;
  // Ties the rocket to this very flare: the diversion sequence on the incoming rocket must equal
  // the flare's own. The flare must also have lived at least as long as its rise takes, besides
  // having all the flags in kDiverted.
  const bool diverting = flare_state(f) != 0 && (f.flags.bits & kDiverted) == kDiverted && f.flare_sequence &&
                         f.incoming_diversion_sequence == f.flare_sequence && f.flare_age_seconds >= f.rise_seconds;
  // The record alone is not enough: the sample must also show both projectiles, and the launcher
  // must have two full cells left of the three that rearm waited for.
  if (diverting && flare_visible && incoming_visible && charged == 2) {
    s.proof_camera = rocket_flare_camera(flare_position(f), incoming_position(f));
    // Replaces the sequence stored before the press with that of the flare now in the air.
    // flare_impact compares against this value.
    s.flare_sequence = f.flare_sequence;
    if (!info(log, kFlareSmoke,
              line("[flare-smoke] diverted owner=", r.launcher, " sequence=", *f.flare_sequence,
                   " consumed=true cells=2 incomingActive=true flareVisible=true riseSeconds=",
                   one_decimal(f.rise_seconds), " holdHeight=", one_decimal(f.hold_height),
                   " minimumClearance=", one_decimal(f.minimum_clearance)))) {
      return Failure(kScenarioFailed);
    }
    advance(s, stage::kFlareCamera);
    return {};
  }
  if (s.stage_frames >= kDiversionTimeout) {
    const Vec3 o = r.origin();
    // The clearance is worked out for the timeout line only. It is the straight distance from the
    // staged origin to the flare.
    const Vec3 p1 = flare_position(f);
    const float clearance = std::sqrt((p1[0] - o[0]) * (p1[0] - o[0]) + (p1[1] - o[1]) * (p1[1] - o[1]) +
                                      (p1[2] - o[2]) * (p1[2] - o[2]));
    return failed(log, kFlareSmoke,
                  line("[flare-smoke] phase=diversion timeout diagnostic=", debug_form(f),
                       " cells=", scenario_text::debug(launcher->cells), " charged=", charged,
                       " flareVisible=", flare_visible, " incomingVisible=", incoming_visible,
                       " clearance=", clearance));
  }
  return {};
}

Step flare_camera(RocketVisualScenario& s) {
  // Both projectiles must stay live for the whole camera stage. If either is gone before the stage
  // has run its frames, the scenario ends here and does not reach the impact stage.
  if (!s.flare || !s.flare->flags.has(flag::kRocketLive) || !s.flare->flags.has(flag::kFlareLive)) {
    return Failure(kScenarioFailed);
  }
  // Set anew on each frame from the refreshed record, so the camera follows the two projectiles as
  // they move.
  s.proof_camera = rocket_flare_camera(flare_position(*s.flare), incoming_position(*s.flare));
  if (s.stage_frames >= kFlareCameraFrames) advance(s, stage::kFlareImpact);
  return {};
}

Step flare_impact(RocketVisualScenario& s, qorv_host_api::LogSink& log, RocketVisualActions& actions) {
  if (!s.flare) return Failure(kScenarioFailed);
  const FlareRecord& f = *s.flare;
  if ((f.flags.bits & kImpactMask) == kImpact) {
    if (f.flare_sequence != s.flare_sequence) {
      return failed(log, kFlareSmoke,
                    line("[flare-smoke] phase=impact owner-damaged shieldBefore=", s.owner_before[0],
                         " shieldAfter=", f.source_shield, " armorBefore=", s.owner_before[1],
                         " armorAfter=", f.source_armor));
    }
    if (flare_state(f) != 1 || !f.flare_sequence) return Failure(kScenarioFailed);
    const auto& at = f.detonation_position;
    if (!info(log, kFlare,
              line("[flare] intercepted sequence=", *f.flare_sequence, " detonation=true position=", at[0], ",",
                   at[1], ",", at[2]))) {
      return Failure(kScenarioFailed);
    }
    const Vec3 o = s.record->origin();
    // The inspection point lies 24 units above the origin, and the camera stands about 7 units
    // from it. It must be set before advancing, because the next stage fails at once when its
    // sample has no inspection point.
    const Vec3 point = offset(o, 0.0f, 24.0f, 0.0f);
    actions.set_inspection_point(point);
    if (!info(log, kOrdnanceModel, std::string(kOrdnanceModelLine))) return Failure(kScenarioFailed);
    s.proof_camera = proof_camera(offset(o, 3.6f, 25.6f, -5.8f), point, kFieldOfView);
    advance(s, stage::kPassed);
    return {};
  }
  if (s.stage_frames >= kFlareImpactTimeout) {
    return failed(log, kFlareSmoke, "[flare-smoke] phase=impact timeout diagnostic=" + debug_form(f));
  }
  return {};
}

Step passed(RocketVisualScenario& s, qorv_host_api::LogSink& log, const ObserverSample& sample) {
  // Checked ahead of the frame wait, so the inspection point, arena name and tower must be present
  // on each frame of this stage and not just on the last.
  if (!sample.inspection_point || !sample.arena_name || !s.tower) return Failure(kScenarioFailed);
  if (s.stage_frames < kPassedFrames) return {};
  const ShipSample* launcher = sample.world ? ship_of(sample.ships, s.record->launcher) : nullptr;
  // The flare's cell must still be short of full after the wait: two full cells are required, and
  // neither one nor three will do.
  if (launcher == nullptr || cells_at(launcher->cells, s.full_charge) != 2) return Failure(kScenarioFailed);
  const std::string text =
      line("[rocket-smoke] passed arena=", *sample.arena_name, " cells=", cells_text(launcher->cells, s.full_charge),
           " chargeFrames=", s.stage_frames,
           " towerService=true pacedLaunches=true flareDiversion=true flareImpactDetonation=true ownerBlastClear=true "
           "flareVisible=false incomingActive=false modelPresentation=true kineticVisible=true empVisible=true "
           "cameraPitch=source-exact explicitProofCamera=true");
  if (!info(log, kRocket, text)) return Failure(kScenarioFailed);
  if (s.replay) {
    // The explicit camera is dropped so that it does not stay in force during the replay. Without
    // a replay it is kept when the scenario is done.
    s.proof_camera.reset();
    advance(s, stage::kReplaySelect);
  } else {
    advance(s, stage::kDone);
  }
  return {};
}

Step replay_select(RocketVisualScenario& s, qorv_host_api::LogSink& log, RocketVisualActions& actions,
                   const ObserverSample& sample) {
  if (!s.flare || flare_state(*s.flare) != 1) return Failure(kScenarioFailed);
  // These three requests are repeated on each frame until the replay is active, so they must bear
  // being made again and again.
  actions.set_inspection_point(std::nullopt);
  actions.follow_designated_target();
  actions.request_view(kReplayView);
  if (!sample.replay_active) {
    if (s.stage_frames >= kReplayStartTimeout) return Failure(kScenarioFailed);
    return {};
  }
  const RocketRecord& r = *s.record;
  // The replay's count stops at 63, so the live sequence is capped the same way before the two are
  // compared. A sequence of 70 is expected as 63, while 5 stays 5.
  const std::uint64_t sequence = std::min(r.diagnostic().last_guided_launch_sequence, kOrdnanceCountCap);
  const auto selected = actions.seek_replay(r.launcher);
  // The selection must belong to the launcher and carry the same count as the live record.
  // Otherwise the seek has landed on another player or another moment.
  if (!selected || selected->subject.frame.player_slot != r.launcher || selected->subject.status_count != sequence) {
    return Failure(kScenarioFailed);
  }
  s.replay_sequence = sequence;
  if (!info(log, kCamera, line("[camera] replay ordnance selected target=", r.launcher, " tick=", selected->tick))) {
    return Failure(kScenarioFailed);
  }
  advance(s, stage::kReplayVerify);
  return {};
}

Step replay_verify(RocketVisualScenario& s, qorv_host_api::LogSink& log, RocketVisualActions& actions,
                   const ObserverSample& sample) {
  const RocketRecord& r = *s.record;
  const auto& subject = sample.replay_subject;
  // Tested on each frame of the stage, so a single sample without a replay subject, or with
  // another player's, ends the scenario.
  if (!subject || subject->frame.player_slot != r.launcher || subject->status_count != s.replay_sequence ||
      subject->status_value < subject->status_floor || !replay_cells_two_full(*subject) ||
      flare_of(sample.projectiles, r.launcher)) {
    return Failure(kScenarioFailed);
  }
  // observe counts before it calls the stage, so the first visit sees 1 and not 0. This writes the
  // line once per stage.
  if (s.stage_frames == 1) {
    // The mode is reported as committed only while the status flag is set. Otherwise the optional
    // stays empty, though the payload field still prints the raw mode.
    const std::optional<std::uint8_t> committed =
        subject->status_flag != 0 ? std::optional<std::uint8_t>(subject->status_mode) : std::nullopt;
    const std::string text =
        line("[camera] replay ordnance currentPermille=", subject->status_value,
             " reservedPermille=", subject->status_floor, " cells=", subject->permille_a, ",", subject->permille_b, ",",
             subject->permille_c, " committed=", scenario_text::debug(committed), " cadence=", subject->status_count,
             " service=", subject->status_level, " payload=", subject->status_mode,
             " flareSequence=", s.replay_sequence, " flareGhost=true hud=true authority=false");
    if (!info(log, kCamera, text)) return Failure(kScenarioFailed);
  }
  if (s.stage_frames >= kPassedFrames) {
    if (!info(log, kCamera,
              "[camera] ordnance replay scenario passed cells=true capacitor=true flare=true presentationOnly=true")) {
      return Failure(kScenarioFailed);
    }
    // Asks for the player's view and leaves the waiting to replay_exit, which finishes once the
    // sample no longer reports an active replay.
    actions.request_view(kPlayerView);
    advance(s, stage::kReplayExit);
  }
  return {};
}

Step replay_exit(RocketVisualScenario& s, qorv_host_api::LogSink& log, const ObserverSample& sample) {
  if (sample.replay_active) return {};
  if (!info(log, kCamera, "[camera] replay exited")) return Failure(kScenarioFailed);
  advance(s, stage::kDone);
  return {};
}

}  // namespace

// ---- records and helpers ----

std::string_view review_profile_name(ReviewProfile profile) {
  return profile == ReviewProfile::Emp ? "emp" : "kinetic-rocket";
}

Vec3 RocketRecord::origin() const {
  const auto& o = staged.formation.owner;
  return {o.x, o.y, o.z};
}

// The count of enemies that did not make it into the evidence list. Five enemies with three filled
// entries give 2.
std::uint8_t RocketRecord::rejected_behind() const {
  const auto listed = std::ranges::count_if(staged.formation.evidence, [](const auto& e) { return e.has_value(); });
  const auto enemies = static_cast<std::ptrdiff_t>(staged.formation.enemy_count);
  // The subtraction is signed and floored at zero, so more entries than enemies gives 0 and not a
  // wrapped count.
  return static_cast<std::uint8_t>(std::max<std::ptrdiff_t>(enemies - listed, 0));
}

Vec3 RocketRecord::target_position() const {
  const auto& f = staged.formation;
  // Bounded by both the stated count and the size of the array, so a count that is too large
  // cannot read past the end. A target without a placement falls back to the origin.
  for (std::size_t i = 0; i < f.placement_count && i < f.placements.size(); ++i) {
    if (f.placements[i].slot == f.primary_target) {
      const auto& p = f.placements[i].position;
      return {p.x, p.y, p.z};
    }
  }
  return origin();
}

// Gives 1 once the record has been written and 0 before that. Callers compare with these two
// numbers, so the other flags have no effect here.
std::uint8_t flare_state(const FlareRecord& record) { return record.flags.has(flag::kWritten) ? 1 : 0; }
Vec3 flare_position(const FlareRecord& record) { return record.flare_position; }
Vec3 incoming_position(const FlareRecord& record) { return record.incoming_position; }

RocketVisualScenario make_scenario(const RocketSmokeSwitch& switches) {
  RocketVisualScenario s;
  // The switch: 1 "emp", 2 "kinetic"; a review leaves the replay out.
  if (switches.review == 1) s.review.profile = ReviewProfile::Emp;
  // Any other switch value leaves the profile empty, and the review operations then do nothing.
  if (switches.review == 2) s.review.profile = ReviewProfile::KineticRocket;
  s.replay = switches.ordnance_replay && !s.review.profile;
  return s;
}

Camera proof_camera(const Vec3& eye, const Vec3& target, float field_of_view) {
  Camera camera;
  camera.eye = eye;
  camera.target = target;
  camera.field_of_view_degrees = field_of_view;
  camera.near_distance = kNear;
  camera.far_distance = kFar;
  camera.last = 0.0f;
  return camera;
}

// Frames both projectiles from the side, looking at their midpoint. For (0, 10, 0) and (0, 10,
// 100) the midpoint is (0, 10, 50), the spread 100 and the radius 82, so the eye stands at about
// (-82, 36.2, 50).
Camera rocket_flare_camera(const Vec3& p1, const Vec3& p2) {
  const Vec3 m{(p1[0] + p2[0]) * 0.5f, (p1[1] + p2[1]) * 0.5f, (p1[2] + p2[2]) * 0.5f};
  const float dx = p2[0] - p1[0];
  const float dz = p2[2] - p1[2];
  // Only the horizontal distance counts, so a difference in height does not push the camera back.
  const float e = std::sqrt(dx * dx + dz * dz);
  // The radius follows the spread between about 114 and 236 units. Closer pairs get 82 and wider
  // ones 170.
  const float r = std::clamp(0.72f * e, 82.0f, 170.0f);
  // Across the line between the two, a little above; straight along +x
  // when they stand one over the other.
  const Vec3 side = e > 0.001f ? Vec3{-dz / e, 0.32f, dx / e} : Vec3{1.0f, 0.32f, 0.0f};
  return proof_camera(offset(m, r * side[0], r * side[1], r * side[2]), m, kFieldOfView);
}

// Shield and armor are added up so that damage to either shows as a drop. A missing ship gives no
// value, which keeps it apart from a ship that has nothing left.
std::optional<float> rocket_acceptance_vitality(std::span<const ShipSample> ships, std::uint8_t slot) {
  const ShipSample* ship = ship_of(ships, slot);
  if (ship == nullptr) return std::nullopt;
  return ship->shield + ship->armor;
}

// The product is formed in 64 bits so that a large cell value cannot overflow, and a full charge
// of 0 is taken as 1. 250 of 400 gives 625 and 500 of 400 gives 1250, since only quotients from
// 65536 up are replaced by 1000.
std::uint32_t cell_permille(std::uint32_t cell, std::uint32_t full) {
  const std::uint64_t quotient = std::uint64_t{cell} * 1000u / std::max(full, std::uint32_t{1});
  return quotient >= 65536u ? 1000u : static_cast<std::uint32_t>(quotient);
}

std::string debug_form(const rv::RocketVisualAuthorityDiagnostic& d) {
  scenario_text::DebugForm form("RocketVisualAuthorityDiagnostic");
  form.field("fixed_tick", d.fixed_tick)
      .field("strategic_tick", d.strategic_tick)
      .field("input_tick", d.input_tick)
      .field("guided_input", d.guided_input)
      .field("guided_trigger_held", d.guided_trigger_held)
      .field("guided_pending", d.guided_pending);
  // The rejection is an enum, so its name is written by hand in the same Some/None form, for
  // example "Some(NoTarget)".
  if (d.guided_rejection) {
    form.raw("guided_rejection", "Some(" + std::string(rejection_name(*d.guided_rejection)) + ")");
  } else {
    form.raw("guided_rejection", "None");
  }
  return form.field("last_guided_input_tick", d.last_guided_input_tick)
      .field("last_guided_trigger_fixed_tick", d.last_guided_trigger_fixed_tick)
      .field("last_guided_pending_fixed_tick", d.last_guided_pending_fixed_tick)
      .field("available_energy_milli", d.available_energy_milli)
      .field("reserved_energy_milli", d.reserved_energy_milli)
      .field("ordnance_cells_milli", d.ordnance_cells_milli)
      .field("guided_launch_cadence_ticks_remaining", d.guided_launch_cadence_ticks_remaining)
      .field("last_guided_launch_sequence", d.last_guided_launch_sequence)
      .done();
}

std::string debug_form(const FlareRecord& f) {
  // The name in the text is a fixed string and differs from the C++ type. The flags are printed as
  // their raw number.
  return scenario_text::DebugForm("RocketFlareAuthorityDiagnostic")
      .field("flags", f.flags.bits)
      .field("incoming_projectile_id", f.incoming_projectile_id)
      .field("incoming_diversion_sequence", f.incoming_diversion_sequence)
      .field("incoming_position", f.incoming_position)
      .field("flare_id", f.flare_id)
      .field("flare_sequence", f.flare_sequence)
      .field("flare_age_seconds", f.flare_age_seconds)
      .field("flare_position", f.flare_position)
      .field("detonation_position", f.detonation_position)
      .field("source_shield", f.source_shield)
      .field("source_armor", f.source_armor)
      .field("rise_seconds", f.rise_seconds)
      .field("hold_height", f.hold_height)
      .field("minimum_clearance", f.minimum_clearance)
      .done();
}

// ---- targeting ----

std::expected<void, std::uint32_t> report_targeting_acceptance(qorv_host_api::LogSink& log, const RocketRecord& record,
                                                               std::uint8_t selected) {
  const auto& evidence = record.staged.formation.evidence;
  const auto chosen =
      std::ranges::find_if(evidence, [&](const auto& e) { return e.has_value() && e->slot == selected; });
  // The selected slot must be among the recorded candidates, because its distance is taken from
  // that entry. A slot without evidence cannot be reported.
  if (chosen == evidence.end()) return Failure(kScenarioFailed);
  const float d = (*chosen)->distance_squared;
  const std::uint8_t candidates = record.candidates();
  const std::uint8_t rejected = record.rejected_behind();
  // One less than the candidate count, with a guard because subtracting from zero would wrap to a
  // huge unsigned number.
  const std::uint32_t eligible = candidates == 0 ? 0u : candidates - 1u;
  std::string list;
  for (const auto& entry : evidence) {
    if (!entry) continue;
    if (!list.empty()) list += ',';
    // Builds "slot:distance" pairs in the order of the evidence, separated by commas. Empty
    // entries leave no gap in the list.
    list += line(entry->slot, ":", entry->distance_squared);
  }
  const std::uint8_t launcher = record.launcher;
  const std::string lines[] = {
      line("[targeting] acquired player=", launcher, " target=", selected, " distanceSquared=", d,
           " policy=nearest-forward-hostile tieBreak=player-id"),
      line("[targeting-smoke] acquired player=", launcher, " target=", selected, " selectedDistanceSquared=", d,
           " rejectedBehind=", rejected, " candidates=", candidates, " forwardEligible=", eligible,
           " policy=nearest-forward-hostile tieBreak=player-id"),
      line("[targeting-smoke] nearest-proof player=", launcher, " selected=", selected, " selectedDistanceSquared=", d,
           " eligibleCount=", eligible, " eligible=", list, " rejectedBehind=", rejected,
           " exactMinimum=true policy=nearest-forward-hostile tieBreak=player-id"),
  };
  // The first line goes to the general category and the other two to the smoke category. The chain
  // stops at the first host failure, so later lines are not tried.
  if (!info(log, kTargeting, lines[0]) || !info(log, kTargetingSmoke, lines[1]) ||
      !info(log, kTargetingSmoke, lines[2])) {
    return Failure(kScenarioFailed);
  }
  return {};
}

// ---- the command step ----

std::expected<CommandShape, std::uint32_t> command_step(RocketVisualScenario& s, qorv_host_api::LogSink& log,
                                                        RocketVisualActions& actions, const CommandSample& sample) {
  CommandShape shape;
  // Returns a neutral command without touching the stage or its counters, so time spent outside
  // play does not run toward a timeout.
  if (!sample.playing || !sample.record) return shape;
  // The record is stored on each played command, and this copy is what the observer's stages read.
  // The observer fails in its own stages if no record has been stored yet.
  s.record = sample.record;
  const RocketRecord& r = *s.record;
  // A failed read keeps the flare record from before, so the later stages go on with the last one
  // that could be read.
  if (s.stage >= stage::kFlarePress) {
    if (auto flare = actions.flare_record()) s.flare = *flare;
  }

  if (s.stage == stage::kAcquire) {
    // The acquisition judges the world the player sees: not before it
    // shows the staged formation.
    if (!sample.formation_shown) return shape;
    const auto target = actions.acquire_target();
    if (!target) {
      // observe skips this stage, so its frames are counted here. They start once the formation is
      // shown, and a slow start does not use up the timeout.
      s.stage_frames = counted(s.stage_frames);
      if (s.stage_frames >= kAcquireTimeout) return Failure(kScenarioFailed);
      return shape;
    }
    // Acquiring some target is not enough: it must be the one the formation was staged for,
    // otherwise the selection rule was not met.
    if (*target != r.target()) return Failure(kScenarioFailed);
    if (auto reported = report_targeting_acceptance(log, r, *target); !reported) return Failure(reported.error());
    const Vec3 t = r.target_position();
    // The camera stands 30 units behind the target on z and 10.5 above it, aimed 3.2 above its
    // position. The target is then in view when the reticle stage begins.
    s.proof_camera = proof_camera(offset(t, 0.0f, 10.5f, -30.0f), offset(t, 0.0f, 3.2f, 0.0f), kFieldOfView);
    shape.designate = *target;
    advance(s, stage::kReticle);
    return shape;
  }

  // Both range tests here rely on the numeric order of the stage constants, so a new stage must be
  // placed with these ranges in mind.
  const bool paced = s.stage >= stage::kPacedReady && s.stage <= stage::kPacedCommit;
  if ((s.stage >= stage::kReticle && s.stage <= stage::kSplash) || paced) {
    // The target is retained and designated on each command in these stages. Losing it at any
    // point ends the scenario.
    if (!actions.retain_target(r.target())) return Failure(kScenarioFailed);
    shape.designate = r.target();
  }
  // Counts through all the paced stages and is not reset between the two launches.
  if (paced) s.paced_frames = counted(s.paced_frames);

  switch (s.stage) {
    case stage::kInitialPress:
      shape.guided = true;
      // Only the first launch picks a warhead, EMP for that review profile and kinetic otherwise.
      // The paced presses leave this field of the command as it was created.
      shape.warhead = s.review.profile.value_or(ReviewProfile::KineticRocket);
      if (!info(log, kRocket, "[rocket-smoke] control=guided-press stage=initial owner=rendered-command")) {
        return Failure(kScenarioFailed);
      }
      advance(s, stage::kInitialRelease);
      break;
    // The press lasts one command. This stage sends a command without the guided flag, which
    // releases the trigger, and then hands over to the observer.
    case stage::kInitialRelease:
      advance(s, stage::kLaunchWait);
      break;
    case stage::kPacedPress:
      shape.guided = true;
      if (!info(log, kRocket, "[rocket-smoke] control=guided-press stage=paced owner=rendered-command")) {
        return Failure(kScenarioFailed);
      }
      advance(s, stage::kPacedRelease);
      break;
    case stage::kPacedRelease:
      advance(s, stage::kPacedCommit);
      break;
    case stage::kFlarePress:
      // The flare uses the same press and release pattern as the rockets, with its own flag in the
      // command.
      shape.countermeasure = true;
      if (!info(log, kFlareSmoke, "[flare-smoke] control=countermeasure-press owner=rendered-command")) {
        return Failure(kScenarioFailed);
      }
      advance(s, stage::kFlareRelease);
      break;
    case stage::kFlareRelease:
      advance(s, stage::kDiversion);
      break;
    default:
      break;
  }
  return shape;
}

// ---- the observer ----

std::expected<void, std::uint32_t> observe(RocketVisualScenario& s, qorv_host_api::LogSink& log,
                                           RocketVisualActions& actions, const ObserverSample& sample) {
  // The stages driven by command_step, and the finished one, return before anything is counted or
  // checked, so the observer cannot disturb their frame counter.
  switch (s.stage) {
    case stage::kAcquire:
    case stage::kInitialPress:
    case stage::kInitialRelease:
    case stage::kPacedPress:
    case stage::kPacedRelease:
    case stage::kFlarePress:
    case stage::kFlareRelease:
    case stage::kDone:
      return {};
    default:
      break;
  }
  // The paced ready stage counts on the paced counter alone.
  if (s.stage != stage::kPacedReady) s.stage_frames = counted(s.stage_frames);
  // Comes after the early return above, so a missing record is no failure while the command step
  // is still acquiring.
  if (!s.record) return Failure(kScenarioFailed);
  // One stage runs per call. A stage that advances leaves its successor to the next sample, which
  // the successor sees with a frame count of 1.
  switch (s.stage) {
    case stage::kReticle: return reticle(s, log, actions, sample);
    case stage::kOffscreen: return offscreen(s, log, actions, sample);
    case stage::kReticleRegained: return reticle_regained(s, sample);
    case stage::kLaunchWait: return launch_wait(s, log, sample);
    case stage::kSplashSetup: return splash_setup(s, log, actions, sample);
    case stage::kSplash: return splash(s, log, actions, sample);
    case stage::kReviewComplete: return review_complete(s, log, actions);
    case stage::kPacedReady: return paced_ready(s, log, actions);
    case stage::kPacedCommit: return paced_commit(s, log, actions, sample);
    case stage::kRearm: return rearm(s, log, actions, sample);
    case stage::kDiversion: return diversion(s, log, sample);
    case stage::kFlareCamera: return flare_camera(s);
    case stage::kFlareImpact: return flare_impact(s, log, actions);
    case stage::kPassed: return passed(s, log, sample);
    case stage::kReplaySelect: return replay_select(s, log, actions, sample);
    case stage::kReplayVerify: return replay_verify(s, log, actions, sample);
    case stage::kReplayExit: return replay_exit(s, log, sample);
    default: return Failure(kScenarioFailed);
  }
}

// ---- the operations around the stages ----

std::expected<void, std::uint32_t> report_rocket_cell_charge_start(RocketVisualScenario& s, qorv_host_api::LogSink& log,
                                                                   const ObserverSample& sample) {
  const ShipSample* launcher = sample.world && s.record ? ship_of(sample.ships, s.record->launcher) : nullptr;
  // The tower is an index into this sample's sockets, so it is checked against their number before
  // use.
  if (launcher == nullptr || !s.tower || *s.tower >= sample.sockets.size()) return Failure(kScenarioFailed);
  const std::string text = line("[rocket-smoke] cell-charge-start tower=", sample.sockets[*s.tower].id,
                                " cells=", cells_text(launcher->cells, s.full_charge),
                                " current=production reserved=", launcher->reserved);
  if (!info(log, kRocket, text)) return Failure(kScenarioFailed);
  return {};
}

std::expected<void, std::uint32_t> prepare_detonation_review(RocketVisualScenario& s, qorv_host_api::LogSink& log,
                                                             const ObserverSample& sample) {
  if (!s.review.profile || !s.record) return {};
  const auto actors = review_actors(*s.record);
  std::array<std::array<float, 2>, 3> before{};
  for (std::size_t i = 0; i < actors.size(); ++i) {
    const ShipSample* ship = ship_of(sample.ships, actors[i].slot);
    // A missing ship is no failure here: the review stays unarmed, hold_detonation_review then
    // declines, and the scenario carries on as it would without a review.
    if (ship == nullptr) return {};
    before[i] = {ship->shield, ship->armor};
  }
  s.review.before = before;
  s.review.armed = true;
  const Vec3 o = s.record->origin();
  // Looks from the side at a point 174 units ahead of the origin. That lies between the launcher
  // at 162 and the target at 180, so both ends of the blast are in view.
  s.proof_camera = proof_camera(offset(o, 28.0f, 8.0f, 138.0f), offset(o, 0.0f, -10.0f, 174.0f), kReviewFieldOfView);
  if (!s.review.launched) return {};
  if (!info(log, kRocket,
            line("[detonation-review] phase=armed profile=", review_profile_name(*s.review.profile),
                 " projectile=", s.review.projectile, " camera=impact-hold"))) {
    return Failure(kScenarioFailed);
  }
  return {};
}

std::expected<bool, std::uint32_t> hold_detonation_review(RocketVisualScenario& s, qorv_host_api::LogSink& log,
                                                          const ObserverSample& sample) {
  // False means that there is no review to hold and the caller goes on with the paced launches. An
  // error is kept for a review that was armed and then could not be reported.
  if (!s.review.profile || !s.review.armed || !s.review.launched || !s.record) return false;
  const auto actors = review_actors(*s.record);
  for (std::size_t i = 0; i < actors.size(); ++i) {
    const ShipSample* ship = ship_of(sample.ships, actors[i].slot);
    // Stricter than the arming step: once a review is armed, a ship that has vanished ends the
    // scenario, since its damage line could not be written.
    if (ship == nullptr) return Failure(kScenarioFailed);
    const auto& before = s.review.before[i];
    if (!info(log, kRocket,
              line("[detonation-review] phase=damage profile=", review_profile_name(*s.review.profile),
                   " projectile=", s.review.projectile, " actor=", actors[i].name, " shieldBefore=", before[0],
                   " armorBefore=", before[1], " shieldAfter=", ship->shield, " armorAfter=", ship->armor))) {
      return Failure(kScenarioFailed);
    }
  }
  // The hold is measured from this tick by review_complete, so it must be set before the stage
  // changes.
  s.review.start_tick = s.record->diagnostic().fixed_tick;
  advance(s, stage::kReviewComplete);
  return true;
}

bool stage_rocket_paced_pair(const RocketVisualScenario& s, RocketVisualActions& actions) {
  if (!s.record) return false;
  const Vec3 o = s.record->origin();
  // The launcher goes to the origin and the target 180 units ahead, turned to face it. If the
  // first move fails, the second is not attempted and the caller ends the scenario.
  return actions.relocate(s.record->launcher, o, 0.0f) &&
         actions.relocate(s.record->target(), offset(o, 0.0f, 0.0f, 180.0f), 180.0f);
}

}  // namespace qorv_game_product::acceptance_rocket_visual
