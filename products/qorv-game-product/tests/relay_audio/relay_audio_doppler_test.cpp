// The relay's Doppler fly-by voices over real presented projectiles and
// ships: which source each voice follows, when the voices advance, replays,
// and the three sources of the audio frame.
#include "qorv_game_product/relay/relay_audio_doppler.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_client/presentation/projectile_presentation.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/relay/relay_audio.h"
#include "qorv_protocol/replicated_projectile.h"
#include "qorv_testing/counting_allocator.h"
#include "veva_varu/numeric.h"

namespace relay_audio_doppler_test {
namespace {

namespace qa = qorv_presentation::audio;
namespace pp = qorv_client::presentation::projectile_presentation;
namespace wi = qorv_client::presentation::world_interpolation;
using qorv_game_product::AudioFact;
using qorv_game_product::doppler_audio::VoiceInput;
using qorv_game_product::doppler_audio::VoiceState;
using qorv_game_product::doppler_audio::VoiceCounters;
using qorv_game_product::relay::ListenerState;
using qorv_game_product::relay::RelayAudio;
using qorv_game_product::relay::RelayAudioInput;
using qorv_protocol::ReplicatedProjectile;
using qorv_protocol::ReplicatedProjectileKind;
using namespace qorv_game_product::relay::doppler_voices;

// These index states and the per-kind counter arrays, so their order has to match the order in
// which advance fills them: plasma, rocket, ship. The expected arrays written as three numbers
// below rely on the same order.
constexpr std::size_t kPlasma = 0;
constexpr std::size_t kRocket = 1;
constexpr std::size_t kShip = 2;

// A projectile record at `position` metres moving at `velocity` metres per
// second.
ReplicatedProjectile projectile(ReplicatedProjectileKind kind, std::int32_t identity, Vec3 position, Vec3 velocity,
                                std::optional<std::uint8_t> owner = 9) {
  // Fields not set below keep the record's own defaults. The default owner 9 differs from the
  // assigned player 3 used throughout, so a record counts as someone else's unless a test says
  // otherwise; std::nullopt stands for an unknown owner.
  ReplicatedProjectile record;
  record.identity = identity;
  for (std::size_t i = 0; i < 3; ++i) {
    // The record holds whole hundredths, so 60 m becomes 6000. The limit cases depend on this
    // resolution: a speed of 119.99 m/s stays below the 12000 that 120 m/s gives, and is still
    // told apart from it.
    record.position[i] = veva_varu::numeric::f32_to_i32_saturating(position[i] * 100.0f);
    record.velocity[i] = veva_varu::numeric::f32_to_i32_saturating(velocity[i] * 100.0f);
  }
  record.kind = kind;
  record.owner = owner;
  return record;
}

ReplicatedProjectile bolt(std::int32_t identity, Vec3 position, Vec3 velocity, std::optional<std::uint8_t> owner = 9) {
  return projectile(ReplicatedProjectileKind::Plasma, identity, position, velocity, owner);
}

wi::InterpolatedShipFrame ship(std::uint8_t slot, Vec3 position, Vec3 velocity, std::uint8_t present = 1) {
  // Unlike a projectile record, the frame takes metres and metres per second as they are, with no
  // scaling. A present value of 0 makes a ship that is listed but not in play.
  wi::InterpolatedShipFrame frame;
  frame.player_slot = slot;
  frame.position = position;
  frame.velocity = velocity;
  frame.present = present;
  return frame;
}

// The world the relay samples: live projectiles and presented ships; the
// listener sits at the origin.
struct World {
  pp::ProjectilePresentationState projectiles;
  wi::InterpolatedWorldFrame ships;
  std::optional<std::uint8_t> assigned;

