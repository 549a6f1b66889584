// The relay's sound effects and its audio frame: the cues of replicated
// projectile events, the own ship's armour watch and its suppression, the
// sonic boom, destroyed ships, beams, the one-shot voices with stealing, the
// incoming-missile warning, the world presentation's facts, the frame's
// sources in id order, the rebase of a new match scene, a warm frame that
// allocates nothing, and the whole of it behind the live relay fed with
// packets the protocol's encoders wrote.
#include "qorv_game_product/relay/relay_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorv_client/presentation/projectile_presentation.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/music/relay_music.h"
#include "qorv_game_product/relay/presentation_relay.h"
#include "qorv_game_product/relay/relay_world.h"
#include "qorv_protocol/projectile_event.h"
#include "qorv_protocol/world_frame.h"
#include "qorv_testing/counting_allocator.h"
#include "replication_packets.h"
#include "support/fake_product_host.h"
#include "support/journal.h"
#include "../support/null_neighbours.h"

namespace relay_audio_test {
namespace {

namespace ga = qorv_game_product::game_audio;
namespace qa = qorv_presentation::audio;
namespace qp = qorv_protocol;
namespace wi = qorv_client::presentation::world_interpolation;
namespace pp = qorv_client::presentation::projectile_presentation;
using qorv_game_product::AudioFact;
using qorv_game_product::relay::AuthorityFrame;
using qorv_game_product::relay::RelayAudio;
using qorv_game_product::relay::RelayAudioInput;
using Vec3 = std::array<float, 3>;

// Absorbs float rounding in gains, pitches and metres. Expiries are doubles and are compared
// without it.
constexpr float kTolerance = 1e-5f;

// ---- records ----

struct ShipSpec {
  std::uint8_t slot = 0;
  Vec3 position{};
  Vec3 velocity{};
  float shield = 100.0f;  // percent
  float energy = 50.0f;   // percent
  bool beam = false;
  bool present = true;
};

wi::InterpolatedWorldFrame presented(std::initializer_list<ShipSpec> specs) {
  wi::InterpolatedWorldFrame frame;
  for (const ShipSpec& s : specs) {
    wi::InterpolatedShipFrame ship;
    ship.player_slot = s.slot;
    ship.position = s.position;
    ship.velocity = s.velocity;
    ship.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    ship.shield = s.shield;
    ship.hull = 50.0f;
    ship.energy = s.energy;
    ship.beam_on = s.beam ? 1 : 0;
    ship.present = s.present ? 1 : 0;
    EXPECT_TRUE(frame.push(ship));
  }
  return frame;
}

// One ship as the server replicates it. The defaults describe a ship in play at the origin that
// has never been destroyed. Positions here are centimetres, whereas ShipSpec's are metres.
struct RecordSpec {
  std::uint8_t slot = 0;
  std::array<std::int32_t, 3> position{};  // centimetres
  std::uint16_t shield = 1000;
  std::uint16_t armour = 1000;
  std::uint32_t deaths = 0;
  bool alive = true;
};

// The authority frame as the relay makes it of a server world frame.
AuthorityFrame authority(std::initializer_list<RecordSpec> specs, std::int64_t tick = 100) {
  std::vector<qp::ReplicatedShip> ships;
  for (const RecordSpec& s : specs) {
    qp::ReplicatedShip ship;
    ship.player_id = s.slot;
    ship.v_flag = s.alive;
    ship.motion = {s.position, {32767, 0, 0, 0}, {0, 0, 0}};
    ship.shield = s.shield;
    ship.armour = s.armour;
    ship.energy = 500;
    ship.counters = {0, s.deaths, 0, 0};
    ships.push_back(ship);
  }
  const auto frame = qp::WorldFrame::try_new(tick, ships);
  EXPECT_TRUE(frame);
  // Goes through the relay's own conversion, so the tests compare the same form of record the live
  // relay samples.
  return qorv_game_product::relay::authority_frame_of(*frame);
}

// By default a kinetic rocket of team B, which is hostile to the fixture's player 2: with six
// seats per team, seats 0 to 5 are team A.
struct RocketSpec {
  std::int32_t identity = 1000;
  qp::ReplicatedProjectileKind kind = qp::ReplicatedProjectileKind::KineticRocket;
  std::array<std::int32_t, 3> position{};  // centimetres
  std::array<std::int32_t, 3> velocity{};  // centimetres per second
  qp::ReplicatedTeam team = qp::ReplicatedTeam::B;
};

qp::ReplicatedProjectile projectile_record(const RocketSpec& s) {
  qp::ReplicatedProjectile p;
  p.identity = s.identity;
  p.kind = s.kind;
  p.position = s.position;
  p.velocity = s.velocity;
  p.team = s.team;
  return *qp::ReplicatedProjectile::try_new(p);
}

qp::ReplicatedProjectileEvent projectile_event(qp::ProjectileEventKind event_kind, qp::ReplicatedProjectileKind kind,
                                               std::uint64_t sequence, std::uint16_t charge = 0,
                                               std::array<std::int32_t, 3> position = {150, -250, 0}) {
  qp::ReplicatedProjectileEvent e;
  e.sequence = sequence;
  e.tick = event_kind == qp::ProjectileEventKind::Launch ? 12 : 0;
  e.kind = kind;
  e.event_kind = event_kind;
  e.charge = charge;
  e.position = position;
  // Plasma, flares and rockets each get a different identity; the finished event has to pass the
  // protocol's check at the end.
  switch (kind) {
    case qp::ReplicatedProjectileKind::Plasma: e.identity = 4; break;
    case qp::ReplicatedProjectileKind::DecoyFlare: e.identity = 2003; break;
    default: e.identity = 1007; break;
  }
  const auto checked = qp::ReplicatedProjectileEvent::try_new(e);
  EXPECT_TRUE(checked);
  return *checked;
}

// Kind 1 is the listener; turning kind into 2 or 3 makes the same fact a replay voice, as later
// tests do. mode is a small set of flags: 7 switches on active, replay and full Doppler, 0 leaves
// the listener inactive.
AudioFact listener_fact(Vec3 position, std::uint64_t marker = 1, std::uint32_t mode = 1) {
  AudioFact fact;
  fact.values = {1.0f / 30.0f, 0.0f, 0.0f, 0.0f};
  fact.id = 1;
  fact.sequence = marker;
  fact.mode = mode;
  fact.position = position;
  fact.kind = 1;
  return fact;
}

// id is the player id plus one, so id 8 lands in hold slot 7. The speed is given both as values[0]
// and as the length of vector, and decides the gain from 18 m/s upward. Kind 4 marks an impact.
AudioFact impact_fact(std::uint64_t id, float speed, Vec3 position = {4.0f, 5.0f, 6.0f}) {
  AudioFact fact;
  fact.values = {speed, 0.5f, 0.0f, 0.0f};
  fact.id = id;
  fact.sequence = 9;
  fact.mode = 1;
  fact.position = position;
  fact.vector = {speed, 0.0f, 0.0f};
  fact.kind = 4;
  return fact;
}

void expect_position(const Vec3& actual, const Vec3& expected) {
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], kTolerance) << "axis " << i;
}

// ---- the scene a sample reads ----

