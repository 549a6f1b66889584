// The bot parity harness on a scripted world: the phase machine driven from
// arming to the plasma pass, every budget at its edge, the blocked-evidence
// failures, the plasma cycle count and its interruption, the launch journals
// with their gaps, and an invariant in any phase. Then the harness in the
// server's offline lane on the real runtime: its lines do not depend on the
// pace of the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_server/bot_parity_acceptance.h"
#include "qorv_server/launch.h"
#include "qorv_server/server_application.h"
#include "server_launches.h"
#include "spy_host.h"

namespace qorv_server::bot_parity_acceptance {
namespace {

using qorv_runtime::PlayerControlAuthority;
using qorv_simulation::ControlAxis;
using qorv_simulation::ObjectiveDirectiveKind;
using qorv_simulation_ai::BotRole;

// Slots run 0 to 5 for team 0 and 6 to 11 for team 1, so the target, defined as kPlayers, is the
// first slot of the opposing team. The expected lines below spell these numbers out (shooter=1,
// target=6, attackers=1,2) and must change with the constants.
constexpr std::uint8_t kPlayers = 6;
constexpr std::uint8_t kShooter = 1;
constexpr std::uint8_t kTarget = kPlayers;
constexpr std::uint8_t kGuardian = 2;

// A world the test scripts: every reading is a field, every change is
// recorded and applied to the fields the harness reads back.
class ScriptedWorld final : public ParityWorld {
 public:
  // Only the first twelve slots receive a control, ship and pilot. Higher ones stay empty, so code
  // that dereferences a slot directly, such as relocate and apply_control, must be given one of
  // the twelve.
  ScriptedWorld() {
    for (std::uint8_t s = 0; s < 2 * kPlayers; ++s) {
      ControlReading control;
      control.team = s < kPlayers ? 0 : 1;
      control.fleet_handle = s;
      controls[s] = control;
      ShipReading ship;
      ship.active = true;
      ship.materialization_elapsed_ticks = 300;
      ship.transform.position = {10.0f, 4.0f, 10.0f};
      ships[s] = ship;
      pilots[s] = PilotReading{};
    }
    // An 8 x 8 grid of open 50-metre cells.
    arena_data.grid_width = 8;
    arena_data.grid_height = 8;
    arena_data.tile_size = 50;
    arena_data.navigation.width = 8;
    arena_data.navigation.height = 8;
    // One word holds a whole row because there are only eight columns. 0xFF sets one bit for each
    // column, and the eight entries cover the eight rows.
    arena_data.navigation.words_per_row = 1;
    arena_data.navigation.walkable_words.assign(8, 0xFF);
    arena_data.navigation.blocked_words.assign(8, 0);
    arena_data.navigation.platform_words.assign(8, 0);
  }

