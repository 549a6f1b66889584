// Doppler fly-by voices.
#include "qorv_game_product/game_audio/doppler_audio.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>

namespace qorv_game_product::doppler_audio {

namespace {

constexpr float kMaxStep = 0.1f;          // seconds of cooldown and jump allowance per frame
constexpr float kJumpSlack = 18.0f;       // metres a followed source may move beyond its velocity
constexpr float kAtListener = 0.0001f;    // squared metres: the source sits on the listener
// The speed factor of a source moving at exactly min_speed. The remaining 0.65 is added in
// proportion up to full_speed, where the factor reaches 1.
constexpr float kLowestSpeedFactor = 0.35f;
constexpr float kPhaseSpeed = 5.0f;       // m/s of radial speed that name a phase

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// The shortest decimal text that reads back to the same float, without an
// exponent.
void append_float(std::string& out, float value) {
  // Sixty-four characters hold any float in fixed form: the largest needs 39 digits and a sign,
  // and the smallest ones about 50 characters.
  std::array<char, 64> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  out.append(text.data(), result.ptr);
}

// True when the followed source moved farther than its velocity allows in
// this frame (or the frame gives no measure of it).
bool jumped(const VoiceState& state, const VoiceInput& input) {
  // Written as a negated comparison so that a NaN frame time is caught along with zero and
  // negative ones.
  if (!(input.dt > 0.0f) || !std::isfinite(input.dt)) return true;
  const Vec3 moved = minus(input.position, state.last_position);
  const float moved_sq = dot(moved, moved);
  if (!std::isfinite(moved_sq)) return true;
  // At 100 m/s and a 0.05 s frame the source may move 5 + 18 = 23 m. A frame of 0.5 s counts as
  // 0.1 s and allows 28 m, so a long stall does not excuse a large leap.
  const float allowed = std::sqrt(dot(input.velocity, input.velocity)) * std::min(input.dt, kMaxStep) + kJumpSlack;
  return moved_sq > allowed * allowed;
}

// The defaults describe a source that is not heard: no gain and not eligible. hear returns them,
// with the base pitch, when it cannot measure a direction.
struct Heard {
  float pitch = 1.0f;
  float gain = 0.0f;
  float radial = 0.0f;
  bool eligible = false;
};

Heard hear(const VoiceInput& input) {
  Heard heard;
  heard.pitch = input.base_pitch;
  const Vec3 d = minus(input.position, input.listener_position);
  const float r_sq = dot(d, d);
  // A source on the listener has no direction, and dividing by r would fail there; a distance that
  // is not finite is turned away as well.
  if (r_sq <= kAtListener || !std::isfinite(r_sq)) return heard;
  const float r = std::sqrt(r_sq);
  const Vec3 v = minus(input.velocity, input.listener_velocity);
  const float s = std::sqrt(dot(v, v));
  // The relative velocity along the line from listener to source: negative while the two close in,
  // positive while they draw apart.
  heard.radial = dot(v, d) / r;
  const float k = std::clamp(std::fabs(heard.radial) / input.radial_scale, 0.0f, 1.0f);
  // Closing in moves the pitch towards max_pitch, drawing apart towards min_pitch. With base 1.0,
  // maximum 1.5, scale 100 and a radial speed of -50, k is 0.5 and the pitch 1.25.
  float pitch = heard.radial < 0.0f ? input.base_pitch + (input.max_pitch - input.base_pitch) * k
                                    : input.base_pitch - (input.base_pitch - input.min_pitch) * k;
  heard.pitch = std::clamp(pitch, input.min_pitch, input.max_pitch);
  // Uses the full relative speed, not just its radial part, so a source passing sideways stays
  // audible. With limits 20 and 120, a speed of 70 gives a = 0.5 and a factor of 0.675.
  const float a = std::max(0.0f, (s - input.min_speed) / (input.full_speed - input.min_speed));
  const float speed_factor = a > 1.0f ? 1.0f : kLowestSpeedFactor + 0.65f * a;
  const float b = std::max(0.0f, 1.0f - r / input.max_distance);
  // The root makes the fade slow at first and steep near the limit: at three quarters of
  // max_distance b is 0.25 and the factor still 0.5.
  const float distance_factor = b > 1.0f ? 1.0f : std::sqrt(b);
  const float level = static_cast<float>(std::min<std::uint8_t>(input.level, 100)) / 100.0f;
  heard.gain = std::clamp(speed_factor * level * input.gain_scale * distance_factor, 0.0f, input.gain_scale);
  heard.eligible = r <= input.max_distance && s >= input.min_speed && heard.gain > 0.0f;
  return heard;
}

// Writes at most one line for each mask bit. Ships have bits of their own, while the other kinds
// share theirs, so a plasma approach already logged keeps a rocket approach silent. Replay and
// remote use separate masks.
void log_acceptance(const VoiceState& state, const VoiceInput& input, VoiceCounters& counters, const Heard& heard,
                    std::ostream& out) {
  const bool ship = input.kind == "ship";
  std::uint8_t bit = 0;
  const char* phase = nullptr;
  if (heard.radial < -kPhaseSpeed) {
    bit = ship ? 4 : 1;
    phase = "approach";
  } else if (heard.radial > kPhaseSpeed) {
    bit = ship ? 8 : 2;
    phase = "recede";
  } else {
    return;
  }
  std::uint8_t& mask = input.replay ? counters.replay_logged : counters.remote_logged;
  if ((mask & bit) != 0) return;
  mask = static_cast<std::uint8_t>(mask | bit);
  std::string line = "[doppler-acceptance] mode=";
  line += input.replay ? "replay" : "remote";
  line += " kind=" + input.kind + " phase=" + phase + " pitch=";
  append_float(line, heard.pitch);
  line += " gain=";
  append_float(line, heard.gain);
  line += " radial=";
  append_float(line, heard.radial);
  line += " source=" + std::to_string(state.source) + "\n";
  out << line;
  out.flush();
}

}  // namespace

std::size_t kind_index(std::string_view kind) {
  if (kind == "plasma") return 0;
  if (kind == "rocket") return 1;
  if (kind == "ship") return 2;
  // Index 3 has no counter; update_voice checks for values below 3 before it counts.
  return 3;
}

void update_voice(VoiceState& state, const VoiceInput& input, VoiceCounters& counters, std::ostream& out) {
  // A NaN frame time counts as no time at all; it would otherwise turn the
  // cooldown NaN and keep the voice from ever starting again.
  const float t = input.dt > 0.0f ? input.dt : 0.0f;
  // Runs even while the source is absent, so a voice that vanishes and returns still waits out the
  // rest of its cooldown. One frame takes off at most 0.1 s.
  state.cooldown = std::max(state.cooldown - std::min(t, kMaxStep), 0.0f);
  if (!input.present) {
    state.source = 0;
    state.started = false;
    state.suppressed = false;
    state.following = false;
    return;
  }
  // Only the same source can jump; a change of source is no leap. The test must run before
  // last_position is overwritten below. A suppressed voice stays so until a frame in which the
  // source is absent clears the flag.
  if (state.following && state.source == input.source && jumped(state, input)) {
    state.started = false;
    state.suppressed = true;
  }
  state.source = input.source;
  state.last_position = input.position;
  state.following = true;

  const Heard heard = hear(input);
  state.position = input.position;
  state.pitch = heard.pitch;
  state.gain = heard.gain;

  // A started voice passes even when it is no longer eligible, but it is then neither counted nor
  // logged. Position, pitch and gain were already updated above, also for voices that stop here.
  if (!(heard.eligible || state.started) || state.suppressed) return;
  const std::size_t kind = kind_index(input.kind);
  if (heard.eligible && kind < 3) ++counters.eligible[kind];
  // Starts once per run: started holds until the source goes away or jumps, and the cooldown keeps
  // a quick return from starting again at once.
  if (state.cooldown <= 0.0f && !state.started) {
    if (state.starts != std::numeric_limits<std::uint64_t>::max()) ++state.starts;
    state.started = true;
    state.cooldown = kStartCooldown;
    if (kind < 3) ++counters.starts[kind];
  }
  if (input.log && heard.eligible) log_acceptance(state, input, counters, heard, out);
}

void update_voice(VoiceState& state, const VoiceInput& input, VoiceCounters& counters) {
  update_voice(state, input, counters, std::cout);
}

}  // namespace qorv_game_product::doppler_audio