  void set_projectiles(const std::vector<ReplicatedProjectile>& records) {
    // The whole set is replaced, not added to. Resetting before the offer lets every call use
    // snapshot number 1 again, and an empty vector leaves no projectile to follow.
    projectiles.reset();
    projectiles.offer_snapshot(1, records);
  }
  void set_ships(const std::vector<wi::InterpolatedShipFrame>& frames) {
    ships = {};
    for (const auto& frame : frames) ships.push(frame);
  }
  // Player 3's view of another player's bolt, an EMP rocket and another
  // ship, each closing on the listener fast enough to be heard.
  void fill_passing() {
    // All three lie inside their acquire radius and above their minimum speed: 60 m at 150 m/s, 90
    // m at 80 m/s and 100 m at 120 m/s. Their sources are 2, 1004 and 6, so one step is enough to
    // start every voice.
    assigned = 3;
    set_projectiles({bolt(1, {60, 0, 0}, {-150, 0, 0}),
                     projectile(ReplicatedProjectileKind::EmpRocket, 1003, {0, 0, 90}, {0, 0, -80})});
    set_ships({ship(5, {100, 0, 0}, {-120, 0, 0})});
  }
  RelayAudioInput input() const {
    RelayAudioInput in;
    // The input only points at this world's members, so the world must outlive it. Bank::step
    // builds a new input each time and therefore sees whatever the last set_projectiles or
    // set_ships left.
    in.projectiles = &projectiles;
    in.presented = &ships;
    in.assigned_player = assigned;
    return in;
  }
};

// The relay's voice storage and listener, stepped as the relay steps them.
struct Bank {
  std::array<VoiceState, kVoiceCount> states{};
  std::array<VoiceInput, kVoiceCount> inputs{};
  VoiceCounters counters;
  ListenerState listener;
  // Slot 0 takes the plasma fly-by and slot 1 the ship fly-by. There is no slot for a rocket,
  // which is why that voice idles in a replay.
  std::array<std::optional<AudioFact>, 2> replay{};
  std::ostringstream out;