class RelayAudioScene : public ::testing::Test {
 protected:
  // Points at the fixture's members, with null for a world or record set that is absent. Reading
  // the members anew on each call is what lets a test change one and sample again.
  RelayAudioInput input(double time) {
    RelayAudioInput in;
    in.presented = world ? &*world : nullptr;
    in.authority = records ? &*records : nullptr;
    in.projectiles = projectiles.get();
    in.assigned_player = player;
    in.players_per_team = players_per_team;
    in.sonic_boom_request = sonic_boom;
    in.time = time;
    in.delta = 1.0f / 60.0f;
    return in;
  }
  void sample(double time) { audio.sample(input(time)); }
  // Runs after sample: sample turns queued cues into voices, compose writes the voices and loops
  // as sources of frame. Its result says whether the frame took them.
  std::expected<void, qa::AudioFrameError> compose(double time) {
    return audio.compose(input(time), music.music(), frame);
  }

  // The live one-shot voices playing `asset`.
  std::vector<ga::AudioVoice> voices_of(std::string_view asset, double now) const {
    // Copies, in voice order. Checking live_at as well as the asset leaves out a voice whose time
    // is up but which no compose has emptied yet.
    std::vector<ga::AudioVoice> out;
    for (const auto& v : audio.game_audio().one_shot_voices()) {
      if (v.live_at(now) && v.asset == asset) out.push_back(v);
    }
    return out;
  }
  const qa::AudioSource* source(std::uint64_t id) const {
    for (const auto& s : frame.sources()) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }

  RelayAudio audio;
  qorv_game_product::music::RelayMusic music;
  // 512 sources is the frame's capacity; the fullest case in these tests needs 197.
  qa::AudioFrame frame{512};
  std::optional<wi::InterpolatedWorldFrame> world;
  std::optional<AuthorityFrame> records;
  std::unique_ptr<pp::ProjectilePresentationState> projectiles = std::make_unique<pp::ProjectilePresentationState>();
  // Seat 2 of the first six, hence team A. The seat is also the index of the ship's hold slot.
  std::optional<std::uint8_t> player = 2;
  std::uint8_t players_per_team = 6;
  bool sonic_boom = false;
};

// ---- projectile events ----

TEST(RelayAudioProjectileEvents, EachEventKindQueuesItsCueOrNone) {
  using E = qp::ProjectileEventKind;
  using K = qp::ReplicatedProjectileKind;
  struct Row {
    E event;
    K kind;
    std::uint64_t sequence;
    std::uint16_t charge;
    std::string_view asset;  // empty: no cue
    double hold;
    float gain;
    float pitch;
  };
  // Plasma pitch is 0.892 + 0.006 * (sequence mod 17) + 0.08 * charge / 1000. Sequence 16 at full
  // charge: 0.892 + 0.096 + 0.08 = 1.068; sequence 25 leaves 8 and half charge adds 0.04: 0.98.
  const Row rows[] = {
      {E::Launch, K::Plasma, 8, 0, "sounds/plasma-bolt.wav", 0.8, 1.0f, 0.94f},
      {E::Launch, K::Plasma, 16, 1000, "sounds/plasma-bolt.wav", 0.8, 1.0f, 1.068f},
      {E::Launch, K::Plasma, 17, 0, "sounds/plasma-bolt.wav", 0.8, 1.0f, 0.892f},  // 17 mod 17 = 0
      {E::Launch, K::Plasma, 25, 500, "sounds/plasma-bolt.wav", 0.8, 1.0f, 0.98f},
      {E::Launch, K::KineticRocket, 3, 0, "sounds/rocket-launch.wav", 0.95, 0.82f, 1.0f},
      {E::Launch, K::EmpRocket, 4, 0, "sounds/rocket-launch.wav", 0.95, 0.82f, 1.0f},
      {E::RocketDetonation, K::KineticRocket, 5, 0, "sounds/explosion-impact.wav", 3.56, 1.0f, 1.0f},
      {E::RocketDetonation, K::EmpRocket, 6, 0, "sounds/explosion-impact.wav", 3.56, 1.0f, 1.0f},
      {E::Launch, K::DecoyFlare, 7, 0, "", 0, 0, 0},
      {E::ShieldImpact, K::Plasma, 8, 0, "", 0, 0, 0},
      {E::SolidImpact, K::Plasma, 9, 300, "", 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.asset) + " sequence " + std::to_string(row.sequence));
    RelayAudio audio;
    // The event just queues a cue; no voice is taken until the next sample.
    audio.on_projectile_event(projectile_event(row.event, row.kind, row.sequence, row.charge));
    const auto& game = audio.game_audio();
    if (row.asset.empty()) {
      EXPECT_EQ(game.pending_count(), 0u);
      continue;
    }
    ASSERT_EQ(game.pending_count(), 1u);
    const ga::PendingCue& cue = game.pending(0);
    EXPECT_EQ(cue.asset, row.asset);
    EXPECT_DOUBLE_EQ(cue.duration, row.hold);
    EXPECT_NEAR(cue.gain, row.gain, kTolerance);
    EXPECT_NEAR(cue.pitch, row.pitch, kTolerance);
    // Centimetres on the wire, metres in the scene.
    expect_position(cue.position, {1.5f, -2.5f, 0.0f});
  }
}

TEST(RelayAudioProjectileEvents, PlasmaLaunchesCountInTheDiagnosticsWhenTheyAreOn) {
  using E = qp::ProjectileEventKind;
  using K = qp::ReplicatedProjectileKind;
  RelayAudio quiet;
  quiet.on_projectile_event(projectile_event(E::Launch, K::Plasma, 1));
  EXPECT_EQ(quiet.game_audio().combat_feel_evidence().plasma_launches, 0u);

  RelayAudio audio;
  // Two separate sets of counters, each switched on by itself. The first counts plasma launches;
  // the second counts cues tried and cues given a voice.
  audio.game_audio().combat_feel_evidence().enabled = true;
  audio.game_audio().power_grid_evidence().enable();
  audio.on_projectile_event(projectile_event(E::Launch, K::Plasma, 1));
  audio.on_projectile_event(projectile_event(E::Launch, K::KineticRocket, 2));
  audio.on_projectile_event(projectile_event(E::RocketDetonation, K::EmpRocket, 3));
  EXPECT_EQ(audio.game_audio().combat_feel_evidence().plasma_launches, 1u);
  const auto& grid = audio.game_audio().power_grid_evidence();
  EXPECT_EQ(grid.plasma_cue_attempts, 1u);
  EXPECT_EQ(grid.explosion_cue_attempts, 1u);
  // One plasma bolt, one rocket launch and one detonation. The rocket launch is seen here just in
  // the total.
  EXPECT_EQ(grid.cue_attempts, 3u);

  // Admission into a voice counts once the sample assigns them.
  RelayAudioInput at_one;
  // A time is enough input to assign the queue: world, records and projectiles may be missing.
  at_one.time = 1.0;
  audio.sample(at_one);
  EXPECT_EQ(grid.cue_admissions, 3u);
  EXPECT_EQ(grid.plasma_cue_admissions, 1u);
  EXPECT_EQ(grid.explosion_cue_admissions, 1u);
}

// ---- the own ship's armour ----

