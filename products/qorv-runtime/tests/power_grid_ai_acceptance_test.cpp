// The soak's checkpoint hash over a tiny synthetic world, byte for byte, and
// the two gates of the final checkpoint.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "qorv_runtime/power_grid_ai_acceptance.h"
#include "qorv_runtime/power_grid_ai_checkpoint_hash.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_testing/files.h"

namespace qorv_runtime {
namespace power_grid_ai_acceptance_test {
namespace {

using namespace qorv_simulation;

// Ends in a slash because expect_golden appends the bare file name to it.
const std::string kData = std::string(QORV_SOURCE_DIR) + "/products/qorv-runtime/tests/data/";

// Keeps the stream as bytes in the order they were fed, so a test can compare it with a golden
// file, look at single offsets and digest it again on its own.
class RecordingSink final : public checkpoint_hash::Sink {
 public:
  void update(std::span<const std::uint8_t> b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
  std::vector<std::uint8_t> bytes;
};

// Builds each snapshot from the slot number alone, so repeated hashes see the same pilots. Slot 0
// carries an assignment, an attack with a budget and a combat target, slot 1 only an attack, and
// the other slots none of these, so the stream covers both present and absent optional parts.
class Pilots final : public checkpoint_hash::PilotSource {
 public:
  std::optional<BotPilotSnapshot> pilot(std::uint8_t slot) const override {
    // The slot is widened to int for this comparison, so the default of -1 matches no slot and
    // every pilot is present.
    if (slot == missing) return std::nullopt;
    BotPilotSnapshot p;
    p.slot = slot;
    // Slots 1, 4, 7 and so on up to 22 are raiders: 8 of the 24, with builders in between.
    p.role = slot % 3 == 1 ? qorv_simulation_ai::BotRole::Raider : qorv_simulation_ai::BotRole::Builder;
    // Differs for each slot (slot 5 gives 105), so pilots written in another order would change
    // the bytes.
    p.organic.observed_ticks = 100u + slot;
    p.organic.lowest_withdraw_energy = 1500;
    if (slot == 0) {
      p.assignment = BotAssignmentSnapshot{{qorv_simulation_ai::ObjectiveTargetKind::Cut, PhysicalSide::A, 1},
                                           ObjectiveDirectiveKind::Cut, 1};
      BotStructureAttackSnapshot attack;
      attack.decision = kAttackFire;
      attack.budget = BotAttackBudget{.available_energy = 9000, .standoff = true};
      p.structure_attack = attack;
      p.combat_target = 14;
    }
    if (slot == 1) p.structure_attack = BotStructureAttackSnapshot{};  // a sortie without a budget
    return p;
  }
  // An int rather than a slot type, because -1 must lie outside the range of std::uint8_t.
  int missing = -1;
};

// The smallest topology the rules admit (two hangar roots with two defence
// branches each, five edges), an event ring of two records that has wrapped,
// one deployable and no fleet ship; 24 ships.
struct TinyWorld {
  // The order matters: the rules are set first because both the topology check and the match take
  // them, and the match must exist before events and the deployable can be put into it. Changing a
  // value here changes a golden stream wherever the hash covers it.
  TinyWorld() {
    MatchRules rules = kDefaultMatchRules;
    // Kept below the number of events emitted further down, so that the ring wraps.
    rules.event_capacity = 2;
    PowerGridTopologySpec layout;
    const auto socket = [](PowerGridSocketKind kind, std::int32_t x, std::int32_t y) {
      return PowerGridSocketSpec{.position = {x, y}, .kind = kind};
    };
    // Edges, hangars and event targets refer to sockets by their index in this list: 0 and 1 are
    // the roots, 2 and 3 the relays beside root 0, and 4 and 5 the relays beside root 1.
    // Reordering the list means renumbering all of those.
    layout.sockets = {socket(PowerGridSocketKind::HangarRoot, 0, 0), socket(PowerGridSocketKind::HangarRoot, 3000, 0),
                    socket(PowerGridSocketKind::Relay, 0, 500),     socket(PowerGridSocketKind::Relay, 0, -500),
                    socket(PowerGridSocketKind::Relay, 3000, 500),  socket(PowerGridSocketKind::Relay, 3000, -500)};
    // The first four edges give each root its two branches. The fifth, 3 to 5, joins the two
    // relays at y = -500 and is the only link between the two halves.
    layout.edges = {{0, 2}, {0, 3}, {1, 4}, {1, 5}, {3, 5}};
    layout.hangars = {{.root = 0, .side = PhysicalSide::A}, {.root = 1, .side = PhysicalSide::B}};
    // The layout is given up here and must not be read afterwards; the match is built from the
    // validated topology instead.
    auto topology = std::move(layout).validate(rules);
    if (!topology) ADD_FAILURE() << message(topology.error());
    auto created = PowerGridMatch::create(std::move(*topology), rules, SideAssignment::Normal, 24);
    EXPECT_TRUE(created) << "match";
    match.emplace(std::move(*created));
    // Three events go into a ring of two, which makes it wrap. They also use three kinds of
    // target: none, a hangar and a socket.
    match->emit(MatchEventKind::ShipDestroyed, Team::A, 3, EventTarget::none());
    match->emit(MatchEventKind::CaptureStarted, Team::B, 7, EventTarget::at_hangar(0));
    match->emit(MatchEventKind::SocketDamaged, Team::B, 9, EventTarget::at_socket(1));
    // The position and yaw include negative numbers, so signed values are part of what gets
    // placed. Socket 0 is the hangar root of side A.
    DeployablePlacementRequest request{.x = -1200, .y = 3500, .z = 800, .yaw = -90000, .sequence = 1, .socket = 0};
    EXPECT_TRUE(match->deployables_mut().request_placement(0, Team::A, request, 700, 0));
    for (std::uint8_t s = 0; s < kRosterSlots; ++s) {
      physical_ship_world::PhysicalPlayerShip ship;
      ship.player_id = s;
      // Slot 3 sits at (3, 2.5, -3). For slot 0 the z value is negative zero, which compares equal
      // to zero but has another bit pattern, so writing it as a plain 0 could alter a byte-exact
      // stream.
      ship.transform.position = {static_cast<float>(s), 2.5f, -static_cast<float>(s)};
      ship.spawn_position = {-s, s};
      // Each ship has a cooldown only at its own index, so a ship's table written for the wrong
      // ship would show.
      ship.ram_damage_cooldowns[s] = 7;
      // Even slots are active and odd ones are not, which puts 12 ships in each state.
      ship.active = s % 2 == 0;
      ships[s] = ship;
    }
    // Only feed_state and hash take the checkpoint; feed_base_state does not. These values can
    // therefore reach the state stream but not the base stream.
    checkpoint.tick = 600;
    checkpoint.updated_bots = 24;
    checkpoint.moved_bots = 23;
    checkpoint.stuck_recoveries = 5;
    checkpoint.team_b.director_cut_target = {1, 1};
    checkpoint.team_a.director_cut_accepted_damage = 1;
    checkpoint.deployable.capacity = 36;
    checkpoint.bots[4].tactical_mode = 255;
  }

