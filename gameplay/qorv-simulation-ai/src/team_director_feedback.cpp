// The team director between plans: execution feedback, engagement requests,
// attack squads and the acceptance counters.
#include "director_rules.h"
#include "qorv_simulation_ai/team_director.h"
#include "veva_varu/panic.h"

namespace qorv_simulation_ai {
namespace {

using qorv_simulation::ObjectiveRecordKind;

// Called before a slot number indexes any of the per-bot tables; a bad slot is treated as a
// caller's error and panics instead of being returned.
void check_slot(std::uint8_t bot) {
  if (bot >= kBotSlots) veva_varu::panic("team director bot slot is below 24");
}

// Sets the order in which AttackSquad::members lists bots, and so who counts among the first
// anchors. A bot whose role is missing here would not appear in the squad.
constexpr std::array<BotRole, 3> kSquadRoleOrder{BotRole::Raider, BotRole::Guardian, BotRole::Builder};
constexpr std::size_t kPressureAnchors = 3;

}  // namespace

// Lets a bot report that it cannot carry out its assignment. The target must still be the
// published one, so a late report about an older assignment returns false and changes nothing.
// Otherwise the next plan keeps this bot, but not others, off the target.
bool TeamDirector::request_execution_replan(std::uint8_t bot, const ObjectiveTarget& target) {
  check_slot(bot);
  const auto assigned = ObjectiveTarget::of(published_[bot].candidate);
  if (!assigned || !(*assigned == target)) return false;
  // There is one rejection per bot, so a newer one replaces the older.
  rejected_[bot] = target;
  last_plan_tick_.reset();
  return true;
}

bool TeamDirector::recovery_rejected(std::uint8_t bot, const qorv_simulation::PowerGridObjective& candidate) const {
  check_slot(bot);
  if (!rejected_[bot]) return false;  // the common case: nothing to compare
  const auto target = ObjectiveTarget::of(candidate);
  return target && *rejected_[bot] == *target;
}

// Lowers the number of bots a target may get in later plans, on the word of a bot assigned to it.
// Returns true only if a limit was set or tightened. A limit of 0 keeps all bots off the target.
std::expected<bool, DirectorError> TeamDirector::constrain_execution_capacity(std::uint8_t bot,
                                                                              const ObjectiveTarget& target,
                                                                              std::uint8_t limit) {
  check_slot(bot);
  const AssignmentSlot& slot = published_[bot];
  const auto assigned = ObjectiveTarget::of(slot.candidate);
  if (!assigned || !(*assigned == target) || slot.capacity == 0) return false;
  // The published capacity already includes earlier limits, so a limit can only shrink: with
  // capacity 5, a request for 3 stores 3, and a later request for 4 returns false.
  const std::uint8_t lowered = std::min(slot.capacity, limit);
  for (ExecutionCapacity& entry : execution_capacities_) {
    if (!(entry.target == target)) continue;
    if (lowered >= entry.limit) return false;
    entry.limit = lowered;
    last_plan_tick_.reset();
    return true;
  }
  const std::size_t length = execution_capacities_.size();
  // The list holds as many entries as the director has candidate capacity; when it is full the new
  // limit is refused with an error and no replan is requested.
  if (!execution_capacities_.push(ExecutionCapacity{target, lowered})) {
    return std::unexpected(DirectorError{DirectorErrorKind::TooManyCandidates, length + 1, length});
  }
  last_plan_tick_.reset();
  return true;
}

// Files the bot's request, replacing its earlier one. Returns false if the bot already holds an
// active reservation on this target, which is kept; a reservation on another target is dropped
// first.
bool TeamDirector::request_engagement(std::uint8_t target_slot, std::uint8_t bot, std::uint8_t kind) {
  check_slot(bot);
  EngagementReservation& reservation = engagements_.reservations_mut()[bot];
  bool result = true;
  if (reservation.active && reservation.target == target_slot) {
    result = false;
  } else if (reservation.active) {
    reservation = EngagementReservation{};
  }
  engagements_.requests_mut()[bot] = EngagementRequest{kind, target_slot, bot};
  return result;
}

// Clears both the request and the reservation. Note the sense of the result: true means the bot
// held neither.
bool TeamDirector::release_engagement(std::uint8_t bot) {
  check_slot(bot);
  EngagementRequest& request = engagements_.requests_mut()[bot];
  EngagementReservation& reservation = engagements_.reservations_mut()[bot];
  // Has to be read before the two resets below, which erase what it tests.
  const bool held = request.kind != kNoEngagementRequest || reservation.active;
  request.kind = kNoEngagementRequest;
  reservation = EngagementReservation{};
  return !held;
}

void TeamDirector::forget_bot(std::uint8_t bot) {
  check_slot(bot);
  // The revision outlives the cleared assignment, so the next plan counts on from it instead of
  // starting again at zero.
  const std::uint64_t revision = published_[bot].revision;
  published_[bot] = AssignmentSlot{};
  published_[bot].revision = revision;
  rejected_[bot].reset();
  (void)release_engagement(bot);
  last_plan_tick_.reset();
}

// Gives a squad only for a cut or a hangar attack; an unassigned bot or any other target gives
// none. The squad refers back to this director and reads its assignments when asked, so it must
// not outlive the director.
std::optional<AttackSquad> TeamDirector::attack_squad(std::uint8_t bot) const {
  check_slot(bot);
  const auto target = ObjectiveTarget::of(published_[bot].candidate);
  if (!target || (target->kind != ObjectiveTargetKind::Cut && target->kind != ObjectiveTargetKind::AttackHangar)) {
    return std::nullopt;
  }
  return AttackSquad(*this, *target);
}

SquadMembers AttackSquad::members() const {
  // The assignments aimed at the squad's target are found once, with their
  // planned roles; the members then come role by role in the squad's order,
  // each role in slot order.
  std::array<std::uint8_t, kBotSlots> aimed_bot{};
  std::array<std::uint8_t, kBotSlots> aimed_role{};
  std::size_t aimed = 0;
  for (const SlotAssignment a : director_->assignments()) {
    const auto target = ObjectiveTarget::of(a.assignment->candidate);
    if (!target || !(*target == target_)) continue;
    aimed_bot[aimed] = a.bot;
    // Uses the role from the last finished plan, the one the assignment was made with.
    aimed_role[aimed] = director_->planned_roster_[a.bot].role;
    ++aimed;
  }
  SquadMembers out;
  for (const BotRole role : kSquadRoleOrder) {
    for (std::size_t k = 0; k < aimed; ++k) {
      // With a Builder in slot 2 and Raiders in slots 5 and 9, the members come out as 5, 9, 2.
      if (aimed_role[k] == static_cast<std::uint8_t>(role)) out.items[out.count++] = SquadMember{aimed_bot[k], role};
    }
  }
  return out;
}

qorv_simulation::Team AttackSquad::team() const { return director_->team(); }

// True for a bot among the first three members of a cut squad that has at least two planned bots.
// With five bots on the cut, the last two in squad order are not anchors.
bool TeamDirector::experienced_cut_pressure_anchor(std::uint8_t bot) const {
  check_slot(bot);
  const auto target = ObjectiveTarget::of(published_[bot].candidate);
  if (!target || target->kind != ObjectiveTargetKind::Cut) return false;
  std::size_t count = 0;
  for (std::size_t slot = 0; slot < kBotSlots; ++slot) {
    const auto other = ObjectiveTarget::of(published_[slot].candidate);
    count += planned_roster_[slot].present() && other && *other == *target;
  }
  if (count < 2) return false;
  const SquadMembers members = AttackSquad(*this, *target).members();
  // The member count is part of the minimum because a view may not be asked for more items than it
  // holds.
  const auto first = members.view().first(std::min({count, kPressureAnchors, members.count}));
  return std::any_of(first.begin(), first.end(), [bot](const SquadMember& m) { return m.bot == bot; });
}

std::size_t TeamDirector::assignment_count() const {
  std::size_t count = 0;
  for ([[maybe_unused]] const SlotAssignment a : assignments()) ++count;
  return count;
}

// Checks the published table against the capacities stored in its slots. An overfilled target is
// counted once per assigned bot, so three bots on a capacity of 2 give 3; exceeding the shared cut
// cap adds one more.
std::uint64_t TeamDirector::capacity_violation_count() const {
  std::uint64_t violations = 0;
  std::uint64_t cuts = 0;
  for (const AssignmentSlot& slot : published_) {
    if (slot.empty()) continue;
    std::uint64_t sharing = 0;
    for (const AssignmentSlot& other : published_) sharing += !other.empty() && same_target(other.candidate, slot.candidate);
    violations += slot.capacity < sharing;
    cuts += slot.candidate.kind == ObjectiveRecordKind::Cut;
  }
  return violations + (cuts > detail::cut_cap(planned_roster_count_) ? 1 : 0);
}

}  // namespace qorv_simulation_ai