TEST_F(RelayAudioScene, AnArmourFallPlaysInTheOwnShipsHoldSlotScaledByTheFall) {
  struct Row {
    std::uint16_t fall;
    float gain;
    float pitch;
  };
  // Gain is 0.48 + 0.3 * fall / 1000 and pitch 0.82 - 0.14 * fall / 1000, so a bigger loss is
  // louder and deeper. A fall of 100 gives 0.51 and 0.806.
  const Row rows[] = {{1000, 0.78f, 0.68f}, {100, 0.51f, 0.806f}, {10, 0.483f, 0.8186f}};
  for (const Row& row : rows) {
    SCOPED_TRACE("fall " + std::to_string(row.fall));
    RelayAudio fresh;
    records = authority({{.slot = 2, .position = {1000, 200, -300}, .armour = 1000}});
    fresh.sample(input(1.0));
    // First sight of the ship: nothing to compare with.
    EXPECT_FALSE(fresh.game_audio().semantic_slots()[2].active());

    records = authority({{.slot = 2, .position = {1000, 200, -300}, .armour = static_cast<std::uint16_t>(1000 - row.fall)}});
    fresh.sample(input(2.0));
    const ga::AudioVoice& slot = fresh.game_audio().semantic_slots()[2];
    ASSERT_TRUE(slot.active());
    EXPECT_EQ(slot.asset, "sounds/sonic-boom.wav");
    EXPECT_NEAR(slot.gain, row.gain, kTolerance);
    EXPECT_NEAR(slot.pitch, row.pitch, kTolerance);
    EXPECT_DOUBLE_EQ(slot.expiry, 2.75);
    // Without a listener the sound sits at the ship.
    expect_position(slot.position, {10.0f, 2.0f, -3.0f});
    // The watch has moved to the new value, from which the next fall is measured.
    EXPECT_EQ(fresh.vitals().armour, 1000 - row.fall);
  }
}

TEST_F(RelayAudioScene, TheArmourWatchFollowsOneSeatAndHonoursTheSuppressionOnce) {
  const auto at = [&](std::uint8_t slot, std::uint16_t shield, std::uint16_t armour, bool alive = true) {
    records = authority({{.slot = slot, .shield = shield, .armour = armour, .alive = alive}});
  };
  // With a listener present the armour cue plays at the listener, which tells it apart from the
  // ship's own position at the origin.
  audio.submit_fact(listener_fact({7.0f, 8.0f, 9.0f}));
  const auto slot2 = [&] { return audio.game_audio().semantic_slots()[2]; };

  at(2, 500, 900);
  sample(1.0);
  ASSERT_FALSE(slot2().active());

  // Armour rising plays nothing.
  at(2, 500, 950);
  sample(1.1);
  EXPECT_FALSE(slot2().active());

  // The scenario expects (400, 800): that frame is silent and the marker
  // goes.
  audio.suppress_next_vitals_cue(400, 800);
  // 950 to 800 would be an audible fall; the matching pair is what silences it.
  at(2, 400, 800);
  sample(1.2);
  EXPECT_FALSE(slot2().active());
  EXPECT_FALSE(audio.vitals().suppress);
  // Silent or not, the watch takes over 800, so the next fall counts from there.
  EXPECT_EQ(audio.vitals().armour, 800);

  // A pair that differs does not consume the marker, and the fall plays at
  // the listener.
  audio.suppress_next_vitals_cue(300, 700);
  // The armour matches the expected 700 but the shield is 400 and not 300; both have to match.
  at(2, 400, 700);
  sample(1.3);
  ASSERT_TRUE(slot2().active());
  EXPECT_TRUE(audio.vitals().suppress);
  expect_position(slot2().position, {7.0f, 8.0f, 9.0f});
  const std::uint64_t first = slot2().generation;

  // Out of play clears the watch: the next sight is a first sight again.
  at(2, 0, 0, false);
  sample(1.4);
  EXPECT_FALSE(audio.vitals().present);
  // 600 is below the 700 last heard, so a watch that had kept its memory would play here.
  at(2, 0, 600);
  sample(1.5);
  EXPECT_EQ(slot2().generation, first);

  // A new seat is a new watch: its lower armour is no fall.
  player = 3;
  // 100 is far below seat 2's last 600. It stays silent because seat 3 has not been seen before.
  at(3, 0, 100);
  sample(1.6);
  EXPECT_FALSE(audio.game_audio().semantic_slots()[3].active());
  at(3, 0, 50);
  sample(1.7);
  EXPECT_TRUE(audio.game_audio().semantic_slots()[3].active());
  // Hold slots share one sequence, so a cue in slot 3 numbers above the earlier one in slot 2.
  EXPECT_GT(audio.game_audio().semantic_slots()[3].generation, first);
}

TEST_F(RelayAudioScene, TheCombatFeelEvidenceCountsArmourCuesAndExplosionsFromItsStart) {
  // Deaths are compared just while a world is presented, so without this no explosion would count.
  world = presented({{.slot = 2}, {.slot = 5}});
  const auto at = [&](std::uint16_t armour, std::uint32_t enemy_deaths) {
    records = authority({{.slot = 2, .shield = 0, .armour = armour}, {.slot = 5, .deaths = enemy_deaths}});
  };
  at(1000, 0);
  sample(1.0);
  at(900, 1);  // before the start: nothing counted
  sample(1.1);
  EXPECT_EQ(audio.game_audio().combat_feel_evidence().armour_cues, 0u);
  EXPECT_EQ(audio.game_audio().combat_feel_evidence().explosion_cues, 0u);

  audio.suppress_next_vitals_cue(0, 500);
  audio.begin_combat_feel_evidence();
  EXPECT_FALSE(audio.vitals().suppress) << "the start forgets a waiting pair";
  const auto& feel = audio.game_audio().combat_feel_evidence();
  EXPECT_TRUE(feel.enabled);

  // 900 to 800 is the first counted armour cue; the death count stays at 1, so there is no
  // explosion.
  at(800, 1);
  sample(1.2);
  audio.suppress_next_vitals_cue(0, 140);
  at(140, 2);  // staged: no armour cue; the enemy's death is an explosion
  sample(1.3);
  // 140 to 100 is the second armour cue: the staged 140 was remembered although it made no sound.
  at(100, 2);
  sample(1.4);
  EXPECT_EQ(feel.armour_cues, 2u);
  EXPECT_EQ(feel.explosion_cues, 1u);
}

// ---- the sonic boom, destroyed ships and beams ----

TEST_F(RelayAudioScene, TheSonicBoomRequestNeedsTheOwnShipInPlayWithEnergy) {
  struct Row {
    bool request;
    bool present;
    float energy;
    bool plays;
  };
  // One row plays, and each of the others takes away one of the three conditions: the request, a
  // ship in play, or energy.
  const Row rows[] = {{true, true, 40.0f, true}, {false, true, 40.0f, false}, {true, false, 40.0f, false},
                      {true, true, 0.0f, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.request << row.present << row.energy);
    RelayAudio fresh;
    world = presented({{.slot = 2, .position = {3.0f, 4.0f, 5.0f}, .energy = row.energy, .present = row.present}});
    sonic_boom = row.request;
    fresh.sample(input(1.0));
    const auto& voices = fresh.game_audio().one_shot_voices();
    // Searched among the one-shot voices, since armour and impact cues use the same sound but play
    // in hold slots. No records are set, so no armour cue can occur.
    const auto boom = std::find_if(voices.begin(), voices.end(),
                                   [](const ga::AudioVoice& v) { return v.asset == "sounds/sonic-boom.wav"; });
    ASSERT_EQ(boom != voices.end(), row.plays);
    if (row.plays) {
      EXPECT_DOUBLE_EQ(boom->expiry, 2.5);
      expect_position(boom->position, {3.0f, 4.0f, 5.0f});
    }
  }
}

