// The combat effects on the default arena with the default ship installed:
// the admission of single effect records into the identity pools, and the
// frame step run by the real update over a scripted relay (its queued facts
// and eliminations, its strategic state, the tower collapses, the cooling
// wrecks and the log lines).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "qorv_arena_data/arena.h"
#include "qorv_game_presentation/relay_shield.h"
#include "qorv_game_product/arena_presentation/strategic_audio.h"
#include "qorv_game_product/world/effect_builders.h"
#include "qorv_game_product/world/strategic_fx.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_testing/files.h"
#include "support/runtime_arenas.h"
#include "vevo_daza_dove/prepare.h"
#include "world/scripted_world.h"

namespace qorv_game_product {
namespace combat_effects_test {
namespace {

using world::AdmitOutcome;
using world::TransientEffect;
using world_test::ScriptedRelay;
using world_test::WorldHost;
using world_test::world_of;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The tests pick effects out of the shared list by these kinds. Detonations have no constant here:
// the tests expect the bare numbers 9 for profile 0 and 10 for profile 1.
constexpr std::uint32_t kLaunchFlash = 6;
constexpr std::uint32_t kShieldFlash = 2;
constexpr std::uint32_t kHullImpact = 3;
constexpr std::uint32_t kShipDestruction = 11;
constexpr std::uint32_t kStrategicExplosion = 12;

// The socket number sits above bit 16 and the low bit is set, so socket 2 gives 0x20001. A ship's
// shield is keyed in these tests as its slot shifted by 8 with the low byte clear, so ship 2 gives
// 0x200 and the two forms cannot collide.
std::uint32_t relay_shield_key(std::uint32_t socket) { return (socket << 16) | 1u; }

// A plasma launch with recognisable values: the sequence 77, projectile 12 and the position come
// back word for word in the log lines. Tests that need a rocket change both `type` and
// `projectile_kind` on the returned copy.
world::LaunchRecord launch(std::uint8_t owner = 0, bool attached = false) {
  world::LaunchRecord r;
  r.type = 0;
  r.sound_pitch = 0.9f;
  r.event_sequence = 77;
  r.projectile = 12;
  r.position = {1.5f, 2.0f, -3.25f};
  // Deliberately four units long, so that a flash pointing along (0, 0, 1) proves the direction
  // was made unit length.
  r.direction = {0.0f, 0.0f, 4.0f};
  r.attached = attached;
  r.owner_slot = owner;
  r.strength = 500;
  r.projectile_kind = 0;
  return r;
}

// A strategic state of the default arena's 17 sockets (or `sockets` of
// them), both hangars standing and the given deployables.
struct StrategicScript {
  // Storage for 32 sockets, of which the first `socket_count` go into a state. Indexes given to
  // the tests' edits are not checked, so they must stay below 32.
  std::array<qorv_protocol::StrategicSocketState, 32> sockets{};
  std::size_t socket_count = 17;
  std::array<qorv_protocol::StrategicHangarState, 2> hangars{qorv_protocol::StrategicHangarState{500},
                                                             qorv_protocol::StrategicHangarState{500}};
  std::vector<qorv_protocol::StrategicDeployable> deployables;
  // Repeated 64 times as the arena digest. Changing it between two states makes the later one
  // belong to another match, which must not be compared with the earlier.
  char identity = 'b';

