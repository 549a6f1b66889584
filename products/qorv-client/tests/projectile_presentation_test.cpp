// Projectile presentation over sets the server's mapping packed and the
// client's receiver reassembled, the effects of projectile facts, and the
// kill-feed lines.
#include "qorv_client/presentation/projectile_presentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qorv_client/presentation/replicated_event_presentation.h"
#include "support/wire_world.h"

namespace projectile_presentation_test {
namespace {

using namespace qorv_client::presentation::projectile_presentation;
using namespace qorv_client::presentation::replicated_event_presentation;
using presentation_test::WireWorld;
using qorv_protocol::ReplicatedProjectileKind;
using qorv_server::RuntimeProjectileEntry;
namespace qp = qorv_protocol;

constexpr auto kPlasma = ReplicatedProjectileKind::Plasma;
constexpr auto kKinetic = ReplicatedProjectileKind::KineticRocket;
constexpr auto kEmp = ReplicatedProjectileKind::EmpRocket;
constexpr auto kFlare = ReplicatedProjectileKind::DecoyFlare;

// Builds the server's record of one projectile. `pool` counts within the kind's own pool and is
// not the identifier the client sees: kinetic pool 3 arrives as 1003 and flare pool 1 as 2001.
// Velocity runs along x alone and y stays at 1, so the tests can check motion on one axis.
RuntimeProjectileEntry shot(ReplicatedProjectileKind kind, std::uint8_t pool, float x, float vx = 0.0f,
                            std::uint16_t charge = 0) {
  RuntimeProjectileEntry entry;
  entry.kind = static_cast<std::uint8_t>(kind);
  entry.pool_index = pool;
  entry.position = {x, 1.0f, 0.0f};
  entry.velocity = {vx, 0.0f, 0.0f};
  entry.charge_permille = charge;
  entry.owner_present = true;
  entry.owner = 4;
  entry.state = 1;
  return entry;
}

// Joins the sending and receiving halves to the presentation state under test. GoogleTest builds a
// new fixture for each test, so counters, marks and anchors begin empty and the counts expected
// below are totals for that test alone.
class ProjectilePresentationTest : public ::testing::Test {
 protected:
  WireWorld wire;
  ProjectilePresentationState state;

