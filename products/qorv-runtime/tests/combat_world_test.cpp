// The combat and elimination record: relations and counters, the ring, the
// destruction seed (against an independent implementation) and the impact.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>

#include "qorv_runtime/combat_world.h"

namespace qorv_runtime {
namespace combat_world_test {
namespace {

using qorv_simulation::Team;
using Relation = CombatEliminationRelation;

// Checks the record of eliminations: which counters each relation moves, how long events stay
// readable, and how the destruction seed and impact are worked out. record_elimination() ties
// these together, since it gives the event its sequence number, updates the players' records and
// stores a seed computed from the sequence, tick, victim, weapon and optional impact. The seed is
// also compared with a second implementation over random inputs. Motion is turned into an impact
// by from_motion(), which yields nothing when the motion is too slow or not finite.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(CombatWorld, EachRelationCountsItsOwnCounters) {
  struct Case {
    const char* what;
    CombatWeapon weapon;
    std::uint8_t attacker;
    Team attacker_team;
    std::uint8_t victim;
    Team victim_team;
    Relation relation;
    std::optional<std::uint8_t> attacker_id;
    // In order, the counters are eliminations, deaths, team kills, self-inflicted deaths, and a
    // fifth that goes to 5 after a team kill with either rocket and stays 0 after one with plasma.
    CombatPlayerRecord attacker_after;  // of slot `attacker` (the victim's own when they agree)
    CombatPlayerRecord victim_after;
  };
  const Case cases[] = {
      {"self-inflicted explosion", CombatWeapon::Explosion, 3, Team::B, 3, Team::B, Relation::SelfInflicted, 3,
       {0, 1, 0, 1, 0}, {0, 1, 0, 1, 0}},
      {"team kill with a kinetic rocket", CombatWeapon::KineticRocket, 2, Team::A, 4, Team::A, Relation::Team, 2,
       {0, 0, 1, 0, 5}, {0, 1, 0, 0, 0}},
      {"team kill with an EMP rocket", CombatWeapon::EmpRocket, 2, Team::A, 4, Team::A, Relation::Team, 2,
       {0, 0, 1, 0, 5}, {0, 1, 0, 0, 0}},
      {"team kill with plasma", CombatWeapon::Plasma, 2, Team::A, 4, Team::A, Relation::Team, 2, {0, 0, 1, 0, 0},
       {0, 1, 0, 0, 0}},
      {"enemy ram", CombatWeapon::Ramming, 1, Team::B, 4, Team::A, Relation::Enemy, 1, {1, 0, 0, 0, 0},
       {0, 1, 0, 0, 0}},
      {"unattributed", CombatWeapon::Explosion, 200, Team::None, 4, Team::A, Relation::Unattributed, std::nullopt,
       {}, {0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh world for each case, so each event has sequence 1 and the counters start from zero.
    AuthoritativeCombatWorld world(8);
    const auto event = world.record_elimination(77, c.weapon, c.attacker, c.attacker_team, c.victim, c.victim_team,
                                                std::nullopt);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->event_sequence, 1u);
    EXPECT_EQ(event->server_tick, 77u);
    EXPECT_EQ(event->relation, c.relation);
    EXPECT_EQ(event->weapon, c.weapon);
    // The unattributed case passes attacker 200 but expects no id: the raw argument must not leak
    // into the event.
    EXPECT_EQ(event->attacker_player_id, c.attacker_id);
    EXPECT_EQ(event->victim_player_id, c.victim);
    EXPECT_EQ(event->destruction_seed, combat_destruction_seed(1, 77, c.victim, c.weapon, std::nullopt));
    EXPECT_EQ(world.player(c.victim), c.victim_after);
    // Attacker 200 has no record in a world of eight. In the self-inflicted case both checks read
    // the same record.
    if (c.attacker < 8) {
      EXPECT_EQ(world.player(c.attacker), c.attacker_after);
    }
    EXPECT_EQ(world.elimination(1), event);
    EXPECT_EQ(world.next_elimination_sequence(), 2u);
    EXPECT_EQ(acceptance_death_count(&world), 1u);
  }
  EXPECT_EQ(acceptance_death_count(nullptr), 0u);
}

TEST(CombatWorld, PlayersWithoutARecordAreRefusedAndChangeNothing) {
  AuthoritativeCombatWorld world(4);
  EXPECT_TRUE(world.player(3));
  EXPECT_FALSE(world.player(4));
  // The three refusals cover a victim one past the end, an enemy attacker without a record, and a
  // victim far out of range.
  EXPECT_EQ(world.record_elimination(1, CombatWeapon::Plasma, 0, Team::A, 4, Team::B, std::nullopt).error(),
            CombatWorldError::MissingPlayer);
  EXPECT_EQ(world.record_elimination(1, CombatWeapon::Plasma, 6, Team::A, 1, Team::B, std::nullopt).error(),
            CombatWorldError::MissingPlayer);
  EXPECT_EQ(world.record_elimination(1, CombatWeapon::Plasma, 0, Team::A, 200, Team::B, std::nullopt).error(),
            CombatWorldError::MissingPlayer);
  // A self-inflicted or unattributed elimination needs no attacker record.
  EXPECT_TRUE(world.record_elimination(1, CombatWeapon::Plasma, 9, Team::None, 1, Team::B, std::nullopt));
  // The one accepted elimination took sequence 1, so the refused ones used up no number. Player 0
  // was the attacker in two of them and still has a blank record, so a missing victim is found
  // before the attacker is credited.
  EXPECT_EQ(world.next_elimination_sequence(), 2u);
  EXPECT_EQ(acceptance_death_count(&world), 1u);
  EXPECT_EQ(world.player(0), CombatPlayerRecord{});

  // The world keeps at most 24 records, however many are asked for.
  AuthoritativeCombatWorld oversized(255);
  EXPECT_TRUE(oversized.player(23));
  EXPECT_FALSE(oversized.player(24));

  EXPECT_EQ(message(CombatWorldError::MissingPlayer), "combat player is missing");
  EXPECT_EQ(message(CombatWorldError::InvalidRelation), "combat elimination relation is invalid");
  EXPECT_EQ(message(CombatWorldError::TimelineOverflow), "combat elimination timeline overflowed");
  EXPECT_EQ(message(CombatWorldError::CounterOverflow), "combat player counter overflowed");
}

TEST(CombatWorld, TheSixtyFifthEliminationOverwritesTheFirst) {
  AuthoritativeCombatWorld world(24);
  for (std::uint64_t i = 1; i <= 65; ++i) {
    // Victims run from 1 to 23 and so never match attacker 0, which keeps every elimination an
    // enemy one. Ticks of ten times the sequence let the lookups below tell the events apart.
    const auto event = world.record_elimination(i * 10, CombatWeapon::Plasma, 0, Team::A,
                                                static_cast<std::uint8_t>(1 + i % 23), Team::B, std::nullopt);
    ASSERT_EQ(event->event_sequence, i);
  }
  // Event 65 now holds the place of event 1. The lookup must compare sequence numbers, or asking
  // for 1 would return event 65.
  EXPECT_EQ(world.elimination(1), std::nullopt);
  EXPECT_EQ(world.elimination(2)->server_tick, 20u);
  EXPECT_EQ(world.elimination(65)->server_tick, 650u);
  EXPECT_EQ(world.elimination(66), std::nullopt);
  EXPECT_EQ(world.elimination(0), std::nullopt);
  // The counters are kept apart from the ring, so they still include the overwritten event.
  EXPECT_EQ(world.player(0)->eliminations, 65u);
  EXPECT_EQ(acceptance_death_count(&world), 65u);
}

TEST(CombatDestructionSeed, NeverZeroAndDifferentForEachWeapon) {
  std::set<std::uint32_t> seeds;
  for (std::uint8_t w = 0; w < kCombatWeaponCount; ++w) {
    seeds.insert(combat_destruction_seed(12, 3456, 7, static_cast<CombatWeapon>(w), std::nullopt));
  }
  EXPECT_EQ(seeds.size(), kCombatWeaponCount);
  // Victim 0 at tick 0 with the sequence equal to the plasma word hashes to
  // 0, which becomes 1.
  EXPECT_EQ(combat_destruction_seed(0x51F29D31u, 0, 0, CombatWeapon::Plasma, std::nullopt), 1u);
  // A sequence or tick beyond 32 bits counts as 0.
  EXPECT_EQ(combat_destruction_seed(std::uint64_t{1} << 32, 9, 2, CombatWeapon::Ramming, std::nullopt),
            combat_destruction_seed(0, 9, 2, CombatWeapon::Ramming, std::nullopt));
  EXPECT_EQ(combat_destruction_seed(5, ~std::uint64_t{0}, 2, CombatWeapon::Ramming, std::nullopt),
            combat_destruction_seed(5, 0, 2, CombatWeapon::Ramming, std::nullopt));
}

// The seed written once more from its description, on 64-bit words cut to
// 32 bits after every operation, with the mixing steps applied from a list.
std::uint32_t reference_seed(std::uint64_t sequence, std::uint64_t tick, std::uint8_t victim, std::uint8_t weapon,
                             const std::optional<CombatDestructionImpact>& impact) {
  constexpr std::uint64_t kMask = 0xFFFFFFFFull;
  // Indexed by the weapon's number, so a new weapon needs a word here too.
  constexpr std::uint64_t kWords[] = {0x51F29D31, 0xA74C68E5, 0x6D2B79F3, 0x8BF143AD, 0xD3195C67, 0x47A6E219};
  const auto shift_xor = [](std::uint64_t x, int k) { return (x ^ (x >> k)) & kMask; };
  // Two 32-bit factors fit in 64 bits, so masking the product gives the same result as 32-bit
  // wrapping.
  const auto multiply = [&](std::uint64_t x) {
    const std::uint64_t y = (x * 0x7FEB352Dull) & kMask;
    return (shift_xor(y, 15) * 0x846CA68Bull) & kMask;
  };
  enum Step { Pre, Mul, Fin };
  // Pre and Fin are the same shift by 16; the two names only mark whether it comes before or after
  // the multiplication.
  const auto apply = [&](std::uint64_t x, std::initializer_list<Step> steps) {
    for (const Step s : steps) x = s == Mul ? multiply(x) : shift_xor(x, 16);
    return x;
  };
  // Too large a value is replaced and not cut: 2^32 + 5 counts as 0, not as 5.
  const std::uint64_t s = sequence > kMask ? 0 : sequence;
  const std::uint64_t t = tick > kMask ? 0 : tick;
  // Rotates left by 11, so bit 21 wraps round to bit 0: 0x200000 becomes 1.
  const std::uint64_t rotated = ((t << 11) | (t >> 21)) & kMask;
  std::uint64_t h = ((std::uint64_t{victim} * 0x9E3779B9ull) & kMask) ^ rotated ^ s ^ kWords[weapon];
  h = apply(h, {Pre, Mul, Fin});
  if (impact) {
    // Going through the unsigned type of the same width stops the sign from spreading: -1 becomes
    // 0xFFFFFFFF, and for the 16-bit directions below -1000 becomes 0xFC18.
    const auto word = [&](auto v) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)); };
    const auto half = [&](std::int16_t v) { return static_cast<std::uint64_t>(static_cast<std::uint16_t>(v)); };
    h = apply(h ^ word(impact->position_centimetres[0]), {Pre, Mul, Fin});
    h = apply(h ^ word(impact->position_centimetres[1]), {Pre, Mul, Fin});
    h = apply(h ^ word(impact->position_centimetres[2]), {Pre, Mul});
    // The shift by 16 undoes itself on 32-bit words and leaves a 16-bit value alone, so the Fin of
    // one step and the Pre of the next would cancel around each direction. That is why both are
    // left out here, and why the third position word has no Fin.
    for (const std::int16_t d : impact->direction_milliper) h = apply(h ^ half(d), {Mul});
    // The speed can use more than 16 bits, so the steps no longer cancel and the pending Fin has
    // to come before it.
    h = apply(h, {Fin}) ^ impact->speed_centimetres_per_second;
    h = apply(h, {Pre, Mul, Fin});
  }
  return h == 0 ? 1u : static_cast<std::uint32_t>(h);
}