  // The refusal comes before the recording, so a refused line never appears in `lines`. A test of
  // a refusal therefore has to look at the harness's failure text instead.
  bool write_line(std::uint32_t level, std::string_view message) override {
    if (refuse_lines) return false;
    lines.emplace_back(level, std::string(message));
    return true;
  }
  std::uint8_t players_per_team() const override { return players; }
  bool has_player_control() const override { return player_control; }
  bool has_bot_world() const override { return bots; }
  bool bot_world_ready() const override { return bots; }
  bool has_physical_world() const override { return true; }
  bool any_physical_ship() const override { return true; }
  std::optional<PilotReading> pilot(std::uint8_t slot) const override {
    return bots && slot < kSlots ? pilots[slot] : std::nullopt;
  }
  std::optional<ControlReading> control(std::uint8_t slot) const override {
    return slot < kSlots ? controls[slot] : std::nullopt;
  }
  std::optional<ShipReading> ship(std::uint8_t slot) const override {
    return slot < kSlots ? ships[slot] : std::nullopt;
  }
  // A slot out of range reads as zero energy here, unlike the readings above, which come back
  // empty.
  std::optional<std::uint32_t> available_energy(std::uint8_t slot) const override {
    return slot < kSlots ? energy[slot] : 0;
  }
  std::optional<std::uint64_t> match_tick() const override { return tick; }
  // The newest number counts events that have been dropped as well as those still held: two held
  // events and none dropped give 2.
  std::optional<MatchEventsReading> match_events() const override {
    MatchEventsReading out;
    out.runs.first = events;
    out.newest = events.size() + dropped_events;
    return out;
  }
  // A single cell stands out, so the staging has only one best choice. Its centre follows from the
  // 50-metre cells: column 2 gives 2 * 50 + 25 = 125 and row 3 gives 3 * 50 + 25 = 175. The value
  // 9 reappears as energyFlowMilli=9 in the pair-staged line.
  std::optional<std::int32_t> energy_flow_at(std::uint8_t, std::int32_t x, std::int32_t z) const override {
    // The best-powered cell is column 2, row 3.
    return x == 125 && z == 175 ? 9 : 1;
  }
  const qorv_arena_data::PreparedArenaData* arena() const override { return &arena_data; }
  // The next sequence is one past the newest launch, and it does not move when a test erases
  // entries. A lookup below it can therefore come back empty, which is how a gap in the journal is
  // played.
  std::optional<std::uint64_t> plasma_next_sequence() const override { return plasma_next; }
  std::optional<qorv_runtime::PlasmaLaunchEvent> plasma_launch(std::uint64_t sequence) const override {
    return find(plasma, sequence);
  }
  std::optional<std::uint64_t> flare_next_sequence() const override { return flare_next; }
  std::optional<qorv_runtime::DecoyFlareLaunchEvent> flare_launch(std::uint64_t sequence) const override {
    return find(flares, sequence);
  }
  std::optional<std::uint64_t> guided_next_sequence() const override { return guided_next; }
  std::optional<qorv_runtime::GuidedLaunchEvent> guided_launch(std::uint64_t sequence) const override {
    return find(guided, sequence);
  }
  std::optional<qorv_runtime::PlasmaWeaponPlayerState> plasma_player(std::uint8_t) const override {
    return qorv_runtime::PlasmaWeaponPlayerState{};
  }
  // Only the shooter can appear to hold the trigger. Setting trigger_held keeps the harness in
  // ReleasingGuidedTrigger until that phase's budget runs out.
  std::optional<qorv_runtime::GuidedWeaponPlayerState> guided_player(std::uint8_t slot) const override {
    qorv_runtime::GuidedWeaponPlayerState state;
    state.trigger_held = slot == kShooter && trigger_held;
    return state;
  }
  // The attempt is recorded before either refusal is decided, so `changes` lists what the harness
  // asked for and not only what was granted. An unmovable slot keeps its old position and heading.
  bool relocate(std::uint8_t slot, const qorv_host_api::PhysicsVector3& position, float heading,
                const qorv_host_api::PhysicsOrientation&) override {
    changes.push_back("relocate " + std::to_string(slot));
    if (slot == unmovable) return false;
    ships[slot]->transform.position = position;
    ships[slot]->heading = heading;
    return !refuse_changes;
  }
  // Recorded as "move" rather than "relocate", which lets a test tell the friendly's sidestep from
  // its first placement. The heading is left alone.
  bool relocate_keeping_pose(std::uint8_t slot, const qorv_host_api::PhysicsVector3& position) override {
    changes.push_back("move " + std::to_string(slot));
    if (slot == unmovable) return false;
    ships[slot]->transform.position = position;
    return !refuse_changes;
  }
  void rebase_bots() override { changes.push_back("rebase"); }
  // Staging a pair only records the request and launches nothing. The tests put the resulting
  // launches into the journals themselves.
  bool stage_guided_pair(std::uint8_t attacker, std::uint8_t target) override {
    changes.push_back("guided " + std::to_string(attacker) + "," + std::to_string(target));
    return !refuse_changes;
  }
  bool stage_plasma_pair(std::uint8_t attacker, std::uint8_t target) override {
    changes.push_back("plasma " + std::to_string(attacker) + "," + std::to_string(target));
    return !refuse_changes;
  }
  bool refresh_plasma_target(std::uint8_t) override { return !refuse_changes; }
  // Only the authority changes: a remote frame takes the slot over and a release returns it to the
  // bot. The frame's controls are not copied into the slot's reading. Any input that is not a
  // remote frame has to be a release, since std::get throws otherwise.
  bool apply_control(const qorv_runtime::ControlInput& input) override {
    inputs.push_back(input);
    if (const auto* frame = std::get_if<qorv_runtime::RemoteControlFrame>(&input)) {
      controls[frame->slot]->authority = PlayerControlAuthority::Remote;
    } else {
      controls[std::get<qorv_runtime::ControlRelease>(input).slot]->authority = PlayerControlAuthority::Bot;
    }
    return true;
  }

  template <typename T>
  static std::optional<T> find(const std::map<std::uint64_t, T>& journal, std::uint64_t sequence) {
    // The entry is handed out as a copy, so erasing it from the journal later does not disturb a
    // caller that still holds it.
    const auto it = journal.find(sequence);
    return it != journal.end() ? std::optional<T>(it->second) : std::nullopt;
  }

  // The texts of the lines at `level` that start with `head`.
  std::vector<std::string> texts(std::string_view head, std::uint32_t level = 1) const {
    // Ordinary lines are looked up at the default level 1, while the tests ask for failure lines
    // at level 3. An empty `head` matches every line at the level, which is how a test shows that
    // no line at all was written there.
    std::vector<std::string> out;
    for (const auto& [l, text] : lines) {
      if (l == level && text.starts_with(head)) out.push_back(text);
    }
    return out;
  }

  void add_plasma(std::uint8_t owner, std::uint16_t charge,
                  qorv_runtime::PlasmaProjectileSource source = qorv_runtime::PlasmaProjectileSource::ShipCannon) {
    // The launch takes the current next sequence, and storing it advances that sequence, so
    // successive calls leave no gap. A charge of 0 is a tap and anything above it in these tests
    // is a charged shot. The projectile id wraps at 100: sequence 105 gets id 5.
    qorv_runtime::PlasmaLaunchEvent event;
    event.event_sequence = plasma_next;
    event.player_id = owner;
    event.source = source;
    event.projectile_id = static_cast<std::uint8_t>(plasma_next % 100);
    event.shot.charge_permille = charge;
    plasma[plasma_next++] = event;
  }

