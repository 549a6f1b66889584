// The game audio scene's cue machinery: the bounded cue queue and its
// numbering, the category counters, the semantic slots as published sources,
// the power-node loop over the real default arena, the observation of the
// evidence record and the reset of a new match scene.
#include "qorv_game_product/game_audio/game_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qorv_arena_data/prepared_arena.h"
#include "support/runtime_arenas.h"

namespace qorv_game_product_game_audio_test {
namespace {

namespace ga = qorv_game_product::game_audio;
namespace qa = qorv_presentation::audio;

// The sequence is left unset because enqueue() assigns it; the tests read the number back from the
// queue.
ga::PendingCue cue(std::string_view asset) {
  ga::PendingCue c;
  c.asset = asset;
  c.duration = 1.0;
  return c;
}

// Position, gain and pitch differ from what a free slot publishes (origin, 0 and 1), and
// generation 7 differs from its 1, so a test can tell a playing slot from a freed one. The voice
// counts as live while expiry is later than the time passed to the audio call.
ga::AudioVoice voice(std::string_view asset, double expiry, std::uint64_t generation = 7) {
  ga::AudioVoice v;
  v.asset = asset;
  v.expiry = expiry;
  v.generation = generation;
  v.position = {1.0f, 2.0f, 3.0f};
  v.gain = 0.8f;
  v.pitch = 1.25f;
  return v;
}

// A missing key is reported with ADD_FAILURE, which also works in a function that returns a value.
// The 0 returned then can't hide the problem: the test has already failed, even where the caller
// expects 0.
std::uint64_t report_value(const ga::PowerGridAudioEvidence& record, std::string_view key) {
  for (const auto& entry : record.report()) {
    if (entry.key == key) return entry.value;
  }
  ADD_FAILURE() << "no report key " << key;
  return 0;
}

TEST(GameAudioQueue, FullQueueEvictsOldestAndNumbersEveryCue) {
  ga::GameAudio audio;
  audio.combat_feel_evidence().enabled = true;
  audio.power_grid_evidence().enable();
  // Cue 65 finds 64 waiting and pushes out number 1, so numbers 2 to 65 remain and index i holds i
  // + 2.
  for (int i = 0; i < 65; ++i) audio.enqueue(cue(ga::kPlasmaBoltAsset));

  ASSERT_EQ(audio.pending_count(), 64u);
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(audio.pending(i).sequence, i + 2) << i;
  EXPECT_EQ(audio.cue_sequence(), 65u);
  // The two evidence records are enabled separately and each counts the same eviction. The
  // attempts include cues that were evicted later, hence 65 and not 64.
  EXPECT_EQ(audio.combat_feel_evidence().pending_evictions, 1u);
  EXPECT_EQ(audio.power_grid_evidence().pending_evictions, 1u);
  EXPECT_EQ(audio.power_grid_evidence().cue_attempts, 65u);

  // Draining hands the cues back oldest first, and the ring keeps its order
  // when it is refilled past its end.
  EXPECT_EQ(audio.pop_pending()->sequence, 2u);
  // After the pop, 63 cues are left, numbers 3 to 65. The first enqueue takes the free place as
  // 66; the second, 67, evicts number 3. That leaves 4 at the front and brings the evictions to 2,
  // as a pop is not an eviction.
  audio.enqueue(cue(ga::kSonicBoomAsset));
  audio.enqueue(cue(ga::kSonicBoomAsset));
  ASSERT_EQ(audio.pending_count(), 64u);
  EXPECT_EQ(audio.pending(0).sequence, 4u);
  EXPECT_EQ(audio.pending(63).sequence, 67u);
  EXPECT_EQ(audio.pending(63).asset, ga::kSonicBoomAsset);
  EXPECT_EQ(audio.power_grid_evidence().pending_evictions, 2u);

  while (audio.pop_pending()) {
  }
  EXPECT_EQ(audio.pending_count(), 0u);
  EXPECT_FALSE(audio.pop_pending());  // an empty queue stays empty
  audio.enqueue(cue(ga::kPlasmaBoltAsset));
  // The ring is empty but the numbering goes on: 67 was the last number given out, so the next cue
  // is 68.
  EXPECT_EQ(audio.pending(0).sequence, 68u);
}

// The evidence starts disabled. The queue still evicts six of the 70 cues to stay at 64; the
// records just don't count it.
TEST(GameAudioQueue, DisabledEvidenceCountsNothing) {
  ga::GameAudio audio;
  for (int i = 0; i < 70; ++i) audio.enqueue(cue(ga::kExplosionShipAsset));
  EXPECT_EQ(audio.pending_count(), 64u);
  EXPECT_EQ(audio.combat_feel_evidence().pending_evictions, 0u);
  EXPECT_EQ(audio.power_grid_evidence().cue_attempts, 0u);
  EXPECT_EQ(audio.power_grid_evidence().explosion_cue_attempts, 0u);
}

// A cue counts as an attempt whatever its asset, but enters a category by exact comparison of the
// path. Another letter case or a trailing space is enough to leave all three categories at 0.
TEST(GameAudioQueue, CategoryCountersFollowTheExactAssetPath) {
  struct Case {
    std::string_view asset;
    std::uint64_t plasma, explosion, sonic;
  };
  const Case cases[] = {
      {"sounds/plasma-bolt.wav", 1, 0, 0},
      {"sounds/explosion-ship.wav", 0, 1, 0},
      {"sounds/explosion-heavy.wav", 0, 1, 0},
      {"sounds/explosion-impact.wav", 0, 1, 0},
      {"sounds/sonic-boom.wav", 0, 0, 1},
      {"sounds/laser-beam-start.wav", 0, 0, 0},
      {"sounds/plasma-bolt.WAV", 0, 0, 0},
      {"sounds/explosion-impact.wav ", 0, 0, 0},
  };
  for (const auto& c : cases) {
    ga::GameAudio audio;
    audio.power_grid_evidence().enable();
    audio.enqueue(cue(c.asset));
    const auto& record = audio.power_grid_evidence();
    EXPECT_EQ(record.cue_attempts, 1u) << c.asset;
    EXPECT_EQ(record.plasma_cue_attempts, c.plasma) << c.asset;
    EXPECT_EQ(record.explosion_cue_attempts, c.explosion) << c.asset;
    EXPECT_EQ(record.sonic_cue_attempts, c.sonic) << c.asset;

    // enable() isn't called on this record, yet its counters move: the free function doesn't look
    // at the flag. A caller that wants disabled evidence to stay at 0 has to check it first.
    ga::PowerGridAudioEvidence admissions;
    ga::increment_category_admission(admissions, c.asset);
    EXPECT_EQ(admissions.plasma_cue_admissions, c.plasma) << c.asset;
    EXPECT_EQ(admissions.explosion_cue_admissions, c.explosion) << c.asset;
    EXPECT_EQ(admissions.sonic_cue_admissions, c.sonic) << c.asset;
  }
}

// One more count at the maximum must leave the value there; plain unsigned addition would wrap it
// to 0.
TEST(GameAudioQueue, CountersSaturate) {
  ga::PowerGridAudioEvidence record;
  record.explosion_cue_attempts = std::numeric_limits<std::uint64_t>::max();
  ga::increment_category_attempt(record, ga::kExplosionHeavyAsset);
  EXPECT_EQ(record.explosion_cue_attempts, std::numeric_limits<std::uint64_t>::max());
}

// Both the names and their order are checked, so a key that is added, renamed or moved has to
// change here too. The capacities come from enable(); the two values set by hand show that the
// report reads the live fields.
TEST(GameAudioEvidence, ReportListsEveryKeyInOrderWithTheCapacities) {
  ga::PowerGridAudioEvidence record;
  record.enable();
  record.cue_attempts = 9;
  record.semantic_high_water = 4;
  const std::string_view expected[] = {
      "audioObservedFrames",        "audioFrameCapacity",         "audioFrameSourcesHighWater",
      "audioPendingCapacity",       "audioOneShotCapacity",       "audioSemanticVoiceCapacity",
      "audioCueAttempts",           "audioCueAdmissions",         "audioPendingEvictions",
      "audioVoiceSteals",           "audioPlasmaCueAttempts",     "audioPlasmaCueAdmissions",
      "audioExplosionCueAttempts",  "audioExplosionCueAdmissions", "audioSonicCueAttempts",
      "audioSonicCueAdmissions",    "audioSemanticAttempts",      "audioSemanticAdmissions",
      "audioSemanticSuppressions",  "audioOneShotHighWater",      "audioSemanticHighWater",
  };
  const auto report = record.report();
  // The size must be fatal: the loop below runs to the report's size and would read past expected
  // if the report were longer.
  ASSERT_EQ(report.size(), std::size(expected));
  for (std::size_t i = 0; i < report.size(); ++i) EXPECT_EQ(report[i].key, expected[i]) << i;
  EXPECT_EQ(report_value(record, "audioFrameCapacity"), 512u);
  EXPECT_EQ(report_value(record, "audioPendingCapacity"), 64u);
  EXPECT_EQ(report_value(record, "audioOneShotCapacity"), 64u);
  EXPECT_EQ(report_value(record, "audioSemanticVoiceCapacity"), 27u);
  EXPECT_EQ(report_value(record, "audioCueAttempts"), 9u);
  EXPECT_EQ(report_value(record, "audioSemanticHighWater"), 4u);
}

// All 27 slots are published even when nothing plays, so a slot keeps its place in the frame and
// its id, 2000 plus the slot index. A free slot is told apart by gain 0 and state flag 0.
TEST(GameAudioSemantic, FreeSlotsPublishAsSilentSources) {
  ga::GameAudio audio;
  qa::AudioFrame frame(ga::kAudioFrameCapacity);
  ASSERT_TRUE(audio.publish_semantic_one_shots(frame, 10.0));
  ASSERT_EQ(frame.sources().size(), 27u);
  for (std::size_t i = 0; i < 27; ++i) {
    const qa::AudioSource& s = frame.sources()[i];
    EXPECT_EQ(s.id, 2000u + i);
    EXPECT_EQ(s.generation, 1u);
    EXPECT_EQ(s.gain, 0.0f);
    EXPECT_EQ(s.pitch, 1.0f);
    EXPECT_EQ(s.state_flag, 0u);
    EXPECT_EQ(s.looping, 0u);
    EXPECT_EQ(s.relative, 0u);
    ASSERT_TRUE(s.position);
    EXPECT_EQ(*s.position, (ga::Vec3{0.0f, 0.0f, 0.0f}));
  }
  // A free slot still names an asset, chosen by its index. Slots 0 and 23 are the two ends of the
  // ship slots; 24 to 26 are the shared ones, each with its own default.
  EXPECT_EQ(frame.sources()[0].asset.as_str(), "sounds/sonic-boom.wav");
  EXPECT_EQ(frame.sources()[23].asset.as_str(), "sounds/sonic-boom.wav");
  EXPECT_EQ(frame.sources()[24].asset.as_str(), "sounds/plasma-bolt.wav");
  EXPECT_EQ(frame.sources()[25].asset.as_str(), "sounds/sonic-boom.wav");
  EXPECT_EQ(frame.sources()[26].asset.as_str(), "sounds/explosion-heavy.wav");
}

TEST(GameAudioSemantic, SlotsExpireAtNowAndActiveOnesPlayScaledByTheEffectsLevel) {
  ga::GameAudio audio;
  audio.set_effects_level(0.5f);
  audio.semantic_slots()[3] = voice(ga::kSonicBoomAsset, 5.0);         // expires exactly now
  audio.semantic_slots()[4] = voice(ga::kExplosionShipAsset, 5.0001);  // still playing
  qa::AudioFrame frame(ga::kAudioFrameCapacity);
  ASSERT_TRUE(audio.publish_semantic_one_shots(frame, 5.0));

  // Publishing changes the scene as well as the frame: the expired voice is removed from its slot,
  // and the source goes out with the free slot's generation 1 instead of the voice's 7.
  EXPECT_FALSE(audio.semantic_slots()[3].active());
  const qa::AudioSource& freed = frame.sources()[3];
  EXPECT_EQ(freed.generation, 1u);
  EXPECT_EQ(freed.gain, 0.0f);
  EXPECT_EQ(freed.state_flag, 0u);

  ASSERT_TRUE(audio.semantic_slots()[4].active());
  const qa::AudioSource& playing = frame.sources()[4];
  EXPECT_EQ(playing.asset.as_str(), "sounds/explosion-ship.wav");
  EXPECT_EQ(playing.generation, 7u);
  // The effects level is applied at publication: 0.8 * 0.5 = 0.4 in the frame. Pitch and position
  // pass through unscaled.
  EXPECT_EQ(playing.gain, 0.8f * 0.5f);
  EXPECT_EQ(playing.pitch, 1.25f);
  EXPECT_EQ(playing.state_flag, 1u);
  EXPECT_EQ(*playing.position, (ga::Vec3{1.0f, 2.0f, 3.0f}));
  EXPECT_FALSE(playing.attenuation);  // ship slots carry no range
}

// The range follows the asset being played, and the slot decides just while it is free. Slot 26
// has 60 to 1200 m when free, but 48 to 300 m while it plays the sonic boom.
TEST(GameAudioSemantic, SharedSlotsCarryTheirDistanceRange) {
  struct Case {
    std::size_t slot;
    std::string_view asset;  // empty: the slot is free
    float min_distance, max_distance;
  };
  const Case cases[] = {
      {24, "", 48.0f, 300.0f},                             // free: plasma bolt
      {25, "", 48.0f, 300.0f},                             // free: sonic boom
      {26, "", 60.0f, 1200.0f},                            // free: heavy explosion
      {24, "sounds/explosion-impact.wav", 60.0f, 1200.0f}, // an explosion asset widens the range
      {25, "sounds/shield-restored.wav", 48.0f, 300.0f},
      {26, "sounds/explosion-ship.wav", 60.0f, 1200.0f},
      {26, "sounds/sonic-boom.wav", 48.0f, 300.0f},
  };
  for (const auto& c : cases) {
    ga::GameAudio audio;
    if (!c.asset.empty()) audio.semantic_slots()[c.slot] = voice(c.asset, 100.0);
    qa::AudioFrame frame(ga::kAudioFrameCapacity);
    ASSERT_TRUE(audio.publish_semantic_one_shots(frame, 1.0));
    const qa::AudioSource& s = frame.sources()[c.slot];
    ASSERT_TRUE(s.attenuation) << c.slot << " " << c.asset;
    EXPECT_EQ(s.attenuation->min_distance, c.min_distance) << c.slot << " " << c.asset;
    EXPECT_EQ(s.attenuation->max_distance, c.max_distance) << c.slot << " " << c.asset;
    EXPECT_EQ(s.attenuation->rolloff, 1.0f);
  }
}

// A refusal is returned to the caller with the frame's own error kind, and sources accepted before
// it stay: ten of the 27 fit the small frame, and nothing is rolled back.
TEST(GameAudioSemantic, FrameRefusalStopsPublication) {
  ga::GameAudio audio;
  qa::AudioFrame full(10);
  const auto result = audio.publish_semantic_one_shots(full, 0.0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, qa::AudioFrameErrorKind::Capacity);
  EXPECT_EQ(full.sources().size(), 10u);

  // A slot the frame refuses (a negative gain) ends publication there.
  audio.semantic_slots()[2] = voice(ga::kSonicBoomAsset, 9.0);
  // Slots 0 and 1 are free and publish normally, so the frame holds two sources when slot 2 is
  // refused.
  audio.semantic_slots()[2].gain = -1.0f;
  qa::AudioFrame frame(ga::kAudioFrameCapacity);
  const auto refused = audio.publish_semantic_one_shots(frame, 0.0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, qa::AudioFrameErrorKind::InvalidSource);
  EXPECT_EQ(frame.sources().size(), 2u);
}

// The arena is prepared once and shared by the suite's tests, which read it through a const
// reference. arena() dereferences candidate_ unchecked, so it may be called only between
// SetUpTestSuite and TearDownTestSuite.
class PowerNodeLoop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release() hands ownership to the raw static pointer; TearDownTestSuite deletes it.
    candidate_ = qorv_game_product_testing::prepared_arena(qorv_game_product_testing::kDefaultArena).release();
  }
  static void TearDownTestSuite() {
    delete candidate_;
    candidate_ = nullptr;
  }
  static const qorv_arena_data::PreparedArenaData& arena() { return candidate_->prepared.data; }
  static inline qorv_game_product::arena_owner::GameArenaCandidate* candidate_ = nullptr;
};

