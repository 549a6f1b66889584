#pragma once
// Doppler fly-by voices: one voice per kind of fast source ("plasma",
// "rocket", "ship") whose pitch rises while its source approaches the
// listener and falls while it recedes, and whose loudness grows with
// relative speed and nearness.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <cstddef>
#include <string>
#include <string_view>

namespace qorv_game_product::doppler_audio {

using Vec3 = std::array<float, 3>;

// What the relay offers a voice for one frame: the candidate source of the
// voice's kind, the kind's tuning and the listener's motion.
struct VoiceInput {
  bool present = false;         // a candidate source exists this frame
  std::uint64_t source = 0;     // the candidate's identity
  Vec3 position{};              // metres
  Vec3 velocity{};              // metres per second
  std::string asset;            // the kind's sound asset (read by the relay)
  float base_pitch = 1.0f;      // pitch with no radial motion
  float min_pitch = 1.0f;       // receding at full radial speed; <= max_pitch
  float max_pitch = 1.0f;       // approaching at full radial speed
  float radial_scale = 1.0f;    // m/s of radial speed that give the full shift
  float min_speed = 0.0f;       // m/s; slower sources are not eligible
  float full_speed = 1.0f;      // m/s at which the speed factor reaches 1
  float max_distance = 0.0f;    // metres; farther sources are not eligible
  float gain_scale = 1.0f;      // largest gain, >= 0
  std::string kind;             // "plasma", "rocket" or "ship"
  Vec3 listener_position{};
  Vec3 listener_velocity{};
  float dt = 0.0f;              // frame time, seconds
  bool replay = false;          // the frame is a replay
  bool log = false;             // acceptance lines wanted for this kind
  std::uint8_t level = 100;     // the player's Doppler level, percent; above 100 counts as 100
};

// The relay's counters, kept across frames: eligible frames and starts per
// kind (indexed "plasma", "rocket", "ship"), and the two logged masks shared
// by the kinds (bits 1 and 2 for "plasma" and "rocket", 4 and 8 for "ship").
struct VoiceCounters {
  std::array<std::uint64_t, 3> eligible{};
  std::array<std::uint64_t, 3> starts{};
  std::uint8_t remote_logged = 0;
  std::uint8_t replay_logged = 0;
  // Gathered by the relay's three voices (saturating): the listener samples
  // that advanced them, each voice's visits, the most candidates one voice
  // was offered in a sample and the most voices playing at once.
  std::uint64_t updates = 0;
  std::array<std::uint64_t, 3> visits{};
  std::array<std::uint16_t, 3> max_candidates{};
  std::uint8_t peak_voices = 0;
};

// The counter slot of `kind`; 3 for a text that names no kind.
std::size_t kind_index(std::string_view kind);

struct VoiceState {
  std::uint64_t source = 0;  // the followed source, 0 when none
  std::uint64_t starts = 0;  // saturating; the voice's generation
  Vec3 last_position{};
  Vec3 position{};
  float pitch = 1.0f;
  float gain = 0.0f;
  float cooldown = 0.0f;  // seconds before the voice may start again
  bool started = false;
  bool suppressed = false;  // the source jumped: no start until released
  bool following = false;
};

// Seconds between two starts of one voice.
inline constexpr float kStartCooldown = 0.4f;

// Advances one voice by one frame. Acceptance lines ("[doppler-acceptance]
// ...") go to `out`.
void update_voice(VoiceState& state, const VoiceInput& input, VoiceCounters& counters, std::ostream& out);

// The same, writing acceptance lines to standard output.
void update_voice(VoiceState& state, const VoiceInput& input, VoiceCounters& counters);

}  // namespace qorv_game_product::doppler_audio