  std::uint8_t players = kPlayers;
  bool player_control = true;
  bool bots = true;
  // The two refusals are separate: this one affects log lines alone, and refuse_changes affects
  // moves, stagings and target refreshes. That lets a test break exactly one of them.
  bool refuse_lines = false;
  bool refuse_changes = false;
  // A ship the runtime will not move (one destroyed and waiting to respawn).
  std::optional<std::uint8_t> unmovable;
  bool trigger_held = false;
  std::array<std::optional<PilotReading>, kSlots> pilots{};
  std::array<std::optional<ControlReading>, kSlots> controls{};
  std::array<std::optional<ShipReading>, kSlots> ships{};
  std::array<std::uint32_t, kSlots> energy{};
  // Expected lines contain ticks counted from this start: the flare request, four ticks later, is
  // written with tick=1004.
  std::uint64_t tick = 1000;
  std::vector<qorv_simulation::MatchEvent> events;
  std::uint64_t dropped_events = 0;
  // The journals are maps keyed by sequence so that a test can erase single launches from the
  // middle without renumbering the rest.
  std::map<std::uint64_t, qorv_runtime::PlasmaLaunchEvent> plasma;
  std::map<std::uint64_t, qorv_runtime::DecoyFlareLaunchEvent> flares;
  std::map<std::uint64_t, qorv_runtime::GuidedLaunchEvent> guided;
  std::uint64_t plasma_next = 1;
  std::uint64_t flare_next = 1;
  std::uint64_t guided_next = 1;
  qorv_arena_data::PreparedArenaData arena_data;
  std::vector<std::pair<std::uint32_t, std::string>> lines;
  std::vector<std::string> changes;
  std::vector<qorv_runtime::ControlInput> inputs;
};

// The harness on a scripted world, with the steps that drive it.
struct Scenario {
  // One decision of the shooter: its sequence grows and its controls become
  // `frame`; the pilot engaged with the target.
  void decide(const qorv_protocol::ControlState& frame) {
    auto& pilot = *world.pilots[kShooter];
    // The harness tells a new decision by this number. If it did not grow, the next step would
    // only wait, however much the controls had changed.
    pilot.decision_sequence += 1;
    // Mode and target are set together, because a pilot first seen engaged without a target ends
    // the harness. Mode 2 is the one the expected lines call defensive_intercept.
    pilot.mode = 2;
    pilot.engagement_target = kTarget;
    world.controls[kShooter]->frame = frame;
  }
  // A blocked shooter moves sideways and does not fire. The default strafe is the same on each
  // call, so two calls give the repeated observation the harness asks for; passing the other
  // direction breaks the repetition.
  static qorv_protocol::ControlState blocked(ControlAxis strafe = ControlAxis::Positive) {
    qorv_protocol::ControlState frame;
    frame.flight.strafe = strafe;
    return frame;
  }
  // Clear fire needs both parts. The trigger without the target fails with clear-target-lost, and
  // the target without the trigger only keeps the harness waiting.
  static qorv_protocol::ControlState firing() {
    qorv_protocol::ControlState frame;
    frame.target_player = kTarget;
    frame.weapon.primary_fire = true;
    return frame;
  }
  // True means the harness has stopped on a failure. False means it goes on, and it stays false
  // after the checks have passed, so the phase has to be read to tell waiting from done.
  bool step() { return harness.advance(world); }

  // Drives the harness to `phase` along its passing path.
  void drive_to(Phase phase) {
    // The first step arms the corridor. A failed ASSERT here returns from drive_to alone, not from
    // the test that called it, and it is also the reason the function must return void.
    ASSERT_FALSE(step());
    ASSERT_EQ(harness.phase(), Phase::AwaitingBlocked);
    if (phase == Phase::AwaitingBlocked) return;
    // Two equal blocked decisions, then a firing one, each followed by its own step. The harness
    // has to see each decision separately, so they cannot be queued and stepped once.
    decide(blocked());
    ASSERT_FALSE(step());
    if (phase == Phase::AwaitingRepeatedBlock) return;
    decide(blocked());
    ASSERT_FALSE(step());
    if (phase == Phase::AwaitingClearFire) return;
    decide(firing());
    ASSERT_FALSE(step());
    ASSERT_EQ(harness.phase(), Phase::ReleasingGuidedTrigger);
    if (phase == Phase::ReleasingGuidedTrigger) return;
    ASSERT_FALSE(step());
    ASSERT_EQ(harness.phase(), Phase::AwaitingGuidedLaunch);
    if (phase == Phase::AwaitingGuidedLaunch) return;
    // The launch has to come from the shooter and be aimed at the target, the pair staged before.
    // Projectile 7 is the rocket the target's pilot then observes as threat 1007 in
    // defend_with_flare.
    qorv_runtime::GuidedLaunchEvent launch;
    launch.event_sequence = world.guided_next;
    launch.player_slot = kShooter;
    launch.target_player_slot = kTarget;
    launch.projectile_id = 7;
    world.guided[world.guided_next++] = launch;
    ASSERT_FALSE(step());
    ASSERT_EQ(harness.phase(), Phase::AwaitingFlareDefence);
    if (phase == Phase::AwaitingFlareDefence) return;
    defend_with_flare();
    ASSERT_EQ(harness.phase(), Phase::AwaitingGraphEvidence);
    if (phase == Phase::AwaitingGraphEvidence) return;
    supply_graph_evidence();
    ASSERT_FALSE(step());
    ASSERT_EQ(harness.phase(), Phase::PlasmaCadence);
  }

