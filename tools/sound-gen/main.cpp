// sound-gen effects|music OUTDIR
// Synthesises the game's sounds from fixed recipes, bit for bit the same on
// every run:
//   effects  the 19 sound effects as 16-bit PCM WAV files, mono, 22,050 Hz
//            (OUTDIR/engine.wav, OUTDIR/ship-status/warning-energy-alarm.wav, ...)
//   music    the 15 soundtrack tracks as MP3 files, mono, 16,000 Hz, at the
//            lowest constant bitrate (OUTDIR/vortanis-dub.mp3, ...)
// Every sample comes from integer noise and a polynomial sine evaluated in
// single precision without contraction, so the PCM does not depend on the C
// library's transcendental functions. Prints one line per file written; a
// file that cannot be written exits 2.
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_tool/tool_io.h"
#include "veva_varu/numeric.h"

namespace {

constexpr std::string_view kTool = "sound-gen";
constexpr int kEffectRate = 22050;
constexpr int kMusicRate = 16000;

// ---- deterministic signal pieces ------------------------------------------

float to_f(std::int64_t value) { return veva_varu::numeric::i128_to_f32(value); }

// sin(2 pi t) for any t, from the fractional part folded to a quarter wave
// and an odd polynomial of degree 7 (error below 1e-4).
float sine_turns(float t) {
  float f = t - std::floor(t);  // [0, 1)
  float sign = 1.0f;
  if (f >= 0.5f) {
    f -= 0.5f;
    sign = -1.0f;
  }
  if (f > 0.25f) f = 0.5f - f;  // sin(pi - x) = sin(x)
  const float x = f * 6.28318530718f;
  const float x2 = x * x;
  const float p = x * (1.0f - x2 * (0.16666667f - x2 * (0.0083333310f - x2 * 0.00019840874f)));
  return sign * p;
}

// A xorshift generator: white noise in [-1, 1).
struct Noise {
  std::uint32_t state;
  float next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return to_f(static_cast<std::int64_t>(state >> 8) - 0x800000) / 8388608.0f;
  }
};

// One-pole low-pass over noise: darker rumble for lower `k` (0 < k <= 1).
struct LowPass {
  float k;
  float y = 0.0f;
  float step(float x) {
    y += k * (x - y);
    return y;
  }
};

std::int16_t to_pcm(float v) {
  if (v > 1.0f) v = 1.0f;
  if (v < -1.0f) v = -1.0f;
  return static_cast<std::int16_t>(veva_varu::numeric::f32_to_i32_saturating(std::round(v * 32000.0f)));
}

// ---- effects ----------------------------------------------------------------

enum class Envelope : std::uint8_t {
  Loop,    // constant level; the frequencies are whole cycles per file
  Decay,   // sharp attack, exponential-like fall
  Swell,   // rises over the first half, falls over the second
  Pulses,  // on/off alarm pattern
};

struct Effect {
  std::string_view name;
  int milliseconds;
  float tone_hz;     // fundamental at the start
  float sweep_hz;    // added to the fundamental by the end
  float noise;       // share of filtered noise
  float filter;      // low-pass coefficient of the noise
  float harmonics;   // level of the second and third partials
  Envelope envelope;
  std::uint32_t seed;
};

