// The team director's planning pass: validation, capacities, the mandatory,
// lease and open passes, and publication.
#include "qorv_simulation_ai/team_director.h"

#include <algorithm>

#include "director_rules.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/int_math.h"
#include "veva_varu/panic.h"

namespace qorv_simulation_ai {
namespace {

using qorv_simulation::ObjectiveRecordKind;
using qorv_simulation::PowerGridMatch;
using qorv_simulation::PowerGridObjective;
using Objectives = std::span<const PowerGridObjective>;

constexpr std::uint64_t kFingerprintStart = 0x14650FB0739D0383ull;
constexpr std::uint64_t kFingerprintPrime = 0x100000001B3ull;
// As a limit this never binds, because it is the largest value a byte-sized capacity can hold.
constexpr std::uint8_t kUnlimited = 255;
constexpr std::uint8_t kNonUrgentCutLimit = 5;
// Records other than cuts at or above this priority enter the last mandatory pass whatever their
// kind.
constexpr std::uint16_t kMandatoryPriority = 95;

DirectorError error(DirectorErrorKind kind, std::uint64_t first = 0, std::uint64_t second = 0) {
  return DirectorError{kind, first, second};
}

// Index of the first empty record: the walks of validation, capacities and
// the open pass stop there.
std::size_t walk_end(Objectives objectives) {
  // With no empty record the search ends at the list's end, so the whole list is walked.
  const auto empty = std::find_if(objectives.begin(), objectives.end(),
                                  [](const PowerGridObjective& o) { return o.empty(); });
  return static_cast<std::size_t>(empty - objectives.begin());
}

// Stops at 255; wrapping to 0 would make a full candidate look open again.
std::uint8_t saturating_increment(std::uint8_t value) { return value == 255 ? value : static_cast<std::uint8_t>(value + 1); }

// Urgent cuts and reserve patrols keep their own mode, whichever pass placed them; other kinds
// take the caller's mode, which is open in open_pass and continued in finish.
std::uint8_t finished_mode(const PowerGridObjective& o, std::uint8_t otherwise) {
  if (o.kind == ObjectiveRecordKind::UrgentCut) return kModeUrgentCut;
  if (o.kind == ObjectiveRecordKind::ReservePatrol) return kModeReservePatrol;
  return otherwise;
}

}  // namespace

// Less means handled earlier. The priority operands are swapped so that the higher priority sorts
// first; rank, value and finally list index settle ties, so two different records never compare
// equal.
std::strong_ordering mandatory_order(std::size_t index_a, const PowerGridObjective& a, std::size_t index_b,
                                     const PowerGridObjective& b) {
  if (a.priority != b.priority) return b.priority <=> a.priority;
  const auto key_a = std::pair(qorv_simulation::objective_rank(a.kind), detail::mandatory_value(a));
  const auto key_b = std::pair(qorv_simulation::objective_rank(b.kind), detail::mandatory_value(b));
  if (key_a != key_b) return key_a <=> key_b;
  return index_a <=> index_b;
}

// Depends on record order as well as content, so reordering the same candidates also makes
// plan_due ask for a plan. The arithmetic wraps modulo 2^64.
std::uint64_t candidate_fingerprint(Objectives objectives) {
  std::uint64_t h = kFingerprintStart;
  const auto feed = [&h](std::uint64_t term) { h = h * kFingerprintPrime + term; };
  for (const PowerGridObjective& o : objectives) {
    feed(qorv_simulation::objective_rank(o.kind));
    feed(detail::mandatory_value(o));
    feed(o.priority);
    if (o.is_cut()) {
      const bool urgent = o.kind == ObjectiveRecordKind::UrgentCut;
      feed(urgent ? 1 : 0);
      feed(o.cut_weight);
      feed(o.cut_class == qorv_simulation::kCutClassPoweredRelay ? 1 : 0);
      feed(o.cut_class == qorv_simulation::kCutClassShieldedRelay ? 1 : 0);
      feed(urgent && o.cut_class == qorv_simulation::kCutClassShieldedRelay ? 1 : 0);
    } else {
      // Pads with as many terms as a cut feeds, so each record contributes eight and the terms of
      // neighbouring records stay aligned.
      for (int i = 0; i < 5; ++i) feed(0);
    }
  }
  return h;
}

TeamDirector::TeamDirector(qorv_simulation::Team team, std::size_t candidate_capacity)
    : counters_(veva_varu::BoundedVec<CandidateCounters>::with_capacity(candidate_capacity)),
      execution_capacities_(veva_varu::BoundedVec<ExecutionCapacity>::with_capacity(candidate_capacity)),
      candidate_capacity_(candidate_capacity),
      team_(team) {}

// Accepts capacities from 1 up to and including kMaxDirectorCandidates. The chosen capacity later
// bounds the candidate list in plan and the number of stored execution limits.
std::expected<TeamDirector, DirectorError> TeamDirector::create(qorv_simulation::Team team,
                                                                std::size_t candidate_capacity) {
  if (candidate_capacity == 0) return std::unexpected(error(DirectorErrorKind::CapacityZero));
  if (candidate_capacity > kMaxDirectorCandidates) {
    return std::unexpected(error(DirectorErrorKind::CapacityTooLarge, kMaxDirectorCandidates));
  }
  return TeamDirector(team, candidate_capacity);
}

// Checks each record before the first empty one for a socket that exists in the match and for a
// target no earlier record has. Dereferencing the target without a test relies on the walk
// stopping before empty records.
std::expected<void, DirectorError> TeamDirector::validate_targets(const PowerGridMatch& match,
                                                                  Objectives objectives) const {
  const qorv_simulation::PowerGridTopology& topology = match.network().topology();
  const std::size_t end = walk_end(objectives);
  for (std::size_t i = 0; i < end; ++i) {
    const ObjectiveTarget target = *ObjectiveTarget::of(objectives[i]);
    if (detail::target_socket(topology, objectives[i]) >= topology.sockets().size()) {
      DirectorError e = error(DirectorErrorKind::TargetNotInMatch);
      e.target = target;
      return std::unexpected(e);
    }
    // Looking only at earlier records still compares each pair once. Targets must be unique
    // because execution limits and published assignments are matched by target, not by list index.
    for (std::size_t j = 0; j < i; ++j) {
      if (*ObjectiveTarget::of(objectives[j]) == target) {
        DirectorError e = error(DirectorErrorKind::DuplicateTarget);
        e.target = target;
        return std::unexpected(e);
      }
    }
  }
  return {};
}

// Validates the input, then fills working_ in passes of falling precedence and publishes it in
// finish. Bots taken by one pass are gone for the next, so the order of the calls decides who is
// served first. An error from any step leaves the published assignments and the current lease as
// they were.
std::expected<void, DirectorError> TeamDirector::plan(const PowerGridMatch& match, std::span<const BotRosterEntry> roster,
                                                      Objectives objectives) {
  if (objectives.size() > candidate_capacity_) {
    return std::unexpected(error(DirectorErrorKind::TooManyCandidates, objectives.size(), candidate_capacity_));
  }
  if (const auto valid = validate_targets(match, objectives); !valid) return valid;
  if (roster.size() > kBotSlots) return std::unexpected(error(DirectorErrorKind::TooManyBots, roster.size(), kBotSlots));
  // Indexed by slot, so the roster's own order has no effect on the plan and a repeated slot shows
  // up as an entry already present.
  std::array<RosterEntry, kBotSlots> table{};
  for (const BotRosterEntry& entry : roster) {
    if (entry.slot >= kBotSlots) veva_varu::panic("team director roster slot is below 24");
    if (static_cast<std::uint8_t>(entry.role) >= kBotRoles) veva_varu::panic("team director roster role is a bot role");
    if (table[entry.slot].present()) return std::unexpected(error(DirectorErrorKind::DuplicateBot, entry.slot));
    table[entry.slot] = RosterEntry{entry.x, entry.y, static_cast<std::uint8_t>(entry.role)};
  }
  // Tested before any member changes, so the increment in finish cannot wrap.
  if (plan_revision_ == UINT64_MAX) return std::unexpected(error(DirectorErrorKind::CounterOverflow));

  // The current_ values feed this plan only; finish copies the roster into planned_roster_, which
  // plan_due and the squad queries read between plans.
  current_roster_ = table;
  current_roster_count_ = static_cast<std::uint8_t>(roster.size());
  current_tick_ = match.tick();
  urgent_cut_present_ = std::any_of(objectives.begin(), objectives.end(), [](const PowerGridObjective& o) {
    return o.kind == ObjectiveRecordKind::UrgentCut;
  });
  // Must follow the tick and roster count set above, which it reads, and precede the passes,
  // because cut_blocked and lease_pass read the pending lease it writes.
  if (const auto leased = update_lease(match, objectives); !leased) return leased;
  reset_counters(match, objectives);
  mandatory_passes(match, objectives);
  lease_pass(match, objectives);
  open_pass(match, objectives);
  return finish(match, objectives);
}

// Tells whether the last plan still fits its inputs. A cleared last_plan_tick_, which is how the
// feedback methods ask for a new plan, makes it due at once, as does a tick that went backwards;
// the subtraction comes after that test so it cannot wrap.
bool TeamDirector::plan_due(std::uint64_t match_tick, std::span<const BotRosterEntry> roster,
                            Objectives objectives) const {
  if (!last_plan_tick_ || match_tick < *last_plan_tick_ || match_tick - *last_plan_tick_ >= kReplanTicks) return true;
  if (roster.size() != planned_roster_count_) return true;
  std::array<bool, kBotSlots> seen{};
  for (const BotRosterEntry& entry : roster) {
    // A malformed roster counts as due, which leaves it to plan to report the bad or repeated
    // slot.
    if (entry.slot >= kBotSlots || seen[entry.slot]) return true;
    seen[entry.slot] = true;
    const RosterEntry& planned = planned_roster_[entry.slot];
    // With equal counts and no repeated slot, finding each entry in the planned roster proves that
    // no bot left either. Any change of role or position makes a plan due.
    if (!planned.present() || planned.role != static_cast<std::uint8_t>(entry.role) || planned.x != entry.x ||
        planned.y != entry.y) {
      return true;
    }
  }
  return candidate_fingerprint(objectives) != fingerprint_;
}

// Empties the working table and gives each candidate its capacity for this plan: a base set by its
// kind and the roster size n, lowered by any execution limit stored for the same target.
void TeamDirector::reset_counters(const PowerGridMatch& match, Objectives objectives) {
  working_.fill(AssignmentSlot{});
  counters_.clear();
  (void)counters_.try_resize(objectives.size());  // within the candidate capacity (step 1)
  cut_assignment_count_ = 0;
  const std::uint64_t n = current_roster_count_;
  // Only the low byte of the rule counts and zero is raised to one, so a squad limit of 0 or 256
  // gives 1.
  const std::uint64_t squad = std::max<std::uint64_t>(match.rules().urgent_cut_squad_limit & 0xFFu, 1);
  const std::size_t end = walk_end(objectives);
  for (std::size_t i = 0; i < end; ++i) {
    const PowerGridObjective& o = objectives[i];
    const ObjectiveTarget target = *ObjectiveTarget::of(o);
    std::uint8_t limit = kUnlimited;
    for (const ExecutionCapacity& e : execution_capacities_) {
      if (e.target == target) {
        limit = e.limit;
        break;
      }
    }
    std::uint64_t base = 0;
    switch (o.kind) {
      case ObjectiveRecordKind::Expand: base = 1; break;
      case ObjectiveRecordKind::DefendStructure:
      case ObjectiveRecordKind::DefendHangar:
      case ObjectiveRecordKind::Recover: base = 2; break;
      case ObjectiveRecordKind::AttackHangar:
      case ObjectiveRecordKind::ReservePatrol: base = n; break;
      // Leaves two bots for other work once the roster has more than two. With n = 12 and a squad
      // limit of 6 the capacity is min(10, 6) = 6; with n = 4 it is 2; with one or two bots it is
      // 1.
      case ObjectiveRecordKind::UrgentCut: base = n <= 2 ? std::min<std::uint64_t>(n, 1) : std::min(n - 2, squad); break;
      case ObjectiveRecordKind::Cut:
        // A shielded relay takes no bots from a non-urgent cut, since takes_bot refuses a capacity
        // of 0; lease_pass turns to the socket that screens it instead. For other classes n = 12
        // gives min(10, 5) = 5.
        base = o.cut_class == qorv_simulation::kCutClassShieldedRelay
                   ? 0
                   : (n <= 2 ? std::min<std::uint64_t>(n, 1) : std::min<std::uint64_t>(n - 2, kNonUrgentCutLimit));
        break;
      case ObjectiveRecordKind::Empty: break;
    }
    // The narrowing loses nothing, because the limit is itself a byte and the minimum cannot
    // exceed it.
    counters_[i].capacity = static_cast<std::uint8_t>(std::min<std::uint64_t>(limit, base));
  }
}

// Applies to non-urgent cuts only; urgent cuts pass both tests. The cap is shared by all such cuts
// in the plan, while the ban concerns one socket.
bool TeamDirector::cut_blocked(const PowerGridObjective& o) const {
  if (o.kind != ObjectiveRecordKind::Cut) return false;
  if (cut_assignment_count_ >= detail::cut_cap(current_roster_count_)) return true;
  const auto& ban = pending_lease_.ban;
  // The end tick is exclusive: a ban until tick 500 still blocks at 499 and no longer at 500. The
  // pending lease is read so that a ban set earlier in this same plan already holds.
  return ban && current_tick_ < ban->until_tick && o.target == ban->socket;
}

bool TeamDirector::takes_bot(const PowerGridObjective& o, std::size_t index) const {
  return counters_[index].assigned < counters_[index].capacity && !cut_blocked(o);
}

// The single place where a bot is placed. It updates the candidate's counters and the shared cut
// count together with the slot, and takes_bot depends on these staying in step. Callers check
// capacity beforehand; the revision is filled in by finish.
void TeamDirector::accept(std::uint8_t bot, const PowerGridObjective& candidate, std::size_t index,
                          std::int64_t score, std::uint8_t mode) {
  if (bot >= kBotSlots || !current_roster_[bot].present()) veva_varu::panic("accepted bot belongs to roster");
  if (index >= counters_.size()) veva_varu::panic("accepted candidate belongs to the plan");
  CandidateCounters& c = counters_[index];
  working_[bot] = AssignmentSlot{score, 0, candidate, c.capacity, mode};
  c.assigned = saturating_increment(c.assigned);
  if (candidate.kind == ObjectiveRecordKind::Cut) cut_assignment_count_ = saturating_increment(cut_assignment_count_);
  c.role_mask = static_cast<std::uint8_t>(c.role_mask | (1u << (current_roster_[bot].role & 7u)));
}

// Gives the candidate at most one bot, the best scoring among those present, still free and not
// barred from this target by recovery feedback. When the candidate is full or blocked, or no bot
// qualifies, nothing changes.
void TeamDirector::assign_best(const PowerGridMatch& match, Objectives objectives, std::size_t index) {
  if (index >= counters_.size()) veva_varu::panic("assigned candidate belongs to the plan");
  const PowerGridObjective& candidate = objectives[index];
  if (!takes_bot(candidate, index)) return;
  std::optional<std::uint8_t> best;
  std::int64_t best_score = 0;
  for (std::uint8_t bot = 0; bot < kBotSlots; ++bot) {
    if (!current_roster_[bot].present() || !working_[bot].empty() || recovery_rejected(bot, candidate)) continue;
    const std::int64_t s = score(match, bot, candidate, index);
    // The strict comparison leaves equal scores with the lower slot.
    if (!best || s > best_score) {
      best = bot;
      best_score = s;
    }
  }
  if (!best) return;
  accept(*best, candidate, index, best_score,
         candidate.kind == ObjectiveRecordKind::UrgentCut ? kModeUrgentCut : kModeMandatory);
}

void TeamDirector::assign_repeatedly(const PowerGridMatch& match, Objectives objectives, std::size_t index) {
  while (counters_[index].assigned < counters_[index].capacity) {
    const std::uint8_t before = counters_[index].assigned;
    assign_best(match, objectives, index);
    // No gain means that no bot is free or that the cut is blocked; without this exit the loop
    // would never end. With capacity 5 and three free bots it places three and stops on the fourth
    // try.
    if (counters_[index].assigned == before) return;
  }
}

// Serves the records that may not wait for open scoring. If there is a hangar attack, defences of
// higher priority get one bot each first, then the attack fills up, then the remaining mandatory
// records get one bot each. Further places on those records are left to the later passes.
void TeamDirector::mandatory_passes(const PowerGridMatch& match, Objectives objectives) {
  // The smallest record under mandatory_order among those `eligible` admits.
  const auto smallest = [&](auto eligible) {
    std::optional<std::size_t> pick;
    for (std::size_t i = 0; i < objectives.size(); ++i) {
      if (objectives[i].empty() || !eligible(i, objectives[i])) continue;
      if (!pick || mandatory_order(i, objectives[i], *pick, objectives[*pick]) < 0) pick = i;
    }
    return pick;
  };
  // Records past an empty one have no counters.
  const auto processed = [&](std::size_t i) { return i >= counters_.size() || counters_[i].processed != 0; };
  const auto process_each = [&](auto eligible) {
    while (const auto pick = smallest([&](std::size_t i, const PowerGridObjective& o) {
             return !processed(i) && eligible(o);
           })) {
      // Marked before the attempt and whether or not a bot is found, so each record is tried once
      // and the loop ends.
      counters_[*pick].processed = 1;
      assign_best(match, objectives, *pick);
    }
  };

  const auto attack = smallest([](std::size_t, const PowerGridObjective& o) {
    return o.kind == ObjectiveRecordKind::AttackHangar;
  });
  if (attack) {
    // Strictly above the attack's priority: with an attack at 80, a defence at 90 is served before
    // it and one at 80 is not.
    const std::uint16_t threshold = objectives[*attack].priority;
    process_each([threshold](const PowerGridObjective& o) {
      return (o.kind == ObjectiveRecordKind::DefendStructure || o.kind == ObjectiveRecordKind::DefendHangar) &&
             o.priority > threshold;
    });
    // The attack's base capacity is the whole roster, so without an execution limit it can take
    // each bot still free and leave none for the steps below.
    if (*attack < counters_.size()) assign_repeatedly(match, objectives, *attack);
  }
  process_each([](const PowerGridObjective& o) {
    // Priority alone does not admit a cut: a non-urgent cut at 99 still waits for the lease or
    // open pass, while an urgent cut enters at any priority.
    return o.kind == ObjectiveRecordKind::UrgentCut || (o.priority >= kMandatoryPriority && !o.is_cut()) ||
           o.kind == ObjectiveRecordKind::Expand || o.kind == ObjectiveRecordKind::Recover;
  });
}

// Concentrates bots on the leased cut once damage has confirmed it. An urgent cut anywhere in the
// list suspends this, leaving the free bots to the open pass.
void TeamDirector::lease_pass(const PowerGridMatch& match, Objectives objectives) {
  if (urgent_cut_present_ || !pending_lease_.confirmed || !pending_lease_.leased_socket) return;
  const auto states = match.network().sockets();
  const std::size_t rounds = match.network().topology().sockets().size();
  qorv_simulation::SocketIndex socket = *pending_lease_.leased_socket;
  // The number of sockets bounds the walk, so screens that refer to each other in a circle cannot
  // keep it running.
  for (std::size_t round = 0; round < rounds; ++round) {
    const auto index = detail::first_cut_on(objectives, socket);
    if (!index) return;
    const PowerGridObjective& o = objectives[*index];
    // A shielded relay is reached through its screen: if leased socket 7 is screened by 4, the cut
    // on 4 gets the bots, or the walk goes on if 4 is screened too. A socket without a cut record
    // ends the pass with nothing assigned.
    if (o.cut_class == qorv_simulation::kCutClassShieldedRelay && socket < states.size() &&
        states[socket].screened_by && *states[socket].screened_by != socket) {
      socket = *states[socket].screened_by;
      continue;
    }
    if (*index < counters_.size()) assign_repeatedly(match, objectives, *index);
    return;
  }
}

// Greedy: each round looks at all pairs of free bot and open candidate, accepts the single best
// and starts over, because that choice changes the counters and the cut cap. Each round uses up a
// bot, so there are at most kBotSlots acceptances.
void TeamDirector::open_pass(const PowerGridMatch& match, Objectives objectives) {
  const std::size_t end = walk_end(objectives);
  for (;;) {
    std::optional<std::size_t> best_index;
    std::uint8_t best_bot = 0;
    std::int64_t best_score = 0;
    for (std::uint8_t bot = 0; bot < kBotSlots; ++bot) {
      if (!current_roster_[bot].present() || !working_[bot].empty()) continue;
      for (std::size_t i = 0; i < end; ++i) {
        const PowerGridObjective& o = objectives[i];
        if (!takes_bot(o, i) || recovery_rejected(bot, o)) continue;
        const std::int64_t s = score(match, bot, o, i);
        bool better = !best_index || s > best_score;
        // Equal scores go to the higher priority, then to the smaller rank and value. At score 50
        // each, priority 70 beats 60. Two bots tied on the same candidate compare equal
        // throughout, so the lower slot keeps it.
        if (best_index && s == best_score) {
          const PowerGridObjective& b = objectives[*best_index];
          if (o.priority != b.priority) {
            better = o.priority > b.priority;
          } else {
            const auto key = std::pair(qorv_simulation::objective_rank(o.kind), detail::mandatory_value(o));
            better = key < std::pair(qorv_simulation::objective_rank(b.kind), detail::mandatory_value(b));
          }
        }
        if (better) {
          best_index = i;
          best_bot = bot;
          best_score = s;
        }
      }
    }
    if (!best_index) return;
    const PowerGridObjective& chosen = objectives[*best_index];
    accept(best_bot, chosen, *best_index, best_score, finished_mode(chosen, kModeOpen));
  }
}

// Compares the new table with the published one to settle modes and revisions, then replaces the
// published state as a whole. The only error return lies in the loop, before anything is
// published.
std::expected<void, DirectorError> TeamDirector::finish(const PowerGridMatch& match, Objectives objectives) {
  for (std::size_t slot = 0; slot < kBotSlots; ++slot) {
    AssignmentSlot& w = working_[slot];
    const AssignmentSlot& p = published_[slot];
    const bool same = same_target(w.candidate, p.candidate);
    if (same && !w.empty()) w.mode = finished_mode(w.candidate, kModeContinued);
    // The revision stands still only when both target and mode do. An open assignment published at
    // revision 5 becomes continued at 6 in the next plan and then stays at 6 while its target is
    // kept.
    if (same && w.mode == p.mode) {
      w.revision = p.revision;
    } else {
      if (p.revision == UINT64_MAX) return std::unexpected(error(DirectorErrorKind::CounterOverflow));
      w.revision = p.revision + 1;
    }
  }
  published_ = working_;
  planned_roster_ = current_roster_;
  planned_roster_count_ = current_roster_count_;
  // The lease becomes current only now, so a plan that failed earlier has not disturbed the lease
  // that damage reports update.
  current_lease_ = pending_lease_;
  ++plan_revision_;
  last_plan_tick_ = match.tick();
  command_sequence_at_plan_ = match.last_sequence();
  fingerprint_ = candidate_fingerprint(objectives);
  std::uint64_t h = 17;
  for (std::size_t i = 0; i < kBotSlots; ++i) {
    const RosterEntry& e = planned_roster_[i];
    if (!e.present()) continue;
    // Equals two steps of multiplying by 31, adding first the slot and then the role. Absent slots
    // are skipped, and including the slot number keeps the same bot in two different slots apart.
    h = h * 961 + 31 * i + e.role;
    // The signed step gives negative coordinates a defined wrap: -1 becomes 2^64 - 1.
    h = h * 31 + static_cast<std::uint64_t>(static_cast<std::int64_t>(e.x));
    h = h * 31 + static_cast<std::uint64_t>(static_cast<std::int64_t>(e.y));
  }
  roster_hash_ = h;
  // A rejection holds for one successful plan; after a failed plan it remains for the next try.
  rejected_.fill(std::nullopt);
  return {};
}

// The meaning of first and second depends on the kind: for too many candidates, 300 and 256 read
// as 300 received for capacity 256.
std::string message(const DirectorError& e) {
  switch (e.kind) {
    case DirectorErrorKind::CapacityZero: return "team director candidate capacity must be positive";
    case DirectorErrorKind::CapacityTooLarge:
      return "team director candidate capacity exceeds " + std::to_string(e.first);
    case DirectorErrorKind::TooManyBots:
      return "team director received " + std::to_string(e.first) + " bots; maximum is " + std::to_string(e.second);
    case DirectorErrorKind::DuplicateBot: return "team director received bot " + std::to_string(e.first) + " twice";
    case DirectorErrorKind::TooManyCandidates:
      return "team director received " + std::to_string(e.first) + " candidates for capacity " +
             std::to_string(e.second);
    case DirectorErrorKind::TargetNotInMatch:
      return "team director objective target " + debug_string(e.target) + " is not in the match";
    case DirectorErrorKind::DuplicateTarget:
      return "team director objective target " + debug_string(e.target) + " is duplicated";
    case DirectorErrorKind::CutLease: return "team director cut lease: " + message(e.lease);
    // Leaves the switch so that the overflow text also serves as the function's final return.
    case DirectorErrorKind::CounterOverflow: break;
  }
  return "team director counter overflowed";
}

}  // namespace qorv_simulation_ai