TEST_F(PowerNodeLoop, SitsAboveTheSocketAndRampsTowardItsTargets) {
  const auto& data = arena();
  ASSERT_FALSE(data.sockets.empty());
  const auto& socket = data.sockets.back();
  // The update takes a zero-based socket index, while the loop stores index + 1. Id 0 is thereby
  // free for "no node", the value a rebase leaves.
  const std::size_t node = data.sockets.size() - 1;
  const float tile = static_cast<float>(data.tile_size);
  // A socket without a stored height sits at 0.155 tile sizes. The loop is placed 0.4 * 2/3 of a
  // tile above that base, which would be 6.4 units for a tile of 24.
  const float elevation = socket.world_y ? static_cast<float>(*socket.world_y) : 0.155f * tile;

  ga::GameAudio audio;
  audio.update_power_node(data, node, 90.0f, 0.6f, 1.3f, 0.2f);
  // The reference stays bound to the scene's own loop, so the checks after later updates see the
  // new values without fetching it again.
  const auto& loop = audio.power_node();
  EXPECT_TRUE(loop.active);
  EXPECT_EQ(loop.node_id, node + 1);
  EXPECT_EQ(loop.voice_node_id, node + 1);
  EXPECT_EQ(loop.maximum_distance, 90.0f);
  EXPECT_EQ(loop.position[0], static_cast<float>(socket.world_x));
  EXPECT_EQ(loop.position[2], static_cast<float>(socket.world_z));
  EXPECT_FLOAT_EQ(loop.position[1], tile * 0.4f * 2.0f / 3.0f + elevation);
  EXPECT_FLOAT_EQ(loop.level, 0.3f);  // 1.5 per second
  EXPECT_EQ(loop.pitch, 1.3f);        // a silent loop takes the pitch at once

  // Audible now: the pitch glides at 0.7 per second and stops at the target,
  // the level stops at its target.
  audio.update_power_node(data, node, 90.0f, 0.6f, 1.0f, 0.25f);
  // 0.25 s allows a rise of 0.375, from 0.3 to 0.675, which is cut at the target 0.6. The pitch
  // moves 0.7 * 0.25 = 0.175 down, to 1.125.
  EXPECT_FLOAT_EQ(loop.level, 0.6f);
  EXPECT_FLOAT_EQ(loop.pitch, 1.3f - 0.175f);
  audio.update_power_node(data, node, 90.0f, 0.6f, 1.0f, 10.0f);
  EXPECT_EQ(loop.pitch, 1.0f);
  EXPECT_EQ(loop.level, 0.6f);

  // Negative targets clamp: level to 0, pitch to 0.01; a negative step is none.
  audio.update_power_node(data, node, 90.0f, 0.6f, 1.0f, -3.0f);
  EXPECT_EQ(loop.level, 0.6f);
  audio.update_power_node(data, node, 90.0f, -1.0f, -1.0f, 10.0f);
  EXPECT_EQ(loop.level, 0.0f);
  EXPECT_EQ(loop.pitch, 0.01f);
}

