// The plasma cadence check of the bot parity harness: two attackers, staged
// one after the other at the arena's best-powered open cell with their
// targets 50 ahead, each must fire fifteen uncharged taps between two
// charged shots; every other bot is held still meanwhile.
#include <cmath>
#include <limits>

#include "../trusted_lan/log_text.h"
#include "debug_forms.h"
#include "qorv_arena_data/prepared_arena.h"
#include "run.h"
#include "veva_varu/numeric.h"

namespace qorv_server::bot_parity_acceptance {
namespace {

using qorv_runtime::PlayerControlAuthority;

// Squared planar distances of the position search and the parking.
constexpr std::int64_t kSocketClearanceSquared = 14400;  // 120
// Compared with a squared distance, which spares the square root. A ship 300 away gives 90000 and
// counts as too close.
constexpr float kSecondAttackerClearSquared = 160000.0f;  // 400

// Whether cell (c, r) lies in the planes, walkable and not blocked.
bool open_cell(const qorv_arena_data::ArenaNavigation& nav, std::int64_t c, std::int64_t r) {
  if (c < 0 || r < 0 || c >= nav.width || r >= nav.height) return false;
  // Each word covers 32 cells of a row, one bit per cell. With 3 words per row, cell (70, 2) lies
  // in word 2 * 3 + 2 = 8 at bit 6.
  const std::size_t word = static_cast<std::size_t>(r) * nav.words_per_row + static_cast<std::size_t>(c / 32);
  // Both planes are checked, since their sizes are separate; a cell beyond the end of either one
  // counts as closed.
  if (word >= nav.walkable_words.size() || word >= nav.blocked_words.size()) return false;
  const std::uint64_t bit = std::uint64_t{1} << (c % 32);
  return (nav.walkable_words[word] & bit) != 0 && (nav.blocked_words[word] & bit) == 0;
}

// True when the planar point is at least 120 from each socket. Exactly 120 passes, because only a
// smaller distance is refused, and an arena without sockets is clear everywhere.
bool clear_of_sockets(const qorv_arena_data::PreparedArenaData& arena, float x, float z) {
  for (const auto& socket : arena.sockets) {
    const double dx = static_cast<double>(socket.world_x) - x;
    const double dz = static_cast<double>(socket.world_z) - z;
    if (dx * dx + dz * dz < static_cast<double>(kSocketClearanceSquared)) return false;
  }
  return true;
}

// The best-powered open cell for `team`: its planar point and energy.
struct StagingCell {
  float x = 0.0f;
  float z = 0.0f;
  // At least 1 in a cell the search returns, because weaker cells are skipped.
  std::int32_t energy = 0;
};

// Scans the grid row by row for a cell where the attacker can stand and its target can stand ahead
// in the same column, both open and clear of sockets. The highest energy flow for the team wins; a
// tie goes to the cell nearer the grid's middle, and a full tie to the one scanned first. Only the
// attacker's point is asked for energy. Returns nothing when no cell qualifies.
std::optional<StagingCell> staging_cell(const ParityWorld& world, const qorv_arena_data::PreparedArenaData& arena,
                                        std::uint8_t team) {
  namespace numeric = veva_varu::numeric;
  const auto& nav = arena.navigation;
  const float tile = numeric::u32_to_f32(arena.tile_size);
  const std::int64_t half_w = arena.grid_width / 2;
  const std::int64_t half_h = arena.grid_height / 2;
  std::optional<StagingCell> best;
  std::int64_t best_distance = 0;
  for (std::int64_t r = 0; r < arena.grid_height; ++r) {
    for (std::int64_t c = 0; c < arena.grid_width; ++c) {
      if (!open_cell(nav, c, r)) continue;
      // The half tile puts the point at the cell's centre: column 3 with tiles of 10 gives x = 35.
      const float x = tile * (numeric::u32_to_f32(static_cast<std::uint32_t>(c)) + 0.5f);
      const float z = tile * (numeric::u32_to_f32(static_cast<std::uint32_t>(r)) + 0.5f);
      const float target_z = z + kTargetAhead;
      // Turns the target's point back into a row. With tiles of 20, row 3 has its centre at z =
      // 70, the target stands at 120 and so in row 6. A row past the grid's edge is then refused
      // by the bounds check in open_cell.
      const auto target_row = numeric::f32_to_i64_saturating(std::floor(target_z / tile));
      if (!open_cell(nav, c, target_row)) continue;
      if (!clear_of_sockets(arena, x, z) || !clear_of_sockets(arena, x, target_z)) continue;
      const auto flow = world.energy_flow_at(team, numeric::f32_to_i32_saturating(x), numeric::f32_to_i32_saturating(z));
      if (!flow || *flow < 1) continue;
      const std::int64_t distance = (c - half_w) * (c - half_w) + (r - half_h) * (r - half_h);
      // Distance is in squared cells and serves only to break ties: with equal energy, a cell at 9
      // replaces one at 25, but a stronger cell wins however far out it lies.
      if (!best || *flow > best->energy || (*flow == best->energy && distance < best_distance)) {
        best = StagingCell{x, z, *flow};
        best_distance = distance;
      }
    }
  }
  return best;
}

}  // namespace

// The first attacker is the shooter already chosen by the harness. The second is the
// bot-controlled guardian with the most available energy among the other slots of the first team;
// on a tie the lower slot stays. Returns nothing before the corridor is armed or when no such
// guardian exists.
std::optional<std::array<std::uint8_t, 2>> BotParityAcceptance::Run::plasma_acceptance_attackers() const {
  const std::uint8_t players = w.players_per_team();
  if (!h.corridor_armed_ || !w.has_player_control() || players == 0 || !w.has_bot_world()) return std::nullopt;
  std::optional<std::uint8_t> second;
  std::uint32_t second_energy = 0;
  for (std::uint8_t s = 0; s < players && s < kSlots; ++s) {
    if (s == h.shooter_) continue;
    const auto pilot = w.pilot(s);
    if (!pilot || pilot->role != qorv_simulation_ai::BotRole::Guardian) continue;
    const auto control = w.control(s);
    if (!control || control->authority != PlayerControlAuthority::Bot) continue;
    const std::uint32_t energy = w.available_energy(s).value_or(0);
    // An unknown energy counts as 0, and the test for an empty choice still lets a guardian with 0
    // be picked when there is no better one.
    if (!second || energy > second_energy) {
      second = s;
      second_energy = energy;
    }
  }
  if (!second) return std::nullopt;
  return std::array<std::uint8_t, 2>{h.shooter_, *second};
}

// Writes one candidate line for each first-team slot with a pilot, chooses the attackers, and
// stages the first pair. The pair fields must be filled before the staging call, which reads them.
BotParityAcceptance::Step BotParityAcceptance::Run::arm_plasma_cadence() {
  if (!w.has_player_control()) return std::unexpected(invariant());
  const std::uint8_t players = w.players_per_team();
  for (std::uint32_t i = 0; i < players; ++i) {
    if (i >= kSlots) return std::unexpected(invariant());
    const auto slot = static_cast<std::uint8_t>(i);
    // Ends only the candidate list. The attacker search below also needs the bot world and returns
    // nothing without it, so arming still fails.
    if (!w.has_bot_world()) break;
    const auto pilot = w.pilot(slot);
    if (!pilot) continue;
    const auto control = w.control(slot);
    const auto ship = w.has_physical_world() ? w.ship(slot) : std::nullopt;
    if (!control || !ship) return std::unexpected(invariant());
    const auto available = w.available_energy(slot);
    if (auto r = info("[bot-plasma-smoke] candidate player=" + std::to_string(slot) +
                      " role=" + std::string(role_text(pilot->role)) +
                      " objective=" + std::string(mission_text(pilot->mission)) +
                      " engagementObserved=" + bool_text(h.engagement_written_[slot]) +
                      " energyMilli=" + (available ? "Some(" + std::to_string(*available) + ")" : std::string("None")) +
                      " shield=" + trusted_lan::decimal(ship->shield) + " armor=" + trusted_lan::decimal(ship->armor) +
                      " authority=" + std::string(qorv_runtime::debug_string(control->authority)));
        !r) {
      return r;
    }
  }
  const auto attackers = plasma_acceptance_attackers();
  if (!attackers || !h.target_ || players > 22) return std::unexpected(invariant());
  h.pair_attacker_ = {(*attackers)[0], (*attackers)[1]};
  // The second team's slots begin at the team size, so with 8 players a side the targets are slots
  // 8 and 9.
  h.pair_target_ = {players, static_cast<std::uint8_t>(players + 1)};
  h.pair_index_ = 0;
  if (auto r = stage_current_plasma_pair(); !r) return r;
  return info("[bot-plasma-smoke] staged attackers=" + std::to_string((*attackers)[0]) + "," +
              std::to_string((*attackers)[1]) + " targets=" + std::to_string(players) + "," +
              std::to_string(players + 1) + " serial=true isolated=true realWeaponPath=true");
}

// Runs once per pair: from arming for pair 0, and from the cadence check for pair 1 once pair 0 is
// complete. It holds the other bots, finds a cell, moves the ships there and resets the count, the
// journal baseline and the timer for the pair.
BotParityAcceptance::Step BotParityAcceptance::Run::stage_current_plasma_pair() {
  if (h.pair_index_ > 1) return std::unexpected(invariant());
  const std::size_t pair = h.pair_index_;
  const auto attacker = h.pair_attacker_[pair];
  const auto target = h.pair_target_[pair];
  const auto second = h.pair_attacker_[1];
  if (!attacker || !target || !second || !w.has_player_control()) return std::unexpected(invariant());
  const std::uint8_t players = w.players_per_team();

  // Isolation: only the attacker flies.
  const qorv_protocol::ControlState hold;
  for (std::uint32_t b = 0; b < 2u * players && b < kSlots; ++b) {
    const auto slot = static_cast<std::uint8_t>(b);
    // During pair 0 the second attacker is not held, as it must fight under its bot in the next
    // pair. When pair 1 is staged, the first attacker is no longer exempt and is held like the
    // rest.
    if (slot == *attacker || (pair == 0 && slot == *second)) continue;
    const auto control = w.control(slot);
    if (!control || control->authority != PlayerControlAuthority::Bot) continue;
    if (!apply(framed(slot, 1, hold))) return std::unexpected(refused("hold", slot));
    // Records which slots this check took over; the release at the end goes by these marks alone,
    // so slots that were not under bot control are left out.
    h.held_[slot] = true;
  }
  h.cycles_[pair] = PairCycle{};

  const qorv_arena_data::PreparedArenaData* arena = w.arena();
  if (arena == nullptr || !w.match_tick() || *attacker >= kSlots) return std::unexpected(invariant());
  const auto attacker_control = w.control(*attacker);
  if (!attacker_control) return std::unexpected(invariant());
  // A zero tile size would make the row calculation in the search divide by zero.
  if (arena->tile_size == 0 || arena->grid_width == 0 || arena->grid_height == 0) return std::unexpected(invariant());
  // The search is repeated for each pair with the attacker's own team, as energy flow is asked per
  // team and may have changed since the first pair.
  const auto cell = staging_cell(w, *arena, attacker_control->team);
  if (!cell) return std::unexpected(invariant("no open cell with energy for the plasma pair"));

  float y = 0.0f;
  // Pair 1 reuses the height of pair 0, so both duels take place at the same level; pair 0 takes
  // it from the attacker's ship.
  if (h.pair_position_[0]) {
    y = h.pair_position_[0]->y;
  } else {
    const auto ship = w.has_physical_world() ? w.ship(*attacker) : std::nullopt;
    if (!ship) return std::unexpected(invariant());
    y = ship->transform.position.y;
  }
  const qorv_host_api::PhysicsVector3 staged{cell->x, y, cell->z};

  // During pair 0 the second attacker stays unless it stands in the way.
  bool second_stays = false;
  if (pair == 0) {
    if (const auto ship = w.ship(*second)) {
      const float dx = ship->transform.position.x - staged.x;
      const float dz = ship->transform.position.z - staged.z;
      // An offset of 240 by 320 gives exactly 160000, and the ship stays. If it is closer, or has
      // no ship to measure, it is parked with the others.
      second_stays = dx * dx + dz * dz >= kSecondAttackerClearSquared;
    }
  }
  for (std::uint32_t j = 0; j < 2u * players; ++j) {
    if (j >= kSlots) return std::unexpected(invariant());
    const auto slot = static_cast<std::uint8_t>(j);
    bool moved = true;
    if (slot == *attacker) {
      moved = w.relocate(slot, staged, 0.0f, kFacingNorth);
    } else if (slot == *target) {
      moved = w.relocate(slot, {staged.x, y, staged.z + kTargetAhead}, 180.0f, kFacingSouth);
    } else if (pair == 0 && slot == *second && second_stays) {
      continue;
    } else {
      // The offset grows with the slot number, so parked ships line up side by side instead of
      // sharing a point. The first team is parked on the positive side of both axes and the second
      // on the negative side, away from the duel.
      const float spread = kParkedOffset + kParkedSpacing * veva_varu::numeric::u32_to_f32(j);
      const qorv_host_api::PhysicsVector3 parked =
          j < players ? qorv_host_api::PhysicsVector3{staged.x + spread, y, staged.z + kParkedOffset}
                      : qorv_host_api::PhysicsVector3{staged.x - spread, y, staged.z - kParkedOffset};
      moved = w.relocate_keeping_pose(slot, parked);
    }
    if (!moved) return std::unexpected(refused("move", slot));
  }

  // Kept because the cadence check puts the pair back on this point on every pass and refuses to
  // run without it.
  h.pair_position_[pair] = staged;
  if (!w.stage_plasma_pair(*attacker, *target)) return std::unexpected(refused("stage the plasma pair of", *attacker));
  const auto next = w.plasma_next_sequence();
  // Counting starts at the next sequence to be issued, so shots fired before the staging are left
  // out: with next at 41, launch 41 is the first to be considered.
  h.plasma_baseline_ = next ? *next : 0;
  // Each pair gets its own time limit, counted from its staging.
  h.pair_start_tick_ = tick();
  return info("[bot-plasma-smoke] pair-staged pair=" + std::to_string(pair + 1) + " attacker=" +
              std::to_string(*attacker) + " target=" + std::to_string(*target) +
              " isolated=true energyFlowMilli=" + std::to_string(cell->energy));
}

// One pass over the current pair: put both ships back in place, count the attacker's new shots,
// restart the count if it lost its target, then either wait, time out, move to the second pair or
// finish. Shots are counted before the interruption check, so a cycle completed in this pass can
// no longer be interrupted.
BotParityAcceptance::Step BotParityAcceptance::Run::plasma_cadence() {
  if (h.pair_index_ > 1) return std::unexpected(invariant());
  const std::size_t pair = h.pair_index_;
  const auto attacker = h.pair_attacker_[pair];
  const auto target = h.pair_target_[pair];
  const auto& position = h.pair_position_[pair];
  if (!attacker || !target || !position) return std::unexpected(invariant());

  // Hold the pair in place.
  const qorv_host_api::PhysicsVector3 target_position{position->x, position->y, position->z + kTargetAhead};
  // Repeated on every pass, so movement since the last one cannot change the distance or the
  // heading between the two ships.
  if (!w.relocate(*attacker, *position, 0.0f, kFacingNorth)) return std::unexpected(refused("move", *attacker));
  if (!w.relocate(*target, target_position, 180.0f, kFacingSouth)) return std::unexpected(refused("move", *target));
  if (!w.stage_plasma_pair(*attacker, *target) || !w.refresh_plasma_target(*target)) {
    return std::unexpected(refused("stage the plasma pair of", *attacker));
  }

  // Measure the attacker's new shots.
  PairCycle& cycle = h.cycles_[pair];
  const auto next = w.plasma_next_sequence();
  if (next && *next >= 2) {
    const std::uint64_t newest = *next - 1;
    if (!h.plasma_baseline_) return std::unexpected(invariant());
    // With a baseline of 41 and no new shot, the newest is 40 and nothing is read. If next has
    // risen to 44, launches 41 to 43 are examined and the baseline becomes 44.
    if (newest >= *h.plasma_baseline_) {
      for (std::uint64_t sequence = *h.plasma_baseline_; sequence <= newest; ++sequence) {
        const auto event = w.plasma_launch(sequence);
        // Skips missing entries, shots by other players, shots from anything but the ship's own
        // cannon, and whatever follows a completed cycle.
        if (!event || event->player_id != *attacker ||
            event->source != qorv_runtime::PlasmaProjectileSource::ShipCannon || cycle.complete) {
          continue;
        }
        // The cycle classifies each shot by its charge. A charged shot that comes too early, or a
        // sixteenth one without charge, ends the run at once; plain taps and the completing shot
        // need nothing here, as completion is read from the cycle below.
        switch (cycle.count(event->shot.charge_permille)) {
          case CycleStep::Synchronized:
            if (auto r = info("[bot-plasma-smoke] cycle-synchronized pair=" + std::to_string(pair + 1) +
                              " attacker=" + std::to_string(*attacker) + " boundarySequence=" + std::to_string(sequence));
                !r) {
              return r;
            }
            break;
          case CycleStep::ChargedTooEarly:
            return std::unexpected(fail(FailureReason::PlasmaChargeBeforeFifteenTaps));
          case CycleStep::SixteenthUncharged:
            return std::unexpected(fail(FailureReason::PlasmaSixteenthShotNotCharged));
          case CycleStep::Ignored:
          case CycleStep::Tap:
          case CycleStep::Completed:
            break;
        }
      }
      // Stays at the largest value instead of wrapping to 0, which would put the whole journal up
      // for counting again.
      h.plasma_baseline_ = newest == std::numeric_limits<std::uint64_t>::max() ? newest : newest + 1;
    }
  }

  // Interruption: a counting attacker must keep the pair's target.
  if (cycle.synchronized && cycle.taps >= 1 && !cycle.complete) {
    if (!w.has_bot_world()) return std::unexpected(invariant());
    const auto pilot = w.pilot(*attacker);
    const auto control = w.control(*attacker);
    if (!pilot || !control) return std::unexpected(invariant());
    // The pilot must have the target, be in an engaged mode, and have it in its controls too.
    // Losing one of the three is enough to interrupt.
    const bool holds = pilot->engagement_target == target && pilot->engaged() && control->frame.target_player == target;
    if (!holds) {
      // Taps so far are dropped: after 9 of 15, the attacker has to synchronize and begin again.
      // The pair's start tick is untouched, so interruptions use up the same time limit. This
      // happens at each interruption, while the line below is written once per pair.
      cycle.synchronized = false;
      cycle.taps = 0;
      if (!h.interruption_written_[pair]) {
        h.interruption_written_[pair] = true;
        if (auto r = info("[bot-plasma-smoke] interrupted pair=" + std::to_string(pair + 1) +
                          " attacker=" + std::to_string(*attacker) + " target=" + std::to_string(*target) +
                          " measurementRestarted=true role=" + std::string(role_text(pilot->role)) +
                          " objective=" + std::string(mission_text(pilot->mission)) +
                          " engagement=" + std::string(mode_text(pilot->mode)) +
                          " pilotTarget=" + slot_text(pilot->engagement_target) +
                          " controlTarget=" + slot_text(control->frame.target_player) +
                          " authority=" + std::string(qorv_runtime::debug_string(control->authority)) +
                          " structureAttack=" + optional_form(pilot->structure_attack) +
                          " lastMissionExecution=" + debug_form(pilot->last_mission_execution));
            !r) {
          return r;
        }
      }
    }
  }

  // Completion.
  if (!cycle.complete) {
    // Looked at only while the cycle is incomplete, so a cycle that finishes in the very pass the
    // limit runs out still counts.
    if (ticks_exceeded(h.pair_start_tick_, kPlasmaPairTicks)) {
      return std::unexpected(fail(FailureReason::PlasmaCadenceTimeout));
    }
    return {};
  }
  if (pair == 0) {
    // Must change before the staging call, which takes the pair to set up from this index.
    h.pair_index_ = 1;
    return stage_current_plasma_pair();
  }
  // The held bots are released before success is reported, so a refused release fails the run
  // instead of following a passed line.
  if (auto r = restore_plasma_bot_control(); !r) return r;
  if (!h.pair_attacker_[0] || !h.pair_attacker_[1]) return std::unexpected(invariant());
  // Both tap counts are still those of the finished cycles, since a complete cycle takes no more
  // shots and is not reset by an interruption.
  if (auto r = info("[bot-plasma-smoke] passed attackers=" + std::to_string(*h.pair_attacker_[0]) + "," +
                    std::to_string(*h.pair_attacker_[1]) + " taps=" + std::to_string(h.cycles_[0].taps) + "," +
                    std::to_string(h.cycles_[1].taps) + " charged=2 realWeaponPath=true");
      !r) {
    return r;
  }
  h.phase_ = Phase::Done;
  return {};
}

// Gives back only the slots marked as held, clearing each mark after its release is accepted. If
// one is refused, that slot and those after it keep their marks, so another call would resume
// there; with no marks set it does nothing.
BotParityAcceptance::Step BotParityAcceptance::Run::restore_plasma_bot_control() {
  for (std::size_t s = 0; s < kSlots; ++s) {
    if (!h.held_[s]) continue;
    if (!apply(qorv_runtime::ControlRelease{static_cast<std::uint8_t>(s)})) {
      return std::unexpected(refused("release", static_cast<std::uint8_t>(s)));
    }
    h.held_[s] = false;
  }
  return {};
}

}  // namespace qorv_server::bot_parity_acceptance