  // The result points into this object (identity, match, ships and pilots), so the TinyWorld must
  // outlive it. Tests call this again for each hash, and changes made to the ships or pilots in
  // between are seen.
  checkpoint_hash::World world() const {
    return {std::span<const std::uint8_t, 32>(identity), "tiny-arena", &*match, &ships,
            PowerGridAiWeaponCounts{1, 2, 3, 4, 5, 6, 7, 8}, {0x1111, 0x2222}, &pilots};
  }

  // The bytes after the first three are zero.
  std::array<std::uint8_t, 32> identity{0xA0, 0xA1, 0xA2};
  // Optional because a match comes only from create, which can fail; the constructor fills it, and
  // world() relies on that.
  std::optional<PowerGridMatch> match;
  std::array<std::optional<physical_ship_world::PhysicalPlayerShip>, kRosterSlots> ships{};
  Pilots pilots;
  PowerGridAiCheckpoint checkpoint;
};

// The seed comes first. The tests read its low byte back from the base stream and vary it to show
// that both digests move.
const checkpoint_hash::Run kRun{24024, 1200, 600};

// Compares the whole stream. On a difference it writes the actual bytes to the test's temporary
// directory, so they can be compared with the golden file, and records a failure without stopping
// the caller.
void expect_golden(const std::vector<std::uint8_t>& actual, const std::string& name) {
  const std::string path = kData + name;
  const std::vector<std::uint8_t> golden = qorv_testing::read_file(path);
  if (actual != golden) {
    const std::string out = ::testing::TempDir() + name;
    // The stream object is a temporary that closes at the end of this statement, so the file is
    // complete before the failure message names it. Binary mode keeps the bytes free of newline
    // translation.
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(actual.data()),
                                               static_cast<std::streamsize>(actual.size()));
    ADD_FAILURE() << name << " differs from its golden bytes; the stream is in " << out;
  }
}

std::string hex(const PowerGridAiDigest& d) { return veva_varu::sha256::to_hex(d); }

// Follows the two stages of the hash: the world and run give the base stream, its digest goes into
// the state stream with the evidence, and that stream gives the state digest.
TEST(CheckpointHash, TheTinyWorldGivesItsGoldenStreamsAndDigests) {
  const TinyWorld tiny;
  RecordingSink base;
  ASSERT_TRUE(checkpoint_hash::feed_base_state(base, tiny.world(), kRun));
  expect_golden(base.bytes, "power_grid_ai_base_state.bin");
  // The tag, its zero byte, then the seed.
  ASSERT_GT(base.bytes.size(), 41u);
  // The tag is 32 characters long and fills bytes 0 to 31, which puts its zero byte at 32 and the
  // start of the seed at 33.
  EXPECT_EQ(std::string(base.bytes.begin(), base.bytes.begin() + 32), "power-grid-ai-base-authority-v17");
  EXPECT_EQ(base.bytes[32], 0);
  // The seed is written low byte first: 24024 is 93 * 256 + 216, so this byte is 216.
  EXPECT_EQ(base.bytes[33], 24024 & 0xFF);

  const auto digests = checkpoint_hash::hash(tiny.world(), kRun, tiny.checkpoint);
  ASSERT_TRUE(digests);
  // The digest is computed again from the recorded bytes, which ties hash() to the same stream
  // that feed_base_state produces. The state digest is checked in the same way below.
  EXPECT_EQ(digests->base, veva_varu::sha256::digest(base.bytes));
  RecordingSink state;
  ASSERT_TRUE(checkpoint_hash::feed_state(state, digests->base, tiny.world(), tiny.checkpoint));
  expect_golden(state.bytes, "power_grid_ai_state.bin");
  // This tag is one character shorter than the base tag, 31 against 32, so its zero byte is at 31
  // and the base digest fills bytes 32 to 63.
  EXPECT_EQ(std::string(state.bytes.begin(), state.bytes.begin() + 31), "power-grid-ai-authoritative-v17");
  EXPECT_EQ(state.bytes[31], 0);
  EXPECT_TRUE(std::equal(digests->base.begin(), digests->base.end(), state.bytes.begin() + 32));
  EXPECT_EQ(digests->state, veva_varu::sha256::digest(state.bytes));
  // A second pin held in the source: replacing the golden file alone does not make a changed base
  // stream pass.
  EXPECT_EQ(hex(digests->base), "2982739a89845e6a88a601fc3eaab6c974d9b261fa3ce34e28d62c77f9af7288")
      << "pinned base digest of the tiny world";
}

// The digests are the well-known SHA-256 test vectors. The last input is 56 bytes, too long to
// share one 64-byte block with its padding byte and 8-byte length, so it also exercises a second
// block.
TEST(CheckpointHash, KnownAnswerVectorsPassThroughTheSink) {
  struct Row {
    std::string input;
    std::string digest;
  };
  const std::vector<Row> rows = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Row& row : rows) {
    // Each row gets a new sink, so nothing from the row before can enter its digest.
    checkpoint_hash::Sha256Sink sink;
    // Fed one byte at a time, as the writers feed small pieces.
    for (const char c : row.input) sink.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&c), 1));
    EXPECT_EQ(hex(sink.finish()), row.digest) << row.input;
  }
}

