/*
 * Versions the state of a cut lease, words its errors and tells whether another cut target is
 * open. An update passes its candidate and the lease it replaces through finish, which raises the
 * revision only when the state differs.
 */
#include "qorv_simulation_ai/cut_lease.h"

#include <algorithm>

namespace qorv_simulation_ai {

using qorv_simulation::ObjectiveRecordKind;
using qorv_simulation::PowerGridObjective;

// The revision is left out, because finish has to compare the states before it can settle the new
// revision.
bool CutLease::same_state(const CutLease& other) const {
  return progress == other.progress && confirmed == other.confirmed && switch_counter == other.switch_counter &&
         leased_socket == other.leased_socket && progress_tick == other.progress_tick && ban == other.ban;
}

std::expected<CutLease, CutLeaseError> CutLease::finish(CutLease next, const CutLease& previous) {
  // Whatever revision the candidate carried is dropped. From revision 7, an unchanged state
  // returns 7 and a changed one 8.
  next.revision = previous.revision;
  if (next.same_state(previous)) return next;
  // Tested after the equality check, so an unchanged lease still succeeds at the highest revision.
  if (next.revision == UINT64_MAX) return std::unexpected(CutLeaseError{CutLeaseErrorKind::CounterOverflow});
  ++next.revision;
  return next;
}

std::string message(const CutLeaseError& error) {
  switch (error.kind) {
    case CutLeaseErrorKind::SocketNotInMatch:
      return "cut damage socket " + std::to_string(error.first) + " is not in the match";
    case CutLeaseErrorKind::StaleObservation:
      return "cut damage observation revision " + std::to_string(error.first) + " is stale; current revision is " +
             std::to_string(error.second);
    case CutLeaseErrorKind::CounterOverflow: break;
  }
  return "cut lease counter overflowed";
}

bool alternate_cut_exists(std::span<const PowerGridObjective> objectives, qorv_simulation::SocketIndex socket,
                          std::size_t roster_count) {
  // With no bots the answer is false, whatever the objectives hold.
  if (roster_count == 0) return false;
  return std::any_of(objectives.begin(), objectives.end(), [socket](const PowerGridObjective& o) {
    return o.kind == ObjectiveRecordKind::Cut && o.target != socket &&
           o.cut_class != qorv_simulation::kCutClassShieldedRelay;
  });
}

}  // namespace qorv_simulation_ai
