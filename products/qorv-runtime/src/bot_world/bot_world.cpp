/*
 * Builds the bot side of a match: a pilot for each occupied roster slot, a director and objective
 * buffer for each team, and scratch memory for collision queries. A director, buffer or scratch
 * that cannot be made ends creation with a typed error, and no world is returned. The arena digest
 * is hashed once, and each temperament is drawn from that hash, the slot and the role, so equal
 * inputs give equal bots. A separate step for relocation makes both directors forget the bots and
 * resets their pilots.
 */
#include "qorv_runtime/bot_world/bot_world.h"

#include "qorv_arena_data/arena.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_simulation/power_grid_match.h"
#include "qorv_simulation_ai/navigation_view.h"

namespace qorv_runtime {
namespace {

using qorv_simulation_ai::BotRole;

constexpr std::uint32_t kFnvOffset = 0x811C9DC5u;
// The navigation revision the navigators are sized with at creation; never
// an arena epoch the runtime hands a tick.
constexpr std::uint64_t kPreparationRevision = UINT64_MAX;
constexpr std::uint32_t kFnvPrime = 16777619u;

// Role bases of temperament_a and temperament_b: builder, raider, guardian.
constexpr std::int32_t kBaseA[3] = {-20, 100, 40};
constexpr std::int32_t kBaseB[3] = {80, -20, 40};

}  // namespace

// FNV-1a over the digest's 64 lowercase hex characters, not its 32 raw bytes. The high nibble goes
// first, so byte 0x3A is mixed as '3' and then 'a'; changing the case or the order would change
// the temperaments drawn from the hash.
std::uint32_t arena_hash(const std::array<std::uint8_t, 32>& digest) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::uint32_t h = kFnvOffset;
  for (const std::uint8_t byte : digest) {
    for (const char c : {kDigits[byte >> 4], kDigits[byte & 0xF]}) {
      h = (h ^ static_cast<std::uint8_t>(c)) * kFnvPrime;
    }
  }
  return h;
}

// The role must be 0 to 2, since it indexes the base tables. The seed is only stored: it takes no
// part in the hash, so it does not alter the other traits.
BotTemperament draw_temperament(std::uint32_t arena_hash, std::uint8_t slot, BotRole role, std::uint64_t seed) {
  const auto r = static_cast<std::uint32_t>(role);
  const std::uint32_t h = ((arena_hash ^ slot) * kFnvPrime ^ r) * kFnvPrime;
  BotTemperament t;
  // The top seven bits reduce to 0..18, which gives a hold of 72 to 90 ticks. Top bits of 40, for
  // example, give 40 % 19 = 2 and so 74.
  t.doctrine_hold_ticks = ((h >> 25) % 19) + 72;
  // The sum is done signed because a role base can be negative. The lowest case is -20 + 0 + 620 =
  // 600, so the cast to 16 bits never sees a negative value.
  t.temperament_a = static_cast<std::uint16_t>(kBaseA[r] + static_cast<std::int32_t>(h % 181) + 620);
  t.temperament_b = static_cast<std::uint16_t>(kBaseB[r] + static_cast<std::int32_t>((h >> 7) % 201) + 600);
  t.temperament_c = static_cast<std::uint16_t>(60 * r + ((h >> 14) % 181) + 600);
  t.temperament_d = static_cast<std::uint16_t>(((h >> 21) % 101) + 220);
  t.seed = seed;
  return t;
}

std::expected<BotTeam, BotWorldStartError> BotTeam::create(std::uint8_t team, std::size_t objective_capacity) {
  BotWorldStartError error;
  auto director = qorv_simulation_ai::TeamDirector::create(
      team == 0 ? qorv_simulation::Team::A : qorv_simulation::Team::B, objective_capacity);
  if (!director) {
    error.kind = BotWorldStartError::Kind::Director;
    error.director = director.error();
    return std::unexpected(error);
  }
  auto objectives = qorv_simulation::PowerGridObjectiveBuffer::create(objective_capacity);
  if (!objectives) {
    error.kind = BotWorldStartError::Kind::ObjectiveBuffer;
    error.objectives = objectives.error();
    return std::unexpected(error);
  }
  return BotTeam{std::move(*director), std::move(*objectives), veva_varu::BoundedVec<qorv_simulation_ai::BotRosterEntry>::with_capacity(12),
                 FinalHangarLatch{}};
}