// The seed is part of the base stream, so it moves the base digest and, through the embedded
// digest, the state digest too. The evidence enters only in the second stage and must leave the
// base digest alone.
TEST(CheckpointHash, TheSeedAndTheEvidenceMoveTheRightDigests) {
  const TinyWorld tiny;
  const auto reference = checkpoint_hash::hash(tiny.world(), kRun, tiny.checkpoint);
  ASSERT_TRUE(reference);
  checkpoint_hash::Run other_seed = kRun;
  other_seed.seed = 24025;
  const auto seeded = checkpoint_hash::hash(tiny.world(), other_seed, tiny.checkpoint);
  ASSERT_TRUE(seeded);
  EXPECT_NE(seeded->base, reference->base);
  EXPECT_NE(seeded->state, reference->state);
  PowerGridAiCheckpoint more = tiny.checkpoint;
  more.stuck_recoveries += 1;
  const auto evidence = checkpoint_hash::hash(tiny.world(), kRun, more);
  ASSERT_TRUE(evidence);
  EXPECT_EQ(evidence->base, reference->base) << "evidence is not part of the world";
  EXPECT_NE(evidence->state, reference->state);
}

// A gap in the roster gives an error that names the slot instead of a digest over fewer entries.
TEST(CheckpointHash, AMissingShipOrPilotStopsTheHash) {
  TinyWorld tiny;
  tiny.pilots.missing = 5;
  auto refused = checkpoint_hash::hash(tiny.world(), kRun, tiny.checkpoint);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "power-grid AI pilot 5 is missing");
  // The pilot is restored first, so the second refusal can come only from the ship.
  tiny.pilots.missing = -1;
  // Missing is not the same as inactive: ship 17 was already inactive, as all odd slots are, and
  // the hash accepted such ships in the other tests. Only an empty entry is refused.
  tiny.ships[17].reset();
  refused = checkpoint_hash::hash(tiny.world(), kRun, tiny.checkpoint);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "power-grid AI physical ship 17 is missing");
}