TEST_F(RelayAudioScene, ADestroyedShipExplodesWhereItIsDrawnOrElseWhereTheServerHasIt) {
  // Ship 3 is drawn away from its server record, which stays at the origin; ship 4 is known to the
  // server alone. The two explosions can thus be told apart by where they play.
  world = presented({{.slot = 3, .position = {30.0f, 1.0f, 3.0f}}});
  records = authority({{.slot = 3, .deaths = 0}, {.slot = 4, .position = {4000, 100, 400}, .deaths = 2}});
  sample(1.0);
  EXPECT_TRUE(voices_of("sounds/explosion-ship.wav", 1.0).empty()) << "first sight is no destruction";

  // Both counts rise by one, from 0 to 1 and from 2 to 3; a rise is what makes the sound, not the
  // count itself.
  records = authority({{.slot = 3, .deaths = 1}, {.slot = 4, .position = {4000, 100, 400}, .deaths = 3}});
  sample(2.0);
  auto booms = voices_of("sounds/explosion-ship.wav", 2.0);
  ASSERT_EQ(booms.size(), 2u);
  expect_position(booms[0].position, {30.0f, 1.0f, 3.0f});
  expect_position(booms[1].position, {40.0f, 1.0f, 4.0f});
  EXPECT_DOUBLE_EQ(booms[0].expiry, 2.0 + 5.058145833333333);

  // The same counts again play nothing more; a ship that left the frame and
  // comes back higher is a first sight.
  records = authority({{.slot = 3, .deaths = 1}});
  sample(3.0);
  records = authority({{.slot = 3, .deaths = 1}, {.slot = 4, .deaths = 9}});
  sample(4.0);
  // The two explosions of 2.0 last until about 7.06, so they are still the ones counted here.
  EXPECT_EQ(voices_of("sounds/explosion-ship.wav", 4.0).size(), 2u);

  // Without a presented world nothing is compared nor remembered.
  world.reset();
  records = authority({{.slot = 3, .deaths = 5}});
  // Had 5 been remembered here, the sample at 6.0 would see no rise.
  sample(5.0);
  world = presented({{.slot = 3}});
  sample(6.0);
  // From the remembered 1 to 5 is one rise and one explosion, whatever its size, beside the two
  // still ringing from 2.0.
  EXPECT_EQ(voices_of("sounds/explosion-ship.wav", 6.0).size(), 3u);
}

TEST_F(RelayAudioScene, BeamsStartAndTailAndAVanishedShipTailsWhereItWasLast) {
  // Counts voices still sounding, so the numbers add up over the samples: an earlier start stays
  // in the count until its hold ends.
  const auto count = [&](std::string_view asset, double now) { return voices_of(asset, now).size(); };
  world = presented({{.slot = 1, .position = {1.0f, 0.0f, 0.0f}, .beam = true}, {.slot = 5}});
  sample(1.0);
  EXPECT_EQ(count("sounds/laser-beam-start.wav", 1.0), 1u);
  sample(1.1);
  EXPECT_EQ(count("sounds/laser-beam-start.wav", 1.1), 1u) << "a held beam starts once";

  world = presented({{.slot = 1, .position = {2.0f, 0.0f, 0.0f}}, {.slot = 5}});
  sample(1.2);
  EXPECT_EQ(count("sounds/laser-beam-tail.wav", 1.2), 1u);

  world = presented({{.slot = 1, .position = {3.0f, 0.0f, 0.0f}, .beam = true}, {.slot = 5, .beam = true}});
  sample(1.3);
  // The start of 1.0 still rings; ship 1's second start and ship 5's first make three.
  EXPECT_EQ(count("sounds/laser-beam-start.wav", 1.3), 3u);

  // Slot 1 leaves the frame with its beam on.
  world = presented({{.slot = 5, .beam = true}});
  sample(1.4);
  // One tail from 1.2 and one from the ship that vanished. They come in voice order, and the later
  // one took the higher voice.
  const auto tails = voices_of("sounds/laser-beam-tail.wav", 1.4);
  ASSERT_EQ(tails.size(), 2u);
  // The vanished ship has no position in this frame, so the one from the sample before is used.
  expect_position(tails[1].position, {3.0f, 0.0f, 0.0f});
  EXPECT_NEAR(tails[1].gain, 0.82f, kTolerance);
  EXPECT_EQ(audio.game_audio().pending_count(), 0u);
}

// ---- the one-shot voices ----

TEST_F(RelayAudioScene, CuesTakeFreeOrExpiredVoicesFirstAndTheSixtyFifthStealsAtTheCursor) {
  audio.game_audio().combat_feel_evidence().enabled = true;
  audio.game_audio().power_grid_evidence().enable();
  using E = qp::ProjectileEventKind;
  using K = qp::ReplicatedProjectileKind;
  // 64 launches fill the voices exactly, one each, in the order queued.
  for (std::uint64_t q = 1; q <= 64; ++q) audio.on_projectile_event(projectile_event(E::Launch, K::Plasma, q));
  sample(1.0);
  // A view, not a copy: the checks further down read through it what later samples wrote.
  const auto voices = audio.game_audio().one_shot_voices();
  ASSERT_TRUE(std::all_of(voices.begin(), voices.end(), [](const ga::AudioVoice& v) { return v.live_at(1.0); }));
  EXPECT_EQ(voices[0].generation, 1u);
  EXPECT_EQ(voices[63].generation, 64u);
  EXPECT_EQ(audio.game_audio().steal_cursor(), 0u);

  // All 64 busy until 1.8: the 65th and 66th take voices 0 and 1.
  audio.on_projectile_event(projectile_event(E::RocketDetonation, K::KineticRocket, 65));
  sample(1.1);
  audio.on_projectile_event(projectile_event(E::RocketDetonation, K::EmpRocket, 66));
  sample(1.2);
  EXPECT_EQ(voices[0].asset, "sounds/explosion-impact.wav");
  EXPECT_EQ(voices[0].generation, 65u);
  EXPECT_DOUBLE_EQ(voices[0].expiry, 1.1 + 3.56);
  EXPECT_EQ(voices[1].generation, 66u);
  EXPECT_EQ(voices[2].asset, "sounds/plasma-bolt.wav");
  // The cursor moves on one voice per steal, so two steals in a row do not hit the same voice.
  EXPECT_EQ(audio.game_audio().steal_cursor(), 2u);
  EXPECT_EQ(audio.game_audio().combat_feel_evidence().voice_steals, 2u);
  EXPECT_EQ(audio.game_audio().power_grid_evidence().voice_steals, 2u);

  // Once the bolts expire, the first expired voice is taken, not the cursor.
  audio.on_projectile_event(projectile_event(E::Launch, K::KineticRocket, 67));
  // At 1.9 voices 0 and 1 ring on, until 4.66 and 4.76; the bolts ended at 1.8, so voice 2 is the
  // first that is free. The cursor and the steal count stay at 2.
  sample(1.9);
  EXPECT_EQ(voices[2].asset, "sounds/rocket-launch.wav");
  EXPECT_EQ(audio.game_audio().steal_cursor(), 2u);
  EXPECT_EQ(audio.game_audio().power_grid_evidence().voice_steals, 2u);

  // The frame carries the live voices as 1000 + voice, explosions with the
  // explosion range, and empties the expired ones.
  ASSERT_TRUE(compose(1.9));
  const qa::AudioSource* impact = source(1000);
  ASSERT_NE(impact, nullptr);
  EXPECT_EQ(impact->asset.as_str(), "sounds/explosion-impact.wav");
  EXPECT_EQ(impact->generation, 65u);
  ASSERT_TRUE(impact->attenuation);
  EXPECT_EQ(impact->attenuation->min_distance, 60.0f);
  EXPECT_EQ(impact->attenuation->max_distance, 1200.0f);
  const qa::AudioSource* launch = source(1002);
  ASSERT_NE(launch, nullptr);
  EXPECT_EQ(launch->attenuation->max_distance, 300.0f);
  EXPECT_EQ(launch->looping, 0);
  // Voice 3 held a bolt that ended at 1.8. It gets no source, and compose frees the voice.
  EXPECT_EQ(source(1003), nullptr);
  EXPECT_FALSE(voices[3].active());
}