TEST_F(PowerNodeLoop, FadesOutWhenTheNodeLeavesTheTable) {
  const auto& data = arena();
  ga::GameAudio audio;
  audio.update_power_node(data, 0, 80.0f, 0.9f, 1.2f, 1.0f);
  ASSERT_FLOAT_EQ(audio.power_node().level, 0.9f);

  // One past the last socket, so the lookup finds no node. The level then heads for 0 whatever
  // target is passed, at the usual 1.5 per second: 0.9 - 0.75 = 0.15. The pitch holds so that the
  // fading tail doesn't bend.
  const std::size_t gone = data.sockets.size();
  audio.update_power_node(data, gone, 80.0f, 0.9f, 1.2f, 0.5f);
  EXPECT_TRUE(audio.power_node().active);
  EXPECT_FLOAT_EQ(audio.power_node().level, 0.15f);
  EXPECT_EQ(audio.power_node().pitch, 1.2f);

  audio.update_power_node(data, gone, 80.0f, 0.9f, 1.2f, 0.099f);
  EXPECT_TRUE(audio.power_node().active);  // about 0.0015: still audible
  EXPECT_GT(audio.power_node().level, 0.001f);
  // 0.0015 less 1.5 * 0.0004 gives about 0.0009, under the cut-off. The loop is then switched off
  // and its level and pitch go back to the resting 0 and 1.
  audio.update_power_node(data, gone, 80.0f, 0.9f, 1.2f, 0.0004f);
  EXPECT_FALSE(audio.power_node().active);  // at or below 0.001
  EXPECT_EQ(audio.power_node().level, 0.0f);
  EXPECT_EQ(audio.power_node().pitch, 1.0f);
}