// A final checkpoint that passes both gates.
PowerGridAiCheckpoint passing() {
  PowerGridAiCheckpoint c;
  c.updated_bots = 24;
  c.moved_bots = 24;
  for (PowerGridAiTeamEvidence* t : {&c.team_a, &c.team_b}) {
    // Bits 0 and 2 are both needed; the table below leaves team B with bit 0 alone and expects a
    // refusal.
    t->objective_mask = 0b101;
    t->constructions = t->socket_damage = t->sockets_destroyed = t->raider_target_acquisitions = 1;
    t->director_plans = 1;
    t->director_assignments = 1;
  }
  // The highest count the gate accepts: 240 passes and 241 is churn.
  c.stuck_recoveries = 240;
  c.attack_budget_evaluations = c.structure_standoff_ticks = c.valid_fire_opportunity_ticks = 1;
  c.primary_fire_request_ticks = 1;
  // Two withdrawals with two resumes is the limit: equal counts pass, and a third resume fails.
  c.attack_budget_withdrawals = 2;
  c.attack_budget_resumes = 2;
  c.minimum_attack_retreat_energy_milli = 900;
  return c;
}

// Each row spoils one field of a passing checkpoint, so the expected failure does not depend on
// the order of the gate's checks. Rows about team evidence spoil only one team, which shows that
// the other team's good evidence cannot make up for it.
TEST(PowerGridAiGates, EachOrganicCheckFailsWithItsText) {
  ASSERT_EQ(evidence_analysis::validate_organic_gate(passing()), std::nullopt) << "stuck recoveries 240 pass";
  struct Row {
    // A plain function pointer is enough because the lambdas capture nothing; their auto parameter
    // is deduced as PowerGridAiCheckpoint in the conversion.
    void (*breaks)(PowerGridAiCheckpoint&);
    PowerGridAiGateFailure failure;
    const char* text;
  };
  const std::vector<Row> rows = {
      {[](auto& c) { c.updated_bots = 23; }, PowerGridAiGateFailure::ControllersNotUpdated,
       "not every production bot controller updated"},
      {[](auto& c) { c.moved_bots = 23; }, PowerGridAiGateFailure::BotsNotMoved,
       "not every production bot moved under its own command"},
      {[](auto& c) { c.team_b.objective_mask = 0b001; }, PowerGridAiGateFailure::ExpandAndCutNotSelected,
       "both teams did not independently select expand and cut"},
      {[](auto& c) { c.team_a.constructions = 0; }, PowerGridAiGateFailure::NoConstruction,
       "both teams did not construct through production authority"},
      {[](auto& c) { c.team_b.socket_damage = 0; }, PowerGridAiGateFailure::NoSocketDamage,
       "both teams did not land accepted enemy socket damage"},
      {[](auto& c) { c.team_a.sockets_destroyed = 0; }, PowerGridAiGateFailure::NoTowerAssault,
       "both teams did not complete a tower assault"},
      {[](auto& c) { c.team_b.raider_target_acquisitions = 0; }, PowerGridAiGateFailure::NoRaiderTargets,
       "both teams' raiders did not acquire tactical targets"},
      {[](auto& c) { c.team_a.director_plans = 0; }, PowerGridAiGateFailure::NoDirectorPlan,
       "both team directors did not publish a plan"},
      {[](auto& c) { c.team_b.director_assignments = 0; }, PowerGridAiGateFailure::NoDirectorAssignments,
       "both team directors did not retain useful assignments"},
      {[](auto& c) { c.director_capacity_violations = 1; }, PowerGridAiGateFailure::DirectorCapacityExceeded,
       "a team director exceeded objective capacity"},
      {[](auto& c) { c.stuck_recoveries = 241; }, PowerGridAiGateFailure::StuckRecoveryChurn,
       "bot stuck recovery churn exceeded its bounded allowance"},
      {[](auto& c) { c.unexplained_stationary_events = 1; }, PowerGridAiGateFailure::UnexplainedInactivity,
       "an active-round bot had unexplained inactivity"},
      {[](auto& c) { c.pool_exhaustions = 1; }, PowerGridAiGateFailure::PoolExhausted,
       "the organic battle exhausted a bounded projectile pool"},
      {[](auto& c) { c.attack_budget_evaluations = 0; }, PowerGridAiGateFailure::NoSortieBudget,
       "no controlled structure sortie budget was evaluated"},
      {[](auto& c) { c.structure_standoff_ticks = 0; }, PowerGridAiGateFailure::NoFiringBand,
       "no structure attacker reached its firing band"},
      {[](auto& c) { c.primary_fire_request_ticks = 0; }, PowerGridAiGateFailure::NoValidPlasmaShot,
       "no controlled structure attack requested a valid Plasma shot"},
      {[](auto& c) { c.power_starved_attack_ticks = 1; }, PowerGridAiGateFailure::PowerStarvedSortie,
       "a controlled sortie continued without one Plasma shot of energy"},
      {[](auto& c) { c.attack_budget_resumes = 3; }, PowerGridAiGateFailure::ResumesExceedWithdrawals,
       "attack-budget resumes exceeded withdrawals"},
      {[](auto& c) { c.minimum_attack_retreat_energy_milli = 0; }, PowerGridAiGateFailure::WithdrawalAtZeroEnergy,
       "an attack-budget withdrawal reached zero energy"},
  };
  for (const Row& row : rows) {
    // A new copy for each row, so that the faults do not add up.
    PowerGridAiCheckpoint c = passing();
    row.breaks(c);
    const auto failed = evidence_analysis::validate_organic_gate(c);
    ASSERT_TRUE(failed) << row.text;
    EXPECT_EQ(*failed, row.failure);
    EXPECT_EQ(message(PowerGridAiAcceptanceError::gate_failed(*failed)), row.text);
  }
}