  StrategicScript() {
    hangars[1].owner = qorv_protocol::ReplicatedTeam::B;
    // Fills all 32 entries, also those past `socket_count`, so that a test can raise the count to
    // 20 and still find standing sockets there.
    for (auto& socket : sockets) {
      socket.structure = 1;
      socket.health = 100;
      socket.construction_permille = 1000;
    }
  }
  // Puts the socket into the state of a destroyed one. The script keeps the change, so later
  // states built by `at` show the socket down as well, until a test writes the entry again.
  void fell(std::size_t socket) {
    sockets[socket].structure = 0;
    sockets[socket].health = 0;
    sockets[socket].construction_permille = 0;
  }
  // Freezes the script's present values under the given tick. The script itself carries no tick,
  // so a caller decides whether the state is newer, equal or older than the last one.
  qorv_protocol::StrategicState at(std::uint64_t tick) const {
    qorv_protocol::StrategicStateParts parts{
        .ruleset = *qorv_protocol::ProtocolText<128>::try_new("power-grid-v1"),
        .ruleset_digest = *qorv_protocol::Sha256Digest::try_new(std::string(64, 'a')),
        .arena_digest = *qorv_protocol::Sha256Digest::try_new(std::string(64, identity))};
    parts.tick = tick;
    // A view into the script's own array, cut to `socket_count`. It must be used before the script
    // goes away, which holds here because the state is built within this call.
    parts.sockets = std::span(sockets.data(), socket_count);
    parts.hangars = hangars;
    parts.deployables = deployables;
    auto state = qorv_protocol::StrategicState::try_new(parts);
    // Throwing fails the test at the cause; the dereference below needs a state that was accepted.
    if (!state) throw std::runtime_error("the scripted strategic state is refused");
    return *state;
  }
};

// One deployable at a fixed place. The tests use lifecycle 2 for a standing one and 3 for one that
// is down, and it is the step from 2 to 3 with the same id that makes an explosion.
qorv_protocol::StrategicDeployable deployable(std::uint64_t id, std::uint8_t lifecycle) {
  qorv_protocol::StrategicDeployable d;
  d.id = id;
  d.operator_id = *qorv_protocol::StrategicActorId::try_new("player-04");
  d.team = qorv_protocol::ReplicatedTeam::B;
  d.configuration = 1;
  // In thousandths of a world unit: the explosion test expects this one at x 100, z 50.5, and 6
  // above its height of 2.
  d.position = {100'000, 2'000, 50'500};
  d.yaw = 90'000;
  d.aim_yaw = -1'000;
  d.aim_pitch = 2'000;
  d.lifecycle = lifecycle;
  return d;
}

// Holds the prepared arena and ship once per suite, because they are only read, and a new host,
// relay and presentation per test. The usual path is to script the relay, call `step`, and look at
// the lists the presentation keeps. Admission tests skip the relay and hand records straight to
// `admit_effect`.
class CombatEffects : public ::testing::Test {
 protected:
  // Derived fixtures inherit this, and the framework runs it once for each of their suites, so the
  // two statics are filled again after the previous suite's teardown emptied them.
  static void SetUpTestSuite() {
    auto prepared = qorv_arena_data::arena::prepare(
        qorv_game_product_testing::arena_document(qorv_game_product_testing::kDefaultArena));
    ASSERT_TRUE(prepared.has_value());
    arena_ = std::make_unique<qorv_arena_data::PreparedArena>(std::move(*prepared));
    auto ship = vevo_daza_dove::prepare(qorv_testing::read_text(
        std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json"));
    ASSERT_TRUE(ship.has_value());
    ship_ = std::make_unique<vevo_daza_dove::PreparedShip>(std::move(*ship));
  }
  static void TearDownTestSuite() {
    arena_.reset();
    ship_.reset();
  }

  // The input holds pointers to the fixture's members, so whatever a test later changes in the
  // relay or host is seen by the next `step` without wiring it again. A derived fixture must call
  // this first, before it steps.
  void SetUp() override {
    input.host = &host;
    input.relay = &relay;
    input.arena = arena_.get();
    input.installed_ship = ship_.get();
    // Appears as `arena=` in the once-per-arena launch lines.
    relay.arena = "rift-crucible";
  }

  // Runs one real frame update and hands its result back, since one test expects a failure. The
  // relay's queues are drained by it, so facts have to be pushed again for another frame.
  std::expected<void, std::uint32_t> step(float delta = 1.0f / 60.0f) {
    input.frame_delta = delta;
    return presentation.update(input);
  }
  // One frame over `state` as the relay's latest strategic state.
  void step_strategic(const qorv_protocol::StrategicState& state, float delta = 0.0f) {
    // The default frame time of 0 keeps new effects and collapses at age 0, so they can be
    // compared whole.
    relay.strategic_state = state;
    // An assertion in a helper leaves the helper alone; the calling test still runs on after a
    // failed update.
    ASSERT_TRUE(step(delta).has_value());
  }

  // Returns copies in list order, so index 0 is the earliest still alive of that kind and the
  // result stays valid after the next step.
  std::vector<TransientEffect> effects_of(std::uint32_t kind) const {
    std::vector<TransientEffect> out;
    for (const auto& e : presentation.transient_effects) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  float shield_radius() const {
    // The manifest stores millimetres; the effects work in world units, a thousand times larger.
    return static_cast<float>(ship_->manifest().gameplay_collision.shield_surface.radius_millimeters) / 1000.0f;
  }
  // The strategic explosion the comparison makes at `position`.
  static TransientEffect strategic_explosion(const Vec3& position, float size, std::uint32_t seed) {
    // Built by the product's own builder with profile 3, so a comparison pins the place, size and
    // seed of an explosion and not the look the builder gives it.
    return world::effect_builders::explosion_effect(0, 3, position, {0, 1, 0}, {}, size, seed).effect;
  }
  // Compares all but the identity number.
  static void expect_same_effect(TransientEffect actual, const TransientEffect& expected) {
    // The number depends on which pool entries were free at the time, so it is taken from the
    // expected effect before the full comparison.
    actual.id = expected.id;
    EXPECT_EQ(actual, expected);
  }

  static inline std::unique_ptr<qorv_arena_data::PreparedArena> arena_;
  static inline std::unique_ptr<vevo_daza_dove::PreparedShip> ship_;

  WorldHost host;
  ScriptedRelay relay;
  WorldPresentation presentation;
  WorldPresentationInput input;
};

// ---------------------------------------------------------------------------
// Admission

TEST_F(CombatEffects, TheFortyNinthLaunchIsRefusedAndTheLowestFreedNumberIsReused) {
  // No frame runs between the launches, so none ages out and the pool of 48 is exactly full
  // afterwards.
  for (int i = 0; i < 48; ++i) {
    ASSERT_EQ(presentation.admit_effect(launch(), nullptr, nullptr), AdmitOutcome::Admitted);
  }
  EXPECT_EQ(presentation.admit_effect(launch(), nullptr, nullptr), AdmitOutcome::Refused);
  EXPECT_EQ(presentation.projectile_launch_counters.spawned, 48u);
  // Despite the counter's name nothing was evicted: the new launch was turned away and `spawned`
  // stayed at 48.
  EXPECT_EQ(presentation.projectile_launch_counters.evicted_at_capacity, 1u);

  // Other pools are not touched by a full launch pool.
  EXPECT_EQ(presentation.admit_effect(world::HullImpactRecord{{0, 0, 0}, {1, 0, 0}, 0}, nullptr, nullptr),
            AdmitOutcome::Admitted);
  // Each pool numbers its effects in a range of its own. Launches use 1 to 48, shield flashes
  // start at 49, hull impacts at 145, and detonations lie from 241 up.
  EXPECT_EQ(effects_of(kHullImpact).front().id, 145u);

  // Numbers 11 and 30 come free; the next launch takes 11, then 30.
  std::erase_if(presentation.transient_effects, [](const TransientEffect& e) { return e.id == 30 || e.id == 11; });
  // The two flashes were erased straight from the list, without telling the presentation. Their
  // numbers are found free all the same, so the numbers in use must be read from the list itself.
  ASSERT_EQ(presentation.admit_effect(launch(), nullptr, nullptr), AdmitOutcome::Admitted);
  EXPECT_EQ(presentation.transient_effects.back().id, 11u);
  ASSERT_EQ(presentation.admit_effect(launch(), nullptr, nullptr), AdmitOutcome::Admitted);
  EXPECT_EQ(presentation.transient_effects.back().id, 30u);
}

TEST_F(CombatEffects, TheFullMatchObservationCountsTheRefusalsOfEachPool) {
  // Switched on before the first launch so that the counts cover the whole run: of 50 launches 48
  // fit and 2 are refused.
  presentation.full_match_admission.active = 1;
  for (int i = 0; i < 50; ++i) (void)presentation.admit_effect(launch(), nullptr, nullptr);
  const auto& pools = presentation.full_match_admission.pools;
  EXPECT_EQ(pools[0].live, 48u);
  EXPECT_EQ(pools[0].refused, 2u);
  EXPECT_EQ(pools[1].refused, 0u);
  EXPECT_EQ(presentation.full_match_admission.peak_live_effects, 48u);
}

TEST_F(CombatEffects, ALaunchFlashTakesItsKindsLookAndPointsAlongTheLaunch) {
  ASSERT_EQ(presentation.admit_effect(launch(), nullptr, nullptr), AdmitOutcome::Admitted);
  const TransientEffect plasma = presentation.transient_effects.back();
  EXPECT_EQ(plasma.kind, kLaunchFlash);
  EXPECT_EQ(plasma.velocity, (Vec3{0, 0, 1}));
  // The plasma's strength sets its scale: 500 gives 1.6, and the ceiling of 1000 gives 2.2.
  EXPECT_FLOAT_EQ(plasma.scale, 1.6f);
  EXPECT_EQ(plasma.color, (Vec3{0.08f, 0.72f, 1.0f}));
  // Tests that step in between stay below this age when they still need the flash: 0.01 keeps it,
  // two frames of 0.05 retire it.
  EXPECT_EQ(plasma.duration, 0.09f);
  EXPECT_TRUE(std::holds_alternative<world::WorldAnchor>(plasma.anchor));

  auto rocket = launch();
  rocket.type = 1;
  rocket.projectile_kind = 1;
  // A direction that cannot be made unit length falls back to +z, so the velocity expected below
  // is again (0, 0, 1).
  rocket.direction = {kNaN, 0, 0};
  // A rocket ignores its strength. The scale stays 1.0 here, where a plasma of the same strength
  // would reach 2.2.
  rocket.strength = 60000;
  ASSERT_EQ(presentation.admit_effect(rocket, nullptr, nullptr), AdmitOutcome::Admitted);
  EXPECT_EQ(presentation.transient_effects.back().velocity, (Vec3{0, 0, 1}));
  EXPECT_EQ(presentation.transient_effects.back().scale, 1.0f);
  EXPECT_EQ(presentation.transient_effects.back().color, (Vec3{1.0f, 0.24f, 0.025f}));

  // A plasma strength above 1000 counts as 1000.
  auto strong = launch();
  strong.strength = 60000;
  ASSERT_EQ(presentation.admit_effect(strong, nullptr, nullptr), AdmitOutcome::Admitted);
  EXPECT_FLOAT_EQ(presentation.transient_effects.back().scale, 2.2f);
}

TEST_F(CombatEffects, AnAttachedLaunchFollowsItsOwnerOnlyWhenTheOwnerIsInPlay) {
  relay.world = world_of(4);  // ship 3 at (30, 2, 0), identity rotation
  relay.world->ships()[2].present = 0;
  // `admit_effect` looks the owner up in the presentation's own world frame, so an update has to
  // bring the relay's world in before the launches are admitted directly.
  ASSERT_TRUE(step().has_value());

  ASSERT_EQ(presentation.admit_effect(launch(3, true), nullptr, nullptr), AdmitOutcome::Admitted);
  const auto* anchor = std::get_if<world::ShipAnchor>(&presentation.transient_effects.back().anchor);
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(anchor->slot, 3);
  // The launch place minus the ship's: (1.5 - 30, 2 - 2, -3.25 - 0) = (-28.5, 0, -3.25). The
  // ship's rotation is the identity, so no turn back is needed to get it into ship space.
  EXPECT_EQ(anchor->local_offset, (Vec3{1.5f - 30.0f, 0.0f, -3.25f}));

  // Ship 2 is not present: the flash stays where it was fired.
  ASSERT_EQ(presentation.admit_effect(launch(2, true), nullptr, nullptr), AdmitOutcome::Admitted);
  EXPECT_TRUE(std::holds_alternative<world::WorldAnchor>(presentation.transient_effects.back().anchor));
  // Nor does an unattached one, whatever its owner.
  ASSERT_EQ(presentation.admit_effect(launch(3, false), nullptr, nullptr), AdmitOutcome::Admitted);
  EXPECT_TRUE(std::holds_alternative<world::WorldAnchor>(presentation.transient_effects.back().anchor));

  // The carried flash moves with its ship, turned by the ship's rotation
  // (a half turn about y here); the others keep their place.
  relay.world->ships()[3].position = {50.0f, 4.0f, 10.0f};
  // The half turn about y negates x and z of the stored offset: (-28.5, 0, -3.25) becomes (28.5,
  // 0, 3.25), and adding the ship's new place gives (78.5, 4, 13.25).
  relay.world->ships()[3].rotation = {0.0f, 1.0f, 0.0f, 0.0f};
  ASSERT_TRUE(step(0.01f).has_value());
  const auto flashes = effects_of(kLaunchFlash);
  ASSERT_EQ(flashes.size(), 3u);
  EXPECT_FLOAT_EQ(flashes[0].position[0], 50.0f + 28.5f);
  EXPECT_FLOAT_EQ(flashes[0].position[1], 4.0f);
  EXPECT_FLOAT_EQ(flashes[0].position[2], 10.0f + 3.25f);
  // The flash fired for the absent ship 2 kept the world position from its record.
  EXPECT_EQ(flashes[1].position, (Vec3{1.5f, 2.0f, -3.25f}));
}

TEST_F(CombatEffects, StrikesOnOneRelayShieldShareOneFlashAndTwoShieldsTwo) {
  const auto shield = qorv_game_presentation::relay_shield::relay_shield_geometry(arena_->data, 1);
  ASSERT_TRUE(shield.has_value());
  // Ten units along x from the centre, so the line from the centre to the struck point is exactly
  // +x and the whole radius shows up in `velocity[0]`.
  const Vec3 struck{shield->centre[0] + 10.0f, shield->centre[1], shield->centre[2]};
  const world::ShieldStrikeRecord strike{relay_shield_key(1), struck, 1000};
  ASSERT_EQ(presentation.admit_effect(strike, ship_.get(), arena_.get()), AdmitOutcome::Admitted);
  const TransientEffect first = presentation.transient_effects.back();
  EXPECT_EQ(first.kind, kShieldFlash);
  // The flash is placed at the shield's centre, not where it was struck; the struck side is
  // carried by the velocity, which points there with the shield's radius as its length.
  EXPECT_EQ(first.position, shield->centre);
  EXPECT_FLOAT_EQ(first.velocity[0], shield->radius);
  EXPECT_FLOAT_EQ(first.scale, 2.2f);
  // The width comes from the installed ship's shield and not from the relay's, which is why the
  // ship is passed in even for a relay strike.
  EXPECT_FLOAT_EQ(first.width, 2.0f * shield_radius());
  EXPECT_EQ(first.id, 49u);

  // Aged by hand so that the return to 0 after the second strike is visible.
  presentation.transient_effects.back().age = 0.3f;
  // The shield key decides: a strike with the key of a living flash restarts that flash under its
  // old number, so a shield under constant fire takes one entry of the pool.
  EXPECT_EQ(presentation.admit_effect(strike, ship_.get(), arena_.get()), AdmitOutcome::Replaced);
  ASSERT_EQ(presentation.transient_effects.size(), 1u);
  EXPECT_EQ(presentation.transient_effects[0].id, first.id);
  EXPECT_EQ(presentation.transient_effects[0].age, 0.0f);

  const world::ShieldStrikeRecord other{relay_shield_key(2), struck, 1000};
  EXPECT_EQ(presentation.admit_effect(other, ship_.get(), arena_.get()), AdmitOutcome::Admitted);
  EXPECT_EQ(effects_of(kShieldFlash).size(), 2u);

  // A hangar root has no relay shield; without an arena none is known.
  EXPECT_EQ(presentation.admit_effect(world::ShieldStrikeRecord{relay_shield_key(0), struck, 0}, ship_.get(),
                                      arena_.get()),
            AdmitOutcome::Ignored);
  EXPECT_EQ(presentation.admit_effect(strike, ship_.get(), nullptr), AdmitOutcome::Ignored);
}

TEST_F(CombatEffects, AShipShieldFlashNeedsTheInstalledShipAndTheShipInPlay) {
  struct Row {
    const char* name;
    std::uint8_t present;
    float hull;
    bool installed;
    bool in_frame;
    AdmitOutcome outcome;
  };
  const Row rows[] = {
      {"in play", 1, 100.0f, true, true, AdmitOutcome::Admitted},
      {"absent", 0, 100.0f, true, true, AdmitOutcome::Ignored},
      {"eliminated", 1, 0.0f, true, true, AdmitOutcome::Ignored},
      {"not in the frame", 1, 100.0f, true, false, AdmitOutcome::Ignored},
      {"no installed ship", 1, 100.0f, false, true, AdmitOutcome::Ignored},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WorldPresentation p;
    // `world_of(4)` holds slots 0 to 3 and `world_of(3)` ends at slot 2, so in that row the struck
    // slot 3 is missing. The last ship is then given the row's values in either case.
    p.world_frame = world_of(row.in_frame ? 4 : 3);
    p.world_frame->ships()[p.world_frame->ship_count() - 1].present = row.present;
    p.world_frame->ships()[p.world_frame->ship_count() - 1].hull = row.hull;
    // The key names ship 3, which stands at (30, 2, 0). The struck point is 5 ahead along z, so
    // the velocity's z must equal the full shield radius.
    const world::ShieldStrikeRecord strike{3u << 8, {30.0f, 2.0f, 5.0f}, 0};
    EXPECT_EQ(p.admit_effect(strike, row.installed ? ship_.get() : nullptr, arena_.get()), row.outcome);
    if (row.outcome == AdmitOutcome::Admitted) {
      const TransientEffect& e = p.transient_effects.back();
      EXPECT_EQ(e.position, (Vec3{30.0f, 2.0f, 0.0f}));
      EXPECT_FLOAT_EQ(e.velocity[2], shield_radius());
      EXPECT_EQ(e.scale, 1.0f);
      // An admitted flash is also counted in the telemetry of the player whose shield was struck.
      EXPECT_EQ(p.weapon_launch_origin_telemetry(3).shield_effects_for_player, 1u);
    } else {
      EXPECT_TRUE(p.transient_effects.empty());
    }
  }
}

TEST_F(CombatEffects, HullImpactsAndDetonationsAreWorldFixedWithSanitisedValues) {
  ASSERT_EQ(presentation.admit_effect(world::HullImpactRecord{{1, 2, 3}, {0, 0, 0}, 500}, nullptr, nullptr),
            AdmitOutcome::Admitted);
  // An impact's velocity is the reverse of its unit direction. A zero direction counts as up, (0,
  // 1, 0), so reversed it is (0, -1, 0).
  EXPECT_EQ(presentation.transient_effects.back().velocity, (Vec3{0, -1, 0}));
  ASSERT_EQ(presentation.admit_effect(world::HullImpactRecord{{1, 2, 3}, {3, 0, 0}, 0}, nullptr, nullptr),
            AdmitOutcome::Admitted);
  // (3, 0, 0) is first shortened to (1, 0, 0) and then turned round.
  EXPECT_EQ(presentation.transient_effects.back().velocity, (Vec3{-1, 0, 0}));

  struct Row {
    float size;
    std::uint8_t profile;
    float scale;
    std::uint32_t kind;
  };
  // Sizes that are not finite count as 1, and finite ones are held between 0.05 and 32: 100
  // becomes 32, 0 becomes 0.05, and 1.2 passes unchanged. The profile alone picks the kind.
  for (const Row& row : {Row{kNaN, 0, 1.0f, 9}, Row{kInf, 1, 1.0f, 10}, Row{100.0f, 1, 32.0f, 10},
                         Row{0.0f, 0, 0.05f, 9}, Row{1.2f, 0, 1.2f, 9}}) {
    world::DetonationRecord d;
    d.position = {5, 6, 7};
    d.direction = {0, 0, 0};
    d.velocity = {0, 0, 30};
    d.size = row.size;
    d.salt = 99;
    d.profile = row.profile;
    ASSERT_EQ(presentation.admit_effect(d, nullptr, nullptr), AdmitOutcome::Admitted);
    const TransientEffect& e = presentation.transient_effects.back();
    EXPECT_EQ(e.scale, row.scale);
    EXPECT_EQ(e.kind, row.kind);
    EXPECT_EQ(e.color, (Vec3{0, 1, 0}));
    EXPECT_GE(e.id, 241u);
  }
}

TEST_F(CombatEffects, ListsAreReservedAtTheirBoundsAndResetKeepsThem) {
  // The list's address is kept so that a reallocation would show. The loops below push far more
  // records than some pools hold, and the address must not change.
  const auto* storage = presentation.transient_effects.data();
  EXPECT_GE(presentation.transient_effects.capacity(), 304u);
  EXPECT_GE(presentation.cooling_wreckage.capacity(), 24u);
  EXPECT_GE(presentation.tower_collapses.capacity(), 4u);
  for (int i = 0; i < 60; ++i) (void)presentation.admit_effect(launch(), nullptr, nullptr);
  for (int i = 0; i < 100; ++i) {
    (void)presentation.admit_effect(world::HullImpactRecord{{0, 0, 0}, {0, 1, 0}, 0}, nullptr, nullptr);
  }
  for (int i = 0; i < 70; ++i) (void)presentation.admit_effect(world::DetonationRecord{}, nullptr, nullptr);
  // Sockets run through 0 to 11 again and again. Socket 0 is the hangar root and is ignored, and
  // repeats restart the flash that is there, so at most 11 shield flashes live.
  for (std::uint32_t socket = 1; socket < 100; ++socket) {
    (void)presentation.admit_effect(world::ShieldStrikeRecord{relay_shield_key(socket % 12), {}, 0}, ship_.get(),
                                    arena_.get());
  }
  EXPECT_EQ(presentation.transient_effects.data(), storage);
  // This and the next line put values into state that no effect list shows, to prove that the
  // reset reaches it too.
  presentation.beam_pulses.pulsing[3] = 1;
  presentation.ordnance_check = Vec3{1, 2, 3};
  presentation.reset();
  EXPECT_TRUE(presentation.transient_effects.empty());
  // A reset empties the list but keeps its memory, so the next match does not allocate during play
  // either.
  EXPECT_EQ(presentation.transient_effects.data(), storage);
  EXPECT_EQ(presentation.beam_pulses, world::BeamPulses{});
  EXPECT_FALSE(presentation.ordnance_check.has_value());
}

// ---------------------------------------------------------------------------
// The relay's facts through the frame update

TEST_F(CombatEffects, TheRelaysFactsBecomeEffectsCountedAndLoggedInOrder) {
  relay.world = world_of(4);
  // Set before the step: the observation counts the facts of this frame, two launches, one shield
  // strike and one hull impact.
  presentation.camera.combat_feel_observation.recording = true;
  input.effect_log_lines = true;
  relay.effects.push_back(launch(3, true));
  relay.effects.push_back(launch(1, false));
  // The key 2 << 8 is ship 2, standing at (20, 2, 0) and struck 5 units to its side.
  relay.effects.push_back(world::ShieldStrikeRecord{2u << 8, {25.0f, 2.0f, 0.0f}, 300});
  relay.effects.push_back(world::HullImpactRecord{{1, 1, 1}, {0, 0, 1}, 0});
  // The sequence needs more than 32 bits, so the log line would betray a narrowed number. The salt
  // given is its low 32 bits: 9000000001 - 2 * 4294967296 = 410065409.
  world::DetonationRecord detonation{9000000001ull, 5, {1.25f, 0, 0}, {0, 0, 1}, {0, 0, 1}, 2.0f, 410065409u, 1};
  relay.effects.push_back(detonation);
  ASSERT_TRUE(step().has_value());

  EXPECT_TRUE(relay.effects.empty());
  EXPECT_EQ(effects_of(kLaunchFlash).size(), 2u);
  EXPECT_EQ(effects_of(kShieldFlash).size(), 1u);
  EXPECT_EQ(effects_of(kHullImpact).size(), 1u);
  EXPECT_EQ(effects_of(10).size(), 1u);
  EXPECT_EQ(presentation.projectile_launch_counters.spawned, 2u);
  const auto& feel = presentation.camera.combat_feel_observation;
  EXPECT_EQ(feel.plasma_launches, 2u);
  EXPECT_EQ(feel.shield_strikes, 1u);
  EXPECT_EQ(feel.hull_impacts, 1u);

  std::vector<std::string> lines;
  for (const auto& line : host.lines) {
    // Keeps the lines of launches and detonations. Expected are the first launch's own line, the
    // arena's once-line for plasma, the second launch's line without a second once-line, and the
    // detonation's.
    if (line.find("launch") != std::string::npos || line.find("detonation") != std::string::npos) {
      lines.push_back(line);
    }
  }
  const std::string launch_line =
      "world-presentation [world-presentation] phase=launch-presentation outcome=spawned kind=plasma owner=3 "
      "eventSequence=77 projectile=12 strengthPermille=500 position=1.5,2,-3.25 positionCentimetres=150,200,-325 "
      "lifetime=0.09 sound=plasma soundPitch=0.9";
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], launch_line);
  EXPECT_EQ(lines[1],
            "world-presentation [world-presentation] arena=rift-crucible event=projectile-launch kind=plasma "
            "sequence=77 projectile=12");
  // The record names owner 1, but the launch is not attached, so the line says -1.
  EXPECT_NE(lines[2].find("kind=plasma owner=-1 "), std::string::npos);
  EXPECT_EQ(lines[3],
            "world-presentation [world-presentation] phase=detonation-presentation outcome=spawned profile=emp "
            "eventSequence=9000000001 projectile=5 position=1.25,0,0 scale=2 salt=410065409");

  // The arena's first rocket has its own once-line; a new arena starts over.
  auto rocket = launch();
  rocket.type = 1;
  rocket.projectile_kind = 2;
  relay.effects.push_back(rocket);
  // This plasma must add no line: the arena's plasma once-line was written in the frame before.
  relay.effects.push_back(launch());
  // The switch silences the line per effect but not the once-lines, so the rocket's single line is
  // all the host receives, as the last check of this test confirms.
  input.effect_log_lines = false;
  host.lines.clear();
  ASSERT_TRUE(step().has_value());
  std::vector<std::string> once;
  for (const auto& line : host.lines) {
    if (line.find("event=projectile-launch") != std::string::npos) once.push_back(line);
  }
  ASSERT_EQ(once.size(), 1u);
  EXPECT_NE(once[0].find("event=projectile-launch kind=emp-rocket"), std::string::npos);
  EXPECT_EQ(host.lines.size(), once.size());
}

TEST_F(CombatEffects, ARefusedLaunchLineFailsTheUpdateAndDropsTheRestOfTheQueue) {
  input.effect_log_lines = true;
  host.rejected_category = "world-presentation";
  // The first impact is admitted before the launch's log line is refused; the one queued after the
  // launch is never reached. That leaves one hull impact in the list.
  relay.effects.push_back(world::HullImpactRecord{{1, 1, 1}, {0, 0, 1}, 0});
  relay.effects.push_back(launch());
  relay.effects.push_back(world::HullImpactRecord{{2, 2, 2}, {0, 0, 1}, 0});
  const auto result = step();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), world::kUpdateCombatEffectsFailed);
  // The queue is emptied on failure too, so the remaining facts are lost and cannot be replayed by
  // the next frame.
  EXPECT_TRUE(relay.effects.empty());
  EXPECT_EQ(effects_of(kHullImpact).size(), 1u);
  EXPECT_TRUE(effects_of(kLaunchFlash).empty());
  // A launch whose line was refused leaves neither a flash nor a count behind.
  EXPECT_EQ(presentation.projectile_launch_counters.spawned, 0u);
}

TEST_F(CombatEffects, EffectsAgeOutAndAFrameTimeThatIsNotFiniteFreezesEveryAge) {
  (void)presentation.admit_effect(launch(), nullptr, nullptr);
  (void)presentation.admit_effect(world::HullImpactRecord{}, nullptr, nullptr);
  ASSERT_TRUE(step(0.05f).has_value());
  ASSERT_EQ(presentation.transient_effects.size(), 2u);
  // Frame times that are negative or not finite count as 0, so both effects stay at the 0.05
  // reached before the loop.
  for (const float delta : {kNaN, kInf, -kInf, -1.0f}) {
    ASSERT_TRUE(step(delta).has_value());
    for (const auto& e : presentation.transient_effects) EXPECT_EQ(e.age, 0.05f);
  }
  // The flash is now 0.10 old; the hull impact of the same age lives longer and stays.
  ASSERT_TRUE(step(0.05f).has_value());  // the launch flash passes its 0.09 s
  ASSERT_EQ(presentation.transient_effects.size(), 1u);
  EXPECT_EQ(presentation.projectile_launch_counters.retired, 1u);
  EXPECT_EQ(presentation.transient_effects[0].kind, kHullImpact);
}

// ---------------------------------------------------------------------------
// Sustained beams

class BeamPulse : public CombatEffects {
 protected:
  void SetUp() override {
    CombatEffects::SetUp();
    relay.world = world_of(4);
    // Slot 1 stands at (10, 2, 0), and the target in slot 2 is moved onto the line in front of it.
    auto& shooter = relay.world->ships()[1];
    shooter.beam_on = 1;
    shooter.beam_target_present = 1;
    shooter.beam_target_player_slot = 2;
    auto& target = relay.world->ships()[2];
    target.position = {10.0f, 2.0f, 40.0f};  // straight ahead of the shooter
    // With no shield left a strike makes a hull impact; with any shield it would make a shield
    // flash instead.
    target.shield = 0.0f;
  }
  // The beam impacts of one frame.
  std::vector<TransientEffect> impacts(float delta) {
    // Emptied before the step, so the count covers this frame's strikes and not impacts still
    // fading.
    presentation.transient_effects.clear();
    EXPECT_TRUE(step(delta).has_value());
    return effects_of(kHullImpact);
  }
};

TEST_F(BeamPulse, AHeldBeamStrikesOnItsFirstFrameAndThenEveryTenthOfASecond) {
  struct Frame {
    float delta;
    std::size_t impacts;
  };
  // After the strike of the first frame the time adds up to 0.1: 0.05 + 0.05 strikes, and 0.03
  // needs four frames because three reach only 0.09. A frame of 0.5 still strikes once. Not a
  // number, 0 and negative times add nothing, while an infinite one strikes once and leaves the
  // timer usable, as the last 0.1 shows.
  const Frame frames[] = {{0.05f, 1}, {0.05f, 0}, {0.05f, 1}, {0.03f, 0}, {0.03f, 0}, {0.03f, 0}, {0.03f, 1},
                          {0.5f, 1},  {kNaN, 0},  {kInf, 1},  {0.0f, 0},  {-1.0f, 0}, {0.1f, 1}};
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(impacts(frames[i].delta).size(), frames[i].impacts);
  }