  // The target sees the rocket, asks for a flare, dodges and keeps its
  // mission; its flare launches.
  void defend_with_flare() {
    // Every stage has its own step, because the harness must read the observation, the request and
    // the launch in turn. At a starting tick of 1000 the rocket is observed at 1000 and the flare
    // requested at 1004, which gives reactionTicks=4 observedTicks=4 tick=1004 in the log line.
    auto& pilot = *world.pilots[kTarget];
    // The mission is set before the threat is seen and not touched again in this function, which
    // is what the passed line reports as missionRetained=true.
    pilot.mission = ObjectiveDirectiveKind::DefendHangar;
    pilot.flare_observation = qorv_runtime::BotThreatObservation{1007, 4, world.tick};
    pilot.active_evasion = qorv_runtime::BotActiveEvasion{1007, world.tick + 30};
    ASSERT_FALSE(step());
    world.tick += 4;
    world.controls[kTarget]->frame.weapon.countermeasure = true;
    ASSERT_FALSE(step());
    // The dodge ends before the flare launches. The harness must have noted it in the earlier
    // steps to report projectileEvasion=true.
    pilot.active_evasion.reset();
    qorv_runtime::DecoyFlareLaunchEvent flare;
    flare.event_sequence = world.flare_next;
    flare.player_slot = kTarget;
    world.flares[world.flare_next++] = flare;
    ASSERT_FALSE(step());
    ASSERT_TRUE(harness.flare_check_passed());
    // The flare check already counts as passed before this step. The step is still needed, since
    // drive_to expects AwaitingGraphEvidence as soon as this function returns.
    ASSERT_FALSE(step());
  }

  // Roles, a squad, two constructions and a second engagement.
  void supply_graph_evidence() {
    // This only changes the world, and the caller has to step afterwards. The single step that
    // accepts the evidence also stages the first plasma pair, so anything meant to disturb the
    // staging must be set before that step.
    world.pilots[0]->mission = ObjectiveDirectiveKind::Expand;
    world.pilots[3]->role = BotRole::Raider;
    world.pilots[3]->mission = ObjectiveDirectiveKind::Cut;
    world.pilots[kGuardian]->role = BotRole::Guardian;
    world.pilots[kGuardian]->mission = ObjectiveDirectiveKind::DefendStructure;
    qorv_runtime::BotAttackSquadSnapshot squad;
    squad.id = 42;
    squad.members = 3;
    // Three bits for three roles: the squad line spells this mask as builder,raider,guardian and
    // adds complementary=true.
    squad.role_mask = 0b111;
    world.pilots[3]->attack_squad = squad;
    // Two different sockets give two construction lines, the number the passing test expects.
    for (std::uint16_t socket : {4, 9}) {
      qorv_simulation::MatchEvent event;
      event.kind = qorv_simulation::MatchEventKind::ConstructionStarted;
      event.target = qorv_simulation::EventTarget::at_socket(socket);
      event.actor_present = true;
      event.actor = 0;
      world.events.push_back(event);
    }
    // The first engagement is the shooter's, written while the corridor was checked. This one is
    // on the other team and has a target from the start, as the engagement invariant demands.
    world.pilots[7]->mode = 1;
    world.pilots[7]->engagement_target = 3;
    world.energy[kGuardian] = 5000;
  }

