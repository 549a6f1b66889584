#pragma once
// TeamDirector: one team's strategic layer of the bots. It turns the match's
// sorted objective list into at most one assignment per bot (plan), learns
// from execution between plans (capacity limits, rejected targets), keeps
// the team's engagement reservations and its cut lease, and answers the
// per-bot layers' squad and cut-pressure queries (docs/bot-planning.md).
//
// Deterministic: no random source, fixed iteration orders, integer
// arithmetic, every tie broken by a stated rule. Every vector is reserved
// at creation for the candidate capacity, so nothing allocates afterwards.
// Single-threaded, owned by the bot world; bot slots are roster slots 0..23.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qorv_simulation/power_grid_objective.h"
#include "qorv_simulation/team.h"
#include "qorv_simulation_ai/bot_role.h"
#include "qorv_simulation_ai/cut_lease.h"
#include "qorv_simulation_ai/director_error.h"
#include "qorv_simulation_ai/engagement_reservations.h"
#include "qorv_simulation_ai/objective_target.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_simulation {
class PowerGridMatch;
}

namespace qorv_simulation_ai {

// The most candidates a director can be made for.
inline constexpr std::size_t kMaxDirectorCandidates = 65540;
// Plans are skipped for at most this many match ticks while nothing changed.
inline constexpr std::uint64_t kReplanTicks = 15;

// How an assignment was made.
inline constexpr std::uint8_t kModeMandatory = 0;     // a mandatory pass
inline constexpr std::uint8_t kModeOpen = 1;          // won in the open scoring pass
inline constexpr std::uint8_t kModeContinued = 2;     // the same target as in the previous plan
inline constexpr std::uint8_t kModeUrgentCut = 3;
inline constexpr std::uint8_t kModeReservePatrol = 4;
inline constexpr std::uint8_t kModeNone = 0xFF;       // empty slot

// The score of a candidate whose target lies outside the match: -2^62.
inline constexpr std::int64_t kUnreachableScore = INT64_MIN / 2;

// One bot as the runtime passes it to plan.
struct BotRosterEntry {
  std::int32_t x = 0;  // planar position, whole metres (the sockets' units)
  std::int32_t y = 0;
  std::uint8_t slot = 0;  // 0..23
  BotRole role = BotRole::Builder;
};

// One slot of the director's roster tables; role 0xFF marks an absent slot.
struct RosterEntry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint8_t role = 0xFF;
  bool present() const { return role != 0xFF; }
  bool operator==(const RosterEntry&) const = default;
};

// One bot's assignment.
struct AssignmentSlot {
  std::int64_t score = 0;     // the score it was accepted with
  std::uint64_t revision = 0;  // counts changes of this bot's assignment
  qorv_simulation::PowerGridObjective candidate{};  // kind Empty when the slot is empty
  std::uint8_t capacity = 0;  // the candidate's capacity at acceptance
  std::uint8_t mode = kModeNone;
  bool empty() const { return candidate.empty(); }
  bool operator==(const AssignmentSlot&) const = default;
};

// Per-candidate counters of one plan.
struct CandidateCounters {
  std::uint8_t processed = 0;  // a mandatory pass handled it
  std::uint8_t capacity = 0;
  std::uint8_t assigned = 0;   // saturating
  std::uint8_t role_mask = 0;  // bit r: a bot of role r was accepted
  bool operator==(const CandidateCounters&) const = default;
};

// A limit learnt from execution: `target` takes at most `limit` bots.
struct ExecutionCapacity {
  ObjectiveTarget target{};
  std::uint8_t limit = 0;
  bool operator==(const ExecutionCapacity&) const = default;
};

// What a damage event on a socket means for the cut lease.
struct CutDamageObservation {
  std::uint64_t tick = 0;
  std::uint64_t lease_revision = 0;
  qorv_simulation::SocketIndex observed_socket = 0;
  qorv_simulation::SocketIndex anchor_socket = 0;  // the socket the progress counts for
  bool counts = false;
  bool screened = false;  // the damage hit the leased socket's screen
  bool operator==(const CutDamageObservation&) const = default;
};