  // A live listener fact at the origin, at rest, one sample of 0.05 s.
  void listen(std::uint64_t marker, bool replaying = false, bool full = false) {
    listener.present = true;
    listener.active = true;
    listener.replay = replaying;
    listener.full_doppler = full;
    listener.fact.kind = 1;
    listener.fact.id = 1;
    // The sequence is what marks a new sample. Calling step again without a new marker is a frame
    // between samples, and the voices must not advance on it.
    listener.fact.sequence = marker;
    // The first value is the sample's interval in seconds, which the voices use as their frame
    // time instead of the time between calls to step.
    listener.fact.values = {0.05f, 0.0f, 0.0f, 0.0f};
    // The mode bits repeat the flags set above: 1 for active, 2 for replay, 4 for full Doppler. A
    // replay sample thus has mode 3 and a full Doppler sample mode 5. Both forms are kept in
    // agreement so that a test cannot pass on one alone.
    listener.fact.mode = 1u | (replaying ? 2u : 0u) | (full ? 4u : 0u);
  }
  void step(const World& world, std::uint8_t level = 65, bool log = false) {
    // The states, inputs and counters live in the bank and carry over from one step to the next.
    // Log lines reach out only when log is true, so the other tests leave the stream empty.
    advance({states, inputs, counters}, world.input(), listener, replay, level, log, out);
  }
  // A voice that follows nothing reads as 0, whatever its source field still holds. Live sources
  // are numbered from 1, so 0 can't be mistaken for one.
  std::uint64_t following(std::size_t kind) const { return states[kind].following ? states[kind].source : 0; }
};

AudioFact flyby(std::uint32_t kind, std::uint64_t id, Vec3 position, Vec3 velocity, std::uint32_t mode = 1) {
  // The velocity travels in the fact's vector field. Kind 2 is used for the plasma voice and kind
  // 3 for the ship voice; mode 0 makes a fact that must be ignored.
  AudioFact fact;
  fact.kind = kind;
  fact.id = id;
  fact.mode = mode;
  fact.position = position;
  fact.vector = velocity;
  return fact;
}

const qa::AudioSource* find_source(const qa::AudioFrame& frame, std::uint64_t id) {
  // The result points into the frame, so the tests look a source up again after the frame has been
  // cleared and refilled. An identifier that was not published gives a null pointer.
  for (const auto& source : frame.sources()) {
    if (source.id == id) return &source;
  }
  return nullptr;
}

TEST(RelayDopplerCandidates, EachKindAcquiresAndKeepsWithinItsLimits) {
  struct Case {
    const char* name;
    VoiceKind kind;
    std::optional<std::uint8_t> assigned;
    std::vector<ReplicatedProjectile> projectiles;
    std::vector<wi::InterpolatedShipFrame> ships;
    std::uint64_t followed;  // 0: the voice follows nothing
    std::uint64_t expected;  // 0: no candidate
  };
  using K = ReplicatedProjectileKind;
  // A live source is one above the projectile's identity or the ship's slot: bolt 4 is source 5,
  // rocket 1001 is 1002, slot 5 is 6. The radius and speed limits are inclusive, so 96 m is taken
  // and 97 m is not. A followed source has a wider radius and, for plasma, no speed limit: at 100
  // m a followed bolt is kept while a new one would not be acquired.
  const Case cases[] = {
      // Plasma: not the assigned player's own bolts; without one, only bolts
      // whose owner is known.
      {"plasma of another player", VoiceKind::Plasma, 3, {bolt(4, {50, 0, 0}, {0, 0, 200}, 5)}, {}, 0, 5},
      {"own plasma", VoiceKind::Plasma, 3, {bolt(4, {50, 0, 0}, {0, 0, 200}, 3)}, {}, 0, 0},
      {"plasma of no known owner, player assigned", VoiceKind::Plasma, 3,
       {bolt(4, {50, 0, 0}, {0, 0, 200}, std::nullopt)}, {}, 0, 5},
      {"plasma of no known owner, none assigned", VoiceKind::Plasma, std::nullopt,
       {bolt(4, {50, 0, 0}, {0, 0, 200}, std::nullopt)}, {}, 0, 0},
      {"plasma of a known owner, none assigned", VoiceKind::Plasma, std::nullopt,
       {bolt(4, {50, 0, 0}, {0, 0, 200}, 0)}, {}, 0, 5},
      {"plasma at the acquire radius", VoiceKind::Plasma, 3, {bolt(0, {96, 0, 0}, {0, 0, 200})}, {}, 0, 1},
      {"plasma beyond the acquire radius", VoiceKind::Plasma, 3, {bolt(0, {97, 0, 0}, {0, 0, 200})}, {}, 0, 0},
      {"plasma at the minimum speed", VoiceKind::Plasma, 3, {bolt(0, {50, 0, 0}, {0, 0, 120})}, {}, 0, 1},
      {"plasma below the minimum speed", VoiceKind::Plasma, 3, {bolt(0, {50, 0, 0}, {0, 0, 119.99f})}, {}, 0, 0},
      {"followed plasma kept beyond the acquire radius", VoiceKind::Plasma, 3, {bolt(0, {124, 0, 0}, {0, 0, 200})},
       {}, 1, 1},
      {"followed plasma kept however slow", VoiceKind::Plasma, 3, {bolt(0, {50, 0, 0}, {0, 0, 1})}, {}, 1, 1},
      {"followed plasma lost beyond the keep radius", VoiceKind::Plasma, 3, {bolt(0, {125, 0, 0}, {0, 0, 200})},
       {}, 1, 0},
      // A voice whose source is gone is released before it takes another.
      {"followed plasma gone", VoiceKind::Plasma, 3, {bolt(7, {20, 0, 0}, {0, 0, 200})}, {}, 1, 0},
      {"rockets are no plasma", VoiceKind::Plasma, 3, {projectile(K::KineticRocket, 1000, {50, 0, 0}, {0, 0, 200})},
       {}, 0, 0},
      // Rocket: kinetic and EMP alike, whoever fired them.
      {"kinetic rocket at the acquire radius", VoiceKind::Rocket, 3,
       {projectile(K::KineticRocket, 1001, {180, 0, 0}, {0, 0, 45}, 3)}, {}, 0, 1002},
      {"emp rocket", VoiceKind::Rocket, 3, {projectile(K::EmpRocket, 1002, {100, 0, 0}, {0, 0, 60})}, {}, 0, 1003},
      {"rocket beyond the acquire radius", VoiceKind::Rocket, 3,
       {projectile(K::KineticRocket, 1001, {181, 0, 0}, {0, 0, 60})}, {}, 0, 0},
      {"rocket below the minimum speed", VoiceKind::Rocket, 3,
       {projectile(K::KineticRocket, 1001, {100, 0, 0}, {0, 0, 44.99f})}, {}, 0, 0},
      {"followed rocket within the keep radius", VoiceKind::Rocket, 3,
       {projectile(K::KineticRocket, 1001, {230, 0, 0}, {0, 0, 60})}, {}, 1002, 1002},
      {"followed rocket beyond the keep radius", VoiceKind::Rocket, 3,
       {projectile(K::KineticRocket, 1001, {231, 0, 0}, {0, 0, 60})}, {}, 1002, 0},
      {"decoy flares are no rockets", VoiceKind::Rocket, 3,
       {projectile(K::DecoyFlare, 2000, {50, 0, 0}, {0, 0, 60})}, {}, 0, 0},
      {"plasma is no rocket", VoiceKind::Rocket, 3, {bolt(0, {50, 0, 0}, {0, 0, 200})}, {}, 0, 0},
      // Ship: present ships but the player's own.
      {"another ship at the acquire radius", VoiceKind::Ship, 3, {}, {ship(5, {168, 0, 0}, {0, 0, 85})}, 0, 6},
      {"own ship", VoiceKind::Ship, 3, {}, {ship(3, {50, 0, 0}, {0, 0, 150})}, 0, 0},
      {"own ship when none is assigned", VoiceKind::Ship, std::nullopt, {}, {ship(3, {50, 0, 0}, {0, 0, 150})}, 0,
       4},
      {"ship not in play", VoiceKind::Ship, 3, {}, {ship(5, {50, 0, 0}, {0, 0, 150}, 0)}, 0, 0},
      {"ship beyond the acquire radius", VoiceKind::Ship, 3, {}, {ship(5, {169, 0, 0}, {0, 0, 150})}, 0, 0},
      {"ship below the minimum speed", VoiceKind::Ship, 3, {}, {ship(5, {50, 0, 0}, {0, 0, 84.9f})}, 0, 0},
      {"followed ship within the keep radius", VoiceKind::Ship, 3, {}, {ship(5, {0, 0, 212}, {0, 0, 150})}, 6, 6},
      {"followed ship beyond the keep radius", VoiceKind::Ship, 3, {}, {ship(5, {0, 0, 213}, {0, 0, 150})}, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own world, so nothing offered by an earlier row can be picked up by a
    // later one.
    World world;
    world.assigned = c.assigned;
    world.set_projectiles(c.projectiles);
    world.set_ships(c.ships);
    // The choice is asked for directly, with the listener at the origin and no voice state
    // involved. A nonzero followed source limits the search to that source: in the "followed
    // plasma gone" row, bolt 7 would qualify as source 8, yet the answer is empty because source 1
    // was asked for.
    const auto candidate = live_candidate(c.kind, world.input(), Vec3{}, c.followed);
    EXPECT_EQ(candidate ? candidate->source : 0, c.expected);
  }
}

TEST(RelayDopplerCandidates, TheSoonestToArriveWinsAndTheLowerIdentifierBreaksTies) {
  World world;
  world.assigned = 3;
  // Squared distance over squared speed: 900/22500, 3600/160000 (the
  // farthest, but fastest) and 400/14641.
  world.set_projectiles({bolt(1, {30, 0, 0}, {0, 0, 150}), bolt(2, {60, 0, 0}, {0, 0, 400}),
                         bolt(3, {20, 0, 0}, {0, 0, 121})});
  auto chosen = live_candidate(VoiceKind::Plasma, world.input(), Vec3{}, 0);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->source, 3u);
  EXPECT_EQ(chosen->position, (Vec3{60, 0, 0}));
  EXPECT_EQ(chosen->velocity, (Vec3{0, 0, 400}));

  // Both score 1600/40000 = 0.04, though one flies across and the other straight away. Bolt 8 is
  // offered first, so taking source 6 shows that the identifier decides the tie and not the order
  // of the records.
  world.set_projectiles({bolt(8, {0, 40, 0}, {0, 0, 200}), bolt(5, {40, 0, 0}, {200, 0, 0})});
  chosen = live_candidate(VoiceKind::Plasma, world.input(), Vec3{}, 0);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->source, 6u);

