// The headless client's replication reporters and assigned-ship evidence
// over values the protocol's own types build: stream lines written once,
// strategic hashes of the bodies as encoded, weapon-event lines for new
// projectiles, and the evidence of the client's own ship.
#include "qorv_server/headless_client/replication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_protocol/lobby_codec.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/replicated_projectile.h"
#include "qorv_protocol/strategic_codec.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_protocol/world_frame.h"
#include "qorv_testing/counting_allocator.h"
#include "recording_log.h"
#include "veva_varu/sha256.h"

namespace replication_test {
namespace {

namespace qp = qorv_protocol;
using headless_client_test::RecordingLog;
using qorv_server::headless_client::HeadlessAssignedShipEvidence;
using qorv_server::headless_client::HeadlessClientErrorKind;
using qorv_server::headless_client::HeadlessClientReplication;
using qorv_server::headless_client::message;

// Shield and armour default to 1000, so a test names just the values it is about. `active` goes
// into v_flag, which the assigned-ship tests clear to show a dead ship and set again for a
// respawn.
qp::ReplicatedShip ship(std::uint8_t id, std::uint16_t shield = 1000, std::uint16_t armour = 1000, bool active = true) {
  qp::ReplicatedShip s;
  s.player_id = id;
  s.motion.rotation = {qp::kRotationQuantum, 0, 0, 0};
  s.shield = shield;
  s.armour = armour;
  s.energy = 1000;
  s.v_flag = active;
  return s;
}

// The result is dereferenced unchecked, so the ships must form a list that try_new accepts. The
// tests here pass them in ascending player id.
qp::WorldFrame frame(std::int64_t tick, const std::vector<qp::ReplicatedShip>& ships) {
  return *qp::WorldFrame::try_new(tick, ships);
}

// The `n` first identities of the three pools in ascending order: plasma
// 0..99, rockets 1000..1071 (kinetic), flares 2000..2023; 196 is all of them.
std::vector<qp::ReplicatedProjectile> projectiles(std::size_t n) {
  std::vector<qp::ReplicatedProjectile> set;
  // Owners repeat after 24 players: projectile 23 belongs to player 23 and projectile 24 to player
  // 0 again. The rockets and flares below get no owner.
  for (std::int32_t id = 0; id < 100; ++id) set.push_back({.identity = id, .owner = std::uint8_t(id % 24)});
  for (std::int32_t id = 1000; id < 1072; ++id)
    set.push_back({.identity = id, .kind = qp::ReplicatedProjectileKind::KineticRocket});
  for (std::int32_t id = 2000; id < 2024; ++id)
    set.push_back({.identity = id, .kind = qp::ReplicatedProjectileKind::DecoyFlare});
  // Cuts from the end: 195 drops flare 2023 alone, and 18 leaves plasma 0..17. An n above 196
  // would append default entries instead, which breaks the ascending order of distinct identities.
  set.resize(n);
  return set;
}

qp::ReplicatedProjectile projectile(std::int32_t id, qp::ReplicatedProjectileKind kind, std::uint16_t charge,
                                    std::optional<std::uint8_t> owner) {
  // Unlike the pool entries above, this one goes through try_new, so the values must be valid for
  // their kind; the result is dereferenced unchecked.
  return *qp::ReplicatedProjectile::try_new({.identity = id, .charge = charge, .kind = kind, .owner = owner});
}

// The tick is the only input, and it also sets the command sequence (300 gives 150). Two states of
// different ticks therefore differ in their encoded bodies, while the same tick can be built again
// to recompute an expected hash.
qp::StrategicState strategic_state(std::uint64_t tick) {
  return *qp::StrategicState::try_new({.ruleset = *qp::ProtocolText<128>::try_new("power-grid-v1"),
                                       .ruleset_digest = *qp::Sha256Digest::try_new(std::string(64, 'a')),
                                       .arena_digest = *qp::Sha256Digest::try_new(std::string(64, 'b')),
                                       .tick = tick,
                                       .command_sequence = tick / 2});
}

// The first half of the slots goes to team A and the rest to team B: with 8 slots, ids 0..3 are A
// and 4..7 are B. Each name carries its id, so no two slots share one.
qp::LobbyState lobby(std::uint8_t slots) {
  std::vector<qp::LobbySlot> roster;
  for (std::uint8_t id = 0; id < slots; ++id) {
    roster.push_back({qorv_simulation::ShipFrameId::RorarizivoV2, qp::LobbyController::Bot, false,
                      id < slots / 2 ? qp::ReplicatedTeam::A : qp::ReplicatedTeam::B, id,
                      *qp::LobbyDisplayName::try_new("pilot " + std::to_string(id))});
  }
  return *qp::LobbyState::try_new(roster, 5000, *qp::ProtocolText<128>::try_new("rift-crucible"),
                                  qp::IntermissionState::Waiting, qp::LobbyPhase::Lobby, std::nullopt,
                                  qp::SideAssignment::Normal);
}

TEST(HeadlessReplication, TheWorldStreamIsAnnouncedOnceWithItsShipsAndChunks) {
  RecordingLog log;
  HeadlessClientReplication replication;
  std::vector<qp::ReplicatedShip> ships;
  for (std::uint8_t id = 0; id < 24; ++id) ships.push_back(ship(id));
  ASSERT_TRUE(replication.report_world(log, frame(120, ships), 4));
  ASSERT_TRUE(replication.report_world(log, frame(121, ships), 4));
  // The ship count and the chunk count both change here. The announcement is still not repeated,
  // but the latest tick must move on to 122, so the reporter cannot simply return once it has
  // announced the stream.
  ASSERT_TRUE(replication.report_world(log, frame(122, {ship(1)}), 1));
  EXPECT_EQ(log.texts(), std::vector<std::string>{"[network] client world stream active tick=120 ships=24 chunks=4"});
  EXPECT_EQ(log.lines[0].level, 1u);
  EXPECT_EQ(log.lines[0].category, "network");
  EXPECT_EQ(replication.latest_tick(), 122u);
}

// The hash is expected for each state, the stream announcement just for the first. The sequence
// passed is a tenth of the tick, which is where sequence=30 in the announcement of tick 300 comes
// from.
TEST(HeadlessReplication, EveryAppliedStrategicStateLogsTheHashOfItsOwnBody) {
  RecordingLog log;
  HeadlessClientReplication replication;
  for (const std::uint64_t tick : {300u, 360u, 420u}) {
    const auto state = strategic_state(tick);
    const auto encoded = *qp::StrategicStateCodec::encode(state);
    ASSERT_TRUE(replication.report_strategic(log, encoded.bytes(), state, static_cast<std::int64_t>(tick),
                                             static_cast<std::uint32_t>(tick / 10), 2));
  }
  std::vector<std::string> hashes;
  // The expected hashes are worked out apart from the reporter, by encoding an equal state again.
  // This relies on the codec giving the same bytes for equal states.
  for (const std::uint64_t tick : {300u, 360u, 420u}) {
    const auto encoded = *qp::StrategicStateCodec::encode(strategic_state(tick));
    hashes.push_back("[network] applied strategic snapshot tick=" + std::to_string(tick) +
                     " hash=" + veva_varu::sha256::to_hex(veva_varu::sha256::digest(encoded.bytes())));
  }
  EXPECT_EQ(log.starting("[network] client strategic"),
            std::vector<std::string>{"[network] client strategic stream active tick=300 sequence=30 chunks=2"});
  EXPECT_EQ(log.starting("[network] applied strategic snapshot"), hashes);
  // The last 64 characters of a line are the SHA-256 digest in hex. The lines differ by their
  // ticks anyway, so the digests are cut out to show that the body changed the hash as well.
  EXPECT_NE(hashes[0].substr(hashes[0].size() - 64), hashes[1].substr(hashes[1].size() - 64));
  EXPECT_EQ(replication.strategic_tick(), 420u);
}

TEST(HeadlessReplication, AStrategicStateOfAnotherTickThanItsChunksIsRefusedAndNotStored) {
  RecordingLog log;
  HeadlessClientReplication replication;
  const auto state = strategic_state(500);
  const auto encoded = *qp::StrategicStateCodec::encode(state);
  // One tick above the state's own, one below and a negative one. The announced tick is signed
  // while the state's is unsigned, so -1 must not slip through the comparison by conversion.
  for (const std::int64_t announced : {std::int64_t{501}, std::int64_t{499}, std::int64_t{-1}}) {
    const auto refused = replication.report_strategic(log, encoded.bytes(), state, announced, 9, 1);
    ASSERT_FALSE(refused) << announced;
    EXPECT_EQ(refused.error().kind, HeadlessClientErrorKind::Protocol);
    EXPECT_EQ(message(refused.error()), "headless client protocol failed: protocol packet is malformed CBOR");
  }
  // The refusal has to come before any effect: no line, no stored strategic tick, and a latest
  // tick still at its initial 0.
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(replication.strategic_tick());
  EXPECT_EQ(replication.latest_tick(), 0u);
}

TEST(HeadlessReplication, ARefusedLogWriteStoresNothingOfTheStateWhoseLineFailed) {
  RecordingLog log;
  HeadlessClientReplication replication;
  const auto state = strategic_state(40);
  const auto encoded = *qp::StrategicStateCodec::encode(state);
  // From here on the log rejects each write with status 5, which must come back in the error text
  // of the reporter.
  log.refuse_status = 5;
  const auto refused = replication.report_strategic(log, encoded.bytes(), state, 40, 3, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "headless client logging failed: HostRejected { status: 5 }");
  EXPECT_FALSE(replication.strategic_tick());
  EXPECT_EQ(replication.latest_tick(), 40u) << "the tick was taken before the line";

  log.refuse_status.reset();
  // The same state is reported again under sequence 4. It is accepted although its tick equals the
  // latest tick, and the announcement appears now because the refused attempt did not mark the
  // stream as announced.
  ASSERT_TRUE(replication.report_strategic(log, encoded.bytes(), state, 40, 4, 1));
  EXPECT_EQ(log.starting("[network] client strategic stream active").size(), 1u) << "the announcement was not lost";
  EXPECT_EQ(replication.strategic_tick(), 40u);
}

TEST(HeadlessReplication, TheCapacityLineComesWithTheFirstFullSetWhateverItsPartCount) {
  RecordingLog log;
  HeadlessClientReplication replication;
  // The stream line comes with this first set although it is one short of the 196 that the
  // capacity line needs. The set of 18 that follows shows that a smaller one brings no second
  // stream line.
  ASSERT_TRUE(replication.report_projectiles(log, 10, projectiles(195), 11));
  ASSERT_TRUE(replication.report_projectiles(log, 11, projectiles(18), 1));
  EXPECT_TRUE(log.starting("[network] client projectile capacity").empty()) << "fewer than 196 never";
  ASSERT_TRUE(replication.report_projectiles(log, 12, projectiles(196), 13));
  // A second full set in fewer chunks: the capacity line was written at tick 12 and is not
  // repeated, but the latest tick still advances to 13.
  ASSERT_TRUE(replication.report_projectiles(log, 13, projectiles(196), 11));
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "[network] client projectile stream active tick=10 projectiles=195",
                             "[network] client projectile capacity assembled tick=12 projectiles=196 chunks=13",
                         }));
  EXPECT_EQ(replication.latest_tick(), 13u);
}