struct SquadMember {
  std::uint8_t bot = 0;
  BotRole role = BotRole::Builder;
  bool operator==(const SquadMember&) const = default;
};

// Up to 24 members, in order.
struct SquadMembers {
  std::array<SquadMember, kBotSlots> items{};
  std::size_t count = 0;
  std::span<const SquadMember> view() const { return std::span<const SquadMember>(items).first(count); }
};

// One published assignment with its bot slot.
struct SlotAssignment {
  std::uint8_t bot = 0;
  const AssignmentSlot* assignment = nullptr;
};

// The non-empty slots of a table of assignments, in slot order; a view valid
// while the table lives and is not replanned.
class AssignmentRange {
 public:
  class Iterator {
   public:
    Iterator(const std::array<AssignmentSlot, kBotSlots>* slots, std::size_t index) : slots_(slots), index_(index) {
      skip_empty();
    }
    SlotAssignment operator*() const { return {static_cast<std::uint8_t>(index_), &(*slots_)[index_]}; }
    Iterator& operator++() {
      ++index_;
      skip_empty();
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    void skip_empty() {
      while (index_ < kBotSlots && (*slots_)[index_].empty()) ++index_;
    }
    const std::array<AssignmentSlot, kBotSlots>* slots_;
    std::size_t index_;
  };

  explicit AssignmentRange(const std::array<AssignmentSlot, kBotSlots>& slots) : slots_(&slots) {}
  Iterator begin() const { return Iterator(slots_, 0); }
  Iterator end() const { return Iterator(slots_, kBotSlots); }

 private:
  const std::array<AssignmentSlot, kBotSlots>* slots_;
};

class TeamDirector;

// The bots working on one Cut socket or one enemy hangar: a view over the
// director's published assignments, valid while the director lives.
class AttackSquad {
 public:
  AttackSquad(const TeamDirector& director, ObjectiveTarget target) : director_(&director), target_(target) {}
  // Raiders, then guardians, then builders; by slot within a role.
  SquadMembers members() const;
  const ObjectiveTarget& target() const { return target_; }
  qorv_simulation::Team team() const;

 private:
  const TeamDirector* director_;
  ObjectiveTarget target_;
};

// Whether two candidates name the same target (two empty ones do).
bool same_target(const qorv_simulation::PowerGridObjective& a, const qorv_simulation::PowerGridObjective& b);

// The order of the mandatory passes: higher priority, then (rank, value),
// then lower index. `less` means a comes first.
std::strong_ordering mandatory_order(std::size_t index_a, const qorv_simulation::PowerGridObjective& a,
                                     std::size_t index_b, const qorv_simulation::PowerGridObjective& b);

// The fingerprint of an objective list; an empty list gives 0x14650FB0739D0383.
std::uint64_t candidate_fingerprint(std::span<const qorv_simulation::PowerGridObjective> objectives);

class TeamDirector {
 public:
  // `candidate_capacity` is 1..65,540: the most objectives a plan takes.
  static std::expected<TeamDirector, DirectorError> create(qorv_simulation::Team team, std::size_t candidate_capacity);

  // One planning pass over the sorted objective list (docs/bot-planning.md).
  // Errors of the validation steps leave the director unchanged.
  std::expected<void, DirectorError> plan(const qorv_simulation::PowerGridMatch& match,
                                          std::span<const BotRosterEntry> roster,
                                          std::span<const qorv_simulation::PowerGridObjective> objectives);

  // Whether the bot world must plan: no plan yet, the last-plan tick cleared,
  // the match tick moved back or 15 ticks on, the roster changed (count,
  // slots, roles, positions) or the objective fingerprint changed.
  bool plan_due(std::uint64_t match_tick, std::span<const BotRosterEntry> roster,
                std::span<const qorv_simulation::PowerGridObjective> objectives) const;