  // Ships are scored the same way.
  world.set_ships({ship(1, {100, 0, 0}, {0, 0, 100}), ship(2, {150, 0, 0}, {0, 0, 200})});
  chosen = live_candidate(VoiceKind::Ship, world.input(), Vec3{}, 0);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->source, 3u);
}

TEST(RelayDopplerVoices, AVoiceKeepsItsSourceUntilReleasedThenTakesTheBestNewOne) {
  World world;
  world.assigned = 3;
  Bank bank;
  world.set_projectiles({bolt(1, {60, 0, 0}, {-150, 0, 0})});
  bank.listen(1);
  bank.step(world);
  EXPECT_EQ(bank.following(kPlasma), 2u);
  EXPECT_TRUE(bank.states[kPlasma].started);

  // A better bolt appears: the voice already has one.
  world.set_projectiles({bolt(1, {55, 0, 0}, {-150, 0, 0}), bolt(2, {20, 0, 0}, {-400, 0, 0})});
  bank.listen(2);
  bank.step(world);
  EXPECT_EQ(bank.following(kPlasma), 2u);

  // Its bolt is gone: released for one sample, then the other is taken.
  world.set_projectiles({bolt(2, {12, 0, 0}, {-400, 0, 0})});
  bank.listen(3);
  bank.step(world);
  EXPECT_EQ(bank.following(kPlasma), 0u);
  EXPECT_FALSE(bank.states[kPlasma].started);
  // A new marker is needed here: without it the step would be a frame between samples and the
  // voice would stay released.
  bank.listen(4);
  bank.step(world);
  EXPECT_EQ(bank.following(kPlasma), 3u);
  EXPECT_EQ(bank.states[kPlasma].position, (Vec3{12, 0, 0}));
}