// Each set is compared with the one directly before it and not with all that were ever seen. A
// projectile that leaves and comes back therefore gets a second create line.
TEST(HeadlessReplication, WeaponEventsLogProjectilesTheFrameBeforeDidNotHold) {
  RecordingLog log;
  HeadlessClientReplication replication(true);
  using K = qp::ReplicatedProjectileKind;
  const auto plasma = projectile(4, K::Plasma, 730, 2);
  const auto rocket = projectile(1003, K::EmpRocket, 0, std::nullopt);
  const auto flare = projectile(2001, K::DecoyFlare, 0, 7);
  // Traced from tick 100: plasma 4 is new at 100 and rocket 1003 at 101. At 102 the plasma is
  // gone, which logs nothing, and at 103 it is back, so it is logged again together with the
  // flare. The empty set at 104 logs nothing. The rocket without an owner prints owner=-1.
  const std::vector<std::vector<qp::ReplicatedProjectile>> frames{
      {plasma}, {plasma, rocket}, {rocket}, {plasma, rocket, flare}, {}};
  std::int64_t tick = 100;
  for (const auto& set : frames) ASSERT_TRUE(replication.report_projectiles(log, tick++, set, 1));
  EXPECT_EQ(
      log.starting("[weapon-event]"),
      (std::vector<std::string>{
          "[weapon-event] phase=client-projectile-create kind=plasma projectile=4 owner=2 chargePermille=730 tick=100 ",
          "[weapon-event] phase=client-projectile-create kind=emp-rocket projectile=1003 owner=-1 chargePermille=0 "
          "tick=101 ",
          "[weapon-event] phase=client-projectile-create kind=plasma projectile=4 owner=2 chargePermille=730 tick=103 ",
          "[weapon-event] phase=client-projectile-create kind=decoy-flare projectile=2001 owner=7 chargePermille=0 "
          "tick=103 ",
      }));

  // A new session forgets the last frame's projectiles; the stream stays announced.
  replication.reset_session();
  EXPECT_EQ(replication.latest_tick(), 0u);
  ASSERT_TRUE(replication.report_projectiles(log, 5, std::vector{flare}, 1));
  // Four lines from the frames above and one for the flare in the new session. The stream line
  // stays at one because the reset does not clear the announcement.
  EXPECT_EQ(log.starting("[weapon-event]").size(), 5u);
  EXPECT_EQ(log.starting("[network] client projectile stream").size(), 1u);

  RecordingLog quiet;
  // The default constructor leaves the weapon events off; the reporter above was built with true.
  HeadlessClientReplication off;
  ASSERT_TRUE(off.report_projectiles(quiet, 1, std::vector{plasma, rocket}, 1));
  EXPECT_TRUE(quiet.starting("[weapon-event]").empty()) << "without the switch";
}