std::expected<AuthoritativeBotWorld, BotWorldStartError> AuthoritativeBotWorld::create(
    const AuthoritativePlayerControlWorld& controls, const qorv_simulation::PowerGridMatch& match,
    const qorv_arena_data::PreparedArena& arena, const std::array<std::uint8_t, 32>& arena_digest, std::uint64_t seed) {
  const std::uint8_t players_per_team = controls.players_per_team();
  // Must come before the loop, which takes a modulo by the team size.
  if (players_per_team == 0) return std::unexpected(BotWorldStartError{BotWorldStartError::Kind::RosterInvalid});
  const std::uint32_t hash = arena_hash(arena_digest);

  std::array<std::optional<BotPilot>, kRosterSlots> pilots{};
  const auto navigation = qorv_simulation_ai::NavigationView::try_new(qorv_simulation_ai::NavigationGrid::of(arena.data),
                                                                      arena.data.navigation, kPreparationRevision);
  for (std::size_t s = 0; s < kRosterSlots; ++s) {
    const auto& slot = controls.slot(s);
    if (!slot) continue;
    // Members of team 1 are counted from their own first slot, so both teams get the same run of
    // roles. With six players per team, slot 7 on team 1 becomes member 1 and takes role 1, as
    // slot 1 does on the other team.
    const std::size_t index = slot->team_bit == 1 ? (s >= players_per_team ? s - players_per_team : 0) : s;
    const std::size_t member = index % players_per_team;
    const auto role = static_cast<BotRole>(member % 3);
    BotPilot pilot(static_cast<std::uint8_t>(s));
    pilot.role = role;
    pilot.temperament = draw_temperament(hash, static_cast<std::uint8_t>(s), role, seed);
    // The engagement holds its own copy of the temperament and hold time, and Engagement::reset
    // carries both over.
    pilot.engagement.temperament = pilot.temperament;
    pilot.engagement.doctrine.hold_ticks = pilot.temperament.doctrine_hold_ticks;
    // Sizes the navigator's per-cell tables for this arena now, so that no
    // tick allocates them; the first tick adopts the runtime's revision
    // without resizing. A grid the navigator refuses is reported by the tick.
    if (navigation) (void)pilot.navigator.prepare(*navigation);
    pilots[s] = std::move(pilot);
  }

  const std::size_t capacity =
      match.network().topology().sockets().size() + 2 * match.network().topology().hangars().size();
  auto team_a = BotTeam::create(0, capacity);
  if (!team_a) return std::unexpected(team_a.error());
  auto team_b = BotTeam::create(1, capacity);
  if (!team_b) return std::unexpected(team_b.error());

  auto scratch = qorv_arena_data::collision_query::ArenaCollisionQueryScratch::try_for(arena.data);
  if (!scratch) {
    BotWorldStartError error{BotWorldStartError::Kind::ArenaCollisionQuery};
    error.query = scratch.error();
    return std::unexpected(error);
  }

  AuthoritativeBotWorld world(std::array<BotTeam, 2>{std::move(*team_a), std::move(*team_b)});
  world.pilots_ = std::move(pilots);
  world.collision_scratch_ = std::move(*scratch);
  world.combatants_ = veva_varu::BoundedVec<qorv_simulation_ai::CombatantSnapshot>::with_capacity(kRosterSlots);
  world.anchor_flows_.size_for(match.network().topology().sockets().size());
  world.seed_ = seed;
  world.observed_event_sequence_ = match.event_count();
  return world;
}

void AuthoritativeBotWorld::rebase_after_relocation() {
  for (std::size_t slot = 0; slot < pilots_.size(); ++slot) {
    if (!pilots_[slot]) continue;
    // Both directors are told, whichever team the bot is on.
    for (BotTeam& team : teams_) team.director.forget_bot(static_cast<std::uint8_t>(slot));
    pilots_[slot]->reset_after_relocation();
  }
}

}  // namespace qorv_runtime