// ---- the incoming-missile warning ----

TEST_F(RelayAudioScene, AHostileRocketOnACloseCourseIsAnIncomingMissile) {
  using K = qp::ReplicatedProjectileKind;
  struct Row {
    const char* name;
    std::uint8_t own_player;
    RocketSpec rocket;
    bool incoming;
  };
  // The own ship rests at the origin. A rocket warns when its closest approach is near and soon:
  // 500 m at 200 m/s takes 2.5 s and counts, 800 m takes 4 s and does not; passing 100 m wide
  // counts, 150 m does not. The rocket 950 m away would arrive in 1.9 s and is refused for its
  // distance alone. Seat 8 with six per team is in the second team, so team A's rocket is hostile
  // to it.
  const Row rows[] = {
      {"head on, 2.5 s out", 2, {.position = {0, 0, 50000}, .velocity = {0, 0, -20000}}, true},
      {"EMP rocket", 2, {.kind = K::EmpRocket, .position = {0, 0, 50000}, .velocity = {0, 0, -20000}}, true},
      {"passes 100 m wide", 2, {.position = {10000, 0, 50000}, .velocity = {0, 0, -20000}}, true},
      {"passes 150 m wide", 2, {.position = {15000, 0, 50000}, .velocity = {0, 0, -20000}}, false},
      {"closest in 4 s", 2, {.position = {0, 0, 80000}, .velocity = {0, 0, -20000}}, false},
      {"moving away", 2, {.position = {0, 0, 50000}, .velocity = {0, 0, 20000}}, false},
      {"beyond 900 m", 2, {.position = {0, 0, 95000}, .velocity = {0, 0, -50000}}, false},
      {"all but still", 2, {.position = {0, 0, 5000}, .velocity = {0, 0, -50}}, false},
      {"own team", 2, {.position = {0, 0, 50000}, .velocity = {0, 0, -20000}, .team = qp::ReplicatedTeam::A}, false},
      {"plasma", 2, {.identity = 5, .kind = K::Plasma, .position = {0, 0, 50000}, .velocity = {0, 0, -20000}}, false},
      {"seat of the second team", 8,
       {.position = {0, 0, 50000}, .velocity = {0, 0, -20000}, .team = qp::ReplicatedTeam::A}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    player = row.own_player;
    world = presented({{.slot = row.own_player}});
    projectiles->reset();
    const qp::ReplicatedProjectile record = projectile_record(row.rocket);
    projectiles->offer_snapshot(10, std::span(&record, 1));
    // The question can be asked by itself or read from the frame's source; both have to agree, and
    // the source is there even when silent.
    EXPECT_EQ(audio.missile_incoming(input(1.0)), row.incoming);
    ASSERT_TRUE(compose(1.0));
    ASSERT_NE(source(RelayAudio::kMissileIncoming), nullptr);
    EXPECT_EQ(source(RelayAudio::kMissileIncoming)->state_flag, row.incoming ? 1 : 0);
  }
  // Without an own ship in play there is nothing to hit.
  world = presented({{.slot = 2, .present = false}});
  player = 2;
  projectiles->reset();
  const qp::ReplicatedProjectile record = projectile_record({.position = {0, 0, 50000}, .velocity = {0, 0, -20000}});
  projectiles->offer_snapshot(11, std::span(&record, 1));
  EXPECT_FALSE(audio.missile_incoming(input(1.0)));
}

// ---- the frame ----

TEST_F(RelayAudioScene, TheFrameCarriesWarningsShipLoopsAndVoicesInSourceIdOrder) {
  audio.set_levels(0.5f, 65);
  // The own ship with its shield down and no energy; a fast climber with its
  // beam on; a ship out of play.
  world = presented({{.slot = 2, .position = {1.0f, 2.0f, 3.0f}, .shield = 0.0f, .energy = 0.0f},
                     {.slot = 7, .position = {5.0f, 0.0f, 0.0f}, .velocity = {60.0f, 20.0f, 80.0f}, .beam = true},
                     {.slot = 9, .present = false}});
  audio.on_projectile_event(projectile_event(qp::ProjectileEventKind::Launch, qp::ReplicatedProjectileKind::Plasma, 8));
  sample(1.0);
  // Facts go straight into a hold slot, so this one needs no sample before compose. Id 8 is player
  // 7.
  audio.submit_fact(impact_fact(8, 100.0f));
  ASSERT_TRUE(compose(1.0));

  const auto& sources = frame.sources();
  ASSERT_LE(sources.size(), 512u);
  EXPECT_TRUE(std::is_sorted(sources.begin(), sources.end(),
                             [](const qa::AudioSource& a, const qa::AudioSource& b) { return a.id < b.id; }));
  std::vector<std::uint64_t> ids;
  for (const auto& s : sources) ids.push_back(s.id);
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  // Ship 7's beam start took the second voice.
  // The three Doppler voices and the three strategic loops are always in
  // the frame, silent when idle.
  std::vector<std::uint64_t> expected = {1, 2, 3, 4, 102, 107, 147, 187, 227, 300, 301, 302, 400, 401, 402, 1000, 1001};
  // Ships have their loop ids at 100, 140, 180 and 220 plus the slot, the engine first. Ship 2
  // stands still with its beam off and gets the engine alone; ship 9 is out of play and gets none.
  // The 27 hold slots follow as 2000 to 2026.
  for (std::uint64_t slot = 0; slot < 27; ++slot) expected.push_back(2000 + slot);
  EXPECT_EQ(ids, expected);

  // Warnings: listener-relative loops; shield and energy playing.
  struct Warning {
    std::uint64_t id;
    float gain;
    std::uint8_t playing;
  };
  // At effects level 0.5 these are half of the full gains 0.25, 0.25, 1 and 0.85. The last warning
  // is idle, yet it stays in the frame with its gain; the state flag alone silences it.
  for (const Warning& w : {Warning{1, 0.125f, 1}, Warning{2, 0.125f, 1}, Warning{3, 0.5f, 1}, Warning{4, 0.425f, 0}}) {
    const qa::AudioSource* s = source(w.id);
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->gain, w.gain, kTolerance) << w.id;
    EXPECT_EQ(s->state_flag, w.playing) << w.id;
    EXPECT_EQ(s->relative, 1);
    EXPECT_EQ(s->looping, 1);
    EXPECT_FALSE(s->position);
  }
  EXPECT_EQ(source(1)->asset.as_str(), "sounds/ship-status/warning-shield-depleted.wav");

  // Ship 7 at about 102 m/s (horizontal 100, climbing 20).
  const qa::AudioSource* engine = source(107);
  EXPECT_NEAR(engine->gain, 0.14f, kTolerance);
  // The speed is sqrt(10400), about 101.98 m/s; divided by 700 it adds about 0.146, for a pitch
  // near 0.966. The climb counts as well as the horizontal part.
  EXPECT_NEAR(engine->pitch, 0.82f + std::sqrt(60.0f * 60.0f + 20.0f * 20.0f + 80.0f * 80.0f) / 700.0f, kTolerance);
  EXPECT_EQ(engine->asset.as_str(), "sounds/engine.wav");
  expect_position(*engine->position, {5.0f, 0.0f, 0.0f});
  EXPECT_EQ(engine->attenuation->max_distance, 300.0f);
  EXPECT_NEAR(source(147)->gain, 0.5f * 0.46f, kTolerance);
  EXPECT_NEAR(source(187)->gain, 0.5f * 0.2f, kTolerance);
  EXPECT_NEAR(source(227)->gain, 0.41f, kTolerance);
  EXPECT_EQ(source(227)->asset.as_str(), "sounds/laser-beam-sustain-loop.wav");
  // The still own ship has its engine at the lowest pitch and nothing else.
  EXPECT_NEAR(source(102)->pitch, 0.82f, kTolerance);

  // The one-shot and the impact boom in ship 7's hold slot, both at the
  // effects level.
  EXPECT_NEAR(source(1000)->gain, 0.5f, kTolerance);
  EXPECT_NEAR(source(1000)->pitch, 0.94f, kTolerance);
  const qa::AudioSource* boom = source(2007);
  EXPECT_EQ(boom->state_flag, 1);
  EXPECT_NEAR(boom->gain, 0.5f * 0.28f, kTolerance);
  EXPECT_NEAR(boom->pitch, 1.35f, kTolerance);
  EXPECT_EQ(source(2008)->state_flag, 0);
}