TEST(HeadlessReplication, TheLobbyStreamIsAnnouncedOnceWithTheChunksTick) {
  RecordingLog log;
  HeadlessClientReplication replication;
  ASSERT_TRUE(replication.report_lobby(log, lobby(8), 77, 2));
  // The smaller lobby at tick 78 logs nothing more but replaces the slot count, 8 by 4. The reset
  // then clears the count, so an old session's lobby cannot be taken for the new one's.
  ASSERT_TRUE(replication.report_lobby(log, lobby(4), 78, 1));
  EXPECT_EQ(log.texts(), std::vector<std::string>{"[network] client lobby stream active tick=77 slots=8 chunks=2"});
  EXPECT_EQ(replication.lobby_slots(), 4);
  replication.reset_session();
  EXPECT_FALSE(replication.lobby_slots());
}

TEST(HeadlessReplication, OnceAnnouncedTheFrameReportersAllocateNothing) {
  RecordingLog log;
  HeadlessClientReplication replication(true);
  // The frame and the set are built ahead of the count because building them allocates. The first
  // call of each reporter also stays outside it, since it writes lines that the log stores in
  // strings and a vector.
  const auto world = frame(9, {ship(0), ship(1)});
  const auto set = projectiles(196);
  ASSERT_TRUE(replication.report_world(log, world, 1));
  ASSERT_TRUE(replication.report_projectiles(log, 9, set, 12));
  HeadlessAssignedShipEvidence evidence(true);
  ASSERT_TRUE(evidence.observe(log, world, 1));
  const std::uint64_t before = qorv_testing::allocation_count();
  // Thirty rounds with unchanged ships and projectiles, so no reporter has a line to write. A
  // stray line would show here too, because RecordingLog allocates when it keeps one.
  for (std::int64_t tick = 10; tick < 40; ++tick) {
    ASSERT_TRUE(replication.report_world(log, world, 1));
    ASSERT_TRUE(replication.report_projectiles(log, tick, set, 12));
    ASSERT_TRUE(evidence.observe(log, world, 1));
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
}

TEST(HeadlessAssignedShip, DamageDeathAndRespawnOfTheAssignedShip) {
  RecordingLog log;
  HeadlessAssignedShipEvidence evidence(true);
  // Player 1 is in each frame with a constant 400/400 and comes before the own ship. Evidence
  // taken from the first ship instead of from player 5 would give other lines. A failed assertion
  // in here leaves just the lambda, not the test.
  const auto observe = [&](std::int64_t tick, const qp::ReplicatedShip& own) {
    ASSERT_TRUE(evidence.observe(log, frame(tick, {ship(1, 400, 400), own}), 5));
  };
  // Ticks 11 and 13 give no line: nothing changed at 11, and at 13 the shield rose from 640 to
  // 700. That rise is still remembered, so the damage at 14 counts from 700.
  observe(10, ship(5, 1000, 900));
  observe(11, ship(5, 1000, 900));
  observe(12, ship(5, 640, 900));  // the shield falls, the armour holds
  observe(13, ship(5, 700, 900));  // recharging is no damage
  // Damage and death fall in one frame, and the damage line comes first. The return at 15 is
  // logged as a respawn, not as a second active line and not as a change of shield or armour.
  observe(14, ship(5, 0, 0, false));
  observe(15, ship(5, 1000, 1000, true));
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{
                "[network] client authoritative active player=5 tick=10 shield=1000 armor=900 initial=true",
                "[network] client authoritative damage player=5 tick=12 shield=1000->640 armor=900->900",
                "[network] client authoritative damage player=5 tick=14 shield=700->0 armor=900->0",
                "[network] client authoritative death player=5 tick=14",
                "[network] client authoritative respawn player=5 tick=15",
            }));

  // A frame without the assigned ship changes nothing.
  ASSERT_TRUE(evidence.observe(log, frame(16, {ship(1)}), 5));
  EXPECT_EQ(log.lines.size(), 5u);
}