TEST(CombatDestructionSeed, AgreesWithAnIndependentImplementation) {
  // A fixed seed repeats the same 10000 cases, so a mismatch can be reproduced.
  std::mt19937_64 random(24);
  const auto pick = [&](std::uint64_t n) { return random() % n; };
  for (int i = 0; i < 10000; ++i) {
    // Small and full-width sequences and ticks alike.
    const std::uint64_t sequence = pick(2) == 0 ? pick(100000) : random();
    // Full-width values are nearly always above 32 bits and so test the replacement by 0; the
    // small ones test the ordinary path.
    const std::uint64_t tick = pick(2) == 0 ? pick(100000) : random();
    const auto victim = static_cast<std::uint8_t>(pick(256));
    const auto weapon = static_cast<std::uint8_t>(pick(kCombatWeaponCount));
    std::optional<CombatDestructionImpact> impact;
    // About two cases in three carry an impact.
    if (pick(3) != 0) {
      CombatDestructionImpact m;
      for (auto& p : m.position_centimetres) p = static_cast<std::int32_t>(random());
      // Gives -1000 to 1000; the cast to int comes first so that the subtraction is signed.
      for (auto& d : m.direction_milliper) d = static_cast<std::int16_t>(static_cast<int>(pick(2001)) - 1000);
      // From 1 to 2147483647, the smallest and largest speeds that the from_motion() cases below
      // produce.
      m.speed_centimetres_per_second = static_cast<std::uint32_t>(1 + pick(2147483647));
      impact = m;
    }
    // The inputs are printed on a mismatch; int{} keeps the 8-bit ones from being printed as
    // characters.
    ASSERT_EQ(combat_destruction_seed(sequence, tick, victim, static_cast<CombatWeapon>(weapon), impact),
              reference_seed(sequence, tick, victim, weapon, impact))
        << sequence << ' ' << tick << ' ' << int{victim} << ' ' << int{weapon} << ' ' << impact.has_value();
  }
}