TEST(PowerGridAiGates, TheDeployableGateAsksForAWholeTurretLifecycleOnBothSides) {
  // The numbers fit together: 4 and 3 turrets make the 7 active ones, service and operational
  // marks also reach 7, and the candidates are 24 for each of the 7, or 168. The broken rows use 6
  // or 24 * 6 = 144 to fall one turret short. Targeted may stay below 7, since 2 passes, but not
  // be 0.
  PowerGridAiDeployableEvidence ok{.fire_sequence_high_water = 3,
                                   .target_candidate_high_water = 24 * 7,
                                   .capacity = 36,
                                   .active_high_water = 7,
                                   .team_a_high_water = 4,
                                   .team_b_high_water = 3,
                                   .service_sample_high_water = 7,
                                   .operational_high_water = 7,
                                   .targeted_high_water = 2,
                                   .configuration_mask = 0b0101};
  EXPECT_EQ(authority_evidence::validate_deployable_gate(ok), std::nullopt);
  // Every break gives the same failure here, unlike in the organic gate, so the index in the
  // failure output is what tells the rows apart.
  const std::vector<void (*)(PowerGridAiDeployableEvidence&)> breaks = {
      [](auto& e) { e.capacity = 35; },
      [](auto& e) { e.team_b_high_water = 0; },
      [](auto& e) { e.team_a_high_water = 19; },
      [](auto& e) { e.service_sample_high_water = 6; },
      [](auto& e) { e.operational_high_water = 6; },
      [](auto& e) { e.targeted_high_water = 0; },
      [](auto& e) { e.target_candidate_high_water = 24 * 6; },
      [](auto& e) { e.configuration_mask = 0; },
      [](auto& e) { e.fire_sequence_high_water = 0; },
  };
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    PowerGridAiDeployableEvidence e = ok;
    breaks[i](e);
    // Compares an optional with a plain value, so a gate that wrongly passes, giving nullopt,
    // fails the check as well.
    EXPECT_EQ(authority_evidence::validate_deployable_gate(e), PowerGridAiGateFailure::NoTurretLifecycle) << i;
  }
  EXPECT_EQ(message(PowerGridAiAcceptanceError::gate_failed(PowerGridAiGateFailure::NoTurretLifecycle)),
            "both teams did not independently deploy, commission, target and fire a turret");
}