TEST(HeadlessAssignedShip, AShipFirstSeenInactiveIsSilentUntilItRespawns) {
  RecordingLog log;
  HeadlessAssignedShipEvidence evidence(true);
  // The first sight of an inactive ship logs nothing but is remembered. Without that, the active
  // ship at tick 3 would be a first observation and would log initial=true instead of a respawn.
  ASSERT_TRUE(evidence.observe(log, frame(1, {ship(3, 0, 0, false)}), 3));
  ASSERT_TRUE(evidence.observe(log, frame(2, {ship(3, 0, 0, false)}), 3));
  EXPECT_TRUE(log.lines.empty());
  ASSERT_TRUE(evidence.observe(log, frame(3, {ship(3)}), 3));
  EXPECT_EQ(log.texts(), std::vector<std::string>{"[network] client authoritative respawn player=3 tick=3"});

  // Another player starts over with its own first observation.
  ASSERT_TRUE(evidence.observe(log, frame(4, {ship(3), ship(9, 500, 200)}), 9));
  EXPECT_EQ(log.texts().back(),
            "[network] client authoritative active player=9 tick=4 shield=500 armor=200 initial=true");

  RecordingLog quiet;
  HeadlessAssignedShipEvidence off;
  ASSERT_TRUE(off.observe(quiet, frame(1, {ship(3)}), 3));
  EXPECT_TRUE(quiet.lines.empty()) << "switched off";
}

}  // namespace
}  // namespace replication_test