TEST(RelayDopplerVoices, TheVoicesAdvanceOncePerListenerSample) {
  World world;
  world.assigned = 3;
  world.set_projectiles({bolt(1, {60, 0, 0}, {-150, 0, 0})});
  world.set_ships({ship(5, {100, 0, 0}, {-120, 0, 0})});
  Bank bank;
  bank.listen(7);
  bank.step(world);
  ASSERT_EQ(bank.following(kPlasma), 2u);
  ASSERT_EQ(bank.following(kShip), 6u);
  // These are copies taken by value, so the steps below can be compared with the state as the
  // first sample left it.
  const auto states = bank.states;
  const auto eligible = bank.counters.eligible;

  // Frames between samples: the world moves, the voices keep their state.
  world.set_projectiles({bolt(1, {52, 0, 0}, {-150, 0, 0})});
  world.set_ships({ship(5, {94, 0, 0}, {-120, 0, 0})});
  // The marker is still 7, so none of these three steps may advance a voice, even though the bolt
  // has moved 8 m and the ship 6 m.
  for (int frame = 0; frame < 3; ++frame) bank.step(world);
  for (std::size_t k = 0; k < kVoiceCount; ++k) {
    EXPECT_EQ(bank.states[k].position, states[k].position) << k;
    EXPECT_EQ(bank.states[k].gain, states[k].gain) << k;
  }
  EXPECT_EQ(bank.counters.eligible, eligible);

  // The next sample moves them on, with the sample's interval as their
  // frame time (a 8 m step at 150 m/s stays within the jump allowance).
  bank.listen(8);
  // In 0.05 s the bolt is expected to cover 7.5 m and the ship 6 m. The bolt's actual 8 m is close
  // enough not to be taken for a jump, which would have suppressed the voice.
  bank.step(world);
  EXPECT_EQ(bank.states[kPlasma].position, (Vec3{52, 0, 0}));
  EXPECT_EQ(bank.states[kShip].position, (Vec3{94, 0, 0}));
  EXPECT_FALSE(bank.states[kPlasma].suppressed);
  // One more, not four: the three frames between the samples did not count.
  EXPECT_EQ(bank.counters.eligible[kPlasma], eligible[kPlasma] + 1);
}

TEST(RelayDopplerVoices, TheGatheringCountersFollowSamplesVisitsCandidatesAndPlayingVoices) {
  World world;
  world.assigned = 3;
  // Three bolts of others (one too slow to be heard still counts as
  // weighed), the own bolt not offered; no rocket; two other ships and the
  // own one.
  world.set_projectiles({bolt(1, {60, 0, 0}, {-150, 0, 0}), bolt(2, {70, 0, 0}, {-150, 0, 0}),
                         bolt(4, {30, 0, 0}, {-1, 0, 0}), bolt(5, {10, 0, 0}, {-300, 0, 0}, 3)});
  world.set_ships({ship(5, {100, 0, 0}, {-120, 0, 0}), ship(6, {150, 0, 0}, {-120, 0, 0}),
                   ship(3, {0, 0, 0}, {0, 0, 0})});
  Bank bank;
  bank.listen(1);
  bank.step(world);
  bank.step(world);  // no new sample: nothing is counted
  EXPECT_EQ(bank.counters.updates, 1u);
  // A visit is counted for each kind on every sample, even for the rocket, which has no candidate
  // at all.
  EXPECT_EQ(bank.counters.visits, (std::array<std::uint64_t, 3>{1, 1, 1}));
  EXPECT_EQ(bank.counters.max_candidates, (std::array<std::uint16_t, 3>{3, 0, 2}));
  // Only the plasma and ship voices have something to follow, so two play at once.
  EXPECT_EQ(bank.counters.peak_voices, 2u);

  // Fewer candidates later leave the maxima; the peak stays at its most.
  world.set_projectiles({});
  world.set_ships({});
  bank.listen(2);
  bank.step(world);
  EXPECT_EQ(bank.counters.updates, 2u);
  EXPECT_EQ(bank.counters.visits, (std::array<std::uint64_t, 3>{2, 2, 2}));
  EXPECT_EQ(bank.counters.max_candidates, (std::array<std::uint16_t, 3>{3, 0, 2}));
  EXPECT_EQ(bank.counters.peak_voices, 2u);
}

