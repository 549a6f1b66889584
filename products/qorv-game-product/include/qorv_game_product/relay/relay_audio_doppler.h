#pragma once
// The relay's three Doppler fly-by voices, step by step: the candidate each
// voice is offered (a plasma bolt, a rocket, a ship passing the listener),
// the voices advanced once per listener sample, and the sources 300 to 302
// they become. RelayAudio::set_doppler_voices runs both over its own
// storage. Nothing allocates once the voice inputs hold their texts. Main
// thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "qorv_game_product/game_audio/doppler_audio.h"
#include "qorv_game_product/relay/relay_audio.h"
#include "qorv_presentation/audio_frame.h"

namespace qorv_game_product::relay::doppler_voices {

using Vec3 = doppler_audio::Vec3;

// The voices in storage order; the same order as doppler_audio::kind_index.
enum class VoiceKind : std::uint8_t { Plasma = 0, Rocket = 1, Ship = 2 };
inline constexpr std::size_t kVoiceCount = 3;

// A kind's fixed tuning. Pitches, speeds and the gain scale go to the voice
// unchanged; the keep radius is also the voice's maximum distance and its
// source's maximum distance.
struct VoiceTuning {
  std::string_view label;
  std::string_view asset;
  float base_pitch = 1.0f;
  float min_pitch = 1.0f;
  float max_pitch = 1.0f;
  float radial_scale = 1.0f;    // m/s of radial speed for the full pitch shift
  float min_speed = 0.0f;       // m/s; also the least own speed of a new candidate
  float full_speed = 1.0f;      // m/s
  float acquire_radius = 0.0f;  // metres: a new candidate lies this close
  float keep_radius = 0.0f;     // metres: a followed source is kept this close
  float gain_scale = 1.0f;
  bool looping = false;
};

inline constexpr std::array<VoiceTuning, kVoiceCount> kTuning{{
    {"plasma", "sounds/plasma-bolt.wav", 1.0f, 0.78f, 1.24f, 420.0f, 120.0f, 440.0f, 96.0f, 124.0f, 0.44f, false},
    {"rocket", "sounds/rocket-flight-loop.wav", 1.0f, 0.82f, 1.18f, 360.0f, 45.0f, 320.0f, 180.0f, 230.0f, 0.72f,
     true},
    {"ship", "sounds/sonic-boom.wav", 0.72f, 0.58f, 0.94f, 210.0f, 85.0f, 260.0f, 168.0f, 212.0f, 0.48f, false},
}};

// Reference distance (metres) and rolloff of the three sources.
inline constexpr float kReferenceDistance = 12.0f;
inline constexpr float kRolloff = 0.64f;

// A source a voice may follow. `source` is never 0: a projectile's
// identifier + 1, a ship's player slot + 1, or a replayed fly-by's identity.
struct Candidate {
  std::uint64_t source = 0;
  Vec3 position{};  // metres
  Vec3 velocity{};  // metres per second
};

// The live candidate of `kind` for a voice following `followed` (0: none),
// measured from `listener`. A followed source is offered while it is still
// a candidate of the kind within the keep radius, and none once it is lost
// (the voice is released). A voice following none is offered the new
// candidate within the acquire radius, at the kind's minimum speed or
// faster, whose squared distance over squared speed is smallest (the lower
// identifier on a tie). Plasma: live bolts not fired by the assigned player,
// or, with none assigned, those whose owner is known. Rocket: live kinetic
// and EMP rockets. Ship: present ships but the assigned player's. With
// `offered`, it receives how many sources of the kind were weighed
// (saturating at 65,535).
std::optional<Candidate> live_candidate(VoiceKind kind, const RelayAudioInput& in, const Vec3& listener,
                                        std::uint64_t followed, std::uint16_t* offered = nullptr);

// The relay's storage of the three voices, in VoiceKind order.
struct Voices {
  std::array<doppler_audio::VoiceState, kVoiceCount>& states;
  // Reused each frame; their texts are written once.
  std::array<doppler_audio::VoiceInput, kVoiceCount>& inputs;
  doppler_audio::VoiceCounters& counters;
};

// One frame of the voices. The strength is `level`, or 100 when the
// listener asks for full Doppler. Without strength or an active listener
// the voices are cleared (silent, following nothing; their generations
// kept). Otherwise, once per new listener sample marker, each voice is
// advanced with its candidate: the live ones of `in`, or in a replay the
// plasma and ship fly-by facts of `replay` (the rocket idle). The fly-by
// facts are consumed by that advance. With an unchanged marker the voices
// keep their state. Acceptance lines (with `log`) go to `out`.
void advance(Voices voices, const RelayAudioInput& in, ListenerState& listener,
             std::array<std::optional<AudioFact>, 2>& replay, std::uint8_t level, bool log, std::ostream& out);

// Sources 300 to 302 from the three voices: the voice's gain x `effects`,
// pitch and position, playing while started, the voice's starts as the
// generation (at least 1), range (12, keep radius, 0.64); the rocket loops.
std::expected<void, qorv_presentation::audio::AudioFrameError> set_sources(
    const std::array<doppler_audio::VoiceState, kVoiceCount>& states, float effects,
    qorv_presentation::audio::AudioFrame& frame);

}  // namespace qorv_game_product::relay::doppler_voices