  // The impact sits where the beam meets the target's shield sphere.
  const auto made = impacts(0.1f);
  ASSERT_EQ(made.size(), 1u);
  const TransientEffect hit = made.front();
  const Vec3 target = relay.world->ships()[2].position;
  const Vec3 d{hit.position[0] - target[0], hit.position[1] - target[1], hit.position[2] - target[2]};
  // The impact lies on the shield sphere although the target has no shield left, and on the side
  // facing the shooter, where z is smaller.
  EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), shield_radius(), 1e-3f);
  EXPECT_LT(hit.position[2], target[2]);

  // A beam that stops starts over: the next one strikes at once.
  relay.world->ships()[1].beam_on = 0;
  ASSERT_TRUE(step(0.01f).has_value());
  EXPECT_EQ(presentation.beam_pulses.pulsing[1], 0);
  EXPECT_EQ(presentation.beam_pulses.timer[1], 0.0f);
  relay.world->ships()[1].beam_on = 1;
  // 0.01 is far below the interval, so this strike can come only from the beam starting anew.
  EXPECT_EQ(impacts(0.01f).size(), 1u);
}

TEST_F(BeamPulse, AShieldedTargetFlashesItsShieldAndAnAbsentTargetNothing) {
  // Any remaining shield turns the beam's strike into a flash, keyed like a relayed strike on ship
  // 2 and centred on the ship.
  relay.world->ships()[2].shield = 50.0f;
  ASSERT_TRUE(step(0.05f).has_value());
  const auto flashes = effects_of(kShieldFlash);
  ASSERT_EQ(flashes.size(), 1u);
  EXPECT_EQ(std::get<world::ShieldAnchor>(flashes[0].anchor).shield_key, 2u << 8);
  EXPECT_EQ(flashes[0].position, relay.world->ships()[2].position);

  relay.world->ships()[2].present = 0;
  presentation.transient_effects.clear();
  // Longer than the strike interval, so a beam still holding its target would have struck. The
  // absent target also ends the pulse, and the beam has to start over.
  ASSERT_TRUE(step(0.2f).has_value());
  EXPECT_TRUE(presentation.transient_effects.empty());
  EXPECT_EQ(presentation.beam_pulses.pulsing[1], 0);

  // Without the installed ship no beam is scanned.
  relay.world->ships()[2].present = 1;
  input.installed_ship = nullptr;
  // The target is back and the pulse was reset, so a scanned beam would strike at once. The empty
  // list therefore shows that no beam was looked at.
  ASSERT_TRUE(step(0.2f).has_value());
  EXPECT_TRUE(presentation.transient_effects.empty());
}