constexpr std::array<Effect, 19> kEffects{{
    {"engine.wav", 1000, 55.0f, 0.0f, 0.35f, 0.05f, 0.5f, Envelope::Loop, 11},
    {"explosion-heavy.wav", 1400, 48.0f, -20.0f, 0.85f, 0.08f, 0.2f, Envelope::Decay, 12},
    {"explosion-impact.wav", 700, 90.0f, -40.0f, 0.8f, 0.2f, 0.2f, Envelope::Decay, 13},
    {"explosion-ship.wav", 1200, 60.0f, -30.0f, 0.9f, 0.12f, 0.3f, Envelope::Decay, 14},
    {"laser-beam-start.wav", 250, 440.0f, 440.0f, 0.1f, 0.5f, 0.4f, Envelope::Swell, 15},
    {"laser-beam-sustain-loop.wav", 500, 880.0f, 0.0f, 0.05f, 0.6f, 0.4f, Envelope::Loop, 16},
    {"laser-beam-tail.wav", 300, 880.0f, -400.0f, 0.1f, 0.5f, 0.3f, Envelope::Decay, 17},
    {"laser-beam.wav", 600, 660.0f, 220.0f, 0.08f, 0.6f, 0.5f, Envelope::Swell, 18},
    {"lateral-thrust.wav", 800, 120.0f, 0.0f, 0.7f, 0.3f, 0.1f, Envelope::Loop, 19},
    {"plasma-bolt.wav", 350, 520.0f, -300.0f, 0.25f, 0.4f, 0.6f, Envelope::Decay, 20},
    {"power-node-hum.wav", 1500, 60.0f, 0.0f, 0.05f, 0.05f, 0.7f, Envelope::Loop, 21},
    {"rocket-flight-loop.wav", 1000, 150.0f, 0.0f, 0.75f, 0.25f, 0.2f, Envelope::Loop, 22},
    {"rocket-launch.wav", 500, 200.0f, 300.0f, 0.6f, 0.35f, 0.2f, Envelope::Decay, 23},
    {"ship-status/warning-energy-alarm.wav", 800, 740.0f, 0.0f, 0.0f, 1.0f, 0.3f, Envelope::Pulses, 24},
    {"ship-status/warning-energy-depleted.wav", 1200, 520.0f, -260.0f, 0.0f, 1.0f, 0.3f, Envelope::Pulses, 25},
    {"ship-status/warning-missile-incoming.wav", 900, 988.0f, 0.0f, 0.0f, 1.0f, 0.2f, Envelope::Pulses, 26},
    {"ship-status/warning-shield-depleted.wav", 1200, 660.0f, -330.0f, 0.0f, 1.0f, 0.3f, Envelope::Pulses, 27},
    {"sonic-boom.wav", 450, 40.0f, -15.0f, 0.9f, 0.15f, 0.1f, Envelope::Decay, 28},
    {"up-thrust.wav", 1500, 90.0f, 0.0f, 0.7f, 0.2f, 0.2f, Envelope::Loop, 29},
}};

float envelope_at(Envelope envelope, float u) {
  switch (envelope) {
    case Envelope::Loop:
      return 0.7f;
    case Envelope::Decay: {
      const float attack = u < 0.01f ? u * 100.0f : 1.0f;
      const float fall = 1.0f - u;
      return attack * fall * fall * fall;
    }
    case Envelope::Swell:
      return u < 0.5f ? u * 2.0f * 0.8f : (1.0f - u) * 2.0f * 0.8f;
    case Envelope::Pulses: {
      const float phase = u * 4.0f - std::floor(u * 4.0f);
      return phase < 0.6f ? 0.6f : 0.0f;
    }
  }
  return 0.0f;
}

std::vector<std::int16_t> synthesise(const Effect& e) {
  const int frames = e.milliseconds * kEffectRate / 1000;
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames));
  Noise noise{e.seed * 2654435761u + 1u};
  LowPass filter{e.filter};
  // A loop's tone completes whole cycles over the file so that it repeats
  // without a click; its noise fades across the seam.
  const float seconds = to_f(e.milliseconds) / 1000.0f;
  float tone = e.tone_hz;
  if (e.envelope == Envelope::Loop) {
    tone = std::round(e.tone_hz * seconds) / seconds;
  }
  float phase = 0.0f;
  for (int i = 0; i < frames; ++i) {
    const float u = to_f(i) / to_f(frames);
    const float hz = tone + e.sweep_hz * u;
    phase += hz / to_f(kEffectRate);
    phase -= std::floor(phase);
    float v = sine_turns(phase) + e.harmonics * (0.5f * sine_turns(phase * 2.0f) + 0.25f * sine_turns(phase * 3.0f));
    v *= (1.0f - e.noise) / (1.0f + e.harmonics * 0.75f);
    float n = filter.step(noise.next()) * e.noise * 3.0f;
    if (e.envelope == Envelope::Loop) {
      const float edge = u < 0.05f ? u * 20.0f : (u > 0.95f ? (1.0f - u) * 20.0f : 1.0f);
      n *= 0.5f + 0.5f * edge;
    }
    pcm[static_cast<std::size_t>(i)] = to_pcm((v + n) * envelope_at(e.envelope, u));
  }
  return pcm;
}

// ---- music ------------------------------------------------------------------

struct Track {
  std::string_view file;
  int milliseconds;
  int intensity;  // 0 to 100: tempo and brightness
};

constexpr std::array<Track, 15> kTracks{{
    {"vortanis-dub.mp3", 157760, 38},   {"starfall.mp3", 199720, 46},    {"rocky-void.mp3", 140440, 34},
    {"into-the-void.mp3", 144120, 30},  {"neon-pursuit.mp3", 189720, 64}, {"battle-box.mp3", 122360, 72},
    {"grid-blaster.mp3", 169600, 82},   {"space-chase.mp3", 197840, 86}, {"warzone.mp3", 172960, 91},
    {"final-stand.mp3", 194440, 88},    {"motor-fumes.mp3", 120133, 78}, {"photon-beam.mp3", 198173, 68},
    {"void-runner.mp3", 234453, 66},    {"void-runner-dub.mp3", 235733, 58}, {"battle-steady.mp3", 213173, 84},
}};