TEST(CombatDestructionImpact, FromMotionRoundsInSinglePrecision) {
  using V = std::array<float, 3>;
  struct Case {
    const char* what;
    V position;
    V velocity;
    std::optional<CombatDestructionImpact> impact;
  };
  // Positions and speed become centimetres and the direction thousandths of a unit vector:
  // velocity (3, -4, 0) has speed 5, giving 500 cm/s and (600, -800, 0). -0.125 m is -12.5 cm and
  // rounds to -13. 0.006 m/s rounds up to 1 cm/s and is kept, while 0.004 rounds to 0 and gives no
  // impact. In the last case each component is finite, but the length, about 4.2e38, is beyond a
  // float.
  const Case cases[] = {
      // 1.005f x 100 rounds to 100.5 in single precision, then away from zero.
      {"rounding", {1.005f, -0.125f, 2.5f}, {3.0f, -4.0f, 0.0f},
       CombatDestructionImpact{{101, -13, 250}, {600, -800, 0}, 500}},
      {"saturating", {3e7f, -3e7f, 0.0f}, {1e18f, 0.0f, 0.0f},
       CombatDestructionImpact{{2147483647, -2147483647 - 1, 0}, {1000, 0, 0}, 2147483647}},
      {"slowest kept", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -0.006f}, CombatDestructionImpact{{0, 0, 0}, {0, 0, -1000}, 1}},
      {"rounds to 0 cm/s", {0.0f, 0.0f, 0.0f}, {0.004f, 0.0f, 0.0f}, std::nullopt},
      {"at the threshold", {0.0f, 0.0f, 0.0f}, {0.001f, 0.0f, 0.0f}, std::nullopt},
      {"standing", {1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 0.0f}, std::nullopt},
      {"non-finite position", {kNaN, 0.0f, 0.0f}, {10.0f, 0.0f, 0.0f}, std::nullopt},
      {"non-finite velocity", {0.0f, 0.0f, 0.0f}, {kInf, 0.0f, 0.0f}, std::nullopt},
      {"speed overflows", {0.0f, 0.0f, 0.0f}, {3e38f, 3e38f, 0.0f}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CombatDestructionImpact::from_motion(c.position, c.velocity), c.impact);
  }
}

TEST(CombatWorld, AnImpactGoesIntoTheEventAndItsSeed) {
  AuthoritativeCombatWorld world(2);
  const auto impact = CombatDestructionImpact::from_motion({1.0f, 2.0f, 3.0f}, {0.0f, 50.0f, 0.0f});
  ASSERT_TRUE(impact);
  const auto event = world.record_elimination(900, CombatWeapon::Plasma, 0, Team::A, 1, Team::B, impact);
  EXPECT_EQ(event->destruction_impact, impact);
  EXPECT_EQ(event->destruction_seed, combat_destruction_seed(1, 900, 1, CombatWeapon::Plasma, impact));
  // With everything else equal, the seeds differ only through the impact, so it must have been
  // mixed in.
  EXPECT_NE(event->destruction_seed, combat_destruction_seed(1, 900, 1, CombatWeapon::Plasma, std::nullopt));
}

}  // namespace
}  // namespace combat_world_test
}  // namespace qorv_runtime