// ---------------------------------------------------------------------------
// Eliminations

qorv_protocol::EliminationEvent elimination(std::uint8_t victim, std::optional<std::uint8_t> attacker = {}) {
  qorv_protocol::EliminationEvent e{.victim_name = *qorv_protocol::ProtocolText<64>::try_new("pilot")};
  e.victim_id = victim;
  // Left empty, the attacker stays unknown; equal to the victim, it marks a pilot killed by its
  // own weapon.
  e.attacker_id = attacker;
  return e;
}

TEST_F(CombatEffects, AnEliminationLeavesOneWreckPerSlotUntilTheSlotsNextShipAppears) {
  relay.world = world_of(4);
  // A speed other than 0, because the blast takes the ship's velocity as both its direction and
  // its motion.
  relay.world->ships()[2].velocity = {0.0f, 0.0f, 12.0f};
  relay.eliminations.push_back(elimination(2, 1));
  ASSERT_TRUE(step(0.5f).has_value());
  ASSERT_EQ(presentation.cooling_wreckage.size(), 1u);
  // The wreck keeps a copy of the ship as it was in the frame of the elimination.
  EXPECT_EQ(presentation.cooling_wreckage[0].ship, relay.world->ships()[2]);
  const auto blasts = effects_of(kShipDestruction);
  ASSERT_EQ(blasts.size(), 1u);
  // Slot 2 stands at (20, 2, 0). The blast is compared with its age included, so the half second
  // of the frame that makes it must not be counted against it.
  expect_same_effect(blasts[0], world::effect_builders::explosion_effect(0, 2, {20.0f, 2.0f, 0.0f}, {0, 0, 12},
                                                                         {0, 0, 12}, 4.5f, 2)
                                    .effect);

  // A second elimination of the slot replaces the wreck.
  ASSERT_TRUE(step(0.5f).has_value());
  relay.eliminations.push_back(elimination(2));
  ASSERT_TRUE(step(0.5f).has_value());
  ASSERT_EQ(presentation.cooling_wreckage.size(), 1u);
  // The first wreck was half a second old by now; age 0 shows that the new one took its place and
  // that its first frame does not age it.
  EXPECT_EQ(presentation.cooling_wreckage[0].age, 0.0f);

  // Still present: the wreck stays; then absent, then a new ship: gone.
  ASSERT_TRUE(step(0.5f).has_value());
  ASSERT_EQ(presentation.cooling_wreckage.size(), 1u);
  relay.world->ships()[2].present = 0;
  ASSERT_TRUE(step(0.5f).has_value());
  ASSERT_EQ(presentation.cooling_wreckage.size(), 1u);
  // Seeing the slot empty is remembered, because the victim is still present for some frames after
  // its elimination and must not be taken for its next ship.
  EXPECT_TRUE(presentation.cooling_wreckage[0].seen_absent);
  relay.world->ships()[2].present = 1;
  ASSERT_TRUE(step(0.5f).has_value());
  // The wreck was only 1.5 s old, well short of its natural end, so it was the returning ship that
  // removed it.
  EXPECT_TRUE(presentation.cooling_wreckage.empty());

  // An elimination whose victim the frame does not hold leaves nothing.
  relay.eliminations.push_back(elimination(9));
  ASSERT_TRUE(step(0.5f).has_value());
  EXPECT_TRUE(presentation.cooling_wreckage.empty());
  // The earlier blast has had four frames of half a second to expire, so an empty list means the
  // unknown slot 9 made no new one.
  EXPECT_TRUE(effects_of(kShipDestruction).empty());
}

