// The relay's strategic sounds over the real default arena: the shield and
// destruction cues of strategic updates, the construction and fabrication
// loops, the power-node hum and their sources.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_presentation/relay_shield.h"
#include "qorv_game_product/arena_presentation/strategic_audio.h"
#include "qorv_game_product/relay/relay_audio.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_testing/counting_allocator.h"
#include "support/runtime_arenas.h"
#include "support/strategic_states.h"

namespace relay_audio_strategic_test {
namespace {

namespace qp = qorv_protocol;
namespace qa = qorv_presentation::audio;
namespace ga = qorv_game_product::game_audio;
using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;
using qorv_game_product::relay::RelayAudio;
using qorv_game_product::relay::RelayAudioInput;

// "rift-crucible": tile size 24; sockets 0 and 12 are the hangar roots of
// teams A and B, 1..11 relays (socket 3 raised 1 unit, socket 6 raised 6
// units), 13..16 utility.
constexpr std::size_t kSockets = 17;
constexpr float kTile = 24.0f;
// Seconds a heavy explosion holds the destruction slot. An explosion started at 10.5 is over at
// 16.360875, and a new one is turned away until then.
constexpr double kHeavyHold = 5.860875;

// The static local prepares the arena once, on the first call, and owns it until the program ends,
// so the reference and the pointers taken from it for the relay's input stay valid in every test.
const qorv_arena_data::PreparedArena& arena() {
  static const auto candidate =
      qorv_game_product_testing::prepared_arena(qorv_game_product_testing::kDefaultArena);
  return candidate->prepared;
}

// A finished, powered relay of `team`.
qp::StrategicSocketState relay(qp::ReplicatedTeam team) {
  qp::StrategicSocketState lane;
  lane.owner = team;
  lane.structure = 1;
  lane.construction_permille = 1000;
  lane.health = 2500;
  lane.powered = true;
  return lane;
}

// The records of a strategic state, built by the protocol's own checks.
struct Strategic {
  // An update is compared with the one before it when its tick is higher, so tests raise this by
  // hand between updates. A lower tick refills the cache, and an equal one compares nothing.
  std::uint64_t tick = 1000;
  // One hex digit, repeated 64 times in build() to make the digest. Changing it stands for another
  // arena: 'c' becomes 32 bytes of 0xcc.
  char arena_digest = 'b';
  std::vector<qp::StrategicSocketState> sockets = std::vector<qp::StrategicSocketState>(kSockets);
  std::vector<qp::StrategicDeployable> deployables;
  std::array<qp::StrategicHangarState, 2> hangars{qp::StrategicHangarState{3000, 0, qp::ReplicatedTeam::A},
                                                  qp::StrategicHangarState{3000, 0, qp::ReplicatedTeam::B}};

  // Every relay standing behind a full shield.
  static Strategic standing() {
    Strategic records;
    for (std::size_t i = 1; i <= 11; ++i) {
      // Sockets 1 to 5 go to team A and 6 to 11 to team B; the hangar roots and the utility
      // sockets keep their default, empty lanes.
      records.sockets[i] = relay(i < 6 ? qp::ReplicatedTeam::A : qp::ReplicatedTeam::B);
      records.sockets[i].shield_active = true;
      records.sockets[i].shield = 600;
    }
    return records;
  }