// Semitone ratios of a minor scale from the root.
constexpr std::array<float, 8> kScale{1.0f, 1.12246f, 1.18921f, 1.33484f, 1.49831f, 1.58740f, 1.78180f, 2.0f};

std::vector<std::int16_t> compose(const Track& t, std::uint32_t seed) {
  const std::int64_t frames = std::int64_t{t.milliseconds} * kMusicRate / 1000;
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames));
  Noise noise{seed * 2246822519u + 7u};
  const float bpm = 80.0f + to_f(t.intensity);
  const int beat_frames = veva_varu::numeric::f32_to_i32_saturating(60.0f * to_f(kMusicRate) / bpm);
  const float root = 55.0f * kScale[seed % 5];
  float bass_phase = 0.0f;
  float lead_phase = 0.0f;
  float bass_hz = root;
  float lead_hz = root * 4.0f;
  LowPass hat{0.6f};
  for (std::int64_t i = 0; i < frames; ++i) {
    const std::int64_t beat = i / beat_frames;
    const std::int64_t in_beat = i % beat_frames;
    if (in_beat == 0) {
      const std::uint32_t pick = veva_varu::numeric::f32_to_u32_saturating(noise.next() * 4.0f + 4.0f);
      bass_hz = root * kScale[static_cast<std::size_t>((beat / 8) % 4 == 3 ? 3 : ((beat / 8) % 4) * 2 % 8)];
      lead_hz = root * 4.0f * kScale[pick % 8];
    }
    const float u = to_f(in_beat) / to_f(beat_frames);
    bass_phase += bass_hz / to_f(kMusicRate);
    bass_phase -= std::floor(bass_phase);
    lead_phase += lead_hz / to_f(kMusicRate);
    lead_phase -= std::floor(lead_phase);
    const float decay = (1.0f - u) * (1.0f - u);
    float v = 0.45f * sine_turns(bass_phase) * (0.6f + 0.4f * decay);
    v += 0.2f * sine_turns(lead_phase) * decay * (to_f(t.intensity) / 100.0f);
    const float n = noise.next();
    if (beat % 2 == 1) v += 0.15f * (n - hat.step(n)) * decay * decay;
    if (beat % 4 == 0 && u < 0.15f) v += 0.35f * sine_turns(u * 6.0f) * (1.0f - u / 0.15f);
    // Fade in and out over two seconds so that the track starts and ends quietly.
    const std::int64_t edge = std::min(i, frames - 1 - i);
    if (edge < 2 * kMusicRate) v *= to_f(edge) / to_f(2 * kMusicRate);
    pcm[static_cast<std::size_t>(i)] = to_pcm(v * 0.8f);
  }
  return pcm;
}

// ---- output -------------------------------------------------------------------

bool write_sound(const std::filesystem::path& path, const std::vector<std::int16_t>& pcm, int rate, bool mp3) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = mp3 ? (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III) : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    (void)qorv_tool::fail(kTool, "cannot write " + path.string() + ": " + sf_strerror(nullptr), qorv_tool::kExitUnreadable);
    return false;
  }
  if (mp3) {
    int mode = SF_BITRATE_MODE_CONSTANT;
    double level = 1.0;  // the lowest bitrate the sample rate allows
    (void)sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    (void)sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  const auto count = static_cast<sf_count_t>(pcm.size());
  const bool written = sf_write_short(file, pcm.data(), count) == count;
  const bool closed = sf_close(file) == 0;
  if (!written || !closed) {
    (void)qorv_tool::fail(kTool, "cannot write " + path.string(), qorv_tool::kExitUnreadable);
    return false;
  }
  std::printf("[sound-gen] wrote %s samples=%zu rate=%d\n", path.string().c_str(), pcm.size(), rate);
  return true;
}

int effects(const std::filesystem::path& out) {
  for (const Effect& e : kEffects) {
    if (!write_sound(out / e.name, synthesise(e), kEffectRate, false)) return qorv_tool::kExitUnreadable;
  }
  return qorv_tool::kExitOk;
}

int music(const std::filesystem::path& out) {
  std::uint32_t seed = 1;
  for (const Track& t : kTracks) {
    if (!write_sound(out / t.file, compose(t, seed++), kMusicRate, true)) return qorv_tool::kExitUnreadable;
  }
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    if (argc != 3) return qorv_tool::usage("sound-gen effects|music OUTDIR");
    const std::string_view command = argv[1];
    if (command == "effects") return effects(argv[2]);
    if (command == "music") return music(argv[2]);
    return qorv_tool::usage("sound-gen effects|music OUTDIR");
  });
}