TEST(RelayDopplerVoices, StrengthIsTheDopplerLevelOrFullAndWithoutEitherTheVoicesAreSilent) {
  World world;
  world.fill_passing();

  // Level 0: nothing is followed, nothing is eligible, nothing starts.
  Bank muted;
  // Each pass has its own marker, so the voices get five real chances to start and the zero
  // counters are not just the result of skipped frames.
  for (std::uint64_t marker = 1; marker <= 5; ++marker) {
    muted.listen(marker);
    muted.step(world, 0);
  }
  EXPECT_EQ(muted.counters.eligible, (std::array<std::uint64_t, 3>{}));
  EXPECT_EQ(muted.counters.starts, (std::array<std::uint64_t, 3>{}));
  for (const auto& state : muted.states) {
    EXPECT_FALSE(state.following);
    EXPECT_EQ(state.gain, 0.0f);
  }

  // Full Doppler is heard at 100 whatever the level; half the level, half
  // the gain.
  Bank full;
  full.listen(1, false, true);
  // Level 0 is passed on purpose: alone it would mute the voices, as above, so any gain here comes
  // from the full Doppler flag.
  full.step(world, 0);
  Bank half;
  half.listen(1);
  half.step(world, 50);
  for (std::size_t k = 0; k < kVoiceCount; ++k) {
    EXPECT_TRUE(full.states[k].started) << k;
    EXPECT_GT(full.states[k].gain, 0.0f) << k;
    // Both banks hear the same world on their first sample, so strength is the only difference
    // between them: 50 against 100 gives half the gain.
    EXPECT_FLOAT_EQ(half.states[k].gain, full.states[k].gain * 0.5f) << k;
  }

  // The listener goes quiet: the voices are cleared to silence at their
  // base pitch, their generations kept for the next start.
  full.listener.active = false;
  // The marker is still 1, so clearing does not wait for a new sample; an inactive listener
  // silences the voices on the very next step.
  full.step(world, 65);
  const float base_pitches[] = {1.0f, 1.0f, 0.72f};
  for (std::size_t k = 0; k < kVoiceCount; ++k) {
    EXPECT_FALSE(full.states[k].following) << k;
    EXPECT_FALSE(full.states[k].started) << k;
    EXPECT_EQ(full.states[k].gain, 0.0f) << k;
    EXPECT_EQ(full.states[k].pitch, base_pitches[k]) << k;
    // The start count outlives the clearing because the published generation follows it. Were it
    // reset, a later start would reuse a generation that has already been played.
    EXPECT_EQ(full.states[k].starts, 1u) << k;
  }
}