// The queue holds two entries. A third is refused with an error and neither replaces nor follows
// the others: the two accepted entries come out in the order they went in, and then the queue is
// empty.
TEST(PowerGridAiAcceptanceQueue, AThirdEntryWithoutAConsumerIsRefused) {
  PowerGridAiAcceptance acceptance(24024, 1200);
  ASSERT_TRUE(acceptance.push(PowerGridAiEvidence::armed(24024, 1200)));
  ASSERT_TRUE(acceptance.push(PowerGridAiEvidence::of(std::make_unique<PowerGridAiCheckpoint>())));
  const auto full = acceptance.push(PowerGridAiEvidence::of(std::make_unique<PowerGridAiCheckpoint>()));
  ASSERT_FALSE(full);
  EXPECT_EQ(message(full.error()), "power-grid AI evidence queue capacity was exceeded");
  auto first = acceptance.take();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, PowerGridAiEvidence::Kind::Armed);
  EXPECT_EQ(acceptance.take()->kind, PowerGridAiEvidence::Kind::Checkpoint);
  EXPECT_FALSE(acceptance.take());
}

TEST(PowerGridAiAcceptanceErrors, EachVariantHasItsText) {
  using Kind = PowerGridAiAcceptanceError::Kind;
  // For a seed mismatch, value holds the requested seed and other the authority's own, in the
  // order the text prints them.
  PowerGridAiAcceptanceError seed = PowerGridAiAcceptanceError::of(Kind::SeedMismatch);
  seed.value = 7;
  seed.other = 24024;
  PowerGridAiAcceptanceError duration = PowerGridAiAcceptanceError::of(Kind::DurationOutsideCadence);
  // 1500 is two and a half times 600, so it falls between checkpoints; the 1200 used elsewhere is
  // exactly two of them.
  duration.value = 1500;
  EXPECT_EQ(message(seed), "power-grid AI seed 7 does not match bot authority seed 24024");
  EXPECT_EQ(message(duration), "power-grid AI duration 1500 is outside the registered 600-tick cadence");
  EXPECT_EQ(message(PowerGridAiAcceptanceError::of(Kind::AlreadyInstalled)),
            "power-grid AI acceptance is already installed");
  EXPECT_EQ(message(PowerGridAiAcceptanceError::of(Kind::IncompleteAuthorityGraph)),
            "power-grid AI acceptance requires a complete authority graph");
  EXPECT_EQ(message(PowerGridAiAcceptanceError::of(Kind::NotTwelveBotOwnedPlayersPerTeam)),
            "power-grid AI acceptance requires 12 bot-owned players per team");
}

}  // namespace
}  // namespace power_grid_ai_acceptance_test
}  // namespace qorv_runtime

