// The team director's cut lease: its update at every plan and the cut-damage
// observations the bot world feeds it between plans.
#include "director_rules.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/team_director.h"
#include "veva_varu/int_math.h"

namespace qorv_simulation_ai {
namespace {

using qorv_simulation::ObjectiveRecordKind;
using qorv_simulation::PowerGridObjective;
using qorv_simulation::PowerGridStructureKind;
using qorv_simulation::SocketIndex;

// A lease that made no progress for this many seconds may be given up.
constexpr std::uint64_t kStallSeconds = 30;

// The damage still to deal to the structure on `socket`: its full hull (and,
// for a shielded cut, full shield) less what stands.
std::uint64_t cut_progress(const qorv_simulation::PowerGridMatch& match, SocketIndex socket, bool shielded) {
  const auto states = match.network().sockets();
  // An unknown socket or an empty one reports zero, which update_lease treats as no progress.
  if (socket >= states.size()) return 0;
  const qorv_simulation::SocketState& s = states[socket];
  if (s.structure == PowerGridStructureKind::None) return 0;
  const qorv_simulation::MatchRules& rules = match.rules();
  // Widened before adding so that hull and shield cannot overflow 32 bits. With a full hull of
  // 1000 and shield of 400, and 700 and 100 standing, the result is 600 for a shielded cut and 300
  // otherwise.
  const std::uint64_t total =
      std::uint64_t{detail::full_hull(rules, s.structure)} + (shielded ? rules.relay_shield_capacity : 0u);
  const std::uint64_t standing = std::uint64_t{s.hull} + (shielded ? s.shield : 0u);
  // More standing than the full value gives zero instead of wrapping.
  return total > standing ? total - standing : 0;
}

DirectorError lease_error(CutLeaseError inner) {
  DirectorError e{DirectorErrorKind::CutLease};
  e.lease = inner;
  return e;
}

}  // namespace

// Works on a copy of the current lease and stores the result as pending; finish makes it current
// once the plan succeeds. It drops an expired ban, chooses the socket to hold, and then keeps,
// switches or clears the lease according to the measured progress.
std::expected<void, DirectorError> TeamDirector::update_lease(const qorv_simulation::PowerGridMatch& match,
                                                              std::span<const PowerGridObjective> objectives) {
  CutLease lease = current_lease_;
  const std::uint64_t tick = current_tick_;
  // In match ticks: at 20 ticks a second the stall time is 600 ticks.
  const std::uint64_t stall = std::uint64_t{match.rules().strategic_ticks_per_second} * kStallSeconds;
  if (lease.ban && lease.ban->until_tick <= tick) lease.ban.reset();

  // The non-urgent cut most published assignments share (lower socket on
  // equal counts).
  std::optional<SocketIndex> dominant;
  std::size_t dominant_count = 0;
  for (const AssignmentSlot& slot : published_) {
    if (slot.candidate.kind != ObjectiveRecordKind::Cut) continue;
    std::size_t count = 0;
    for (const AssignmentSlot& other : published_) count += same_target(other.candidate, slot.candidate);
    // The tie rule makes the result independent of which bot slots hold the assignments.
    if (!dominant || count > dominant_count || (count == dominant_count && slot.candidate.target < *dominant)) {
      dominant = slot.candidate.target;
      dominant_count = count;
    }
  }

  const auto banned = [&lease](SocketIndex socket) { return lease.ban && lease.ban->socket == socket; };
  std::optional<std::size_t> candidate;
  // A lease that has made progress keeps its claim even when most bots now aim elsewhere. Without
  // progress, or without a cut record for its socket, the dominant cut is tried instead.
  if (lease.leased_socket && lease.progress != 0 && !banned(*lease.leased_socket)) {
    candidate = detail::first_cut_on(objectives, *lease.leased_socket);
  }
  if (!candidate && dominant && !banned(*dominant)) candidate = detail::first_cut_on(objectives, *dominant);

  if (candidate) {
    const PowerGridObjective& record = objectives[*candidate];
    const SocketIndex socket = record.target;
    const std::uint64_t progress =
        cut_progress(match, socket, record.cut_class == qorv_simulation::kCutClassShieldedRelay);
    // While the held socket makes progress, the ban on another one is renewed to a full stall time
    // from now: at tick 1000 with a stall of 600 it runs until 1600.
    const auto extend_ban = [&] {
      if (lease.ban && lease.ban->socket != socket) lease.ban->until_tick = veva_varu::saturating_add(tick, stall);
    };
    if (lease.leased_socket == socket) {
      // Giving up takes all of these together: some earlier progress, none since, no confirmation
      // by damage, the stall time elapsed and another cut to turn to. With progress last seen at
      // tick 1000 and a stall of 600, it can happen from tick 1600.
      const bool stalled = progress <= lease.progress && lease.progress_tick && lease.progress != 0 &&
                           !lease.confirmed && veva_varu::saturating_sub(tick, *lease.progress_tick) >= stall &&
                           alternate_cut_exists(objectives, socket, current_roster_count_);
      if (stalled) {
        if (lease.switch_counter == UINT64_MAX) return std::unexpected(lease_error({CutLeaseErrorKind::CounterOverflow}));
        ++lease.switch_counter;
        // Bans the socket being given up, so that cut_blocked refuses it in this plan and the
        // choice above skips it in later ones until the ban ends.
        lease.ban = CutBan{veva_varu::saturating_add(tick, stall), socket};
        lease.leased_socket.reset();
        lease.progress = 0;
        lease.progress_tick.reset();
        lease.confirmed = false;
      } else if (progress > lease.progress) {
        // Only growth restarts the stall clock; an unchanged value lets it run on.
        lease.progress = progress;
        lease.progress_tick = tick;
        extend_ban();
      }
    } else {
      lease.leased_socket = socket;
      lease.progress = progress;
      lease.progress_tick = tick;
      // A newly chosen socket starts unconfirmed, so lease_pass does not reinforce it until
      // apply_cut_damage reports a hit.
      lease.confirmed = false;
      if (progress != 0) extend_ban();
    }
  } else {
    // Clears the lease itself but leaves a running ban and the switch counter in place.
    lease.leased_socket.reset();
    lease.progress = 0;
    lease.progress_tick.reset();
    lease.confirmed = false;
  }
  const auto finished = CutLease::finish(lease, current_lease_);
  if (!finished) return std::unexpected(lease_error(finished.error()));
  // Written only on success; both error returns leave the earlier pending lease alone.
  pending_lease_ = *finished;
  return {};
}

// Decides whether damage on a socket supports the lease and to which socket it is credited,
// without changing anything. The result carries the lease revision, which apply_cut_damage uses to
// detect that the lease has changed in between.
std::expected<CutDamageObservation, CutLeaseError> TeamDirector::observe_cut_damage(
    const qorv_simulation::PowerGridMatch& match, SocketIndex socket) const {
  const std::size_t count = match.network().topology().sockets().size();
  if (socket >= count) return std::unexpected(CutLeaseError{CutLeaseErrorKind::SocketNotInMatch, socket});
  CutDamageObservation o{match.tick(), current_lease_.revision, socket, socket};
  const auto& leased = current_lease_.leased_socket;
  if (!leased) {
    o.counts = !current_lease_.confirmed;
  } else if (*leased == socket) {
    o.counts = true;
  } else if (!current_lease_.confirmed) {
    // An unconfirmed lease does not bind: damage elsewhere counts for the socket that was hit, and
    // applying it moves the lease there.
    o.counts = true;
  } else {
    // Damage to a relay in the leased socket's chain of screens counts for
    // the leased socket.
    const auto states = match.network().sockets();
    SocketIndex at = *leased;
    bool reached = false;
    // Bounded by the socket count so that a circle of screens ends; a socket screened by itself
    // ends the chain as well.
    for (std::size_t step = 0; step < count && at < states.size(); ++step) {
      const auto& next = states[at].screened_by;
      if (!next || *next == at) break;
      at = *next;
      if (at == socket) {
        reached = true;
        break;
      }
    }
    // If leased socket 7 is screened by 4 and 4 by 2, damage to 2 is credited to 7. Outside the
    // chain the observation does not count.
    o.anchor_socket = *leased;
    o.counts = reached;
    o.screened = reached;
  }
  return o;
}

// Adds observed damage to the current lease, confirms it and asks for a new plan. The checks come
// first, so an error leaves the lease unchanged.
std::expected<void, CutLeaseError> TeamDirector::apply_cut_damage(const CutDamageObservation& o, std::uint32_t damage) {
  CutLease& lease = current_lease_;
  // Each applied observation raises the revision, so of two taken at revision 8 the first moves
  // the lease to 9 and the second is refused as stale.
  if (o.lease_revision != lease.revision) {
    return std::unexpected(CutLeaseError{CutLeaseErrorKind::StaleObservation, o.lease_revision, lease.revision});
  }
  if (!o.counts) return {};
  // Progress carries over only if the credited socket is already leased; a lease that moves starts
  // again from this damage.
  const std::uint64_t base = lease.leased_socket == o.anchor_socket ? lease.progress : 0;
  // Subtracting from the maximum tests for overflow without performing the addition that could
  // wrap.
  if (lease.revision == UINT64_MAX || base > UINT64_MAX - damage) {
    return std::unexpected(CutLeaseError{CutLeaseErrorKind::CounterOverflow});
  }
  ++lease.revision;
  lease.progress = base + damage;
  // A hit on the banned socket lifts its ban, so the coming plan may assign bots there again.
  if (lease.ban && lease.ban->socket == o.observed_socket) lease.ban.reset();
  lease.leased_socket = o.anchor_socket;
  lease.progress_tick = o.tick;
  // Confirmation opens lease_pass for this socket and exempts it from the stall rule in
  // update_lease.
  lease.confirmed = true;
  last_plan_tick_.reset();
  return {};
}

}  // namespace qorv_simulation_ai