TEST(RelayDopplerVoices, AReplayFollowsItsFlybyFactsAndLeavesTheRocketIdle) {
  World world;
  world.assigned = 3;
  // Live sources all around, which a replay does not hear.
  world.set_projectiles({bolt(1, {30, 0, 0}, {-150, 0, 0}),
                         projectile(ReplicatedProjectileKind::KineticRocket, 1000, {0, 0, 60}, {0, 0, -80})});
  world.set_ships({ship(5, {80, 0, 0}, {-120, 0, 0})});
  Bank bank;
  // A replay source is the fact's own id, with nothing added: 1005 stays 1005 here, whereas a live
  // bolt 1 is source 2.
  bank.replay[0] = flyby(2, 1005, {0, 40, 0}, {0, -200, 0});
  bank.replay[1] = flyby(3, 8, {0, 0, -90}, {0, 0, 150});
  bank.listen(1, true);
  // Logging is switched on for this step alone, to catch the acceptance lines of the first
  // approach.
  bank.step(world, 65, true);
  EXPECT_EQ(bank.following(kPlasma), 1005u);
  EXPECT_EQ(bank.states[kPlasma].position, (Vec3{0, 40, 0}));
  EXPECT_EQ(bank.following(kShip), 8u);
  EXPECT_EQ(bank.following(kRocket), 0u);
  EXPECT_FALSE(bank.states[kRocket].started);
  EXPECT_TRUE(bank.states[kPlasma].started);
  EXPECT_TRUE(bank.states[kShip].started);
  // The acceptance lines name the replay.
  EXPECT_NE(bank.out.str().find("[doppler-acceptance] mode=replay kind=plasma phase=approach"), std::string::npos);
  EXPECT_NE(bank.out.str().find("[doppler-acceptance] mode=replay kind=ship phase=approach"), std::string::npos);

  // The facts stood for their sample: the next one without them releases
  // the voices.
  bank.listen(2, true);
  bank.step(world);
  EXPECT_EQ(bank.following(kPlasma), 0u);
  EXPECT_EQ(bank.following(kShip), 0u);

  // An inactive fly-by fact is not followed.
  bank.replay[0] = flyby(2, 1005, {0, 40, 0}, {0, -200, 0}, 0);
  bank.listen(3, true);
  bank.step(world);
  EXPECT_EQ(bank.following(kPlasma), 0u);

  // Back to live play, the live sources are heard again.
  bank.listen(4);
  bank.step(world);
  // Only the followed source is checked after the switch, not whether the voice has started again,
  // since a restart may have to wait for the cooldown.
  EXPECT_EQ(bank.following(kPlasma), 2u);
  EXPECT_EQ(bank.following(kRocket), 1001u);
  EXPECT_EQ(bank.following(kShip), 6u);
}

TEST(RelayDopplerSources, TheThreeVoicesBecomeSources300To302) {
  World world;
  world.fill_passing();
  Bank bank;

  struct Expected {
    std::uint64_t id;
    const char* asset;
    float maximum_distance;
    std::uint8_t looping;
  };
  // The maximum distances equal the keep radii from the candidate cases, so attenuation reaches as
  // far as a source can be followed. Only the rocket loops; the other two are single sounds that
  // need a new generation to play again.
  const Expected expected[] = {{300, "sounds/plasma-bolt.wav", 124.0f, 0},
                               {301, "sounds/rocket-flight-loop.wav", 230.0f, 1},
                               {302, "sounds/sonic-boom.wav", 212.0f, 0}};

  // Before any start: silent, not playing, generation 1.
  qa::AudioFrame frame(16);
  ASSERT_TRUE(set_sources(bank.states, 1.0f, frame));
  ASSERT_EQ(frame.sources().size(), 3u);
  for (const auto& e : expected) {
    const auto* source = find_source(frame, e.id);
    ASSERT_NE(source, nullptr) << e.id;
    EXPECT_EQ(source->state_flag, 0) << e.id;
    EXPECT_EQ(source->gain, 0.0f) << e.id;
    // No start and one start both give generation 1, as the check after the first step shows. The
    // number moves on only with the second start.
    EXPECT_EQ(source->generation, 1u) << e.id;
  }

  bank.listen(1);
  bank.step(world);
  frame.clear();
  // The scale 0.5 must halve the published gain and leave the voice's own gain as it was, which is
  // why the check below compares the two.
  ASSERT_TRUE(set_sources(bank.states, 0.5f, frame));
  for (std::size_t k = 0; k < kVoiceCount; ++k) {
    const Expected& e = expected[k];
    SCOPED_TRACE(e.asset);
    const auto* source = find_source(frame, e.id);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->asset.as_str(), e.asset);
    ASSERT_TRUE(source->position);
    EXPECT_EQ(*source->position, bank.states[k].position);
    ASSERT_TRUE(source->attenuation);
    EXPECT_EQ(source->attenuation->min_distance, 12.0f);
    EXPECT_EQ(source->attenuation->max_distance, e.maximum_distance);
    EXPECT_EQ(source->attenuation->rolloff, 0.64f);
    EXPECT_GT(bank.states[k].gain, 0.0f);
    EXPECT_FLOAT_EQ(source->gain, bank.states[k].gain * 0.5f);
    EXPECT_EQ(source->pitch, bank.states[k].pitch);
    EXPECT_EQ(source->state_flag, 1);
    EXPECT_EQ(source->generation, 1u);
    EXPECT_EQ(source->looping, e.looping);
    EXPECT_EQ(source->relative, 0);
  }

  // Released and started again after the cooldown: a new generation.
  world.set_projectiles({});
  world.set_ships({});
  bank.listen(2);
  bank.step(world);
  world.set_projectiles({bolt(1, {60, 0, 0}, {-150, 0, 0})});
  // Ten samples of 0.05 s give the voice half a second of listener time, enough to get past the
  // cooldown. The bolt stays at 60 m meanwhile, so it remains a valid candidate whenever the voice
  // may start.
  for (std::uint64_t marker = 3; marker <= 12; ++marker) {
    bank.listen(marker);
    bank.step(world);
  }
  frame.clear();
  ASSERT_TRUE(set_sources(bank.states, 1.0f, frame));
  EXPECT_EQ(find_source(frame, 300)->generation, 2u);
  EXPECT_EQ(find_source(frame, 300)->state_flag, 1);
  // The rocket is gone from the world, yet its source is still in the frame, marked as not
  // playing.
  EXPECT_EQ(find_source(frame, 301)->state_flag, 0);
}

