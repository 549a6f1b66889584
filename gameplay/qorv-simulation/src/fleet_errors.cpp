/*
 * Maps fleet, guided launch and decoy flare errors to English text, with one overload of message
 * per error type. Each overload is a switch over the enumerators followed by a fallback return.
 * The functions keep no state and do not fail on an unknown value.
 */
#include "qorv_simulation/fleet_errors.h"

namespace qorv_simulation {

// Returns an owning string, unlike the overloads below, because one of its texts is built at run
// time from the error's capacity.
std::string message(const FleetMutationError& error) {
  switch (error.kind) {
    case FleetMutationErrorKind::ActorMissing: return "fleet actor is missing";
    case FleetMutationErrorKind::ActorTeamMismatch: return "fleet actor belongs to another team";
    case FleetMutationErrorKind::ActorInactive: return "fleet actor is inactive";
    case FleetMutationErrorKind::CapacityReached:
      // The capacity is read in this case alone; a value of 8 gives "fleet capacity of 8 has been
      // reached".
      return "fleet capacity of " + std::to_string(error.capacity) + " has been reached";
    case FleetMutationErrorKind::InsufficientEnergy: return "fleet actor has insufficient available energy";
    case FleetMutationErrorKind::RespawnNotReady: return "fleet actor is not ready to respawn";
    case FleetMutationErrorKind::StateConflict: return "fleet state violates its validated rules";
  }
  // A kind outside the enumerators lands here and reads as a state conflict. With no default label
  // above, a compiler can still point out an enumerator that lacks a case.
  return "fleet state violates its validated rules";
}

// The view refers to a string literal, so a caller may keep it without copying and without regard
// to the lifetime of the rejection.
std::string_view message(GuidedLaunchRejection rejection) {
  switch (rejection) {
    case GuidedLaunchRejection::ActorMissing: return "guided launch actor is missing";
    case GuidedLaunchRejection::ActorTeamMismatch: return "guided launch actor belongs to another team";
    case GuidedLaunchRejection::ActorInactive: return "guided launch actor is inactive";
    case GuidedLaunchRejection::PendingTransaction: return "a guided launch is already pending";
    case GuidedLaunchRejection::CadenceBlocked: return "guided launch cadence has not recovered";
    case GuidedLaunchRejection::InsufficientEnergy: return "guided launch has insufficient available energy";
    case GuidedLaunchRejection::NoChargedCell: return "guided launch has no fully charged ordnance cell";
    case GuidedLaunchRejection::TransactionMismatch: return "guided launch transaction does not match";
    case GuidedLaunchRejection::NotReady: return "guided launch transaction is not ready";
    case GuidedLaunchRejection::Expired: return "guided launch transaction has expired";
    case GuidedLaunchRejection::TimelineOverflow: return "guided launch timeline overflowed";
    case GuidedLaunchRejection::StateConflict: return "guided launch resources conflict with its reservation";
  }
  // The fallback repeats the StateConflict text, so the two have to be edited together if they are
  // to stay the same.
  return "guided launch resources conflict with its reservation";
}

// As with the launch rejections, the result is a view of a literal and costs no allocation. The
// insufficient-energy and no-cell cases have separate texts, so a player or log can tell which
// resource was short.
std::string_view message(DecoyFlareRejection rejection) {
  switch (rejection) {
    case DecoyFlareRejection::ActorMissing: return "decoy flare actor is missing";
    case DecoyFlareRejection::ActorTeamMismatch: return "decoy flare actor belongs to another team";
    case DecoyFlareRejection::ActorInactive: return "decoy flare actor is inactive";
    case DecoyFlareRejection::RecoveryBlocked: return "decoy flare recovery has not completed";
    case DecoyFlareRejection::InsufficientEnergy: return "decoy flare has insufficient available energy";
    case DecoyFlareRejection::NoChargedCell: return "decoy flare has no unreserved charged ordnance cell";
    case DecoyFlareRejection::ActiveFlareMismatch: return "active decoy flare does not match";
    case DecoyFlareRejection::TimelineOverflow: return "decoy flare timeline overflowed";
    case DecoyFlareRejection::StateConflict: return "decoy flare state conflicts with its committed resources";
  }
  // An unlisted value is reported as a conflict with committed resources instead of as an empty
  // text.
  return "decoy flare state conflicts with its committed resources";
}

}  // namespace qorv_simulation