TEST_F(RelayAudioScene, TwentyFourShipsAndEveryVoiceFitTheFrame) {
  world.emplace();
  for (std::uint8_t slot = 0; slot < 24; ++slot) {
    wi::InterpolatedShipFrame ship;
    ship.player_slot = slot;
    ship.present = 1;
    ship.beam_on = 1;
    // Moving, climbing and with the beam on, each ship gets its four loops.
    ship.velocity = {50.0f, 50.0f, 0.0f};
    ship.position = {static_cast<float>(slot), 0.0f, 0.0f};
    ASSERT_TRUE(world->push(ship));
  }
  // These take 64 places in the queue, and the 24 beam starts raised by the same sample come on
  // top: 88 cues for 64 voices, so 24 have to steal.
  for (std::uint64_t q = 1; q <= 64; ++q) {
    audio.on_projectile_event(
        projectile_event(qp::ProjectileEventKind::RocketDetonation, qp::ReplicatedProjectileKind::KineticRocket, q));
  }
  sample(1.0);
  for (std::uint64_t id = 1; id <= 24; ++id) audio.submit_fact(impact_fact(id, 50.0f));
  ASSERT_TRUE(compose(1.0));
  // 4 warnings, 4 loops for each of 24 ships, 3 Doppler voices, 3
  // strategic loops, 24 beam starts beside 40 of the impacts in 64 voices,
  // 27 hold slots.
  EXPECT_EQ(frame.sources().size(), 4u + 96u + 3u + 3u + 64u + 27u);
  EXPECT_EQ(frame.sources()[0].id, 1u);
  EXPECT_EQ(frame.sources()[frame.sources().size() - 1].id, 2026u);
}

// ---- the world presentation's facts ----

TEST(RelayAudioFacts, MalformedFactsAreIgnored) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* name;
    AudioFact fact;
  };
  std::vector<Row> rows;
  // Takes the fact by value, so a change spoils one row and leaves the base intact.
  const auto with = [&](const char* name, auto change, AudioFact fact) {
    change(fact);
    rows.push_back({name, fact});
  };
  // Each fault is tried on a fact that would be accepted as a listener and on one that would be
  // accepted as an impact.
  for (const AudioFact base : {listener_fact({1.0f, 2.0f, 3.0f}), impact_fact(3, 90.0f)}) {
    with("mode 8", [](AudioFact& f) { f.mode = 8; }, base);
    with("mode 255", [](AudioFact& f) { f.mode = 255; }, base);
    with("NaN value", [&](AudioFact& f) { f.values[3] = kNan; }, base);
    with("infinite position", [&](AudioFact& f) { f.position[1] = kInf; }, base);
    with("NaN velocity", [&](AudioFact& f) { f.vector[2] = kNan; }, base);
    with("kind 0", [](AudioFact& f) { f.kind = 0; }, base);
    with("kind 5", [](AudioFact& f) { f.kind = 5; }, base);
  }
  // Player ids are sent plus one: 1 to 24 are valid, and both neighbours are refused.
  with("impact of player id 0", [](AudioFact&) {}, impact_fact(0, 90.0f));
  with("impact of player id 25", [](AudioFact&) {}, impact_fact(25, 90.0f));
  // Just under the limit of 18 m/s; exactly 18 is heard, as the next test shows.
  with("impact too slow", [](AudioFact&) {}, impact_fact(3, 17.9f));

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RelayAudio audio;
    audio.submit_fact(row.fact);
    // A refused fact must leave no trace in the places where facts land: the listener, the two
    // replay voices and the hold slots.
    EXPECT_FALSE(audio.listener().present);
    EXPECT_FALSE(audio.replay_voices()[0]);
    EXPECT_FALSE(audio.replay_voices()[1]);
    const auto slots = audio.game_audio().semantic_slots();
    EXPECT_TRUE(std::none_of(slots.begin(), slots.end(), [](const ga::AudioVoice& v) { return v.active(); }));
  }
}

TEST(RelayAudioFacts, EachKindLandsInItsPlace) {
  RelayAudio audio;
  audio.submit_fact(listener_fact({1.0f, 2.0f, 3.0f}, 44, 7));
  ASSERT_TRUE(audio.listener().present);
  EXPECT_TRUE(audio.listener().active);
  EXPECT_TRUE(audio.listener().replay);
  EXPECT_TRUE(audio.listener().full_doppler);
  EXPECT_EQ(audio.listener().fact.sequence, 44u);
  audio.submit_fact(listener_fact({1.0f, 2.0f, 3.0f}, 45, 0));
  EXPECT_FALSE(audio.listener().active);
  EXPECT_FALSE(audio.listener().replay);

  AudioFact plasma = listener_fact({5.0f, 0.0f, 0.0f});
  plasma.kind = 2;
  AudioFact ship = listener_fact({6.0f, 0.0f, 0.0f});
  ship.kind = 3;
  audio.submit_fact(plasma);
  audio.submit_fact(ship);
  ASSERT_TRUE(audio.replay_voices()[0] && audio.replay_voices()[1]);
  EXPECT_EQ(audio.replay_voices()[0]->position[0], 5.0f);
  EXPECT_EQ(audio.replay_voices()[1]->position[0], 6.0f);

  // Impacts: the player id + 1, heard from 18 m/s, loudest from 100 on.
  struct Row {
    std::uint64_t id;
    float speed;
    float gain;
  };
  // Gain is 0.1 + 0.18 * (speed - 18) / 82, held at 0.28 from 100 m/s on. At 59 m/s, half way, it
  // is 0.19. The lowest and highest ids, 1 and 24, mark the ends of the player range.
  for (const Row row : {Row{1, 18.0f, 0.1f}, Row{24, 59.0f, 0.19f}, Row{12, 100.0f, 0.28f}, Row{12, 260.0f, 0.28f}}) {
    audio.submit_fact(impact_fact(row.id, row.speed, {9.0f, 8.0f, 7.0f}));
    const ga::AudioVoice& slot = audio.game_audio().semantic_slots()[row.id - 1];
    ASSERT_TRUE(slot.active()) << row.id;
    EXPECT_EQ(slot.asset, "sounds/sonic-boom.wav");
    EXPECT_NEAR(slot.gain, row.gain, kTolerance) << row.speed;
    EXPECT_NEAR(slot.pitch, 1.35f, kTolerance);
    // No sample has run, so the time still stands at 0 and the hold of 0.75 is the whole expiry.
    EXPECT_DOUBLE_EQ(slot.expiry, 0.75);
    expect_position(slot.position, {9.0f, 8.0f, 7.0f});
  }
  // Every hold-slot cue gets a new sequence.
  EXPECT_EQ(audio.game_audio().semantic_slots()[11].generation, 4u);
}

