// The team director's score of one bot for one candidate.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "director_rules.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/team_director.h"
#include "veva_varu/panic.h"

namespace qorv_simulation_ai {
namespace {

using qorv_simulation::ObjectiveRecordKind;
using qorv_simulation::PowerGridObjective;
using qorv_simulation::PowerGridStructureKind;
using qorv_simulation::SocketState;

// Caps what distance can cost, so a bot at the far end of the map still loses no more than 20000
// points.
constexpr std::int64_t kDistanceCap = 20000;
constexpr std::int64_t kContinuity = 18000;
// The held target must lie more than this much farther away than the new one before continuity
// carries over.
constexpr std::int64_t kContinuityMargin = 120;
constexpr std::int64_t kGrouping = 40000;
constexpr std::int64_t kRoleVariety = 15000;
constexpr std::int64_t kCrowding = -2500;
constexpr std::int64_t kLeaseBonus = 60000;
constexpr std::int64_t kUrgentShieldBonus = 12000;
constexpr std::int64_t kPoweredRelayBonus = 9000;
constexpr std::int64_t kCutWeightValue = 350;

// Role affinity by role (builder, raider, guardian) and rank (Expand,
// Defend, Cut, Recover, AttackHangar, ReservePatrol).
constexpr std::array<std::array<std::int64_t, 6>, 3> kAffinity{{
    {10000, 4000, 1000, 12000, 0, 6000},
    {2000, 4000, 10000, 0, 12000, 3000},
    {5000, 12000, 4000, 8000, 3000, 14000},
}};

// Each coordinate difference is taken in 64 bits, so two far apart 32-bit coordinates cannot
// overflow.
std::int64_t manhattan(std::int32_t ax, std::int32_t ay, qorv_simulation::PlanarPosition b) {
  const std::int64_t d = std::llabs(std::int64_t{ax} - b.x) + std::llabs(std::int64_t{ay} - b.y);
  return std::min(d, kDistanceCap);
}

// `numerator` x `scale` / `denominator`, 0 when the denominator is 0.
std::int64_t scaled(std::int64_t numerator, std::int64_t scale, std::int64_t denominator) {
  // Multiplying before dividing keeps the fraction: 50 missing of 200 at scale 5000 gives 1250,
  // where dividing first would give 0.
  return denominator == 0 ? 0 : numerator * scale / denominator;
}

}  // namespace

// Adds up independent integer terms, where bonuses raise the score and distance lowers it. It is
// const: published choices, roster, counters and lease are read here and changed elsewhere.
// `index` selects the candidate's counters, while `o` supplies its target.
std::int64_t TeamDirector::score(const qorv_simulation::PowerGridMatch& match, std::uint8_t bot,
                                 const PowerGridObjective& o, std::size_t index) const {
  const qorv_simulation::PowerGridNetwork& network = match.network();
  const qorv_simulation::PowerGridTopology& topology = network.topology();
  const qorv_simulation::MatchRules& rules = match.rules();
  const auto states = network.sockets();
  const std::size_t socket = detail::target_socket(topology, o);
  // This test comes before the roster check, so a candidate without a valid socket returns early
  // even for a bad bot. The position lookup below relies on it.
  if (socket >= topology.sockets().size() || o.empty()) return kUnreachableScore;
  if (bot >= kBotSlots || !current_roster_[bot].present()) veva_varu::panic("scored bot belongs to roster");
  const RosterEntry& entry = current_roster_[bot];
  const std::int64_t distance = manhattan(entry.x, entry.y, topology.sockets()[socket].position);
  const bool cut = o.is_cut();
  const bool shielded = o.cut_class == qorv_simulation::kCutClassShieldedRelay;
  // Null when the network has no state for the socket; the socket-based kind terms then stay 0.
  const SocketState* state = socket < states.size() ? &states[socket] : nullptr;

  std::int64_t continuity = 0;
  const PowerGridObjective& previous = published_[bot].candidate;
  if (same_target(previous, o)) {
    continuity = kContinuity;
  } else if (cut && previous.is_cut() && previous.target < states.size() && previous.target < topology.sockets().size()) {
    // A different cut can inherit the continuity bonus. The old target keeps its own through
    // same_target, so the two cancel out and the nearer cut can win.
    const SocketState& held = states[previous.target];
    bool steady = true;
    if (previous.cut_class == qorv_simulation::kCutClassShieldedRelay) {
      const auto shield = network.relay_shield(previous.target);
      // A shield strictly between 0 and capacity is partly worn down, which makes the held cut
      // worth staying on.
      steady = !shield || shield->shield == 0 || shield->shield >= rules.relay_shield_capacity;
    }
    steady = steady && (held.structure == PowerGridStructureKind::None || held.hull == 0 ||
                        held.hull >= detail::full_hull(rules, held.structure));
    // With the new cut at 500, the held one must be at 621 or more. Both distances are capped, so
    // from 19880 upwards this can no longer hold.
    if (steady && manhattan(entry.x, entry.y, topology.sockets()[previous.target].position) > distance + kContinuityMargin &&
        match.friendly_field(team_, entry.x, entry.y)) {
      continuity = kContinuity;
    }
  }

  const std::uint8_t rank = qorv_simulation::objective_rank(o.kind);
  // Neither index is checked by operator[]: the role must be below 3 and the rank below 6.
  const std::int64_t affinity = kAffinity[entry.role][rank];

  std::int64_t kind_term = 0;
  switch (o.kind) {
    case ObjectiveRecordKind::Expand:
    case ObjectiveRecordKind::Recover: kind_term = state ? state->progress_permille : 0; break;
    case ObjectiveRecordKind::DefendStructure:
      if (state && state->structure != PowerGridStructureKind::None) {
        const std::int64_t full = detail::full_hull(rules, state->structure);
        // A hull above full counts as undamaged; a quarter missing gives 1250.
        kind_term = scaled(std::max<std::int64_t>(full - state->hull, 0), 5000, full);
      }
      break;
    case ObjectiveRecordKind::Cut:
    case ObjectiveRecordKind::UrgentCut:
      if (state && state->structure == PowerGridStructureKind::None) {
        kind_term = 5000;
      } else if (state) {
        // Hull and shield form one pool. With a full hull of 300 and a shield capacity of 100, a
        // standing total of 200 gives 15000.
        const std::int64_t total =
            std::int64_t{detail::full_hull(rules, state->structure)} + (shielded ? rules.relay_shield_capacity : 0);
        const std::int64_t standing = std::int64_t{state->hull} + (shielded ? state->shield : 0);
        kind_term = scaled(std::max<std::int64_t>(total - standing, 0), 30000, total);
      }
      break;
    case ObjectiveRecordKind::AttackHangar: {
      const std::uint32_t side = detail::side_bit(o);
      const std::int64_t full = rules.hangar_integrity;
      // Half the integrity gone gives 1750, and a quarter of the capture time gives 250 x 1500 /
      // 1000 = 375. The capture share stops at 1500.
      kind_term = scaled(full - network.hangars()[side].integrity, 3500, full) +
                  std::min<std::int64_t>(scaled(match.captures()[side].ticks, 1000, rules.capture_duration_ticks), 1000) *
                      1500 / 1000;
      break;
    }
    default: break;
  }

  std::int64_t priority = std::int64_t{o.priority} * 1000;
  if (cut) {
    // Priority 5 with cut weight 10 gives 5000 + 3500, and a powered relay brings it to 17500.
    priority += std::int64_t{o.cut_weight} * kCutWeightValue;
    if (o.cut_class == qorv_simulation::kCutClassPoweredRelay) priority += kPoweredRelayBonus;
  }
  const std::int64_t urgent_bonus = o.kind == ObjectiveRecordKind::UrgentCut && shielded ? kUrgentShieldBonus : 0;

  const CandidateCounters counters = index < counters_.size() ? counters_[index] : CandidateCounters{};
  std::int64_t grouping = 0;
  std::int64_t variety = 0;
  std::int64_t crowding = 0;
  // Attacks draw bots together: the first assigned bot switches on the full grouping bonus and
  // later ones add nothing to it. Other objectives spread bots out, so three assigned cost 7500.
  if (cut || o.kind == ObjectiveRecordKind::AttackHangar) {
    grouping = counters.assigned >= 1 ? kGrouping : 0;
    // The bonus goes to a role not yet in the mask; `& 7u` keeps the shift below 8.
    variety = (counters.role_mask & (1u << (entry.role & 7u))) == 0 ? kRoleVariety : 0;
  } else {
    crowding = kCrowding * counters.assigned;
  }
  // At 60000 the lease outweighs grouping and variety together (55000), but it is dropped while an
  // urgent cut is present.
  const std::int64_t lease = !urgent_cut_present_ && o.kind == ObjectiveRecordKind::Cut &&
                                     pending_lease_.leased_socket == o.target && pending_lease_.progress != 0
                                 ? kLeaseBonus
                                 : 0;
  return affinity + kind_term + lease + crowding + variety + grouping + priority + urgent_bonus + continuity - distance;
}

}  // namespace qorv_simulation_ai