// Installation on a real authority of the default arena.
namespace qorv_runtime {
namespace power_grid_ai_acceptance_test {
namespace {

// Gives an authority that is ready for installation: the battle seed is fixed and the physical
// world has been started on the host. The roster size is left to the caller so that a wrong one
// can be tried.
std::unique_ptr<QorvRuntime> soak_authority(std::uint8_t players_per_team, testing::FakePhysicsHost& host) {
  AuthoritySetup setup;
  setup.players_per_team = players_per_team;
  // The installation compares its seed with this one, so callers must pass 24024 to be accepted.
  setup.battle_seed_override = 24024;
  auto runtime = QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup);
  EXPECT_TRUE(runtime);
  EXPECT_TRUE((*runtime)->start_physical_ship_world(host));
  return std::move(*runtime);
}

TEST(PowerGridAiInstallation, RefusesASecondObserverAnotherRosterAndAnotherSeed) {
  // Declared before the runtime, so it is destroyed after it.
  testing::FakePhysicsHost host;
  auto runtime = soak_authority(12, host);
  // The refusal leaves nothing installed: the correct call that follows still succeeds on the same
  // runtime.
  const auto wrong_seed = runtime->install_power_grid_ai_acceptance(24025, 1200);
  ASSERT_FALSE(wrong_seed);
  EXPECT_EQ(message(wrong_seed.error()), "power-grid AI seed 24025 does not match bot authority seed 24024");
  ASSERT_TRUE(runtime->install_power_grid_ai_acceptance(24024, 1200));
  ASSERT_NE(runtime->power_grid_ai_acceptance(), nullptr);
  EXPECT_EQ(runtime->power_grid_ai_acceptance()->duration_ticks(), 1200u);
  // Even identical arguments are refused the second time; installing is not a repeatable call.
  const auto twice = runtime->install_power_grid_ai_acceptance(24024, 1200);
  ASSERT_FALSE(twice);
  EXPECT_EQ(message(twice.error()), "power-grid AI acceptance is already installed");

  testing::FakePhysicsHost other_host;
  // Seed and duration are the accepted ones, which leaves the roster of 11 as the reason for the
  // refusal.
  auto eleven = soak_authority(11, other_host);
  const auto refused = eleven->install_power_grid_ai_acceptance(24024, 1200);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "power-grid AI acceptance requires 12 bot-owned players per team");

  AuthoritySetup setup;
  setup.players_per_team = 12;
  // Built directly rather than through soak_authority, because that helper would start the
  // physical world whose absence is tested here.
  auto without_world = QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup);
  ASSERT_TRUE(without_world);
  const auto incomplete = (*without_world)->install_power_grid_ai_acceptance(24024, 1200);
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(message(incomplete.error()), "power-grid AI acceptance requires a complete authority graph");
}

}  // namespace
}  // namespace power_grid_ai_acceptance_test
}  // namespace qorv_runtime