// ---- a new match scene ----

TEST_F(RelayAudioScene, ARebaseClearsTheMatchButKeepsTheLevelsAndTheCueSequence) {
  audio.set_levels(0.4f, 30);
  world = presented({{.slot = 2, .beam = true}});
  records = authority({{.slot = 2, .armour = 900, .deaths = 1}});
  audio.submit_fact(listener_fact({1.0f, 1.0f, 1.0f}));
  AudioFact replay = listener_fact({2.0f, 2.0f, 2.0f});
  replay.kind = 2;
  audio.submit_fact(replay);
  // A pair that cannot match the record, so it is still waiting when the rebase comes.
  audio.suppress_next_vitals_cue(1, 1);
  audio.on_projectile_event(projectile_event(qp::ProjectileEventKind::Launch, qp::ReplicatedProjectileKind::Plasma, 1));
  sample(1.0);
  // Id 3 fills slot 2, whose generation serves as the mark that the numbering must pass in the new
  // scene.
  audio.submit_fact(impact_fact(3, 80.0f));
  ASSERT_TRUE(compose(1.0));
  const std::uint64_t sequence = audio.game_audio().semantic_slots()[2].generation;
  ASSERT_GT(sequence, 0u);
  const std::uint64_t generation = frame.generation();

  // The rebase also empties the frame it is given and raises its generation, so the old scene's
  // sources are gone at once, before any new compose.
  audio.rebase(frame);

  EXPECT_EQ(frame.sources().size(), 0u);
  EXPECT_GT(frame.generation(), generation);
  const auto& game = audio.game_audio();
  EXPECT_EQ(game.pending_count(), 0u);
  EXPECT_TRUE(std::none_of(game.one_shot_voices().begin(), game.one_shot_voices().end(),
                           [](const ga::AudioVoice& v) { return v.active(); }));
  EXPECT_TRUE(std::none_of(game.semantic_slots().begin(), game.semantic_slots().end(),
                           [](const ga::AudioVoice& v) { return v.active(); }));
  EXPECT_FALSE(audio.vitals().present);
  EXPECT_FALSE(audio.vitals().suppress);
  EXPECT_FALSE(audio.listener().present);
  EXPECT_FALSE(audio.replay_voices()[0]);
  // The Doppler voices return to their own resting pitches: 1 for the first and 0.72 for the
  // third.
  EXPECT_EQ(audio.doppler_voices()[0].pitch, 1.0f);
  EXPECT_EQ(audio.doppler_voices()[2].pitch, 0.72f);
  EXPECT_FALSE(audio.strategic_cache().valid);

  // The levels stay.
  EXPECT_EQ(audio.effects_level(), 0.4f);
  EXPECT_EQ(audio.doppler_level(), 30);
  EXPECT_EQ(game.effects_level(), 0.4f);

  // The first frame of the new scene: no beam was on, no count was seen,
  // so the held beam starts again and the deaths are a first sight.
  sample(2.0);
  // The beam start of 1.0 was wiped with its voice, so the one found here is new.
  EXPECT_EQ(voices_of("sounds/laser-beam-start.wav", 2.0).size(), 1u);
  // The record still says one death, but with the counts forgotten there is nothing to compare it
  // with.
  EXPECT_TRUE(voices_of("sounds/explosion-ship.wav", 2.0).empty());
  // Hold-slot cues keep numbering upward across the scenes.
  audio.submit_fact(impact_fact(3, 80.0f));
  EXPECT_GT(game.semantic_slots()[2].generation, sequence);
}

// ---- a warm frame allocates nothing ----

TEST_F(RelayAudioScene, AWarmSampleAndComposeAllocateNothing) {
  world = presented({{.slot = 2, .position = {0.0f, 0.0f, 0.0f}, .velocity = {30.0f, 10.0f, 0.0f}, .beam = true},
                     {.slot = 8, .position = {40.0f, 0.0f, 0.0f}, .velocity = {-30.0f, 0.0f, 5.0f}}});
  records = authority({{.slot = 2, .armour = 900}, {.slot = 8}});
  const qp::ReplicatedProjectile rocket = projectile_record({.position = {0, 0, 50000}, .velocity = {0, 0, -20000}});
  projectiles->offer_snapshot(10, std::span(&rocket, 1));
  audio.submit_fact(listener_fact({0.0f, 1.0f, 0.0f}, 1));
  // One full pass first, so that whatever is set up on first use is in place before counting.
  sample(1.0);
  ASSERT_TRUE(compose(1.0));

  // The next frames bring new cues of every path: an armour fall, a death,
  // a beam tail, a sonic boom, queued launches, an impact boom.
  const std::vector<qp::ReplicatedProjectileEvent> events = {
      projectile_event(qp::ProjectileEventKind::Launch, qp::ReplicatedProjectileKind::Plasma, 9),
      projectile_event(qp::ProjectileEventKind::RocketDetonation, qp::ReplicatedProjectileKind::EmpRocket, 10)};
  // Made before counting starts, since building records allocates. Armour drops from 900 to 700
  // and ship 8's deaths rise from 0 to 1.
  const AuthorityFrame hit = authority({{.slot = 2, .armour = 700}, {.slot = 8, .deaths = 1}});
  const wi::InterpolatedWorldFrame beam_off = presented({{.slot = 2, .velocity = {30.0f, 10.0f, 0.0f}}, {.slot = 8}});
  const AudioFact listener = listener_fact({0.0f, 1.0f, 0.0f}, 2);
  const AudioFact impact = impact_fact(9, 70.0f);
  sonic_boom = true;

  const std::uint64_t before = qorv_testing::allocation_count();
  bool composed = true;
  for (int frame_index = 0; frame_index < 3; ++frame_index) {
    for (const auto& event : events) audio.on_projectile_event(event);
    audio.submit_fact(listener);
    audio.submit_fact(impact);
    // The first measured pass keeps the old scene; from the second on the hit and the ended beam
    // are in it. Both are copied over the objects already held.
    if (frame_index == 1) {
      *records = hit;
      *world = beam_off;
    }
    const double now = 1.1 + 0.1 * frame_index;
    sample(now);
    // Failures are gathered in a flag and checked after the second count, which keeps the test's
    // own assertions out of the measured part.
    composed = composed && compose(now).has_value();
  }
  const std::uint64_t after = qorv_testing::allocation_count();
  EXPECT_TRUE(composed);
  EXPECT_EQ(after - before, 0u);
  // The frames did carry the new cues.
  EXPECT_NE(source(2002), nullptr);
  EXPECT_EQ(source(2002)->state_flag, 1);
  EXPECT_FALSE(voices_of("sounds/explosion-ship.wav", 1.3).empty());
}