TEST_F(CombatEffects, AWreckCoolsForThreeAndAHalfSeconds) {
  relay.world = world_of(4);
  relay.eliminations.push_back(elimination(1));
  // A frame of 0 makes the wreck at age 0. Three frames of 1 s take it to 3.0, still there, and
  // the next to 4.0, past its 3.5.
  ASSERT_TRUE(step(0.0f).has_value());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(step(1.0f).has_value());
  ASSERT_EQ(presentation.cooling_wreckage.size(), 1u);
  relay.world.reset();  // without a world frame only the age counts
  ASSERT_TRUE(step(1.0f).has_value());
  EXPECT_TRUE(presentation.cooling_wreckage.empty());
}

TEST_F(CombatEffects, TheOwnersEliminationArmsTheEliminationView) {
  relay.world = world_of(4);
  relay.owner = 3;
  presentation.camera.combat_feel_observation.recording = true;
  // One frame with the owner alive comes first, as in a real match, before the elimination
  // arrives.
  ASSERT_TRUE(step().has_value());
  relay.eliminations.push_back(elimination(3, 1));
  ASSERT_TRUE(step().has_value());
  const auto& e = presentation.camera.elimination_camera;
  EXPECT_TRUE(e.armed());
  EXPECT_EQ(e.own_slot, 3);
  EXPECT_EQ(e.killer_known, 1);
  EXPECT_EQ(e.killer_slot, 1);
  // The view looks at the place where the owner's ship stood in the frame of its elimination.
  EXPECT_EQ(e.focus, (Vec3{30.0f, 2.0f, 0.0f}));
  EXPECT_EQ(presentation.camera.combat_feel_observation.local_eliminations, 1u);

  // Killed by its own weapon: no killer to show.
  WorldPresentation other;
  relay.eliminations.push_back(elimination(3, 3));
  // A second presentation reads the same relay. The first elimination was drained by the earlier
  // update, so only the new one reaches it.
  ASSERT_TRUE(other.update(input).has_value());
  EXPECT_TRUE(other.camera.elimination_camera.armed());
  EXPECT_EQ(other.camera.elimination_camera.killer_known, 0);
}