// The results are compared exactly, so the rounding counts too: 1 must become the same float as
// the literal 0.01f.
TEST(GameAudioUnits, CentimetresBecomeMetres) {
  EXPECT_EQ(ga::centimetres({150, -250, 0}), (ga::Vec3{1.5f, -2.5f, 0.0f}));
  EXPECT_EQ(ga::centimetres({1, -1, 100000}), (ga::Vec3{0.01f, -0.01f, 1000.0f}));
}

TEST(GameAudioObservation, HighWaterMarksRiseAndRestartAfterTheRebase) {
  ga::GameAudio audio;
  audio.power_grid_evidence().enable();
  // At time 1.0 the voices in slots 0 and 9 are live and the one in 10 has just ended, so the mark
  // is 2. The gap between them shows that the count doesn't stop at the first free slot.
  audio.one_shot_voices()[0] = voice(ga::kPlasmaBoltAsset, 2.0);
  audio.one_shot_voices()[9] = voice(ga::kPlasmaBoltAsset, 3.0);
  audio.one_shot_voices()[10] = voice(ga::kPlasmaBoltAsset, 1.0);  // ends at now: not live
  audio.semantic_slots()[26] = voice(ga::kExplosionHeavyAsset, 4.0);
  qa::AudioFrame frame(ga::kAudioFrameCapacity);
  ASSERT_TRUE(audio.publish_semantic_one_shots(frame, 1.0));

  audio.observe_power_grid_ai_frame(frame, 1.0);
  auto& record = audio.power_grid_evidence();
  EXPECT_EQ(record.observed_frames, 1u);
  EXPECT_EQ(record.frame_sources_high_water, 27u);
  EXPECT_EQ(record.one_shot_high_water, 2u);
  EXPECT_EQ(record.semantic_high_water, 1u);

  // Fewer live voices later never lower a mark.
  audio.observe_power_grid_ai_frame(frame, 2.5);
  EXPECT_EQ(record.observed_frames, 2u);
  EXPECT_EQ(record.one_shot_high_water, 2u);

  // These values are set away from their defaults so that the checks after the rebase can tell
  // what was reset from what was kept.
  record.cue_admissions = 5;
  audio.enqueue(cue(ga::kSonicBoomAsset));
  audio.set_effects_level(0.4f);
  audio.set_steal_cursor(12);
  // Saved before the rebase, which empties the frame and advances its generation by exactly one.
  const std::uint64_t generation = frame.generation();
  audio.rebase_match_scene(frame);

  // record still refers to the same object: the rebase resets it in place. An enabled record stays
  // enabled and gets its capacities back, while its counters and marks restart at 0.
  EXPECT_TRUE(record.enabled);
  EXPECT_EQ(record.observed_frames, 0u);
  EXPECT_EQ(record.cue_attempts, 0u);
  EXPECT_EQ(record.cue_admissions, 0u);
  EXPECT_EQ(record.one_shot_high_water, 0u);
  EXPECT_EQ(record.semantic_high_water, 0u);
  EXPECT_EQ(record.frame_sources_high_water, 0u);
  EXPECT_EQ(record.frame_capacity, 512u);
  EXPECT_EQ(record.semantic_voice_capacity, 27u);
  EXPECT_EQ(frame.sources().size(), 0u);
  EXPECT_EQ(frame.generation(), generation + 1);
  EXPECT_EQ(audio.pending_count(), 0u);
  EXPECT_EQ(audio.steal_cursor(), 0u);
  for (const auto& v : audio.one_shot_voices()) EXPECT_FALSE(v.active());
  for (const auto& v : audio.semantic_slots()) EXPECT_FALSE(v.active());
  // Kept across scenes: the numbering and the player's level.
  EXPECT_EQ(audio.cue_sequence(), 1u);
  EXPECT_EQ(audio.effects_level(), 0.4f);

  audio.observe_power_grid_ai_frame(frame, 0.0);
  EXPECT_EQ(record.one_shot_high_water, 0u);
  EXPECT_EQ(record.semantic_high_water, 0u);
}

// The capacity fields show the difference from the enabled case: a disabled record keeps 0 there
// after the rebase, where an enabled one is filled with 512 again. The frame observed before the
// rebase isn't counted either.
TEST_F(PowerNodeLoop, RebaseSilencesTheLoopAndKeepsDisabledEvidenceDisabled) {
  ga::GameAudio audio;
  qa::AudioFrame frame(ga::kAudioFrameCapacity);
  audio.update_power_node(arena(), 0, 50.0f, 1.0f, 1.4f, 1.0f);
  ASSERT_TRUE(audio.power_node().active);
  audio.observe_power_grid_ai_frame(frame, 0.0);
  audio.rebase_match_scene(frame);
  EXPECT_FALSE(audio.power_node().active);
  EXPECT_EQ(audio.power_node().node_id, 0u);
  EXPECT_EQ(audio.power_node().level, 0.0f);
  EXPECT_EQ(audio.power_node().pitch, 1.0f);
  EXPECT_FALSE(audio.power_grid_evidence().enabled);
  EXPECT_EQ(audio.power_grid_evidence().observed_frames, 0u);
  EXPECT_EQ(audio.power_grid_evidence().frame_capacity, 0u);
}

}  // namespace

}  // namespace qorv_game_product_game_audio_test