// ---- the live relay ----

using namespace client_network_test;

// Feeds the relay from a queue: what a test pushes is handed out one event at a time, in order,
// and an empty queue gives nothing.
class QueueClient final : public qorv_game_product_testing::NullClient {
 public:
  qorv_client_network::RenderedNetworkEventQueue queue;
  std::optional<qorv_client_network::RenderedNetworkEvent> take_network_event() override { return queue.pop_front(); }
  // Accepts whatever configuration arrives, so the relay goes on to the replication packets behind
  // it.
  bool accept_server_configuration(qorv_host_api::ProductHost&, const qp::ServerConfig&, double) override {
    return true;
  }
};

class LiveRelayAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration comes first, ahead of any world frame, and names the seat that the relay
    // treats as its own.
    auto fields = config_fields(kToken, 1);
    fields.assigned_player_id = kOwn;
    push(qorv_client_network::RenderedNetworkEventKind::Configuration,
         bytes_of(*qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(fields))));
  }
  void push(qorv_client_network::RenderedNetworkEventKind kind, const Bytes& bytes) {
    ASSERT_EQ(client.queue.push(kind, bytes), qorv_client_network::EventPushResult::Queued);
  }
  // The own shield is 0 from the start, which makes the shield warning play without any hit.
  void push_world(std::int64_t tick) {
    qp::ReplicatedShip own = ship(kOwn);
    own.shield = 0;
    const std::vector<qp::ReplicatedShip> list = {own, ship(kOther)};
    push(qorv_client_network::RenderedNetworkEventKind::Replication, world_frame(sequence++, tick, list));
  }
  void push_launch(std::uint64_t event_sequence) {
    const qp::ReplicatedProjectileEvent launch =
        projectile_event(qp::ProjectileEventKind::Launch, qp::ReplicatedProjectileKind::Plasma, event_sequence, 0,
                         {2000, 300, -4000});
    const auto frame = *qp::ProjectileEventFrame::try_new(20, std::span(&launch, 1));
    push(qorv_client_network::RenderedNetworkEventKind::Replication,
         bytes_of(*qp::ProjectileEventsPacketCodec::encode({header(sequence++), frame})));
  }
  // One client frame: the pump, then the frame's audio.
  std::expected<void, std::uint32_t> frame() {
    constexpr float kDelta = 1.0f / 60.0f;
    time += kDelta;
    // A failed pump ends the frame with its code, and the audio is not played.
    if (auto pumped = relay.pump(host, time, kDelta); !pumped) return pumped;
    return relay.play_audio(host, {}, time, kDelta);
  }
  const qa::AudioSource* source(std::uint64_t id) const {
    for (const auto& s : relay.audio_sources()) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }

  static constexpr std::uint8_t kOwn = 3;
  static constexpr std::uint8_t kOther = 4;
  // Declared in the order they depend on each other: host uses journal and relay uses client, so
  // each is still alive when its user is destroyed.
  qorv_game_product_testing::Journal journal;
  qorv_game_product_testing::FakeProductHost host{journal};
  QueueClient client;
  qorv_game_product::relay::PresentationRelay relay{&client};
  // Goes up with each replication packet, world frames and projectile events alike, so they share
  // one numbering.
  std::uint32_t sequence = 2;
  double time = 10.0;
};

TEST_F(LiveRelayAudio, ReplicatedLaunchesAndShipsBecomeTheFrameTheHostPlays) {
  for (std::int64_t tick = 10; tick < 18; ++tick) push_world(tick);
  push_launch(8);
  ASSERT_TRUE(frame());
  // The world may take a few frames to be presented; needing more than three extra ones fails the
  // test.
  for (int i = 0; i < 3 && !relay.has_presented_world(); ++i) ASSERT_TRUE(frame());
  ASSERT_TRUE(relay.has_presented_world());

  const auto sources = relay.audio_sources();
  ASSERT_FALSE(sources.empty());
  ASSERT_LE(sources.size(), 512u);
  EXPECT_TRUE(std::is_sorted(sources.begin(), sources.end(),
                             [](const qa::AudioSource& a, const qa::AudioSource& b) { return a.id < b.id; }));
  // The own ship's shield is down: its warning plays.
  ASSERT_NE(source(1), nullptr);
  EXPECT_EQ(source(1)->state_flag, 1);
  EXPECT_EQ(source(4)->state_flag, 0);
  // Both ships run their engines where they are drawn.
  ASSERT_NE(source(100 + kOwn), nullptr);
  ASSERT_NE(source(100 + kOther), nullptr);
  // Compared with the sampled world and not with the pushed packets, because the sound must follow
  // the interpolated ship as drawn.
  expect_position(*source(100 + kOther)->position, relay.latest_sampled()->find(kOther)->position);
  // The replicated plasma launch plays in the first voice at its pitch.
  const qa::AudioSource* bolt = source(1000);
  ASSERT_NE(bolt, nullptr);
  EXPECT_EQ(bolt->asset.as_str(), "sounds/plasma-bolt.wav");
  EXPECT_NEAR(bolt->pitch, 0.94f, kTolerance);
  expect_position(*bolt->position, {20.0f, 3.0f, -40.0f});
  // The hold slots are always there.
  EXPECT_NE(source(2000), nullptr);
  EXPECT_NE(source(2026), nullptr);
  // The relay logs under this name when its audio step fails, so no line means the frames went
  // through.
  EXPECT_TRUE(host.lines_of("presentation-relay").empty());

  // A new replication epoch is a new match scene: the voices go.
  auto fields = config_fields(kToken, 40);
  fields.assigned_player_id = kOwn;
  // The raised epoch is what marks a new match; seat and token stay as before.
  fields.elimination_epoch = 2;
  push(qorv_client_network::RenderedNetworkEventKind::Configuration,
       bytes_of(*qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(fields))));
  ASSERT_TRUE(frame());
  EXPECT_EQ(source(1000), nullptr);
}

TEST_F(LiveRelayAudio, AFrameTheAudioRefusesEndsThePumpWithItsLine) {
  for (std::int64_t tick = 10; tick < 18; ++tick) push_world(tick);
  // One good frame first, so that the failure can come just from the level set next.
  ASSERT_TRUE(frame());
  // A gain that is not a number is refused by the frame.
  relay.audio().set_levels(std::numeric_limits<float>::quiet_NaN(), 65);
  const auto failed = frame();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), 61u);
  const auto lines = host.lines_of("presentation-relay");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[presentation-relay] phase=sample error=Audio"), std::string::npos) << lines[0];

  // A refused line changes nothing of the code.
  host.rejected_log_category = "presentation-relay";
  // Now the host turns the log line down as well. The frame still ends with 61.
  const auto again = frame();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), 61u);
}

}  // namespace

}  // namespace relay_audio_test