// ---------------------------------------------------------------------------
// Strategic effects and tower collapses

TEST_F(CombatEffects, OnlyANewerSnapshotOfTheSameMatchIsCompared) {
  // Socket 1 stands on the deck at (204, 0, 84); tiles of 24 units.
  const Vec3 tower_blast{204.0f, 0.55f * 24.0f - 0.155f * 24.0f, 84.0f};
  struct Row {
    const char* name;
    std::uint64_t second_tick;
    char second_identity;
    bool other_arena;
    std::size_t explosions;
  };
  const Row rows[] = {
      {"newer", 11, 'b', false, 1},
      {"same tick", 10, 'b', false, 0},
      {"older tick", 9, 'b', false, 0},
      {"other identity", 11, 'c', false, 0},
      {"other arena", 11, 'b', true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs its own presentation and relay, because the state captured in one row would
    // be compared with the next row's.
    WorldPresentation p;
    ScriptedRelay r;
    WorldPresentationInput in = input;
    in.relay = &r;
    in.frame_delta = 0.0f;
    StrategicScript script;
    r.strategic_state = script.at(10);
    ASSERT_TRUE(p.update(in).has_value());
    EXPECT_TRUE(p.transient_effects.empty());  // the first snapshot is only captured
    EXPECT_EQ(p.strategic_effects.tick, 10u);

    script.fell(1);
    // A state has to pass three tests to be compared: a later tick, the same digest and the same
    // arena id. Each failing row breaks exactly one of them.
    script.identity = row.second_identity;
    r.strategic_state = script.at(row.second_tick);
    // Declared outside the condition because the input keeps a pointer to it, which the update
    // below reads.
    qorv_arena_data::PreparedArena renamed;
    if (row.other_arena) {
      renamed = *arena_;
      renamed.arena_id = "another-arena";
      in.arena = &renamed;
    }
    ASSERT_TRUE(p.update(in).has_value());
    ASSERT_EQ(p.transient_effects.size(), row.explosions);
    if (row.explosions != 0) {
      // The blast sits 9.48 above the deck: (0.55 - 0.155) * 24. Its seed mixes the socket number
      // into a constant, here 0x50C00001, so it repeats from run to run.
      expect_same_effect(p.transient_effects[0], strategic_explosion(tower_blast, 7.4f, 1u ^ 0x50C00000u));
      ASSERT_EQ(p.tower_collapses.size(), 1u);
      EXPECT_EQ(p.tower_collapses[0].socket, 1u);
      // The structure comes from the captured state, since the new one already shows the socket as
      // 0.
      EXPECT_EQ(p.tower_collapses[0].structure, 1);
    }
    // The same tick is not captured again; every other case is.
    EXPECT_EQ(p.strategic_effects.tick, row.second_tick == 10 ? 10u : row.second_tick);
  }
}

TEST_F(CombatEffects, TheComparisonExplodesWhatFellAndVentsConstructions) {
  StrategicScript script;
  script.socket_count = 20;  // three more than the arena has
  script.deployables = {deployable(41, 2), deployable(42, 2), deployable(43, 3)};
  script.sockets[5].structure = 0;  // socket 5: a relay about to be built
  script.sockets[5].health = 0;
  script.sockets[5].construction_permille = 0;
  script.sockets[6].construction_permille = 400;  // socket 6: under construction
  step_strategic(script.at(100));
  // The first state has nothing to be compared with, so even the half-built socket 6 makes no
  // effect.
  ASSERT_TRUE(presentation.transient_effects.empty());

  script.fell(0);   // the hangar root: never
  script.fell(2);   // a relay tower
  script.fell(18);  // beyond the arena's sockets: never
  // The site was empty in the captured state and complete in the new one, so this single
  // comparison owes both vents, the one for the start and the one for the end. Socket 6 was
  // already at 400 and gets the second alone.
  script.sockets[5].structure = 1;               // construction starts ...
  script.sockets[5].construction_permille = 1000;  // ... and completes
  script.sockets[5].health = 100;
  script.sockets[6].construction_permille = 1000;
  script.deployables = {deployable(42, 3), deployable(43, 3)};  // 41 vanished, 43 was already down
  script.hangars[1].health = 0;
  step_strategic(script.at(101));

  // Sockets 2 (204, 0, 684), 5 (564, 0, 84) and 6 (588, 6, 396); team B's
  // objective at (1068, 2, 396); heights in tiles of 24 units.
  const float t = 24.0f;
  // The order is part of the expectation: fallen towers, hangars, deployables, then constructions.
  // The heights work out to 9.48, 11.12, 8, -0.36, 6.36 and 12.36; the start vent of socket 5 lies
  // just below the deck because 0.14 is less than 0.155.
  const std::vector<TransientEffect> expected = {
      strategic_explosion({204.0f, 0.55f * t - 0.155f * t, 684.0f}, 7.4f, 2u ^ 0x50C00000u),
      strategic_explosion({1068.0f, 0.38f * t + 2.0f, 396.0f}, 6.0f, 0x4A600001u),
      strategic_explosion({100.0f, 2.0f + 6.0f, 50.5f}, 3.8f, 42u ^ 0xD3700000u),
      strategic_explosion({564.0f, 0.14f * t - 0.155f * t, 84.0f}, 0.22f, 5u ^ 0x0B4A0000u),
      strategic_explosion({564.0f, 0.42f * t - 0.155f * t, 84.0f}, 0.16f, 5u ^ 0x0B4A1000u),
      strategic_explosion({588.0f, 6.0f + 0.42f * t - 0.155f * t, 396.0f}, 0.16f, 6u ^ 0x0B4A1000u),
  };
  ASSERT_EQ(presentation.transient_effects.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    expect_same_effect(presentation.transient_effects[i], expected[i]);
  }
  // Only the fallen relay tower collapses; the hangar and the deployable explode without one.
  ASSERT_EQ(presentation.tower_collapses.size(), 1u);
  EXPECT_EQ(presentation.tower_collapses[0].socket, 2u);
}

TEST_F(CombatEffects, EachHangarIsComparedOnItsOwn) {
  StrategicScript script;
  world::StrategicEffects captured;
  // Calls the capture and the comparison directly, because a missing record for one team cannot be
  // scripted through a state.
  world::strategic_fx::capture(captured, *arena_, world::strategic_fx::decode_identity(std::string(64, 'b')),
                               script.at(5));
  captured.hangars[0].reset();  // team A's record missing
  script.hangars[1].health = 0;
  std::vector<world::StrategicExplosion> out;
  world::strategic_fx::hangar_destructions(captured, *arena_, script.at(6), out);
  // Team A without a captured record is passed over and does not stop team B from being compared.
  ASSERT_EQ(out.size(), 1u);
  const auto position = strategic_audio::hangar_explosion_position(*arena_, 1);
  ASSERT_TRUE(position.has_value());
  EXPECT_EQ(out[0].position, *position);
  // The team's index is the last digit of the seed: 0 for team A, 1 for team B.
  EXPECT_EQ(out[0].seed, 0x4A600001u);
  EXPECT_EQ(out[0].size, 6.0f);
  EXPECT_EQ(out[0].structure, 255);

  // Both fall: team A first.
  captured.hangars[0] = qorv_protocol::StrategicHangarState{500};
  script.hangars[0].health = 0;
  // Emptied so that the two entries below come from the second comparison alone.
  out.clear();
  world::strategic_fx::hangar_destructions(captured, *arena_, script.at(6), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].seed, 0x4A600000u);
  EXPECT_EQ(out[0].position, (Vec3{84.0f, 0.38f * 24.0f + 2.0f, 396.0f}));
}

