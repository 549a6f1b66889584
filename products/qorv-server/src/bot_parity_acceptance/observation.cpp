// The observation pass of the bot parity harness: per-slot diagnostics, the
// constructions of the match's event ring, the plasma and decoy-flare launch
// journals and the decoy-flare verdict. Each once-only line is marked as
// written and never cleared.
#include <algorithm>
#include <limits>

#include "run.h"

namespace qorv_server::bot_parity_acceptance {
namespace {

using qorv_simulation_ai::BotRole;

// Every role of the attack squad line: builder, raider and guardian.
constexpr std::uint8_t kAllRoles = 0b111;

// Takes the widest unsigned type, so slots, sockets, ticks and sequences share one formatter. A
// negative argument would wrap and print as a very large number.
std::string number(std::uint64_t value) { return std::to_string(value); }

// The switch has no default, so a compiler can point out an enumerator added later. A value
// outside the named ones falls through to the last return and is printed as a ship cannon.
std::string_view source_text(qorv_runtime::PlasmaProjectileSource source) {
  switch (source) {
    case qorv_runtime::PlasmaProjectileSource::ShipCannon: return "ship-cannon";
    case qorv_runtime::PlasmaProjectileSource::DeployableCannon: return "deployable-cannon";
    case qorv_runtime::PlasmaProjectileSource::Acceptance: return "acceptance";
  }
  return "ship-cannon";
}

// Visits every journal sequence after `cursor` up to `newest`, moving the
// cursor to each; `visit` sees the sequence. A cursor at the largest value
// cannot move: an invariant failure.
template <typename Visit>
bool walk_journal(std::optional<std::uint64_t>& cursor, std::uint64_t newest, Visit&& visit) {
  // An empty cursor starts at sequence 0, otherwise the walk resumes just after the last one
  // visited: cursor 4 with newest 6 visits 5 and 6. The cursor moves before the visit, so a
  // sequence whose visit fails is already behind it and is not visited again.
  while (!cursor || *cursor < newest) {
    if (cursor && *cursor == std::numeric_limits<std::uint64_t>::max()) return false;
    const std::uint64_t next = cursor ? *cursor + 1 : 0;
    cursor = next;
    if (!visit(next)) return false;
  }
  return true;
}

}  // namespace

// The order matters for the last step: the verdict reads marks left by the slot pass and by the
// flare journal, so running it last lets it pass on the same tick the final mark is made. The
// first failure ends the pass.
BotParityAcceptance::Step BotParityAcceptance::Run::observe() {
  const std::uint8_t players = w.players_per_team();
  const std::uint64_t now = tick();
  for (std::uint32_t s = 0; s < 2u * players; ++s) {
    // The loop counts in 32 bits, so twice the team size cannot wrap. The bound is checked before
    // the slot is narrowed to a byte and used as an index into the per-slot marks.
    if (s >= kSlots) return std::unexpected(invariant());
    if (auto r = observe_slot(static_cast<std::uint8_t>(s), now); !r) return r;
  }
  if (auto r = observe_constructions(); !r) return r;
  if (auto r = observe_plasma_journal(); !r) return r;
  if (auto r = observe_flare_journal(); !r) return r;
  return flare_verdict();
}

// Compares the slot's present state with what the harness remembers of it and writes a line for
// each difference. A mark is set only after its line was written, so a failed write leaves the
// mark as it was.
BotParityAcceptance::Step BotParityAcceptance::Run::observe_slot(std::uint8_t s, std::uint64_t now) {
  // Built only for a line: the pass allocates nothing while it writes none.
  const auto actor = [s] { return "[power-grid-bot] actor=player:" + number(s); };
  if (!h.launch_clear_written_[s] && w.has_physical_world()) {
    if (const auto ship = w.ship(s); ship && ship->materialization_elapsed_ticks >= kLaunchClearTicks) {
      if (auto r = info(actor() + " launch-clear owner=authority"); !r) return r;
      h.launch_clear_written_[s] = true;
    }
  }
  // The lines below come from the pilot. A slot without one can still have written its
  // launch-clear line above, which needs only the physical world.
  if (!w.has_bot_world()) return {};
  const auto pilot = w.pilot(s);
  if (!pilot) return {};

  // Role and objective: each role once in the run.
  const auto role = static_cast<std::size_t>(pilot->role);
  // The marks are indexed by role, not by slot, so the first bot seen in a role writes the line
  // for all of them. A builder qualifies only while its mission is Expand; on another mission the
  // role stays open for a later pass or another builder.
  if (pilot->mission && role < h.role_written_.size() && !h.role_written_[role] &&
      (pilot->role != BotRole::Builder || *pilot->mission == qorv_simulation::ObjectiveDirectiveKind::Expand)) {
    if (auto r = info(actor() + " role=" + std::string(role_text(pilot->role)) +
                      " objective=" + std::string(mission_text(pilot->mission)));
        !r) {
      return r;
    }
    h.role_written_[role] = true;
  }

  // Engagement: the first engaged observation must name its target. A bot
  // that has lost its target afterwards (destroyed, or beyond the distance at
  // which it keeps one) holds its fighting mode until the mode's deadline
  // without one; that is ordinary play, and the harness's own staging moves
  // targets away, so it is not checked again.
  if (!h.engagement_written_[s] && pilot->engaged()) {
    if (!pilot->engagement_target) {
      return std::unexpected(invariant("player:" + std::to_string(s) + " is engaged without a target"));
    }
    if (auto r = info(actor() + " engagement=" + std::string(mode_text(pilot->mode)) +
                      " target=" + number(*pilot->engagement_target));
        !r) {
      return r;
    }
    h.engagement_written_[s] = true;
  }

  // Attack squad: a complementary squad of three or more, once per squad.
  if (const auto& squad = pilot->attack_squad;
      squad && squad->members >= 3 && (squad->role_mask & kAllRoles) == kAllRoles &&
      std::find(h.logged_squads_.begin(), h.logged_squads_.end(), squad->id) == h.logged_squads_.end()) {
    // Squad ids are remembered across slots, so the first member observed writes the line and its
    // squadmates find the id taken. Four members with a role mask of 0b011 write nothing, because
    // the third role bit is missing.
    if (auto r = info("[power-grid-bot] attack-squad id=" + number(squad->id) + " members=" + number(squad->members) +
                      " roles=builder,raider,guardian complementary=true");
        !r) {
      return r;
    }
    h.logged_squads_.push_back(squad->id);
  }

  // Decoy-flare threat seen.
  if (const auto& flare = pilot->flare_observation; flare && h.observed_flare_[s] != flare->threat) {
    if (auto r = info(actor() + " flare=observed threat=" + number(flare->threat) +
                      " reactionTicks=" + number(flare->reaction_ticks) + " tick=" + number(flare->tick));
        !r) {
      return r;
    }
    // The sighting is copied because the request line and the verdict may need it on a later pass,
    // when the pilot's own observation can be gone or changed. A different threat replaces all
    // three values and writes a new line.
    h.observed_flare_[s] = flare->threat;
    h.observed_flare_tick_[s] = flare->tick;
    h.observed_flare_reaction_[s] = flare->reaction_ticks;
  }

  // The flare request in the slot's last controls.
  const auto control = w.control(s);
  if (!control) return std::unexpected(invariant());
  // A countermeasure request counts only once a threat was observed for this slot. The line is
  // written once per slot, even if the threat changes later.
  if (control->frame.weapon.countermeasure && !h.flare_request_written_[s] && h.observed_flare_[s]) {
    // The elapsed time is clamped at zero because the ticks are unsigned: seen at 120 and now 131
    // gives 11, while a sighting stamped later than now gives 0 instead of wrapping.
    const std::uint64_t seen = h.observed_flare_tick_[s];
    if (auto r = info(actor() + " flare=request threat=" + number(*h.observed_flare_[s]) +
                      " reactionTicks=" + number(h.observed_flare_reaction_[s]) +
                      " observedTicks=" + number(now > seen ? now - seen : 0) + " tick=" + number(now));
        !r) {
      return r;
    }
    h.flare_request_written_[s] = true;
  }

  // Projectile evasion: seen, started and completed.
  if (const auto& seen = pilot->evasion_observation; seen && h.observed_evasion_[s] != seen->threat) {
    if (auto r = info(actor() + " projectile-evasion=observed threat=" + number(seen->threat) +
                      " reactionTicks=" + number(seen->reaction_ticks) + " tick=" + number(seen->tick));
        !r) {
      return r;
    }
    h.observed_evasion_[s] = seen->threat;
  }
  const auto& active = pilot->active_evasion;
  // Lines are written on changes against the remembered threat. Over successive passes with none,
  // 7, 7, 9, none, the output is start 7, start 9, complete 9; a direct switch of threat writes no
  // completion for the first.
  if (active && h.active_evasion_[s] != active->threat) {
    if (auto r = info(actor() + " projectile-evasion=start threat=" + number(active->threat) +
                      " untilTick=" + number(active->until_tick));
        !r) {
      return r;
    }
  } else if (!active && h.active_evasion_[s]) {
    if (auto r = info(actor() + " projectile-evasion=complete threat=" + number(*h.active_evasion_[s]) +
                      " tick=" + number(now));
        !r) {
      return r;
    }
    h.evasion_completed_written_[s] = true;
  }
  // Stored on every pass that gets this far. A failed write returns earlier, so the change it was
  // reporting stays pending.
  h.active_evasion_[s] = active ? std::optional<std::uint32_t>(active->threat) : std::nullopt;
  return {};
}

BotParityAcceptance::Step BotParityAcceptance::Run::observe_constructions() {
  const auto events = w.match_events();
  if (!events) return {};
  const std::size_t count = events->runs.size();
  // The ring's oldest event carries the number newest - count + 1.
  if (count > events->newest) return std::unexpected(invariant());
  // Holds the number before the oldest event, since the loop increments first. With newest 10 and
  // 4 events it starts at 6 and the events become 7 to 10. The check above keeps the subtraction
  // from going below zero.
  std::uint64_t number_of = events->newest - count;
  const std::uint8_t players = w.players_per_team();
  // The ring is read as two consecutive pieces. They must be taken in this order, or the running
  // number would no longer match the event.
  for (const auto run : {events->runs.first, events->runs.second}) {
    for (const qorv_simulation::MatchEvent& event : run) {
      number_of += 1;
      if (h.last_match_event_ && number_of <= *h.last_match_event_) continue;
      // Moves on before the filters below, so events of other kinds are not examined again on the
      // next pass.
      h.last_match_event_ = number_of;
      if (event.kind != qorv_simulation::MatchEventKind::ConstructionStarted ||
          event.target.tag != qorv_simulation::EventTargetTag::Socket) {
        continue;
      }
      const std::uint16_t socket = event.target.socket;
      // A socket is reported once per run; building on it again later writes nothing.
      if (std::find(h.accepted_sockets_.begin(), h.accepted_sockets_.end(), socket) != h.accepted_sockets_.end()) {
        continue;
      }
      if (!event.actor_present) return std::unexpected(invariant());
      // The event names its actor by fleet handle, so the slot is found by comparing handles with
      // the slots' controls. A handle no slot carries is an invariant failure.
      std::optional<std::uint8_t> builder;
      for (std::uint32_t s = 0; s < 2u * players && s < kSlots && !builder; ++s) {
        const auto control = w.control(static_cast<std::uint8_t>(s));
        if (control && control->fleet_handle == event.actor) builder = static_cast<std::uint8_t>(s);
      }
      if (!builder) return std::unexpected(invariant());
      if (auto r = info("[power-grid-bot] construction accepted actor=player:" + number(*builder) +
                        " socket=" + number(socket) + " owner=authority");
          !r) {
        return r;
      }
      h.accepted_sockets_.push_back(socket);
    }
  }
  return {};
}

BotParityAcceptance::Step BotParityAcceptance::Run::observe_plasma_journal() {
  const auto next = w.plasma_next_sequence();
  if (!next || *next < 2) return {};
  const std::uint64_t newest = *next - 1;
  // While the newest launch cannot be read, the cursor stays put and the walk is left to a later
  // pass.
  if (!w.plasma_launch(newest)) return {};
  std::optional<Failure> failed;
  const bool walked = walk_journal(h.plasma_cursor_, newest, [&](std::uint64_t sequence) {
    const auto event = w.plasma_launch(sequence);
    // A sequence without an entry is stepped over, and the cursor still moves past it.
    if (!event) return true;
    auto r = info("[weapon-event] phase=authority-spawn projectile=" + number(event->projectile_id) +
                  " kind=plasma source=" + std::string(source_text(event->source)) +
                  " owner=" + number(event->player_id) + " chargePermille=" + number(event->shot.charge_permille) +
                  " energyBefore=" + number(event->energy_before_milli) +
                  " energyAfter=" + number(event->energy_after_milli) + " ");
    if (!r) failed = r.error();
    return r.has_value();
  });
  // Tested before the walk's result: a failed write also stops the walk, and would otherwise be
  // reported as an invariant failure.
  if (failed) return std::unexpected(*failed);
  if (!walked) return std::unexpected(invariant());
  return {};
}

BotParityAcceptance::Step BotParityAcceptance::Run::observe_flare_journal() {
  const auto next = w.flare_next_sequence();
  if (!next || *next < 2) return {};
  const std::uint64_t newest = *next - 1;
  if (!w.flare_launch(newest)) return {};
  std::optional<Failure> failed;
  const bool walked = walk_journal(h.flare_cursor_, newest, [&](std::uint64_t sequence) {
    const auto event = w.flare_launch(sequence);
    if (!event) return true;
    auto r = info("[weapon-event] phase=authority-spawn projectile=" + number(event->flare_slot) +
                  " kind=decoy-flare owner=" + number(event->player_slot) +
                  " energyBefore=" + number(event->energy_before_milli) +
                  " energyAfter=" + number(event->energy_after_milli));
    if (!r) {
      failed = r.error();
      return false;
    }
    h.flare_launched_ = true;
    // A later launch overwrites the owner, so the verdict judges the slot that launched last.
    h.flare_owner_ = event->player_slot;
    return true;
  });
  if (failed) return std::unexpected(*failed);
  if (!walked) return std::unexpected(invariant());
  return {};
}

BotParityAcceptance::Step BotParityAcceptance::Run::flare_verdict() {
  if (h.flare_check_passed_ || !h.flare_launched_) return {};
  const std::uint8_t owner = h.flare_owner_;
  if (owner >= kSlots) return std::unexpected(invariant());
  // A missing mark means waiting, not failure: sighting, request and completed evasion may arrive
  // on different passes. The same holds for a pilot that has no mission at this moment.
  if (!h.observed_flare_[owner] || !h.flare_request_written_[owner] || !h.evasion_completed_written_[owner]) return {};
  const auto pilot = w.pilot(owner);
  if (!pilot || !pilot->mission) return {};
  if (auto r = info("[bot-flare-smoke] passed owner=" + number(owner) + " threat=" + number(*h.observed_flare_[owner]) +
                    " observed=true requested=true consumed=true projectileEvasion=true missionRetained=true");
      !r) {
    return r;
  }
  h.flare_check_passed_ = true;
  return {};
}

}  // namespace qorv_server::bot_parity_acceptance