  // Takes the helper's parts for this tick and replaces the digest, sockets, deployables and
  // hangars. The parts are copies, so records can be changed afterwards without touching a state
  // already built.
  qp::StrategicState build() const {
    auto parts = qorv_game_product_testing::strategic_parts(tick);
    parts.arena_digest = *qp::Sha256Digest::try_new(std::string(64, arena_digest));
    parts.sockets = sockets;
    parts.deployables = deployables;
    parts.hangars = hangars;
    auto state = qp::StrategicState::try_new(parts);
    EXPECT_TRUE(state.has_value());
    return *state;
  }
};

// Player 0 flies for team A, player 1 (a bot) for team B.
qp::LobbyState lobby(qp::LobbyPhase phase = qp::LobbyPhase::Playing,
                     qp::LobbyController own = qp::LobbyController::Human) {
  std::vector<qp::LobbySlot> slots;
  for (std::uint8_t id = 0; id < 2; ++id) {
    slots.push_back({qorv_simulation::ShipFrameId::RorarizivoV2, id == 0 ? own : qp::LobbyController::Bot, true,
                     id == 0 ? qp::ReplicatedTeam::A : qp::ReplicatedTeam::B, id,
                     *qp::LobbyDisplayName::try_new("pilot " + std::to_string(id))});
  }
  return *qp::LobbyState::try_new(slots, 0, *qp::ProtocolText<128>::try_new("rift-crucible"),
                                  qp::IntermissionState::Waiting, phase, std::nullopt, qp::SideAssignment::Normal);
}

// The presented world with the ship of `player` at (x, 3, z).
InterpolatedWorldFrame world_with_ship(float x, float z, std::uint8_t present = 1, std::uint8_t player = 0) {
  InterpolatedWorldFrame frame;
  InterpolatedShipFrame ship;
  ship.player_slot = player;
  ship.present = present;
  ship.position = {x, 3.0f, z};
  frame.push(ship);
  return frame;
}

// Searches the frame by id and returns null when it is absent. The pointer leads into the frame,
// so it is good only while the frame lives and is not refilled.
const qa::AudioSource* source(const qa::AudioFrame& frame, std::uint64_t id) {
  for (const auto& s : frame.sources()) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

ga::Vec3 shield_centre(std::uint32_t socket) {
  const auto geometry = qorv_game_presentation::relay_shield::relay_shield_geometry(arena().data, socket);
  EXPECT_TRUE(geometry && geometry->present);
  return geometry ? geometry->centre : ga::Vec3{};
}

// Where socket `socket`'s destroyed structure explodes: 0.55 tiles above
// its base.
ga::Vec3 structure_centre(std::size_t socket) {
  const auto& s = arena().data.sockets[socket];
  // A socket without its own height is taken to stand at 0.155 tiles, 3.72 units. That amount is
  // subtracted again in the result, so such a socket explodes at 13.2.
  const float base = s.world_y ? static_cast<float>(*s.world_y) : 0.155f * kTile;
  return {static_cast<float>(s.world_x), 0.55f * kTile + base - 0.155f * kTile, static_cast<float>(s.world_z)};
}

// One relay's audio fed strategic updates as the relay samples them.
class StrategicSounds : public ::testing::Test {
 protected:
  RelayAudio audio;

  // One sample of `records` at `time` seconds, without the own ship.
  void update(const Strategic& records, double time) {
    // The input carries just a pointer, so the built state is kept in a local that outlives the
    // sample call.
    const qp::StrategicState state = records.build();
    RelayAudioInput in;
    in.strategic = &state;
    in.arena = &arena();
    in.time = time;
    in.delta = 1.0f / 60.0f;
    audio.sample(in);
  }

  const ga::AudioVoice& slot(std::size_t index) const { return audio.game_audio().semantic_slots()[index]; }
};

TEST_F(StrategicSounds, AHeavyExplosionIsNotRestartedWhileTheLastOneRings) {
  audio.game_audio().power_grid_evidence().enable();
  Strategic records = Strategic::standing();
  update(records, 10.0);
  EXPECT_FALSE(slot(ga::kStrategicDestructionSlot).active());

  records.tick = 1001;
  records.sockets[3] = {};  // destroyed: structure and shield gone together
  update(records, 10.5);
  // A copy, not a reference: the later updates write to the same slot, and the checks need the
  // first explosion's generation and position.
  const ga::AudioVoice first = slot(ga::kStrategicDestructionSlot);
  ASSERT_TRUE(first.active());
  EXPECT_EQ(first.asset, ga::kExplosionHeavyAsset);
  EXPECT_EQ(first.position, structure_centre(3));
  EXPECT_DOUBLE_EQ(first.expiry, 10.5 + kHeavyHold);
  EXPECT_FLOAT_EQ(first.gain, 1.0f);
  EXPECT_FLOAT_EQ(first.pitch, 1.0f);
  // The relay's shield collapsed in the same update: one explosion only.
  EXPECT_EQ(audio.strategic_suppressions(), 1u);

  // Two seconds later another structure falls: the first keeps ringing.
  records.tick = 1002;
  // At 12.5 the first explosion still has 3.860875 seconds to ring. The lost structure and its
  // lost shield are both turned away, which takes the count from 1 to 3.
  records.sockets[4] = {};
  update(records, 12.5);
  EXPECT_EQ(slot(ga::kStrategicDestructionSlot).generation, first.generation);
  EXPECT_EQ(slot(ga::kStrategicDestructionSlot).position, first.position);
  EXPECT_EQ(audio.strategic_suppressions(), 3u);  // the structure and its shield
  EXPECT_EQ(audio.game_audio().power_grid_evidence().semantic_suppressions, 3u);

  // Once it has rung out the next destruction plays.
  records.tick = 1003;
  // Dropping the structure alone is enough for a destruction; the lane's other fields stay as they
  // were.
  records.sockets[5].structure = 0;
  // The time is exactly the first voice's expiry. A voice is over at its expiry, not after it, so
  // the slot is free here, and the new hold ends at 22.22175.
  update(records, 10.5 + kHeavyHold);
  const ga::AudioVoice& next = slot(ga::kStrategicDestructionSlot);
  EXPECT_GT(next.generation, first.generation);
  EXPECT_EQ(next.position, structure_centre(5));
  EXPECT_DOUBLE_EQ(next.expiry, 10.5 + 2 * kHeavyHold);
}

TEST_F(StrategicSounds, EachStrategicEventTakesItsSlot) {
  struct Case {
    const char* name;
    void (*change)(Strategic& before, Strategic& after);
    std::size_t slot;
    std::string_view asset;
    double hold;
    float pitch;
    ga::Vec3 position;
  };
  const auto hangar_b = *qorv_game_product::strategic_audio::hangar_explosion_position(arena(), 1);
  // Each row starts from two equal states with shields at 600. 600 to 400 is a hit, 0 to 600 a
  // restoration, and 600 to 0 a collapse, which plays the heavy explosion in the destruction slot
  // in place of the hit sound.
  const Case cases[] = {
      {"a relay shield is hit", [](Strategic&, Strategic& after) { after.sockets[2].shield = 400; },
       ga::kShieldHitSlot, ga::kPlasmaBoltAsset, 0.8, 0.64f, shield_centre(2)},
      {"a relay shield comes back",
       [](Strategic& before, Strategic&) { before.sockets[7].shield = 0; }, ga::kShieldRestoredSlot,
       ga::kSonicBoomAsset, 1.5, 1.58f, shield_centre(7)},
      {"a relay shield collapses", [](Strategic&, Strategic& after) { after.sockets[9].shield = 0; },
       ga::kStrategicDestructionSlot, ga::kExplosionHeavyAsset, kHeavyHold, 1.0f, shield_centre(9)},
      {"a power core is destroyed",
       [](Strategic& before, Strategic& after) {
         // standing() leaves socket 14 empty, so the core is put into the earlier state and is
         // missing from the later one. Structure 2 is the core, where relay() sets 1.
         before.sockets[14] = relay(qp::ReplicatedTeam::B);
         before.sockets[14].structure = 2;
         after.sockets[14] = {};
       },
       ga::kStrategicDestructionSlot, ga::kExplosionHeavyAsset, kHeavyHold, 1.0f, structure_centre(14)},
      {"team B's hangar falls", [](Strategic&, Strategic& after) { after.hangars[1].health = 0; },
       ga::kStrategicDestructionSlot, ga::kExplosionHeavyAsset, kHeavyHold, 1.0f, hangar_b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each case. A leftover explosion held until 9.860875 would turn away the
    // next case's explosion at 4.0, and the old cache would already be at tick 1001.
    audio = RelayAudio{};
    Strategic before = Strategic::standing();
    Strategic after = Strategic::standing();
    after.tick = before.tick + 1;
    c.change(before, after);
    update(before, 3.0);
    update(after, 4.0);
    for (std::size_t i = ga::kShieldHitSlot; i < ga::kSemanticSlotCount; ++i) {
      const ga::AudioVoice& voice = slot(i);
      if (i != c.slot) {
        EXPECT_FALSE(voice.active()) << "slot " << i;
        continue;
      }
      ASSERT_TRUE(voice.active());
      EXPECT_EQ(voice.asset, c.asset);
      EXPECT_DOUBLE_EQ(voice.expiry, 4.0 + c.hold);
      EXPECT_FLOAT_EQ(voice.pitch, c.pitch);
      EXPECT_FLOAT_EQ(voice.gain, 1.0f);
      EXPECT_EQ(voice.position, c.position);
    }
  }
}

TEST_F(StrategicSounds, TheUpdateAfterARefillPlaysNothing) {
  Strategic records = Strategic::standing();
  update(records, 1.0);
  ASSERT_TRUE(audio.strategic_cache().valid);

  // An older tick (a new epoch) refills the cache: its changes play nothing.
  records.tick = 900;
  records.sockets[3] = {};
  update(records, 2.0);
  EXPECT_FALSE(slot(ga::kStrategicDestructionSlot).active());
  EXPECT_EQ(audio.strategic_cache().tick, 900u);

  // The refill is what the next update compares against.
  records.tick = 901;
  // Socket 3 was already gone in the refill at tick 900, so tick 901 shows no difference.
  update(records, 3.0);
  EXPECT_FALSE(slot(ga::kStrategicDestructionSlot).active());

  // The same tick again compares nothing and keeps the capture...
  records.sockets[4] = {};
  update(records, 4.0);
  EXPECT_FALSE(slot(ga::kStrategicDestructionSlot).active());
  // ...so the loss shows on the next tick.
  records.tick = 902;
  update(records, 5.0);
  ASSERT_TRUE(slot(ga::kStrategicDestructionSlot).active());
  EXPECT_EQ(slot(ga::kStrategicDestructionSlot).position, structure_centre(4));

  // Another arena refills again, whatever its tick.
  records.arena_digest = 'c';
  records.tick = 5000;
  records.sockets[5] = {};
  // By 20.0 the explosion begun at 5.0 has been over since 10.860875, so a live voice could come
  // just from socket 5's loss.
  update(records, 20.0);
  EXPECT_FALSE(slot(ga::kStrategicDestructionSlot).live_at(20.0));
  std::array<std::uint8_t, 32> digest_c;
  digest_c.fill(0xcc);
  EXPECT_EQ(audio.strategic_cache().arena_digest, digest_c);
  EXPECT_EQ(audio.strategic_cache().capture.socket_count, kSockets);

  // Without a strategic state the cache is dropped.
  RelayAudioInput nothing;
  nothing.arena = &arena();
  nothing.time = 21.0;
  audio.sample(nothing);
  EXPECT_FALSE(audio.strategic_cache().valid);
  EXPECT_FALSE(audio.strategic_cache().capture.captured);
}

TEST_F(StrategicSounds, ConstructionAndFabricationLoops) {
  // Half effects level, which shows up as the factor 0.5 in both loop gains below. The second
  // number is the Doppler level.
  audio.set_levels(0.5f, 65);
  Strategic records = Strategic::standing();
  // A hangar root and an empty lane are passed over; socket 6, raised six
  // units, is the first structure still going up.
  records.sockets[0].construction_permille = 200;
  // With a structure and 200 permille the root looks like a relay going up, so being passed over
  // can come just from its being a hangar root.
  records.sockets[0].structure = 1;
  records.sockets[2].construction_permille = 100;
  records.sockets[2].structure = 0;
  records.sockets[6].construction_permille = 400;
  // Also under construction and further along, but socket 6 comes first in socket order, and that
  // decides.
  records.sockets[9].construction_permille = 700;

  qp::StrategicDeployable live;
  live.id = 3;
  live.operator_id = *qp::StrategicActorId::try_new("player-0");
  live.lifecycle = 2;
  live.fabrication = live.fabrication_required = 1000;
  live.health = live.maximum_health = 900;
  qp::StrategicDeployable wrecked = live;  // still fabricating, but without health
  wrecked.id = 5;
  wrecked.lifecycle = 0;
  wrecked.fabrication = 100;
  wrecked.health = 0;
  // Copied from the wreck, so it keeps lifecycle 0 and the 1000 required; health above zero is
  // what lets it be chosen.
  qp::StrategicDeployable building = wrecked;
  building.id = 12;
  building.health = 200;
  building.fabrication = 300;
  building.efficiency = 1000;
  // Thousandths of a unit: 100'500 becomes 100.5.
  building.position = {100'500, 2'000, 50'250};
  // The third entry is the first that is still being fabricated and has health, so the loop must
  // skip two before it.
  records.deployables = {live, wrecked, building};
  update(records, 1.0);

  const auto& construction = audio.relay_construction();
  ASSERT_TRUE(construction.active);
  // The sequence is the socket index plus one: socket 6 gives 7.
  EXPECT_EQ(construction.sequence, 7u);
  EXPECT_EQ(construction.position, (ga::Vec3{588.0f, 6.0f, 396.0f}));
  EXPECT_FLOAT_EQ(construction.progress, 0.4f);
  const auto& fabrication = audio.deployable_fabrication();
  ASSERT_TRUE(fabrication.active);
  EXPECT_EQ(fabrication.sequence, 12u);
  EXPECT_EQ(fabrication.position, (ga::Vec3{100.5f, 2.0f, 50.25f}));
  EXPECT_FLOAT_EQ(fabrication.progress, 0.3f);
  EXPECT_FLOAT_EQ(fabrication.efficiency, 1.0f);

  qa::AudioFrame frame(ga::kAudioFrameCapacity);
  ASSERT_TRUE(audio.set_strategic_loops(frame));
  const qa::AudioSource* relay_loop = source(frame, RelayAudio::kRelayConstruction);
  const qa::AudioSource* turret_loop = source(frame, RelayAudio::kDeployableFabrication);
  ASSERT_TRUE(relay_loop && turret_loop);
  for (const qa::AudioSource* loop : {relay_loop, turret_loop}) {
    EXPECT_EQ(loop->asset.as_str(), "sounds/lateral-thrust.wav");
    EXPECT_EQ(loop->looping, 1);
    EXPECT_EQ(loop->state_flag, 1);
  }
  EXPECT_EQ(relay_loop->generation, 7u);
  EXPECT_EQ(turret_loop->generation, 12u);
  // 0.22 at half effects level is 0.11. The pitch climbs with progress: at 0.4 it is 0.832.
  EXPECT_FLOAT_EQ(relay_loop->gain, 0.22f * 0.5f);
  EXPECT_FLOAT_EQ(relay_loop->pitch, 0.72f + 0.28f * 0.4f);
  EXPECT_EQ(relay_loop->position, construction.position);
  EXPECT_EQ(relay_loop->attenuation->min_distance, 45.0f);
  EXPECT_EQ(relay_loop->attenuation->max_distance, 600.0f);
  EXPECT_EQ(relay_loop->attenuation->rolloff, 1.0f);
  // Gain grows with efficiency, from 0.08 to 0.22 at full efficiency, then halves to 0.11 with the
  // effects level. Pitch grows with progress: 0.56 + 0.34 * 0.3 = 0.662.
  EXPECT_FLOAT_EQ(turret_loop->gain, 0.5f * (0.08f + 0.14f * 1.0f));
  EXPECT_FLOAT_EQ(turret_loop->pitch, 0.56f + 0.34f * 0.3f);
  EXPECT_EQ(turret_loop->position, fabrication.position);
  EXPECT_EQ(turret_loop->attenuation->min_distance, 54.0f);
  EXPECT_EQ(turret_loop->attenuation->max_distance, 720.0f);
  EXPECT_EQ(turret_loop->attenuation->rolloff, 0.92f);

  // Once everything is built both loops stop; the sources stay, silent.
  Strategic done = Strategic::standing();
  done.tick = 1001;
  update(done, 2.0);
  EXPECT_FALSE(audio.relay_construction().active);
  EXPECT_FALSE(audio.deployable_fabrication().active);
  frame.clear();
  ASSERT_TRUE(audio.set_strategic_loops(frame));
  EXPECT_EQ(source(frame, RelayAudio::kRelayConstruction)->state_flag, 0);
  EXPECT_EQ(source(frame, RelayAudio::kDeployableFabrication)->state_flag, 0);
}

// The hum's fixture: the own ship near the nodes of a state in the playing
// phase.
class PowerNodeHum : public ::testing::Test {
 protected:
  RelayAudio audio;
  qp::LobbyState playing = lobby();

  void sample(const Strategic& records, const InterpolatedWorldFrame& world, float delta, double time = 1.0,
              const qp::LobbyState* lobby_state = nullptr, std::optional<std::uint8_t> player = 0) {
    const qp::StrategicState state = records.build();
    RelayAudioInput in;
    in.strategic = &state;
    in.arena = &arena();
    in.lobby = lobby_state != nullptr ? lobby_state : &playing;
    in.presented = &world;
    in.assigned_player = player;
    in.players_per_team = 1;
    in.time = time;
    in.delta = delta;
    audio.sample(in);
  }

  const ga::PowerNodeLoop& hum() const { return audio.game_audio().power_node(); }

  // Builds a throwaway frame from the current loops and returns the source by value, because the
  // frame it was found in ends with this call.
  qa::AudioSource hum_source() const {
    qa::AudioFrame frame(ga::kAudioFrameCapacity);
    EXPECT_TRUE(audio.set_strategic_loops(frame));
    const qa::AudioSource* found = source(frame, RelayAudio::kPowerNodeHum);
    EXPECT_NE(found, nullptr);
    return found ? *found : qa::AudioSource{};
  }
};

// Socket 3, team A's forward relay at (420, 252), raised 1 unit, the only
// live node.
Strategic one_live_node() {
  Strategic records;
  records.sockets[3] = relay(qp::ReplicatedTeam::A);
  return records;
}

TEST_F(PowerNodeHum, ALiveNodeHumsByDistance) {
  struct Case {
    float distance;
    float level;
  };
  // Full within 36 units, half way at 138, easing out to nothing at 240.
  const Case cases[] = {{0.0f, 0.75f}, {36.0f, 0.75f}, {87.0f, 0.6328125f}, {138.0f, 0.375f},
                        {189.0f, 0.1171875f}};
  // The levels follow 0.75 * t * t * (3 - 2 * t) with t = (240 - distance) / 204, held at 1 within
  // 36 units. At 87 units t is 0.75, which gives 0.75 * 0.84375 = 0.6328125; at 138 t is 0.5 and
  // the level half of 0.75.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    audio = RelayAudio{};
    audio.set_levels(0.5f, 65);
    // One second is time enough to reach the level from silence.
    sample(one_live_node(), world_with_ship(420.0f + c.distance, 252.0f), 1.0f);
    ASSERT_TRUE(hum().active);
    EXPECT_EQ(hum().node_id, 4u);
    // The distance is measured flat. The ship flies at height 3 and the node sounds at 7.4;
    // counting that difference at 138 units would shift the level by about 0.0004, well past the
    // tolerance.
    EXPECT_NEAR(hum().level, c.level, 1e-5f);
    EXPECT_FLOAT_EQ(hum().pitch, 1.0f);
    EXPECT_EQ(hum().position, (ga::Vec3{420.0f, kTile * 0.4f * (2.0f / 3.0f) + 1.0f, 252.0f}));

    const qa::AudioSource s = hum_source();
    EXPECT_EQ(s.asset.as_str(), "sounds/power-node-hum.wav");
    EXPECT_EQ(s.state_flag, 1);
    EXPECT_EQ(s.looping, 1);
    EXPECT_EQ(s.generation, 4u);
    EXPECT_NEAR(s.gain, c.level * 0.5f, 1e-5f);
    EXPECT_EQ(s.position, hum().position);
    ASSERT_TRUE(s.attenuation);
    EXPECT_EQ(s.attenuation->min_distance, 24.0f);
    EXPECT_EQ(s.attenuation->max_distance, 240.0f);
    EXPECT_EQ(s.attenuation->rolloff, 0.85f);
  }

  // At 240 units the node is out of reach.
  audio = RelayAudio{};
  sample(one_live_node(), world_with_ship(420.0f, 252.0f + 240.0f), 1.0f);
  EXPECT_FALSE(hum().active);
  EXPECT_EQ(hum_source().state_flag, 0);
}

TEST_F(PowerNodeHum, OnlyAFinishedPoweredStandingStructureHums) {
  struct Case {
    const char* name;
    void (*change)(qp::StrategicSocketState& lane);
  };
  // Each row spoils one field of an otherwise humming lane, so each condition is tested by itself
  // and not hidden behind another.
  const Case cases[] = {
      {"under construction", [](qp::StrategicSocketState& l) { l.construction_permille = 999; }},
      {"no structure", [](qp::StrategicSocketState& l) { l.structure = 0; }},
      {"no owner", [](qp::StrategicSocketState& l) { l.owner = qp::ReplicatedTeam::None; }},
      {"no health", [](qp::StrategicSocketState& l) { l.health = 0; }},
      {"unpowered", [](qp::StrategicSocketState& l) { l.powered = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio = RelayAudio{};
    Strategic records = one_live_node();
    c.change(records.sockets[3]);
    sample(records, world_with_ship(420.0f, 252.0f), 1.0f);
    EXPECT_FALSE(hum().active);
  }
  // The hangar root never hums, even when its lane looks live.
  audio = RelayAudio{};
  Strategic root;
  root.sockets[0] = relay(qp::ReplicatedTeam::A);
  sample(root, world_with_ship(60.0f, 396.0f), 1.0f);
  EXPECT_FALSE(hum().active);

  // Of two nodes the nearer hums.
  audio = RelayAudio{};
  Strategic two = one_live_node();
  two.sockets[4] = relay(qp::ReplicatedTeam::B);  // (420, 516)
  // 168 units from socket 3 and 96 from socket 4; both are within 240, so distance decides and
  // node 4 + 1 is expected.
  sample(two, world_with_ship(420.0f, 420.0f), 1.0f);
  EXPECT_EQ(hum().node_id, 5u);
}

TEST_F(PowerNodeHum, TheHumNeedsTheOwnShipInPlay) {
  const qp::LobbyState in_lobby = lobby(qp::LobbyPhase::Lobby);
  const qp::LobbyState deploying = lobby(qp::LobbyPhase::Deploying);
  const qp::LobbyState bot_flown = lobby(qp::LobbyPhase::Playing, qp::LobbyController::Bot);
  struct Case {
    const char* name;
    InterpolatedWorldFrame world;
    const qp::LobbyState* lobby;
    std::optional<std::uint8_t> player;
  };
  // Every row keeps the live node and breaks one link between it and the own ship. In the row
  // without a lobby slot, player 5 has a ship right at the node, but the lobby knows just players
  // 0 and 1.
  const Case cases[] = {
      {"in the lobby", world_with_ship(420.0f, 252.0f), &in_lobby, 0},
      {"deploying", world_with_ship(420.0f, 252.0f), &deploying, 0},
      {"a bot flies the slot", world_with_ship(420.0f, 252.0f), &bot_flown, 0},
      {"no assigned player", world_with_ship(420.0f, 252.0f), nullptr, std::nullopt},
      {"no lobby slot", world_with_ship(420.0f, 252.0f, 1, 5), nullptr, 5},
      {"the ship is out of play", world_with_ship(420.0f, 252.0f, 0), nullptr, 0},
      {"no own ship", InterpolatedWorldFrame{}, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio = RelayAudio{};
    sample(one_live_node(), c.world, 1.0f, 1.0, c.lobby, c.player);
    EXPECT_FALSE(hum().active);
  }
}

TEST_F(PowerNodeHum, TheHumFadesOutAndStops) {
  sample(one_live_node(), world_with_ship(420.0f, 252.0f), 1.0f);
  ASSERT_FLOAT_EQ(hum().level, 0.75f);

  // The ship leaves the match: 1.5 a second down to silence.
  const qp::LobbyState over = lobby(qp::LobbyPhase::Gameover);
  // Steps of 0.1 seconds at 1.5 per second take 0.15 each: 0.75, 0.6, 0.45, 0.3, 0.15.
  const float expected[] = {0.6f, 0.45f, 0.3f, 0.15f};
  for (const float level : expected) {
    // The node in these records still stands and the ship is still beside it; the ended match
    // alone starts the fade.
    sample(one_live_node(), world_with_ship(420.0f, 252.0f), 0.1f, 1.0, &over);
    ASSERT_TRUE(hum().active);
    EXPECT_NEAR(hum().level, level, 1e-5f);
    const qa::AudioSource s = hum_source();
    EXPECT_EQ(s.state_flag, 1);
    EXPECT_NEAR(s.gain, level, 1e-5f);
  }
  // The fifth step uses up the last 0.15. The loop then ends and its pitch goes back to 1.
  sample(one_live_node(), world_with_ship(420.0f, 252.0f), 0.1f, 1.0, &over);
  EXPECT_FALSE(hum().active);
  EXPECT_EQ(hum().level, 0.0f);
  EXPECT_EQ(hum().pitch, 1.0f);
  const qa::AudioSource s = hum_source();
  EXPECT_EQ(s.state_flag, 0);
  EXPECT_EQ(s.gain, 0.0f);

  // Without any strategic state the hum fades the same way.
  sample(one_live_node(), world_with_ship(420.0f, 252.0f), 1.0f);
  ASSERT_TRUE(hum().active);
  RelayAudioInput nothing;
  // 0.4 seconds take 0.6 off 0.75 and leave 0.15. The second sample would take another 0.6, more
  // than is left, so it ends the loop.
  nothing.delta = 0.4f;
  audio.sample(nothing);
  EXPECT_NEAR(hum().level, 0.15f, 1e-5f);
  audio.sample(nothing);
  EXPECT_FALSE(hum().active);
}

TEST_F(PowerNodeHum, AHostileFieldHumsByItsStrength) {
  // Team B's relay on socket 10 at (948, 84); the own ship (team A) 300
  // units west, beyond a live node's reach but inside its field.
  Strategic records;
  records.sockets[10] = relay(qp::ReplicatedTeam::B);
  const double time = 2.25;
  // 948 - 648 = 300 units: past the 240 of a live node, within the 420 at which the strength
  // formula reaches zero.
  sample(records, world_with_ship(648.0f, 84.0f), 1.0f, time);
  ASSERT_TRUE(hum().active);
  EXPECT_EQ(hum().node_id, 11u);
  // Strength at 300 units: ((176400 - 90000) * 1000 / 176400)^2 / 1000.
  const float strength = 0.239f;
  // In whole numbers 86400 * 1000 / 176400 is 489, and 489 * 489 / 1000 is 239, out of 1000.
  // Dropping the remainders matters: the exact 0.2399 would shift the level by about 0.0006.
  EXPECT_NEAR(hum().level, 0.16f + 0.62f * strength, 1e-5f);
  // One turn per second, so 0.58 and 1.16 are the two wavers' frequencies in cycles per second,
  // the second twice as fast as the first.
  const float t = static_cast<float>(time) * 2.0f * std::numbers::pi_v<float>;
  const float pitch = 0.42f + 0.08f * strength + 0.026f * std::sin(0.58f * t) + 0.011f * std::sin(1.16f * t + 0.7f);
  EXPECT_NEAR(hum().pitch, pitch, 1e-5f);
  const qa::AudioSource s = hum_source();
  ASSERT_TRUE(s.attenuation);
  EXPECT_EQ(s.attenuation->min_distance, 24.0f);
  EXPECT_EQ(s.attenuation->max_distance, 984.0f);
  EXPECT_EQ(s.attenuation->rolloff, 0.85f);

  // The own team's relay there is a friendly field: no hum.
  audio = RelayAudio{};
  records.sockets[10].owner = qp::ReplicatedTeam::A;
  sample(records, world_with_ship(648.0f, 84.0f), 1.0f, time);
  EXPECT_FALSE(hum().active);
}

TEST_F(PowerNodeHum, AWarmSampleAllocatesNothing) {
  // A power core and a hangar fall while a relay goes up and the own ship
  // flies from one node to another.
  Strategic before = Strategic::standing();
  before.sockets[6].construction_permille = 500;
  before.sockets[14] = relay(qp::ReplicatedTeam::A);
  before.sockets[14].structure = 2;
  Strategic after = before;
  after.tick = before.tick + 1;
  after.sockets[14] = {};
  after.hangars[0].health = 0;
  // Built ahead of the measured part, since building a state allocates.
  const qp::StrategicState states[] = {before.build(), after.build()};
  const InterpolatedWorldFrame near = world_with_ship(420.0f, 252.0f);
  const InterpolatedWorldFrame far = world_with_ship(48.0f, 84.0f);
  qa::AudioFrame frame(ga::kAudioFrameCapacity);
  RelayAudioInput in;
  in.arena = &arena();
  in.lobby = &playing;
  in.assigned_player = 0;
  in.delta = 0.1f;
  in.strategic = &states[0];
  in.presented = &near;
  audio.sample(in);
  ASSERT_TRUE(audio.set_strategic_loops(frame));

  const std::uint64_t allocations = qorv_testing::allocation_count();
  in.strategic = &states[1];
  in.presented = &far;
  in.time = 1.0;
  audio.sample_strategic(in);
  audio.sample_power_node(in);
  frame.clear();
  ASSERT_TRUE(audio.set_strategic_loops(frame));
  // Without a state the cache is dropped and the hum fades; that path is measured too.
  in.strategic = nullptr;
  audio.sample_strategic(in);
  audio.sample_power_node(in);
  EXPECT_EQ(qorv_testing::allocation_count(), allocations);
  // Shows that the measured pass did raise an explosion; otherwise the count could stay level by
  // doing nothing.
  EXPECT_TRUE(audio.game_audio().semantic_slots()[ga::kStrategicDestructionSlot].active());
}

TEST(HostileFieldHum, StrengthAndWaver) {
  using qorv_game_product::relay::hostile_field_hum;
  const float still = 0.011f * std::sin(0.7f);  // the waver at time 0
  struct Case {
    std::uint32_t strength;
    double time;
    float level;
    float pitch;
  };
  // Level is 0.16 + 0.62 * s and pitch 0.42 + 0.08 * s plus the waver, with s = strength / 1000
  // capped at 1. Strength 500 gives 0.47 and, before the waver, 0.46.
  const Case cases[] = {
      {0, 0.0, 0.16f, 0.42f + still},
      {500, 0.0, 0.16f + 0.31f, 0.42f + 0.04f + still},
      {1000, 0.0, 0.78f, 0.5f + still},
      // 65536 and above count as the full field.
      {65'536, 0.0, 0.78f, 0.5f + still},
      {4'000'000'000u, 0.0, 0.78f, 0.5f + still},
      // A time that is no number counts as 0.
      {65'536, std::numeric_limits<double>::quiet_NaN(), 0.78f, 0.5f + still},
      {65'536, std::numeric_limits<double>::infinity(), 0.78f, 0.5f + still},
      {65'536, 1e300, 0.78f, 0.5f + still},
  };
  // 1e300 is a finite double but too large for a float, and its expected values are those of time
  // 0, like NaN and infinity.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.strength << " at " << c.time);
    const auto target = hostile_field_hum(c.strength, c.time);
    EXPECT_NEAR(target.level, c.level, 1e-6f);
    EXPECT_NEAR(target.pitch, c.pitch, 1e-6f);
  }
  // The pitch wavers with time around its base.
  EXPECT_NE(hostile_field_hum(1000, 0.3).pitch, hostile_field_hum(1000, 0.0).pitch);
  // The two wavers have amplitudes 0.026 and 0.011, so the pitch can never stray more than 0.037
  // from its base of 0.5 at full strength.
  EXPECT_NEAR(hostile_field_hum(1000, 0.3).pitch, 0.5f, 0.026f + 0.011f);
}

}  // namespace

}  // namespace relay_audio_strategic_test