// Prepares an arena of its own instead of using the fixture's shared one, because it rewrites
// hangars and sockets.
TEST(HangarExplosionPosition, FindsTheHangarOfTheTeamWhereverTheArenaListsIt) {
  auto prepared = qorv_arena_data::arena::prepare(
      qorv_game_product_testing::arena_document(qorv_game_product_testing::kDefaultArena));
  ASSERT_TRUE(prepared.has_value());
  qorv_arena_data::PreparedArena& arena = *prepared;
  // Team A's objective at (84, 2, 396), 0.38 tiles of 24 units above it.
  EXPECT_EQ(strategic_audio::hangar_explosion_position(arena, 0), (std::array<float, 3>{84.0f, 0.38f * 24.0f + 2.0f, 396.0f}));
  EXPECT_FALSE(strategic_audio::hangar_explosion_position(arena, 2).has_value());

  // Listed the other way round, and team B's without its objective: its
  // root socket's place at the ground's height share.
  std::swap(arena.data.hangars[0], arena.data.hangars[1]);
  arena.data.hangars[0].compiled_objective_world_x.reset();
  arena.data.hangars[0].compiled_objective_world_y.reset();
  // Team B's root socket. Moved to 1080, away from the objective's 1068, so that the x of the
  // result tells which of the two was used.
  arena.data.sockets[12].world_x = 1080;
  EXPECT_EQ(strategic_audio::hangar_explosion_position(arena, 1), (std::array<float, 3>{1080.0f, 0.38f * 24.0f + 0.0f, 396.0f}));
  EXPECT_EQ(strategic_audio::hangar_explosion_position(arena, 0), (std::array<float, 3>{84.0f, 0.38f * 24.0f + 2.0f, 396.0f}));
  // After the swap entry 1 is team A's. A root socket outside the arena's list yields no position,
  // even though this hangar still has its objective.
  arena.data.hangars[1].root_socket_index = 99;
  EXPECT_FALSE(strategic_audio::hangar_explosion_position(arena, 0).has_value());
}

// The collapse of the tower on socket 1, started by one comparison.
class TowerCollapse : public CombatEffects {
 protected:
  void SetUp() override {
    CombatEffects::SetUp();
    // Captures every tower standing at tick 1, the base for the first comparison.
    step_strategic(script.at(1));
  }
  void fell(std::initializer_list<std::size_t> sockets, float delta) {
    for (const std::size_t s : sockets) script.fell(s);
    // The tick rises before the state is built, so each call is newer than the last and gets
    // compared. Towers felled by earlier calls stay down and do not fall again.
    step_strategic(script.at(++tick), delta);
  }
  std::vector<Vec3> bursts() const {
    std::vector<Vec3> out;
    for (const auto& e : effects_of(kStrategicExplosion)) {
      // The two bursts are told from the tower's own blast, of scale 7.4, by their sizes. Exact
      // comparison works because the sizes are passed through unchanged.
      if (e.scale == 3.8f || e.scale == 4.8f) out.push_back(e.position);
    }
    return out;
  }
  std::vector<std::uint32_t> sockets() const {
    std::vector<std::uint32_t> out;
    for (const auto& c : presentation.tower_collapses) out.push_back(c.socket);
    return out;
  }