  ScriptedWorld world;
  BotParityAcceptance harness;
};

// Inheriting the scenario gives each test a fresh world and harness and lets it call the steps
// directly. Tests that loop over rows build a separate Scenario for each row, so no row inherits
// the state another left behind.
class BotParityTest : public ::testing::Test, public Scenario {};

// drive_to walks every phase up to the plasma check, then the lines written on the way are
// compared. The rest of the test plays both plasma pairs to the end.
TEST_F(BotParityTest, TheChecksPassInOrderWithTheirLines) {
  drive_to(Phase::PlasmaCadence);
  EXPECT_EQ(world.texts("[bot-parity]"),
            std::vector<std::string>{"[bot-parity] corridor=armed shooter=1 friendly=0 target=6 owner=authority"});
  EXPECT_EQ(world.texts("[bot-friendly-corridor-smoke]").size(), 1u);
  EXPECT_EQ(world.texts("[bot-flare-smoke]"),
            (std::vector<std::string>{
                "[bot-flare-smoke] staged owner=6 threat=1007 attacker=1 realWeaponPath=true",
                "[bot-flare-smoke] passed owner=6 threat=1007 observed=true requested=true consumed=true "
                "projectileEvasion=true missionRetained=true"}));
  EXPECT_EQ(world.texts("[power-grid-bot] actor=player:6 flare=request"),
            std::vector<std::string>{
                "[power-grid-bot] actor=player:6 flare=request threat=1007 reactionTicks=4 observedTicks=4 tick=1004"});
  EXPECT_EQ(world.texts("[power-grid-bot] construction").size(), 2u);
  EXPECT_EQ(world.texts("[power-grid-bot] attack-squad"),
            std::vector<std::string>{
                "[power-grid-bot] attack-squad id=42 members=3 roles=builder,raider,guardian complementary=true"});
  // The corridor: friendly between shooter and target, the friendly moved
  // 100 to the side once the block was seen twice.
  EXPECT_EQ(world.changes.front(), "relocate 0");
  EXPECT_NE(std::find(world.changes.begin(), world.changes.end(), "move 0"), world.changes.end());
  EXPECT_NE(std::find(world.changes.begin(), world.changes.end(), "guided 1,6"), world.changes.end());
  // The plasma pair 0 at the best-powered cell, every other bot held.
  EXPECT_EQ(world.texts("[bot-plasma-smoke] pair-staged"),
            std::vector<std::string>{
                "[bot-plasma-smoke] pair-staged pair=1 attacker=1 target=6 isolated=true energyFlowMilli=9"});
  // The shooter stands at the centre of the best cell, (125, 175). The target is one 50-metre cell
  // further along z, at 4 * 50 + 25 = 225.
  EXPECT_EQ(world.ships[kShooter]->transform.position.x, 125.0f);
  EXPECT_EQ(world.ships[kShooter]->transform.position.z, 175.0f);
  EXPECT_EQ(world.ships[kTarget]->transform.position.z, 225.0f);
  EXPECT_EQ(world.controls[kGuardian]->authority, PlayerControlAuthority::Bot) << "the second attacker flies";
  EXPECT_EQ(world.controls[kTarget]->authority, PlayerControlAuthority::Remote) << "the target is held";

  // Pair 0: a charged shot synchronises, fifteen taps, a charged shot; other
  // shooters and other sources never count.
  auto cycle = [&](std::uint8_t attacker) {
    // The opening charge of 400 only marks the boundary. Fifteen taps follow, and the charge of
    // 1000 closes the cycle. Each tap is mixed with three foreign shots, charged at 900, that
    // would break the count if they were taken for the attacker's own. One step then reads the
    // whole batch of 1 + 15 * 4 + 1 = 62 launches.
    world.add_plasma(attacker, 400);
    for (int tap = 0; tap < 15; ++tap) {
      world.add_plasma(attacker, 0);
      world.add_plasma(attacker, 900, qorv_runtime::PlasmaProjectileSource::DeployableCannon);
      world.add_plasma(attacker, 900, qorv_runtime::PlasmaProjectileSource::Acceptance);
      world.add_plasma(kTarget, 900);
    }
    world.add_plasma(attacker, 1000);
    return step();
  };
  ASSERT_FALSE(cycle(kShooter));
  EXPECT_EQ(world.texts("[bot-plasma-smoke] pair-staged").size(), 2u) << "pair 1 staged at once";
  // The second cycle starts from its own synchronising shot. Nothing is carried over from the
  // first pair, and the summary line reports the taps of both as 15,15.
  ASSERT_FALSE(cycle(kGuardian));
  EXPECT_EQ(harness.phase(), Phase::Done);
  EXPECT_EQ(world.texts("[bot-plasma-smoke] passed"),
            std::vector<std::string>{"[bot-plasma-smoke] passed attackers=1,2 taps=15,15 charged=2 realWeaponPath=true"});
  for (std::uint8_t s = 0; s < 2 * kPlayers; ++s) {
    EXPECT_EQ(world.controls[s]->authority, PlayerControlAuthority::Bot) << "every held slot released: " << int{s};
  }
  // Launches of every source are written as weapon events.
  EXPECT_EQ(world.texts("[weapon-event] phase=authority-spawn").size(), world.plasma.size() + world.flares.size());
  // The two cycles leave 2 * 62 = 124 plasma launches, and the flare makes 125 lines. The guided
  // launch is not among the lines with this opening. Fifteen deployable shots in each cycle
  // account for the 30 counted below.
  const auto deployable = world.texts("[weapon-event] phase=authority-spawn");
  EXPECT_EQ(std::count_if(deployable.begin(), deployable.end(),
                          [](const std::string& line) { return line.find("source=deployable-cannon") != line.npos; }),
            30);
  EXPECT_FALSE(step()) << "after the pass only the diagnostics run";
  EXPECT_TRUE(world.texts("", 3).empty());
}

// Each budget fails one step or tick past its edge and not before.
TEST_F(BotParityTest, EveryBudgetFailsPastItsEdgeWithItsReason) {
  struct Row {
    const char* name;
    Phase phase;
    // The two kinds of budget have different edges. A decision budget of 9 fails on the ninth
    // missed decision, while a tick budget of 8 still holds at eight ticks and fails on the ninth.
    std::uint64_t budget;  // decision steps or ticks
    bool ticks;
    std::string reason;
    std::function<void(Scenario&)> miss;  // one step that stays within the phase
  };
  // An empty frame is a new decision that neither moves nor fires, so it uses up the budget
  // without counting as blocked evidence.
  const auto no_block = [](Scenario& t) { t.decide(qorv_protocol::ControlState{}); };
  // The target stays in the controls and only the trigger is let go. Dropping the target as well
  // would test something other than the timeout.
  const auto hold_fire = [](Scenario& t) {
    auto frame = firing();
    frame.weapon.primary_fire = false;
    t.decide(frame);
  };
  const auto wait = [](Scenario& t) { t.world.tick += 1; };
  const std::vector<Row> rows = {
      {"blocked evidence", Phase::AwaitingBlocked, 9, false, "blocked-timeout", no_block},
      {"clear fire", Phase::AwaitingClearFire, 121, false, "clear-fire-timeout", hold_fire},
      {"guided trigger release", Phase::ReleasingGuidedTrigger, 8, true, "guided-release-timeout",
       [](Scenario& t) {
         t.world.trigger_held = true;
         t.world.tick += 1;
       }},
      {"guided launch", Phase::AwaitingGuidedLaunch, 120, true, "guided-threat-timeout", wait},
      {"flare defence", Phase::AwaitingFlareDefence, 300, true, "flare-defence-timeout", wait},
      {"graph evidence", Phase::AwaitingGraphEvidence, 1800, true, "graph-evidence-timeout", wait},
      {"plasma pair", Phase::PlasmaCadence, 900, true, "plasma-cadence-timeout", wait},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scenario t;
    t.drive_to(row.phase);
    // The flare defence counts from the guided launch input.
    if (row.phase == Phase::AwaitingFlareDefence) t.world.tick = 1000;
    // The loop makes one miss fewer than the budget, and each must leave the harness running. For
    // a budget of 9 decisions that is eight, and the miss after the loop is the ninth, which
    // fails.
    for (std::uint64_t i = 1; i < row.budget; ++i) {
      row.miss(t);
      ASSERT_FALSE(t.step()) << "step " << i;
    }
    // Tick budgets get one more miss that must still pass. With a budget of 8 the loop makes
    // seven, this is the eighth, and the ninth below fails.
    if (row.ticks) {
      row.miss(t);
      ASSERT_FALSE(t.step()) << "exactly the budget is still within it";
    }
    row.miss(t);
    ASSERT_TRUE(t.step());
    const auto failures = t.world.texts("[bot-parity] failed", 3);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with("[bot-parity] failed reason=" + row.reason + " subject=Some(")) << failures[0];
    EXPECT_EQ(t.harness.failure(), row.reason);
  }
}

TEST_F(BotParityTest, TheSecondBlockedObservationMustRepeatTheFirst) {
  struct Row {
    const char* name;
    qorv_protocol::ControlState second;
    std::string reason;
  };
  // The strafe is the same as in the first observation, so this row shows that one differing
  // switch is enough to fail the repetition.
  auto boosted = blocked();
  boosted.flight.boost = true;
  // This frame still strafes as before, but pulling the trigger means the shooter is no longer
  // blocked. That is why the reason is a missing block and not a differing one.
  auto firing_now = blocked();
  firing_now.weapon.primary_fire = true;
  const std::vector<Row> rows = {
      {"another strafe", blocked(ControlAxis::Negative), "reposition-not-deterministic"},
      {"a switch differs", boosted, "reposition-not-deterministic"},
      {"no longer blocked: fires", firing_now, "repeated-blocked-missing"},
      {"no longer moving", qorv_protocol::ControlState{}, "repeated-blocked-missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scenario t;
    t.drive_to(Phase::AwaitingRepeatedBlock);
    // Stepping without a decision must not compare the first observation with itself, which would
    // pass the check for nothing.
    ASSERT_FALSE(t.step()) << "no new decision: waits";
    t.decide(row.second);
    ASSERT_TRUE(t.step());
    const auto failures = t.world.texts("[bot-parity] failed", 3);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with("[bot-parity] failed reason=" + row.reason +
                                        " subject=Some(1) expectedTarget=Some(6) pilotTarget=Some(6) engaged=true"))
        << failures[0];
    EXPECT_NE(failures[0].find("flight=Some(ShipFlightControl {"), std::string::npos);
  }
}

TEST_F(BotParityTest, ClearFireNeedsTheTargetInTheControls) {
  drive_to(Phase::AwaitingClearFire);
  // The trigger is pulled while the target is missing from the controls, though the pilot still
  // has it. The harness fails on this decision at once instead of waiting for the clear-fire
  // budget.
  auto frame = firing();
  frame.target_player.reset();
  decide(frame);
  ASSERT_TRUE(step());
  const auto failures = world.texts("[bot-parity] failed", 3);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].starts_with("[bot-parity] failed reason=clear-target-lost subject=Some(1) "
                                      "expectedTarget=Some(6) pilotTarget=Some(6) engaged=true controlTarget=None "
                                      "weapons=Some(ShipWeaponControl { cannon_pitch: 0, primary_fire: true,"))
      << failures[0];
}