  // The score of `bot` (present in the roster) for candidate `index` of the
  // current plan.
  std::int64_t score(const qorv_simulation::PowerGridMatch& match, std::uint8_t bot,
                     const qorv_simulation::PowerGridObjective& candidate, std::size_t index) const;
  // Gives candidate `index` to the best free bot, if the candidate still
  // takes one.
  void assign_best(const qorv_simulation::PowerGridMatch& match,
                   std::span<const qorv_simulation::PowerGridObjective> objectives, std::size_t index);
  // Places `bot` on candidate `index` of the current plan.
  void accept(std::uint8_t bot, const qorv_simulation::PowerGridObjective& candidate, std::size_t index,
              std::int64_t score, std::uint8_t mode);

  // Execution feedback -----------------------------------------------------

  // Rejects `target` for `bot` until the next plan and forces that plan;
  // false when the bot is not assigned to `target`.
  bool request_execution_replan(std::uint8_t bot, const ObjectiveTarget& target);
  // Whether `candidate`'s target is the one rejected for `bot`.
  bool recovery_rejected(std::uint8_t bot, const qorv_simulation::PowerGridObjective& candidate) const;
  // Lowers the number of bots `target` may take to `limit` when `bot` is
  // assigned to it; true when a stored limit changed. Limits never rise.
  std::expected<bool, DirectorError> constrain_execution_capacity(std::uint8_t bot, const ObjectiveTarget& target,
                                                                  std::uint8_t limit);

  // After the bot's ship was moved by hand: its published assignment, its
  // rejected target and its engagement are dropped, and the next tick
  // plans again.
  void forget_bot(std::uint8_t bot);

  // Engagements --------------------------------------------------------------

  // Records `bot`'s request to engage the enemy in `target_slot`; false when
  // the bot already holds that reservation.
  bool request_engagement(std::uint8_t target_slot, std::uint8_t bot, std::uint8_t kind);
  // Drops the bot's request and reservation; true only when it held neither.
  bool release_engagement(std::uint8_t bot);
  EngagementReservations& engagements() { return engagements_; }
  const EngagementReservations& engagements() const { return engagements_; }

  // Cut pressure -------------------------------------------------------------

  // What damage dealt to `socket` means for the current cut lease; reads
  // only.
  std::expected<CutDamageObservation, CutLeaseError> observe_cut_damage(const qorv_simulation::PowerGridMatch& match,
                                                                        qorv_simulation::SocketIndex socket) const;
  // Adds `damage` of a counting observation to the current lease, which
  // becomes confirmed on the anchor socket, and forces a plan. The
  // observation must carry the current lease revision.
  std::expected<void, CutLeaseError> apply_cut_damage(const CutDamageObservation& observation, std::uint32_t damage);
  // The squad of the bot's Cut or AttackHangar assignment.
  std::optional<AttackSquad> attack_squad(std::uint8_t bot) const;
  // Whether the bot is among the first three squad members of a Cut that two
  // or more bots work on.
  bool experienced_cut_pressure_anchor(std::uint8_t bot) const;

  // Acceptance counters --------------------------------------------------------

  // Bots with a published assignment.
  std::size_t assignment_count() const;
  // Published slots holding more bots on their target than their recorded
  // capacity, plus one when the non-urgent cuts exceed the cut cap.
  std::uint64_t capacity_violation_count() const;

  // State ----------------------------------------------------------------------