  StrategicScript script;
  std::uint64_t tick = 1;
};

TEST_F(TowerCollapse, BurstsFireAtTheirAgesWithFramesOfAFifthOfASecond) {
  fell({1}, 0.2f);
  ASSERT_EQ(sockets(), std::vector<std::uint32_t>{1});
  // Copied, because the following frames advance the entry and finally erase it.
  const world::TowerCollapse collapse = presentation.tower_collapses[0];
  // The energy piece centred 20.4 up and the crown 23.7, their models (half
  // heights 0.5 and 0.6) drawn at three times their size.
  const Vec3 first{204.0f, 20.4f + 0.48f * 3.0f * 0.5f, 84.0f};
  // By the numbers, the first burst is at 20.4 + 0.72 = 21.12 and the second at 23.7 + 1.404 =
  // 25.104.
  const Vec3 second{204.0f, 23.7f + 0.78f * 3.0f * 0.6f, 84.0f};
  EXPECT_FLOAT_EQ(collapse.first_burst[1], first[1]);
  EXPECT_FLOAT_EQ(collapse.second_burst[1], second[1]);
  EXPECT_EQ(collapse.socket_seed, 1u ^ 0x50C00000u);

  ASSERT_TRUE(step(0.2f).has_value());  // age 0.2: the first burst
  ASSERT_EQ(bursts().size(), 1u);
  expect_same_effect(effects_of(kStrategicExplosion)[0],
                     strategic_explosion(collapse.first_burst, 3.8f, collapse.socket_seed ^ 0xE11E0001u));
  // The stage counts the bursts already fired, which keeps a burst from firing again in later
  // frames.
  EXPECT_EQ(presentation.tower_collapses[0].stage, 1);
  ASSERT_TRUE(step(0.2f).has_value());  // age 0.4: nothing
  EXPECT_TRUE(bursts().empty());
  ASSERT_TRUE(step(0.2f).has_value());  // age 0.6: the second
  ASSERT_EQ(bursts().size(), 1u);
  expect_same_effect(effects_of(kStrategicExplosion)[0],
                     strategic_explosion(collapse.second_burst, 4.8f, collapse.socket_seed ^ 0xC20A0002u));
  EXPECT_EQ(presentation.tower_collapses[0].stage, 2);
  // Fourteen frames of 0.2 take the collapse from 0.6 to 3.4, where it is still kept; the two
  // frames after that take it to 3.8 and past its end.
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(step(0.2f).has_value());
  EXPECT_TRUE(bursts().empty());
  ASSERT_EQ(presentation.tower_collapses.size(), 1u);  // age 3.4
  ASSERT_TRUE(step(0.2f).has_value());
  ASSERT_TRUE(step(0.2f).has_value());
  EXPECT_TRUE(presentation.tower_collapses.empty());
}

TEST_F(TowerCollapse, OneLongFrameFiresBothBurstsAtOnce) {
  fell({1}, 0.0f);
  // The frame jumps from age 0 to 1.0 over both burst ages, and neither burst may be lost.
  ASSERT_TRUE(step(1.0f).has_value());
  EXPECT_EQ(bursts().size(), 2u);
  ASSERT_TRUE(step(1.0f).has_value());
  ASSERT_TRUE(step(1.0f).has_value());
  EXPECT_EQ(presentation.tower_collapses.size(), 1u);  // age 3
  ASSERT_TRUE(step(1.0f).has_value());
  EXPECT_TRUE(presentation.tower_collapses.empty());
}

TEST_F(TowerCollapse, AFifthCollapseEvictsTheOldestAndBetweenEqualAgesTheGreaterSocket) {
  fell({1}, 0.0f);
  ASSERT_TRUE(step(0.1f).has_value());
  // Socket 1 is 0.1 old when these three join it at age 0, which fills the list of four.
  fell({2, 3, 4}, 0.0f);
  fell({5}, 0.0f);  // socket 1 is the oldest
  EXPECT_EQ(sockets(), (std::vector<std::uint32_t>{2, 3, 4, 5}));
  fell({6}, 0.0f);  // all of age 0: the greatest socket, 5, goes
  EXPECT_EQ(sockets(), (std::vector<std::uint32_t>{2, 3, 4, 6}));
  // They are added one after the other. For 7 the greatest socket present, 6, leaves; then 7
  // itself is the greatest and leaves for 8. The newcomer is never weighed against the others.
  fell({7, 8}, 0.0f);  // in one comparison: 6, then 7
  EXPECT_EQ(sockets(), (std::vector<std::uint32_t>{2, 3, 4, 8}));
}

// In network play the comparison throws a fallen tower's pieces and a
// destroyed deployable's into the cosmetic debris world, once each, and the
// frame's debris lists follow them.
class CosmeticTriggers : public CombatEffects {
 protected:
  void SetUp() override {
    CombatEffects::SetUp();
    // The physics host and the permission are both set before the first step, so that the debris
    // world exists when the first comparison can throw something.
    host.physics = &physics;
    input.cosmetic_physics_allowed = true;
    script.deployables = {deployable(42, 2)};
    step_strategic(script.at(1), 1.0f / 60.0f);
  }
  // Counts the bodies placed in the half-open id range from `first` to `end`. The fake host's call
  // record is never cleared, so the number is a total over the whole test.
  std::size_t thrown(std::uint32_t first, std::uint32_t end) const {
    std::size_t n = 0;
    for (const auto& c : physics.calls()) {
      n += c.kind == qorv_runtime::testing::PhysicsCallKind::SetTransform && c.id >= first && c.id < end ? 1 : 0;
    }
    return n;
  }

  qorv_runtime::testing::FakePhysicsHost physics;
  StrategicScript script;
};

TEST_F(CosmeticTriggers, FallenTowersAndDestroyedDeployablesThrowTheirPiecesOnce) {
  ASSERT_TRUE(presentation.cosmetic_physics);
  script.fell(1);
  script.fell(2);
  script.deployables = {deployable(42, 3)};
  step_strategic(script.at(2), 1.0f / 60.0f);
  EXPECT_EQ(thrown(429, 465), 6u) << "three pieces of each tower";
  EXPECT_EQ(thrown(529, 637), 3u) << "three of the deployable";
  ASSERT_EQ(presentation.authority_tower_fragments.size(), 6u);
  EXPECT_EQ(presentation.authority_tower_fragments[0].socket, 1u);
  // The pieces are listed tower by tower, three each, so entry 3 is the first of the second tower.
  EXPECT_EQ(presentation.authority_tower_fragments[3].socket, 2u);
  ASSERT_EQ(presentation.authority_deployable_debris.size(), 3u);
  EXPECT_EQ(presentation.authority_deployable_debris[0].body, 529u);
  EXPECT_TRUE(presentation.tower_fragments_valid && presentation.deployable_debris_valid);
  EXPECT_EQ(presentation.ship_debris_valid, world::kDebrisFromCosmeticWorld);

  // The same fallen state again throws nothing more.
  step_strategic(script.at(3), 1.0f / 60.0f);
  // The totals have not moved since the last frame: the towers and the deployable were already
  // down in the captured state, and a newer tick alone throws nothing. The pieces from before are
  // still listed.
  EXPECT_EQ(thrown(429, 465), 6u);
  EXPECT_EQ(thrown(529, 637), 3u);
  EXPECT_EQ(presentation.authority_tower_fragments.size(), 6u);
}

}  // namespace
}  // namespace combat_effects_test
}  // namespace qorv_game_product