TEST(RelayDopplerVoices, AWarmFrameAllocatesNothing) {
  World world;
  world.fill_passing();
  Bank bank;
  qa::AudioFrame frame(16);
  bank.listen(1);
  // The first sample and the first publication run before the count is taken, so one-time
  // allocations are left out of the measurement.
  bank.step(world);
  ASSERT_TRUE(set_sources(bank.states, 1.0f, frame));

  const std::uint64_t before = qorv_testing::allocation_count();
  // Each pass covers both paths, a new sample and a frame between samples. The world is left
  // unchanged because building its vectors would allocate and spoil the count.
  for (std::uint64_t marker = 2; marker <= 6; ++marker) {
    bank.listen(marker);
    bank.step(world);
    bank.step(world);
    frame.clear();
    ASSERT_TRUE(set_sources(bank.states, 1.0f, frame));
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  // A voice still running at the end shows that the loop measured real work and not an idle bank.
  EXPECT_TRUE(bank.states[kRocket].started);
}

TEST(RelayDopplerVoices, AListenerThatStopsComingSilencesTheVoices) {
  auto audio = std::make_unique<RelayAudio>();
  World world;
  world.fill_passing();
  qa::AudioFrame frame(16);
  // The state flags are summed over the three identifiers. A frame without these sources counts as
  // 0, which lets the loop below test its condition before anything has been published.
  const auto playing = [&frame] {
    std::size_t count = 0;
    for (std::uint64_t id = 300; id <= 302; ++id) {
      if (const auto* source = find_source(frame, id)) count += source->state_flag;
    }
    return count;
  };
  AudioFact listener;
  listener.kind = 1;
  listener.id = 1;
  listener.mode = 1;
  listener.values = {0.05f, 0.0f, 0.0f, 0.0f};
  // The loop stops at the first sample on which a voice plays, with twelve as the limit. The fact
  // then still holds that sample's sequence, which the next part relies on.
  for (std::uint64_t marker = 1; marker <= 12 && playing() == 0; ++marker) {
    listener.sequence = marker;
    audio->submit_fact(listener);
    frame.clear();
    ASSERT_TRUE(audio->set_doppler_voices(world.input(), frame));
  }
  ASSERT_GT(playing(), 0u);

  // The same sample handed again keeps the voices as they are.
  audio->submit_fact(listener);
  frame.clear();
  ASSERT_TRUE(audio->set_doppler_voices(world.input(), frame));
  EXPECT_GT(playing(), 0u);

  // No fact this frame: the match is no longer live.
  frame.clear();
  ASSERT_TRUE(audio->set_doppler_voices(world.input(), frame));
  EXPECT_EQ(playing(), 0u);
}

TEST(RelayDopplerVoices, TheRelayPublishesSilentVoicesWithoutAListener) {
  auto audio = std::make_unique<RelayAudio>();
  World world;
  qa::AudioFrame frame(16);
  // The world is empty and no fact was submitted, yet all three sources must be published, so that
  // whoever reads the frame finds them in a known silent state.
  ASSERT_TRUE(audio->set_doppler_voices(world.input(), frame));
  ASSERT_EQ(frame.sources().size(), 3u);
  for (std::uint64_t id = 300; id <= 302; ++id) {
    const auto* source = find_source(frame, id);
    ASSERT_NE(source, nullptr) << id;
    EXPECT_EQ(source->state_flag, 0) << id;
    EXPECT_EQ(source->gain, 0.0f) << id;
  }
  // The ship voice rests at its own base pitch of 0.72 and not at 1, even when it has never
  // started.
  EXPECT_EQ(find_source(frame, 302)->pitch, 0.72f);
}

}  // namespace

}  // namespace relay_audio_doppler_test