  // Index = bot slot.
  const std::array<AssignmentSlot, kBotSlots>& published() const { return published_; }
  // (slot, published assignment) for every bot with an assignment, by slot.
  AssignmentRange assignments() const { return AssignmentRange(published_); }
  const std::array<RosterEntry, kBotSlots>& planned_roster() const { return planned_roster_; }
  const std::array<std::optional<ObjectiveTarget>, kBotSlots>& rejected_targets() const { return rejected_; }
  std::span<const ExecutionCapacity> execution_capacities() const { return execution_capacities_.as_slice(); }
  std::span<const CandidateCounters> counters() const { return counters_.as_slice(); }
  const CutLease& current_lease() const { return current_lease_; }
  const CutLease& pending_lease() const { return pending_lease_; }
  std::optional<std::uint64_t> last_plan_tick() const { return last_plan_tick_; }
  std::optional<std::uint64_t> command_sequence_at_plan() const { return command_sequence_at_plan_; }
  std::uint64_t plan_revision() const { return plan_revision_; }
  std::uint64_t fingerprint() const { return fingerprint_; }
  std::uint64_t roster_hash() const { return roster_hash_; }
  std::uint64_t current_tick() const { return current_tick_; }
  qorv_simulation::Team team() const { return team_; }
  std::size_t candidate_capacity() const { return candidate_capacity_; }
  std::uint8_t planned_roster_count() const { return planned_roster_count_; }
  std::uint8_t cut_assignment_count() const { return cut_assignment_count_; }
  bool urgent_cut_present() const { return urgent_cut_present_; }

 private:
  TeamDirector(qorv_simulation::Team team, std::size_t candidate_capacity);

  std::expected<void, DirectorError> validate_targets(const qorv_simulation::PowerGridMatch& match,
                                                      std::span<const qorv_simulation::PowerGridObjective> objectives) const;
  std::expected<void, DirectorError> update_lease(const qorv_simulation::PowerGridMatch& match,
                                                  std::span<const qorv_simulation::PowerGridObjective> objectives);
  void reset_counters(const qorv_simulation::PowerGridMatch& match,
                      std::span<const qorv_simulation::PowerGridObjective> objectives);
  bool cut_blocked(const qorv_simulation::PowerGridObjective& candidate) const;
  bool takes_bot(const qorv_simulation::PowerGridObjective& candidate, std::size_t index) const;
  void mandatory_passes(const qorv_simulation::PowerGridMatch& match,
                        std::span<const qorv_simulation::PowerGridObjective> objectives);
  void lease_pass(const qorv_simulation::PowerGridMatch& match,
                  std::span<const qorv_simulation::PowerGridObjective> objectives);
  void open_pass(const qorv_simulation::PowerGridMatch& match,
                 std::span<const qorv_simulation::PowerGridObjective> objectives);
  std::expected<void, DirectorError> finish(const qorv_simulation::PowerGridMatch& match,
                                            std::span<const qorv_simulation::PowerGridObjective> objectives);
  void assign_repeatedly(const qorv_simulation::PowerGridMatch& match,
                         std::span<const qorv_simulation::PowerGridObjective> objectives, std::size_t index);

  friend class AttackSquad;

  CutLease current_lease_{};
  CutLease pending_lease_{};
  std::optional<std::uint64_t> last_plan_tick_{};
  std::optional<std::uint64_t> command_sequence_at_plan_{};
  veva_varu::BoundedVec<CandidateCounters> counters_;
  veva_varu::BoundedVec<ExecutionCapacity> execution_capacities_;
  EngagementReservations engagements_{};
  std::array<RosterEntry, kBotSlots> planned_roster_{};
  std::array<RosterEntry, kBotSlots> current_roster_{};
  std::array<AssignmentSlot, kBotSlots> published_{};
  std::array<AssignmentSlot, kBotSlots> working_{};
  std::array<std::optional<ObjectiveTarget>, kBotSlots> rejected_{};
  std::size_t candidate_capacity_ = 0;
  std::uint64_t current_tick_ = 0;
  std::uint64_t plan_revision_ = 0;
  std::uint64_t fingerprint_ = 0;
  std::uint64_t roster_hash_ = 0;
  qorv_simulation::Team team_ = qorv_simulation::Team::A;
  bool urgent_cut_present_ = false;
  std::uint8_t planned_roster_count_ = 0;
  std::uint8_t current_roster_count_ = 0;
  std::uint8_t cut_assignment_count_ = 0;
};

}  // namespace qorv_simulation_ai