  // Offers the set of `tick` as the client would receive it.
  void offer(std::int64_t tick, std::vector<RuntimeProjectileEntry> entries) {
    auto snapshot = std::make_unique<qorv_server::RuntimeReplicationSnapshot>();
    snapshot->tick = tick;
    // There is no bound check here, so a test must not offer more entries than the snapshot's
    // array holds; 196 is the largest set used.
    for (const auto& e : entries) snapshot->projectiles[snapshot->projectile_count++] = e;
    const auto set = wire.projectiles(*snapshot);
    state.offer_snapshot(static_cast<std::uint64_t>(tick), set);
  }
  // The identifier must map to a slot and that slot must hold a projectile, because both results
  // are dereferenced. The reference looks into `state`, so later offers and updates show through
  // it.
  const PresentedProjectile& at(ReplicatedProjectileKind kind, std::int32_t id) {
    const auto& slot = state.slot(*slot_of(kind, id));
    EXPECT_TRUE(slot.has_value());
    return *slot;
  }
  // Tests only whether the slot is filled, not by which kind. Kinetic and EMP rockets share slots,
  // so either kind with 1004 asks about slot 104.
  bool live(ReplicatedProjectileKind kind, std::int32_t id) { return state.slot(*slot_of(kind, id)).has_value(); }
};

TEST(ProjectileSlotTest, IdentifiersMapToTheirKindsSlotsAndNothingElse) {
  struct Row {
    ReplicatedProjectileKind kind;
    std::int32_t identifier;
    std::optional<std::size_t> slot;
  };
  // The rows sit on the edges of three ranges: plasma 0 to 99 takes slots 0 to 99, rockets 1000 to
  // 1071 take 100 to 171, and flares 2000 to 2023 take 172 to 195. For example, flare 2023 gives
  // 2023 - 2000 + 172 = 195. An identifier valid for one kind is refused for another, as with
  // flare 5.
  for (const Row& row : {Row{kPlasma, 0, 0}, Row{kPlasma, 99, 99}, Row{kPlasma, 100, std::nullopt},
                         Row{kPlasma, -1, std::nullopt}, Row{kKinetic, 1000, 100}, Row{kEmp, 1071, 171},
                         Row{kKinetic, 1072, std::nullopt}, Row{kEmp, 999, std::nullopt}, Row{kFlare, 2000, 172},
                         Row{kFlare, 2023, 195}, Row{kFlare, 2024, std::nullopt}, Row{kFlare, 5, std::nullopt}}) {
    EXPECT_EQ(slot_of(row.kind, row.identifier), row.slot) << row.identifier;
  }
}

TEST_F(ProjectilePresentationTest, OutOfRangeIdentifiersAreCountedAndNotStored) {
  // Records the decoder never yields, handed straight in.
  std::vector<qp::ReplicatedProjectile> records(2);
  // 100 is one past the last plasma identifier, and 1072 below is one past the last rocket.
  records[0].identity = 100;
  records[0].kind = kPlasma;
  records[1].identity = 1072;
  records[1].kind = kKinetic;
  state.offer_snapshot(5, records);
  EXPECT_EQ(state.counters().records_rejected, 2u);
  EXPECT_EQ(state.live_count(), 0u);
  // Anchors go through the same range check and share the counter, so it moves from 2 to 3.
  state.set_launch_anchor(2024, kFlare, {0, 0, 0}, {1, 1, 1}, true);
  EXPECT_EQ(state.counters().records_rejected, 3u);
}

TEST_F(ProjectilePresentationTest, FramesCreateKeepAndEmptySlotsAndStaleFramesNeverReviveADetonation) {
  // Three kinds in one frame fill three separate slots: plasma 5 takes slot 5, rocket 1003 slot
  // 103 and flare 2001 slot 173.
  offer(10, {shot(kPlasma, 5, 1.0f, 0.0f, 500), shot(kKinetic, 3, 2.0f), shot(kFlare, 1, 3.0f)});
  EXPECT_EQ(state.counters().projectiles_created, 3u);
  EXPECT_FLOAT_EQ(at(kPlasma, 5).scale, 1.6f);
  EXPECT_EQ(at(kPlasma, 5).charge, 500);
  EXPECT_EQ(at(kPlasma, 5).owner, 4);
  EXPECT_EQ(at(kPlasma, 5).team, 2);
  EXPECT_EQ(at(kKinetic, 1003).charge, 0);
  EXPECT_FLOAT_EQ(at(kFlare, 2001).trail_progress, 1.0f);
  // A projectile seen for the first time is drawn at its replicated position, with nothing to
  // blend from.
  EXPECT_FLOAT_EQ(at(kKinetic, 1003).presented[0], 2.0f);

  // A frame is the whole set, not a list of changes, so a projectile it leaves out is removed.
  offer(11, {shot(kPlasma, 5, 1.5f, 0.0f, 500), shot(kFlare, 1, 3.0f)});  // the rocket is gone
  EXPECT_FALSE(live(kKinetic, 1003));
  EXPECT_EQ(state.counters().projectiles_removed, 1u);
  EXPECT_FLOAT_EQ(at(kPlasma, 5).snapshot[0], 1.5f);
  EXPECT_FLOAT_EQ(at(kPlasma, 5).presented[0], 1.0f);  // drawn where it was until updated

  offer(12, {shot(kKinetic, 3, 2.5f)});  // and back
  EXPECT_TRUE(live(kKinetic, 1003));

  qp::ReplicatedProjectileEvent detonation;
  detonation.identity = 1003;
  detonation.kind = kKinetic;
  detonation.event_kind = qp::ProjectileEventKind::RocketDetonation;
  detonation.tick = 14;
  // Asking for the effect also changes the state: the rocket's slot is emptied and marked with the
  // event's tick, 14.
  EXPECT_EQ(effect_tag(projectile_presentation_effect(0, state, detonation)), 5);
  EXPECT_FALSE(live(kKinetic, 1003));
  // Slot 103 is rocket 1003, from 1003 - 1000 + 100.
  EXPECT_TRUE(state.removal_mark(103).set);
  EXPECT_EQ(state.removal_mark(103).tick, 14u);
  detonation.tick = 13;  // an older fact keeps the newer mark
  projectile_presentation_effect(0, state, detonation);
  EXPECT_EQ(state.removal_mark(103).tick, 14u);

  // The mark refuses frames up to and including its own tick. A frame of tick 14 may still list
  // the rocket that blew up in tick 14, so the record is counted as stale; tick 15 is newer, fills
  // the slot again and clears the mark.
  offer(14, {shot(kKinetic, 3, 3.0f)});
  EXPECT_FALSE(live(kKinetic, 1003));
  EXPECT_EQ(state.counters().records_stale, 1u);
  offer(15, {shot(kKinetic, 3, 3.5f)});
  EXPECT_TRUE(live(kKinetic, 1003));
  EXPECT_FALSE(state.removal_mark(103).set);
  // The offers were ticks 10, 11, 12, 14 and 15; the one with the stale record counts too.
  EXPECT_EQ(state.counters().snapshots_offered, 5u);
}

TEST_F(ProjectilePresentationTest, UpdateExtrapolatesAtMostTwelveHundredthsAndBlendsWithAQuarterSecondCap) {
  offer(1, {shot(kPlasma, 2, 0.0f, 10.0f)});
  offer(2, {shot(kPlasma, 2, 1.0f, 10.0f)});  // snapshot 1, drawn at 0
  // Taken before any update, so the short step at the end starts from the same drawn position 0
  // and snapshot 1 as the long one.
  ProjectilePresentationState copy = state;

  state.update(0.0f);
  EXPECT_FLOAT_EQ(at(kPlasma, 2).presented[0], 0.0f);
  EXPECT_FLOAT_EQ(at(kPlasma, 2).extrapolation_time, 0.0f);

  state.update(1.0f);
  // The blend closes the share 1 - e^(-dt / 0.045) of the gap, with dt held to 0.25 s. A one
  // second step therefore gives k of about 0.996 and a drawn x of about 2.196.
  const float k = static_cast<float>(1.0 - std::exp(-0.25 / 0.045));
  // advanced = 0 + 0.12 × 10, target = 1 + 0.12 × 10
  EXPECT_NEAR(at(kPlasma, 2).presented[0], 1.2f + k * 1.0f, 1e-5f);
  EXPECT_FLOAT_EQ(at(kPlasma, 2).extrapolation_time, 0.12f);
  // The 0.12 s allowance is spent, so the target stays at 2.2 and only the small remaining gap
  // closes. Without the limit, another second at 10 m/s would carry the shot far past it.
  state.update(1.0f);  // no further past the snapshot
  EXPECT_NEAR(at(kPlasma, 2).presented[0], 2.2f, 1e-3f);

  copy.update(0.01f);
  // A 0.01 s step is under both limits: the drawn point advances to 0.1, the target is 1.1, and
  // about 0.2 of the 1.0 between them is closed, giving roughly 0.3.
  const float small = static_cast<float>(1.0 - std::exp(-0.01 / 0.045));
  const auto& p = *copy.slot(2);
  EXPECT_NEAR(p.presented[0], 0.1f + small * 1.0f, 1e-5f);
  EXPECT_FLOAT_EQ(p.presented[1], 1.0f);
}

TEST_F(ProjectilePresentationTest, TrailsGrowWithDistanceExceptForFlares) {
  offer(1, {shot(kPlasma, 0, 0.0f, 10.0f), shot(kEmp, 0, 0.0f, 9.0f), shot(kFlare, 0, 0.0f, 5.0f)});
  // Distance uses the whole step, not the 0.12 s that limits extrapolation. Plasma covers 10 × 0.5
  // = 5 m, half of its 10 m trail; the EMP rocket covers 4.5 m, a quarter of 18 m.
  state.update(0.5f);
  EXPECT_FLOAT_EQ(at(kPlasma, 0).trail_progress, 0.5f);
  EXPECT_FLOAT_EQ(at(kEmp, 1000).trail_progress, 0.25f);
  EXPECT_FLOAT_EQ(at(kFlare, 2000).trail_progress, 1.0f);
  state.update(0.5f);
  state.update(0.5f);
  EXPECT_FLOAT_EQ(at(kPlasma, 0).trail_progress, 1.0f);  // 10 m reached and held
  // Distance keeps adding up after the trail is full: three steps of 5 m.
  EXPECT_FLOAT_EQ(at(kPlasma, 0).distance, 15.0f);
  EXPECT_FLOAT_EQ(at(kFlare, 2000).trail_progress, 1.0f);
}

TEST_F(ProjectilePresentationTest, AnAnchorBeforeTheFirstFrameIsAppliedWhenTheProjectileArrives) {
  state.set_launch_anchor(7, kPlasma, {0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 3.0f}, true);
  // The anchor waits in the slot under its kind's number. Plasma is 0, so 0 here means an anchor
  // is waiting; an empty place reads `kNoKind`.
  EXPECT_EQ(state.pending_anchor(7).kind, 0);
  offer(1, {shot(kPlasma, 7, 0.5f, 4.0f)});
  const auto& p = at(kPlasma, 7);
  EXPECT_EQ(p.presented, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
  // The offset is the anchor point minus the launch position, here (1, 2, 3). Added to the
  // replicated (0.5, 1, 0) it gives (1.5, 3, 3), while drawing starts at the anchor point itself.
  EXPECT_EQ(p.snapshot, (std::array<float, 3>{1.5f, 3.0f, 3.0f}));
  EXPECT_EQ(state.pending_anchor(7).kind, kNoKind);
  // The last argument of `set_launch_anchor` asks for this. The skip is used up by one update, so
  // the second update below does move the shot.
  EXPECT_TRUE(state.skips_next_update(7));
  state.update(0.1f);  // not advanced in the frame it was anchored
  EXPECT_EQ(at(kPlasma, 7).presented, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
  state.update(0.1f);
  EXPECT_GT(at(kPlasma, 7).presented[0], 1.0f);
  // Later replicated positions keep the weapon's offset.
  offer(2, {shot(kPlasma, 7, 2.0f, 4.0f)});
  // The replicated 2 plus the offset of 1.
  EXPECT_FLOAT_EQ(at(kPlasma, 7).snapshot[0], 3.0f);
  // Once the slot empties, the offset is gone.
  offer(3, {});
  // The empty frame of tick 3 dropped the offset, so the same identifier comes back at its plain
  // replicated position.
  offer(4, {shot(kPlasma, 7, 2.0f, 4.0f)});
  EXPECT_FLOAT_EQ(at(kPlasma, 7).snapshot[0], 2.0f);
}

TEST_F(ProjectilePresentationTest, AnAnchorOnALiveProjectileAppliesAtOnceAndAKindChangeDropsTheOffset) {
  offer(1, {shot(kKinetic, 4, 10.0f, 1.0f)});
  // The slot already holds a kinetic rocket, so nothing waits: the offset of 11 - 10 = 1 shifts
  // both the drawn and the replicated position now. With the last argument false, the next update
  // is not skipped.
  state.set_launch_anchor(1004, kKinetic, {10.0f, 1.0f, 0.0f}, {11.0f, 1.0f, 0.0f}, false);
  EXPECT_FLOAT_EQ(at(kKinetic, 1004).presented[0], 11.0f);
  EXPECT_FLOAT_EQ(at(kKinetic, 1004).snapshot[0], 11.0f);
  EXPECT_FALSE(state.skips_next_update(104));
  offer(2, {shot(kKinetic, 4, 12.0f, 1.0f)});
  EXPECT_FLOAT_EQ(at(kKinetic, 1004).snapshot[0], 13.0f);
  // The slot passes from kinetic to EMP without an empty frame between, so the kind must be
  // compared as well. Otherwise the new rocket would take over the old offset and stand at 13
  // instead of 12.
  offer(3, {shot(kEmp, 4, 12.0f, 1.0f)});  // the slot now holds another kind
  EXPECT_FLOAT_EQ(at(kEmp, 1004).snapshot[0], 12.0f);
  EXPECT_EQ(state.launch_offset(104).kind, kNoKind);

  // An anchor of a kind the slot does not hold waits for that kind.
  state.set_launch_anchor(1004, kKinetic, {0, 0, 0}, {5, 5, 5}, true);
  EXPECT_EQ(state.pending_anchor(104).kind, 1);
  // An EMP frame neither uses nor discards the waiting kinetic anchor, and its position stays
  // unshifted.
  offer(4, {shot(kEmp, 4, 13.0f, 1.0f)});
  EXPECT_EQ(state.pending_anchor(104).kind, 1);
  EXPECT_FLOAT_EQ(at(kEmp, 1004).snapshot[0], 13.0f);

  // Reset clears the waiting anchor and the counters along with the slots.
  state.reset();
  EXPECT_EQ(state.live_count(), 0u);
  EXPECT_EQ(state.pending_anchor(104).kind, kNoKind);
  EXPECT_EQ(state.counters(), ProjectilePresentationCounters{});
}

// Positions are in hundredths, so {150, -50, 1000} reads as (1.5, -0.5, 10) in the effect. No
// player or socket is set, so a hit test must add its own target.
qp::ReplicatedProjectileEvent fact(qp::ProjectileEventKind what, ReplicatedProjectileKind kind, std::int32_t id) {
  qp::ReplicatedProjectileEvent event;
  event.sequence = 13;
  event.tick = 40;
  event.identity = id;
  event.kind = kind;
  event.event_kind = what;
  event.position = {150, -50, 1000};
  event.charge = 1000;
  return event;
}

TEST_F(ProjectilePresentationTest, FactsBecomeLaunchHitTerminalAndDetonationEffects) {
  offer(1, {shot(kPlasma, 9, 0.0f, 30.0f), shot(kEmp, 8, 0.0f, 20.0f)});
  using qp::ProjectileEventKind;

  // The first argument is handed through to the effect untouched, as `caller_value`.
  const auto plasma = projectile_presentation_effect(77, state, fact(ProjectileEventKind::Launch, kPlasma, 9));
  ASSERT_EQ(effect_tag(plasma), 0);
  const auto& flash = std::get<PlasmaLaunchEffect>(plasma);
  EXPECT_FLOAT_EQ(flash.pitch, 1.0f - 0.22f + 0.06f);
  EXPECT_EQ(flash.launch.caller_value, 77);
  EXPECT_EQ(flash.launch.tick, 40);
  EXPECT_EQ(flash.launch.position, (std::array<float, 3>{1.5f, -0.5f, 10.0f}));
  // Velocity and owner come from the live projectile offered above, since `fact` sets neither.
  EXPECT_EQ(flash.launch.velocity, (std::array<float, 3>{30.0f, 0.0f, 0.0f}));
  EXPECT_EQ(flash.launch.owner, 4);

  // With no live projectile, a launch points along +z and names no owner.
  const auto unseen = projectile_presentation_effect(0, state, fact(ProjectileEventKind::Launch, kKinetic, 1050));
  ASSERT_EQ(effect_tag(unseen), 1);
  EXPECT_EQ(std::get<RocketLaunchEffect>(unseen).launch.velocity, (std::array<float, 3>{0.0f, 0.0f, 1.0f}));
  EXPECT_FALSE(std::get<RocketLaunchEffect>(unseen).launch.owner.has_value());
  EXPECT_EQ(effect_tag(projectile_presentation_effect(0, state, fact(ProjectileEventKind::Launch, kFlare, 2003))), 2);

  auto hit = fact(ProjectileEventKind::ShieldImpact, kPlasma, 9);
  // Index 0 of the variant means no effect. `effect_tag` counts differently: its 0 is a plasma
  // launch.
  EXPECT_EQ(projectile_presentation_effect(0, state, hit).index(), 0u);  // no target named
  hit.player = 6;
  EXPECT_EQ(std::get<HitEffect>(projectile_presentation_effect(0, state, hit)).target, (HitTarget{0, 6}));
  // With both a player and a socket named, the socket wins: the target changes from {0, 6} to {1,
  // 300}.
  hit.socket = 300;
  EXPECT_EQ(std::get<HitEffect>(projectile_presentation_effect(0, state, hit)).target, (HitTarget{1, 300}));

  const auto terminal = projectile_presentation_effect(0, state, fact(ProjectileEventKind::SolidImpact, kPlasma, 9));
  ASSERT_EQ(effect_tag(terminal), 4);
  EXPECT_FLOAT_EQ(std::get<TerminalEffect>(terminal).velocity[0], 30.0f);
  EXPECT_EQ(std::get<TerminalEffect>(terminal).charge, 1000);

  // Plasma does not detonate, so this yields no effect and must leave the shot live. The solid
  // impact above did not remove it either.
  EXPECT_EQ(projectile_presentation_effect(0, state, fact(ProjectileEventKind::RocketDetonation, kPlasma, 9)).index(),
            0u);
  EXPECT_TRUE(live(kPlasma, 9));
  const auto blast = projectile_presentation_effect(0, state, fact(ProjectileEventKind::RocketDetonation, kEmp, 1008));
  const auto& detonation = std::get<RocketDetonationEffect>(blast);
  EXPECT_TRUE(detonation.emp);
  EXPECT_FLOAT_EQ(detonation.strength, 2.0f);
  // The velocity belongs to the rocket that this same call removes, so it has to be read before
  // the slot is emptied.
  EXPECT_EQ(detonation.velocity, (std::array<float, 3>{20.0f, 0.0f, 0.0f}));
  EXPECT_EQ(detonation.impact_velocity, detonation.velocity);
  EXPECT_EQ(detonation.sequence_low, 13u);
  EXPECT_FALSE(live(kEmp, 1008));

  // A detonation naming no rocket slot changes no slot but still blasts.
  auto stray = fact(ProjectileEventKind::RocketDetonation, kKinetic, 1072);
  const auto before = state.counters().records_rejected;
  EXPECT_FLOAT_EQ(std::get<RocketDetonationEffect>(projectile_presentation_effect(0, state, stray)).strength, 1.2f);
  // The identifier 1072 is counted as rejected, yet the blast still gets the kinetic strength of
  // 1.2.
  EXPECT_EQ(state.counters().records_rejected, before + 1);
}

// The fullest set a tick can carry: 100 plasma shots, 72 rockets and 24
// flares, through the wire; anything past 196 records is not read.
TEST_F(ProjectilePresentationTest, TheFullestSetFillsEverySlotAndNothingPastItIsRead) {
  std::vector<RuntimeProjectileEntry> all;
  for (std::uint8_t i = 0; i < 100; ++i) all.push_back(shot(kPlasma, i, i, 1.0f, 1000));
  // Odd pool places hold EMP rockets and even ones kinetic. They share one pool of 72, so no place
  // is given to both kinds.
  for (std::uint8_t i = 0; i < 72; ++i) all.push_back(shot(i % 2 ? kEmp : kKinetic, i, i, 1.0f));
  for (std::uint8_t i = 0; i < 24; ++i) all.push_back(shot(kFlare, i, i, 1.0f));
  offer(3, all);
  EXPECT_EQ(state.live_count(), kSlotCount);
  state.update(0.016f);

  // 196 records of plasma shot 0, then four more shots that are not read.
  std::vector<qp::ReplicatedProjectile> oversized(kSlotCount + 4);
  for (std::size_t i = kSlotCount; i < oversized.size(); ++i) {
    // The extra shots are named 1 to 4, so reading any of them would fill another slot and raise
    // the live count above 1.
    oversized[i].identity = static_cast<std::int32_t>(i - kSlotCount + 1);
  }
  state.offer_snapshot(4, oversized);
  // The repeats of shot 0 all land in one slot, and everything else from the full frame is gone
  // because this frame does not list it.
  EXPECT_EQ(state.live_count(), 1u);
  EXPECT_TRUE(live(kPlasma, 0));
  // Repeated records and those past the limit are not counted as rejected.
  EXPECT_EQ(state.counters().records_rejected, 0u);
}

// Both names must be accepted by `ProtocolText<64>`, as the results are dereferenced unchecked.
// Without an attacker the event's field stays unset.
qp::EliminationEvent kill(qp::EliminationRelation relation, std::optional<std::string> attacker,
                          const std::string& victim, qp::EliminationWeapon weapon) {
  qp::EliminationEvent event{.victim_name = *qp::ProtocolText<64>::try_new(victim)};
  event.relation = relation;
  event.weapon = weapon;
  if (attacker) event.attacker_name = *qp::ProtocolText<64>::try_new(*attacker);
  return event;
}

TEST(EliminationFeedLineTest, EachRelationHasItsForm) {
  using R = qp::EliminationRelation;
  using W = qp::EliminationWeapon;
  // Exactly the 64 characters a name may have. Two of them in the team form make the longest line
  // here, 13 + 64 + 3 + 64 + 7 = 151 characters, which must come out uncut.
  const std::string longest(64, 'n');
  struct Row {
    qp::EliminationEvent event;
    std::string line;
  };
  // An enemy kill without an attacker keeps the separator and so starts with a space. The
  // self-inflicted form prints the victim alone, even though an attacker is named.
  const std::vector<Row> rows{
      {kill(R::Enemy, "ace", "rookie", W::KineticRocket), "ace @ rookie // KINETIC"},
      {kill(R::Enemy, std::nullopt, "rookie", W::Plasma), " @ rookie // PLASMA"},
      {kill(R::Team, "ace", "rookie", W::ShieldBeam), "TEAM KILL // ace @ rookie // BEAM"},
      {kill(R::SelfInflicted, "rookie", "rookie", W::Explosion), "SELF-DESTRUCTION // rookie // BLAST"},
      {kill(R::Unattributed, std::nullopt, "rookie", W::Ramming), "DESTROYED // rookie // RAM"},
      {kill(R::Team, longest, longest, W::EmpRocket), "TEAM KILL // " + longest + " @ " + longest + " // EMP"},
  };
  for (const Row& row : rows) EXPECT_EQ(elimination_feed_line(row.event).as_str(), row.line);
}

}  // namespace

}  // namespace projectile_presentation_test