// A pilot first seen engaged without a target ends the harness in any phase,
// without a line; so does a refused log line.
TEST_F(BotParityTest, InvariantsFailWithoutALine) {
  struct Row {
    const char* name;
    Phase phase;
    std::function<void(ScriptedWorld&)> breach;
    std::string what;  // what the harness says broke
  };
  const std::vector<Row> rows = {
      {"engaged without a target before arming", Phase::Arming, [](ScriptedWorld& w) { w.pilots[4]->mode = 1; },
       "player:4 is engaged without a target"},
      {"engaged without a target in the plasma check", Phase::PlasmaCadence,
       [](ScriptedWorld& w) {
         // The slot must be one the harness has not yet seen engaged. Slots 1 and 7 were engaged
         // with a target on the way here, and losing the target afterwards is allowed for them.
         w.pilots[9]->mode = 2;
         w.pilots[9]->engagement_target.reset();
       },
       "player:9 is engaged without a target"},
      {"one player per team", Phase::Arming, [](ScriptedWorld& w) { w.players = 1; },
       "a world or record the step needs is missing"},
      {"a refused log line", Phase::AwaitingBlocked,
       [](ScriptedWorld& w) {
         // Refusing lines shows only when there is something to write. The new engagement, which
         // has a proper target, gives the next step such a line.
         w.refuse_lines = true;
         w.pilots[4]->mode = 1;
         w.pilots[4]->engagement_target = 7;
       },
       "the host refused a log line"},
      {"a refused relocation", Phase::AwaitingRepeatedBlock, [](ScriptedWorld& w) { w.refuse_changes = true; },
       "the runtime refused to move player:0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scenario t;
    // Driving to Arming would already take the arming step, so the breach would come too late.
    // Those rows leave the harness untouched until the breach is in place.
    if (row.phase != Phase::Arming) t.drive_to(row.phase);
    row.breach(t.world);
    // The harness moves the friendly only after it has seen the block twice. Without this second
    // decision the step would just wait and the refused move would never be tried.
    if (row.phase == Phase::AwaitingRepeatedBlock) t.decide(blocked());
    EXPECT_TRUE(t.step());
    EXPECT_TRUE(t.world.texts("[bot-parity] failed", 3).empty());
    EXPECT_EQ(t.harness.failure(), row.what);
  }
}

// A ship destroyed and waiting to respawn when the plasma pair is staged
// cannot be parked: the staging fails naming it, though no failure line is
// written, so the caller can still say why the harness stopped.
TEST_F(BotParityTest, AParkedShipTheRuntimeWillNotMoveIsNamed) {
  drive_to(Phase::AwaitingGraphEvidence);
  EXPECT_TRUE(harness.failure().empty());
  // Slot 4 belongs to neither plasma pair, yet staging has to move it out of the way. The slot is
  // made unmovable only now, after the earlier phases have gone through.
  world.unmovable = 4;
  supply_graph_evidence();
  ASSERT_TRUE(step());
  EXPECT_TRUE(world.texts("[bot-parity] failed", 3).empty());
  EXPECT_EQ(harness.failure(), "the runtime refused to move player:4");
  EXPECT_TRUE(world.texts("[bot-plasma-smoke] pair-staged").empty());
}

// A bot keeps its fighting mode until the mode's deadline after it has lost
// its target (its target destroyed, or moved beyond the distance at which it
// keeps one, as the staging does): ordinary play, not a broken invariant,
// once its engagement has been written with a target.
TEST_F(BotParityTest, AnEngagedPilotThatLostItsTargetGoesOn) {
  drive_to(Phase::AwaitingGraphEvidence);
  ASSERT_EQ(world.texts("[power-grid-bot] actor=player:1 engagement="),
            std::vector<std::string>{"[power-grid-bot] actor=player:1 engagement=defensive_intercept target=6"});
  // Only the target goes and the mode stays at 2. The same state would stop the harness if this
  // pilot had not already been written with a target.
  world.pilots[kShooter]->engagement_target.reset();
  ASSERT_FALSE(step());
  EXPECT_EQ(harness.phase(), Phase::AwaitingGraphEvidence);
  supply_graph_evidence();
  ASSERT_FALSE(step());
  EXPECT_EQ(harness.phase(), Phase::PlasmaCadence);
  EXPECT_TRUE(world.texts("[bot-parity] failed", 3).empty());
}

TEST_F(BotParityTest, AWrongChargeFailsTheCycleAndAnInterruptionRestartsItOnce) {
  struct Row {
    const char* name;
    std::vector<std::uint16_t> charges;
    std::string reason;
  };
  // One charged shot to synchronise, then sixteen taps. The fifteenth is still correct, and the
  // sixteenth shot should have been charged.
  std::vector<std::uint16_t> sixteen_taps{500};
  sixteen_taps.insert(sixteen_taps.end(), 16, 0);
  const std::vector<Row> rows = {
      {"charged after three taps", {0, 0, 300, 0, 0, 0, 700}, "plasma-charge-before-fifteen-taps"},
      {"a sixteenth tap", sixteen_taps, "plasma-sixteenth-shot-not-charged"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scenario t;
    t.drive_to(Phase::PlasmaCadence);
    for (const auto charge : row.charges) t.world.add_plasma(kShooter, charge);
    ASSERT_TRUE(t.step());
    const auto failures = t.world.texts("[bot-parity] failed", 3);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with("[bot-parity] failed reason=" + row.reason + " subject=Some(1) "
                                        "expectedTarget=Some(6)"))
        << failures[0];
  }

  // A charged first shot only synchronises; the attacker then loses its
  // target twice: the count restarts both times, the line comes once.
  drive_to(Phase::PlasmaCadence);
  // These get sequences 1, 2 and 3. The tap before the charged shot is ignored, the shot at 2
  // becomes the boundary, and the tap at 3 is the single one counted.
  world.add_plasma(kShooter, 0);
  world.add_plasma(kShooter, 800);
  world.add_plasma(kShooter, 0);
  auto& pilot = *world.pilots[kShooter];
  pilot.mode = 2;
  pilot.engagement_target = kTarget;
  world.controls[kShooter]->frame.target_player = kTarget;
  ASSERT_FALSE(step());
  EXPECT_EQ(world.texts("[bot-plasma-smoke] cycle-synchronized"),
            std::vector<std::string>{"[bot-plasma-smoke] cycle-synchronized pair=1 attacker=1 boundarySequence=2"});
  EXPECT_EQ(harness.cycles()[0].taps, 1);
  // The target is taken from the controls only, while the pilot keeps it, and that alone
  // interrupts the cycle. The tap fired meanwhile is not counted. Once the target is back, the
  // charge of 800 synchronises again and the next tap counts as the first.
  for (int lost = 0; lost < 2; ++lost) {
    world.controls[kShooter]->frame.target_player.reset();
    world.add_plasma(kShooter, 0);
    ASSERT_FALSE(step());
    EXPECT_FALSE(harness.cycles()[0].synchronized);
    EXPECT_EQ(harness.cycles()[0].taps, 0);
    world.controls[kShooter]->frame.target_player = kTarget;
    world.add_plasma(kShooter, 800);
    world.add_plasma(kShooter, 0);
    ASSERT_FALSE(step());
    EXPECT_TRUE(harness.cycles()[0].synchronized) << "a charged shot synchronises again";
    EXPECT_EQ(harness.cycles()[0].taps, 1);
    world.controls[kShooter]->frame.target_player.reset();
  }
  const auto interrupted = world.texts("[bot-plasma-smoke] interrupted");
  // Both interruptions reset the count, but a second line for the same pair would make this 2.
  ASSERT_EQ(interrupted.size(), 1u);
  EXPECT_TRUE(interrupted[0].starts_with(
      "[bot-plasma-smoke] interrupted pair=1 attacker=1 target=6 measurementRestarted=true role=builder "
      "objective=none engagement=defensive_intercept pilotTarget=Some(6) controlTarget=None authority=Bot "
      "structureAttack=None lastMissionExecution=StrategicActionOutcome {"))
      << interrupted[0];
}

// Sequences already gone from a journal are skipped by both walks while the
// cursors move past them.
TEST_F(BotParityTest, LaunchesGoneFromTheJournalAreSkipped) {
  drive_to(Phase::PlasmaCadence);
  const std::size_t written = world.texts("[weapon-event]").size();
  // With nothing launched before, the charged shot has sequence 1 and the taps 2 to 16, which
  // leaves the next at 17. That makes `first` 17 - 16 = 1, and erasing three entries removes the
  // charged shot and two taps.
  world.add_plasma(kShooter, 700);
  for (int i = 0; i < 15; ++i) world.add_plasma(kShooter, 0);
  // The synchronising shot and two taps left the journal before they were seen.
  const std::uint64_t first = world.plasma_next - 16;
  world.plasma.erase(first);
  world.plasma.erase(first + 1);
  world.plasma.erase(first + 2);
  world.add_plasma(kShooter, 600);
  ASSERT_FALSE(step());
  // Seventeen launches were made and three are gone, so 14 lines are added. The thirteen taps left
  // have no synchronising shot before them and do not count. The charge of 600 becomes the new
  // boundary with no taps after it yet.
  EXPECT_EQ(world.texts("[weapon-event]").size(), written + 14);
  EXPECT_EQ(world.texts("[bot-plasma-smoke] cycle-synchronized").size(), 1u) << "the next charged shot synchronises";
  EXPECT_EQ(harness.cycles()[0].taps, 0);
  world.add_plasma(kShooter, 0);
  ASSERT_FALSE(step());
  EXPECT_EQ(world.texts("[weapon-event]").size(), written + 15) << "nothing is written twice";
  EXPECT_EQ(harness.cycles()[0].taps, 1);
}

TEST(BotParityPreparation, OnlyTheFlagBuildsTheHarnessAndANonAuthorityFails) {
  server_test::SpyHost host;
  // The result has two layers: an error, or success holding an optional harness. Without the
  // parity flag preparation succeeds and the optional is empty, even though another flag is set.
  const auto none = prepare_bot_parity_acceptance(host, launch::flags::kWeaponEventLogs, nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  const auto refused = prepare_bot_parity_acceptance(host, launch::flags::kBotParityAcceptance, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), 78u);
}

// --- In the server's offline lane, on the runtime this build links ---

// An offline server with the harness stepped by updates of the deltas in
// `pattern`, repeated, until an update fails or `ticks` fixed ticks ran:
// its bot-parity lines, the tick it stopped at and the failing code (0 for
// none).
struct OfflineRun {
  std::vector<std::string> lines;
  std::uint64_t tick = 0;
  std::uint32_t code = 0;
};

OfflineRun run_offline(const std::vector<float>& pattern, std::uint64_t ticks) {
  auto launch = server_test::offline_launch();
  launch.flags |= launch::flags::kBotParityAcceptance;
  server_test::SpyHost host;
  host.content[2] = server_test::launch_text(launch);
  host.content[1] = server_test::source_text(server_test::kDefaultArena);
  host.content[3] = server_test::source_text(server_test::kShippedManifest);
  ServerApplication application;
  OfflineRun run;
  // A server that does not start, or starts without the harness, returns an empty run. The caller
  // has to check that there are lines before comparing two runs, as two empty ones would be equal.
  if (!application.initialize(host) || !application.bot_parity) return run;
  double time = 0.0;
  // The loop counts fixed ticks and not updates, because an update with a delta of 0 may run none.
  // The pattern must therefore add up to more than zero, or the loop would end only on a failing
  // update.
  for (std::size_t i = 0; application.runtime->last_update().tick < ticks; ++i) {
    const float delta = pattern[i % pattern.size()];
    time += delta;
    if (const auto updated = application.update(host, time, delta); !updated) {
      run.code = updated.error();
      break;
    }
  }
  // The tick is read after the loop whether it ended on the limit or on a failure, so two runs can
  // be compared on where they stopped as well as on the code.
  run.tick = application.runtime->last_update().tick;
  for (const auto& line : host.lines) {
    if (line.category == kCategory) run.lines.push_back(line.message);
  }
  return run;
}

// The harness sees every fixed tick whatever the pace of the loop: updates
// of one tick each and updates of none, two, or a tick in two halves give
// the same lines, and a failure at the same tick.
TEST(BotParityOfflineLane, TheLinesDoNotDependOnThePaceOfTheLoop) {
  // One fixed tick at 60 per second. The uneven pattern spreads three ticks over four updates:
  // none, two, then one in two parts. The limit of 900 divides by three, so both runs can stop
  // exactly on it. At 901 the uneven run would step from 900 to 902.
  constexpr float kTick = 0.016666666f;
  const OfflineRun steady = run_offline({kTick}, 900);
  const OfflineRun uneven = run_offline({0.0f, 2 * kTick, 0.004f, kTick - 0.004f}, 900);
  // Without this check, two runs that both failed to start would pass every comparison below.
  ASSERT_FALSE(steady.lines.empty());
  EXPECT_EQ(steady.lines, uneven.lines);
  EXPECT_EQ(steady.tick, uneven.tick);
  EXPECT_EQ(steady.code, uneven.code);
  EXPECT_NE(std::find(steady.lines.begin(), steady.lines.end(),
                      "[bot-parity] corridor=armed shooter=1 friendly=0 target=6 owner=authority"),
            steady.lines.end());
}

}  // namespace
}  // namespace qorv_server::bot_parity_acceptance
