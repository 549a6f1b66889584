// The full-match performance record, taken from the runtime after each
// update: which match it is, where it stands and how it ended, and the
// combat census's counters of the match epoch.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "qorv_runtime/power_grid_ai_acceptance.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/rendered_authority/rendered_runtime.h"
#include "qorv_simulation/decoy_flare_pool.h"
#include "qorv_simulation/guided_projectile_pool.h"
#include "qorv_simulation/plasma_projectile_pool.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/int_math.h"

namespace qorv_server::server_runtime {
namespace {

// The longest 64-bit value, 18446744073709551615, has 20 digits, so the 24-character buffer holds
// any input and the conversion's error code needs no look. to_chars writes no terminator, which is
// why the text is appended up to written.ptr.
void append_number(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

// Writes the separating space first, so fields can be chained after existing text: key deaths with
// value 7 adds " deaths=7".
void append_field(std::string& out, std::string_view key, std::uint64_t value) {
  out.push_back(' ');
  out.append(key).push_back('=');
  append_number(out, value);
}

}  // namespace

// Refreshes the record in place. Without a record, a runtime, a match or an active arena it
// returns before the first write, so the values of the previous refresh stay as they were.
void refresh_full_match_record(RenderedServerRuntime& runtime) {
  if (!runtime.full_match_performance || runtime.runtime == nullptr) return;
  const qorv_runtime::QorvRuntime& rt = *runtime.runtime;
  const qorv_simulation::PowerGridMatch* match = rt.match();
  const auto arena = rt.active_arena();
  if (match == nullptr || !arena) return;
  FullMatchPerformanceRecord& r = *runtime.full_match_performance;
  r.match_epoch = rt.match_epoch();
  // Assigned only on a change, so a refresh within the same arena costs a comparison and no copy.
  if (r.arena != arena->arena_id) r.arena = arena->arena_id;
  // The runtime's fixed ticks of 1/60 s.
  r.tick = rt.tick();
  r.tick_rate = 60;
  const qorv_simulation::MatchOutcome& outcome = match->outcome();
  r.terminal = outcome.complete;
  r.winner = static_cast<std::uint8_t>(outcome.winner);
  r.victory_reason = static_cast<std::uint8_t>(outcome.end_reason);
  // Capped before the cast: a score above INT64_MAX would otherwise come out negative.
  const auto score = [](std::uint64_t value) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX));
  };
  r.team_a_score_milli = score(match->team_scores()[0]);
  r.team_b_score_milli = score(match->team_scores()[1]);
  // The match's own ticks at its strategic rate, in fixed ticks: how long
  // it has been played, standing still once it is over.
  const std::uint32_t rate = match->rules().strategic_ticks_per_second;
  // A match tick of 600 at a rate of 10 per second gives 600 * 60 / 10 = 3600 fixed ticks, one
  // minute. Multiplying before dividing keeps fractions of a second, the saturation stops a wrap,
  // and a rate of zero gives 0 instead of a division by zero.
  r.duration_ticks = rate == 0 ? 0 : veva_varu::saturating_mul<std::uint64_t>(match->tick(), 60) / rate;

  // The census of another epoch (or none yet) says nothing of this match.
  const qorv_runtime::RuntimeCombatCensus fresh{};
  // The comparison reads r.match_epoch, so the epoch must have been stored above first. On a
  // mismatch the counters below are taken from the default census and not from another match.
  const qorv_runtime::RuntimeCombatCensus& c =
      rt.combat_census().match_epoch == r.match_epoch ? rt.combat_census() : fresh;
  r.observed_fixed_steps = c.observed_ticks;
  r.roster_ships = c.ship_count;
  r.bot_ships = c.bot_owned_occupied;
  r.active_ships = c.active_ships;
  r.peak_projectiles = c.peak_live_projectiles;
  r.plasma_launches = c.plasma.launches;
  r.plasma_impacts = c.plasma.hits;
  // The position in the outcome array carries the meaning: 0 is shield, 1 hull and 2 metal. A
  // change to that order has to be followed here.
  r.shield_impacts = c.plasma_retired_by_outcome[0];
  r.hull_impacts = c.plasma_retired_by_outcome[1];
  r.metal_impacts = c.plasma_retired_by_outcome[2];
  // Launches from deployables are counted apart from the guided pool's own, so both go into the
  // total, which saturates instead of wrapping.
  r.rocket_launches = veva_varu::saturating_add(c.guided.launches, c.guided_deployable_launches);
  r.rocket_detonations = c.guided.hits;
  r.flare_launches = c.flares.launches;
  r.deaths = c.combat_deaths;
  r.respawns = c.respawn_events;
  r.missed_plasma_impacts = c.plasma_resolved_not_seen;
  // A pool's size is known before the census has seen a tick.
  const auto pool = [](const qorv_runtime::RuntimeCombatCensus::Pool& p, std::size_t capacity) {
    return FullMatchProjectilePool{.active = p.live, .peak = p.peak_live, .capacity = capacity, .refused = p.exhaustions};
  };
  // The order plasma, guided, flares is a contract with append_full_match_counters, which names
  // the pools by position.
  r.pools = {pool(c.plasma, qorv_simulation::kPlasmaProjectileCapacity),
             pool(c.guided, qorv_simulation::kGuidedProjectileCapacity),
             pool(c.flares, qorv_simulation::kDecoyFlareCapacity)};
}


// Appends the census part of the record as " key=value" fields; epoch, arena, ticks, outcome and
// scores are not written here. The first field also begins with a space, so the text can follow
// straight after what the caller has in out.
void append_full_match_counters(std::string& out, const FullMatchPerformanceRecord& r) {
  append_field(out, "observedFixedSteps", r.observed_fixed_steps);
  append_field(out, "rosterShips", r.roster_ships);
  append_field(out, "botShips", r.bot_ships);
  append_field(out, "activeShips", r.active_ships);
  append_field(out, "peakProjectiles", r.peak_projectiles);
  append_field(out, "plasmaLaunches", r.plasma_launches);
  append_field(out, "plasmaImpacts", r.plasma_impacts);
  append_field(out, "shieldImpacts", r.shield_impacts);
  append_field(out, "hullImpacts", r.hull_impacts);
  append_field(out, "metalImpacts", r.metal_impacts);
  append_field(out, "rocketLaunches", r.rocket_launches);
  append_field(out, "rocketDetonations", r.rocket_detonations);
  append_field(out, "flareLaunches", r.flare_launches);
  append_field(out, "deaths", r.deaths);
  append_field(out, "respawns", r.respawns);
  append_field(out, "missedPlasmaImpacts", r.missed_plasma_impacts);
  constexpr std::string_view kPools[] = {"Plasma", "Rockets", "Flares"};
  // Names pair with pools by index, so kPools needs a name for each entry of r.pools. Three live,
  // a peak of 12, a capacity of 64 and no refusals read " poolPlasma=3/12/64/0".
  for (std::size_t i = 0; i < r.pools.size(); ++i) {
    const FullMatchProjectilePool& p = r.pools[i];
    out.append(" pool").append(kPools[i]).push_back('=');
    append_number(out, p.active);
    out.push_back('/');
    append_number(out, p.peak);
    out.push_back('/');
    append_number(out, p.capacity);
    out.push_back('/');
    append_number(out, p.refused);
  }
}

}  // namespace qorv_server::server_runtime
