#include "qorv_game_product/game_audio/doppler_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace doppler_audio_test {
namespace {

using namespace qorv_game_product::doppler_audio;

constexpr float kFrame = 1.0f / 60.0f;

// A plasma bolt 50 m ahead of a listener at rest; its tuning: pitch 0.8 to
// 1.25 around 1, full shift at 40 m/s, eligible from 10 m/s, full loudness
// from 60 m/s, heard up to 100 m.
VoiceInput bolt(Vec3 position = {0.0f, 0.0f, 50.0f}, Vec3 velocity = {0.0f, 0.0f, -40.0f}) {
  VoiceInput input;
  input.present = true;
  input.source = 7;
  input.position = position;
  input.velocity = velocity;
  input.asset = "sfx/plasma-flyby";
  input.base_pitch = 1.0f;
  input.min_pitch = 0.8f;
  input.max_pitch = 1.25f;
  input.radial_scale = 40.0f;
  input.min_speed = 10.0f;
  input.full_speed = 60.0f;
  input.max_distance = 100.0f;
  input.gain_scale = 0.9f;
  input.kind = "plasma";
  input.dt = kFrame;
  return input;
}

VoiceInput absent() {
  VoiceInput input = bolt();
  input.present = false;
  return input;
}

struct Voice {
  VoiceState state;
  VoiceCounters counters;
  std::ostringstream out;
  void step(const VoiceInput& input) { update_voice(state, input, counters, out); }
};

TEST(DopplerVoice, PitchAndGainFollowTheRelativeMotion) {
  struct Case {
    const char* name;
    Vec3 position;
    Vec3 velocity;
    Vec3 listener_velocity;
    float pitch;
    float gain;
    bool eligible;
  };
  const Case cases[] = {
      // Approaching at the radial scale: the whole upward shift.
      {"approach at scale", {0.0f, 0.0f, 36.0f}, {0.0f, 0.0f, -40.0f}, {}, 1.25f, 0.9f * 0.8f * (0.35f + 0.65f * 0.6f), true},
      // Receding at twice the scale: clamped to the lowest pitch.
      {"recede at twice", {0.0f, 0.0f, 36.0f}, {0.0f, 0.0f, 80.0f}, {}, 0.8f, 0.9f * 0.8f, true},
      {"approach at half", {0.0f, 0.0f, 36.0f}, {0.0f, 0.0f, -20.0f}, {}, 1.125f, 0.9f * 0.8f * (0.35f + 0.65f * 0.2f), true},
      // Only the listener moves: the relative motion decides.
      {"listener closes in", {0.0f, 0.0f, 36.0f}, {}, {0.0f, 0.0f, 40.0f}, 1.25f, 0.9f * 0.8f * (0.35f + 0.65f * 0.6f), true},
      // Crossing: no radial motion, the base pitch.
      {"crossing", {0.0f, 0.0f, 36.0f}, {40.0f, 0.0f, 0.0f}, {}, 1.0f, 0.9f * 0.8f * (0.35f + 0.65f * 0.6f), true},
      // At the minimum speed the speed factor is its lowest, 0.35.
      {"minimum speed", {0.0f, 0.0f, 36.0f}, {10.0f, 0.0f, 0.0f}, {}, 1.0f, 0.9f * 0.8f * 0.35f, true},
      {"just below minimum speed", {0.0f, 0.0f, 36.0f}, {9.99f, 0.0f, 0.0f}, {}, 1.0f, 0.9f * 0.8f * 0.35f, false},
      // At the maximum distance the distance factor, and the gain, are 0.
      {"maximum distance", {0.0f, 0.0f, 100.0f}, {30.0f, 0.0f, 0.0f}, {}, 1.0f, 0.0f, false},
      {"beyond maximum distance", {0.0f, 0.0f, 150.0f}, {0.0f, 0.0f, -40.0f}, {}, 1.25f, 0.0f, false},
      // On the listener: the base pitch, silent.
      {"at the listener", {0.0f, 0.0f, 0.005f}, {0.0f, 0.0f, -40.0f}, {}, 1.0f, 0.0f, false},
      {"non-finite position", {std::numeric_limits<float>::infinity(), 0.0f, 0.0f}, {0.0f, 0.0f, -40.0f}, {}, 1.0f, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Voice voice;
    VoiceInput input = bolt(c.position, c.velocity);
    input.listener_velocity = c.listener_velocity;
    voice.step(input);
    EXPECT_FLOAT_EQ(voice.state.pitch, c.pitch);
    EXPECT_NEAR(voice.state.gain, c.gain, 1e-5f);
    EXPECT_EQ(voice.counters.eligible[0], c.eligible ? 1u : 0u);
    EXPECT_EQ(voice.counters.starts[0], c.eligible ? 1u : 0u);
    EXPECT_EQ(voice.state.started, c.eligible);
    EXPECT_EQ(voice.state.position, input.position);
  }
}

TEST(DopplerVoice, LevelScalesTheGainAndZeroNeverStarts) {
  struct Case {
    std::uint8_t level;
    float gain;
  };
  // Full speed at 30 m: speed factor 1, distance factor sqrt(0.7).
  const float full = 0.9f * std::sqrt(0.7f);
  for (const Case c : {Case{100, full}, Case{50, full * 0.5f}, Case{250, full}, Case{0, 0.0f}}) {
    SCOPED_TRACE(static_cast<int>(c.level));
    Voice voice;
    for (int frame = 0; frame < 120; ++frame) {
      VoiceInput input = bolt({0.0f, 0.0f, 30.0f - 0.5f * static_cast<float>(frame) / 60.0f}, {0.0f, 0.0f, -70.0f});
      input.level = c.level;
      input.log = true;
      voice.step(input);
      if (frame == 0) {
        EXPECT_NEAR(voice.state.gain, c.gain, 1e-5f);
      }
    }
    if (c.level == 0) {
      EXPECT_EQ(voice.counters.eligible[0], 0u);
      EXPECT_EQ(voice.state.starts, 0u);
      EXPECT_FALSE(voice.state.started);
      EXPECT_EQ(voice.out.str(), "");
    } else {
      EXPECT_EQ(voice.counters.eligible[0], 120u);
      EXPECT_EQ(voice.state.starts, 1u);
    }
  }
}

TEST(DopplerVoice, AJumpSilencesTheVoiceUntilItIsReleased) {
  struct Case {
    const char* name;
    float moved;  // metres along x in one frame at 60 m/s
    float dt;
    bool suppressed;
  };
  const Case cases[] = {
      {"30 m in a frame", 30.0f, kFrame, true},  // 19 m allowed
      {"18.5 m in a frame", 18.5f, kFrame, false},
      {"no frame time", 0.5f, 0.0f, true},
      {"non-finite frame time", 0.5f, std::numeric_limits<float>::quiet_NaN(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Voice voice;
    voice.step(bolt({0.0f, 0.0f, 30.0f}, {60.0f, 0.0f, 0.0f}));
    ASSERT_TRUE(voice.state.started);
    VoiceInput jump = bolt({c.moved, 0.0f, 30.0f}, {60.0f, 0.0f, 0.0f});
    jump.dt = c.dt;
    voice.step(jump);
    EXPECT_EQ(voice.state.suppressed, c.suppressed);
    EXPECT_EQ(voice.state.started, !c.suppressed);
    if (!c.suppressed) continue;
    // Silent while the same source stays offered, long past the cooldown.
    float x = c.moved;
    for (int frame = 0; frame < 60; ++frame) {
      x += 1.0f;
      voice.step(bolt({x, 0.0f, 30.0f}, {60.0f, 0.0f, 0.0f}));
    }
    EXPECT_FALSE(voice.state.started);
    EXPECT_EQ(voice.state.starts, 1u);
    EXPECT_EQ(voice.counters.eligible[0], 1u);
    // Released, then offered again: it starts.
    voice.step(absent());
    EXPECT_FALSE(voice.state.suppressed);
    EXPECT_FALSE(voice.state.following);
    EXPECT_EQ(voice.state.source, 0u);
    voice.step(bolt({x, 0.0f, 30.0f}, {60.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(voice.state.started);
    EXPECT_EQ(voice.state.starts, 2u);
  }
}

TEST(DopplerVoice, ANewSourceIsFollowedWithoutAJumpTest) {
  Voice voice;
  voice.step(bolt({0.0f, 0.0f, 30.0f}, {60.0f, 0.0f, 0.0f}));
  VoiceInput other = bolt({0.0f, 0.0f, -60.0f}, {60.0f, 0.0f, 0.0f});
  other.source = 8;
  voice.step(other);
  EXPECT_FALSE(voice.state.suppressed);
  EXPECT_TRUE(voice.state.started);
  EXPECT_EQ(voice.state.source, 8u);
  EXPECT_EQ(voice.state.last_position, other.position);
  EXPECT_EQ(voice.state.starts, 1u);  // still the same fly-by
}

TEST(DopplerVoice, AReleasedVoiceWaitsForTheCooldownFromItsLastStart) {
  Voice voice;
  voice.step(bolt());  // frame 0: starts
  ASSERT_EQ(voice.state.starts, 1u);
  int restarted_at = -1;
  for (int frame = 1; frame <= 40; ++frame) {
    if (frame == 12) {
      voice.step(absent());  // released 0.2 s after the start
      EXPECT_FALSE(voice.state.started);
      continue;
    }
    VoiceInput input = bolt();
    input.source = frame < 12 ? 7 : 9;
    voice.step(input);
    if (voice.state.starts == 2 && restarted_at < 0) restarted_at = frame;
  }
  // 0.4 s is 24 frames of 1/60 s after the start.
  EXPECT_GE(restarted_at, 24);
  EXPECT_LE(restarted_at, 25);
  EXPECT_EQ(voice.counters.starts[0], 2u);
}

TEST(DopplerVoice, AStartedVoiceStaysStartedOutOfRange) {
  Voice voice;
  voice.step(bolt());
  // Now beyond the maximum distance: not eligible, still playing.
  VoiceInput out_of_range = bolt({0.0f, 0.0f, 49.5f});
  out_of_range.max_distance = 40.0f;
  voice.step(out_of_range);
  EXPECT_TRUE(voice.state.started);
  EXPECT_EQ(voice.state.gain, 0.0f);
  EXPECT_EQ(voice.counters.eligible[0], 1u);
  EXPECT_EQ(voice.state.starts, 1u);
}

// A NaN frame time is a jump, and must not leave the cooldown NaN: the voice
// would never start again.
TEST(DopplerVoice, ANaNFrameTimeDoesNotStallTheCooldown) {
  Voice voice;
  VoiceInput input = bolt();
  input.dt = std::numeric_limits<float>::quiet_NaN();
  voice.step(input);  // first frame of the source: no jump test
  EXPECT_TRUE(voice.state.started);
  EXPECT_FLOAT_EQ(voice.state.cooldown, kStartCooldown);
  voice.step(input);
  EXPECT_TRUE(voice.state.suppressed);
  EXPECT_FLOAT_EQ(voice.state.cooldown, kStartCooldown);
  voice.step(absent());
  for (int frame = 0; frame < 24; ++frame) voice.step(bolt());
  EXPECT_EQ(voice.state.starts, 2u);
  EXPECT_FALSE(std::isnan(voice.state.cooldown));
}

TEST(DopplerVoice, StartsSaturate) {
  Voice voice;
  voice.state.starts = std::numeric_limits<std::uint64_t>::max();
  voice.step(bolt());
  EXPECT_TRUE(voice.state.started);
  EXPECT_EQ(voice.state.starts, std::numeric_limits<std::uint64_t>::max());
}

// Speed 40 m/s above a full speed of 30 and 75 m away of 100: gain 0.5.
VoiceInput logged(const char* kind, float radial_velocity, bool replay) {
  VoiceInput input = bolt({0.0f, 0.0f, 75.0f}, {0.0f, 0.0f, radial_velocity});
  input.kind = kind;
  input.full_speed = 30.0f;
  input.gain_scale = 1.0f;
  input.log = true;
  input.replay = replay;
  return input;
}

TEST(DopplerVoice, EachModeKindAndPhaseIsLoggedOnce) {
  VoiceCounters counters;
  std::ostringstream out;
  VoiceState plasma;
  VoiceState ship;
  const auto step = [&](VoiceState& state, const VoiceInput& input) { update_voice(state, input, counters, out); };
  step(plasma, logged("plasma", -40.0f, false));
  step(plasma, logged("plasma", -40.0f, false));  // same phase: silent
  EXPECT_EQ(out.str(), "[doppler-acceptance] mode=remote kind=plasma phase=approach pitch=1.25 gain=0.5 radial=-40 source=7\n");
  EXPECT_EQ(counters.remote_logged, 1u);
  out.str("");
  step(plasma, logged("plasma", 3.0f, false));  // between the phases: nothing
  EXPECT_EQ(out.str(), "");
  step(plasma, logged("plasma", 80.0f, false));
  step(plasma, logged("plasma", -40.0f, true));  // the replay mode keeps its own mask
  VoiceInput ship_input = logged("ship", -40.0f, false);
  ship_input.source = 42;
  step(ship, ship_input);  // another kind's bit
  step(ship, ship_input);
  EXPECT_EQ(out.str(),
            "[doppler-acceptance] mode=remote kind=plasma phase=recede pitch=0.8 gain=0.5 radial=80 source=7\n"
            "[doppler-acceptance] mode=replay kind=plasma phase=approach pitch=1.25 gain=0.5 radial=-40 source=7\n"
            "[doppler-acceptance] mode=remote kind=ship phase=approach pitch=1.25 gain=0.5 radial=-40 source=42\n");
  EXPECT_EQ(counters.remote_logged, 1u | 2u | 4u);
  EXPECT_EQ(counters.replay_logged, 1u);
  EXPECT_EQ(counters.eligible[2], 2u);
  EXPECT_EQ(counters.starts[2], 1u);

  // Without the log flag, or while not eligible, nothing is written.
  counters.remote_logged = 0;
  out.str("");
  VoiceInput quiet = logged("rocket", -40.0f, false);
  quiet.log = false;
  VoiceState rocket;
  step(rocket, quiet);
  VoiceInput far = logged("rocket", -40.0f, false);
  far.position = {0.0f, 0.0f, 140.0f};
  step(rocket, far);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(counters.remote_logged, 0u);
}

}  // namespace

}  // namespace doppler_audio_test
