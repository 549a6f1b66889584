// The three Doppler fly-by voices: which plasma bolt, rocket and ship each
// follows, and their sources.
#include "qorv_game_product/relay/relay_audio_doppler.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "qorv_client/presentation/projectile_presentation.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "veva_varu/int_math.h"

namespace qorv_game_product::relay {

namespace doppler_voices {

namespace {

namespace qa = qorv_presentation::audio;
namespace pp = qorv_client::presentation::projectile_presentation;
using qorv_protocol::ReplicatedProjectileKind;

constexpr std::uint32_t kActiveFact = 1;  // an audio fact's active flag

// Stays squared to avoid a square root, so callers compare it with squared radii. Extreme or NaN
// coordinates yield a non-finite result, which Choice::offer drops.
float distance_sq(const Vec3& a, const Vec3& b) {
  const float x = a[0] - b[0];
  const float y = a[1] - b[1];
  const float z = a[2] - b[2];
  return x * x + y * y + z * z;
}

float length_sq(const Vec3& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// Keeps the followed source or, for a voice following none, the best new
// candidate seen so far.
class Choice {
 public:
  // The tuning and listener are kept by reference and must outlive the Choice. A followed value of
  // 0 means none, so no offered source may be 0; live_candidate adds one to its identifiers for
  // this reason.
  Choice(const VoiceTuning& tuning, const Vec3& listener, std::uint64_t followed)
      : tuning_(tuning), listener_(listener), followed_(followed) {}

  void offer(std::uint64_t source, const Vec3& position, const Vec3& velocity) {
    // Counts each offer, even one rejected further down, and stops at the type's maximum instead
    // of wrapping to 0.
    if (offers_ < UINT16_MAX) ++offers_;
    const float d_sq = distance_sq(position, listener_);
    // A NaN distance would pass the acquire test below, because a comparison with NaN is false, so
    // it has to be dropped here.
    if (!std::isfinite(d_sq)) return;
    if (followed_ != 0) {
      // A followed source has to pass only the keep radius: neither low speed nor a better rival
      // takes the voice away from it. If it is gone or too far, the result stays empty for this
      // pass, and a replacement can be chosen only by a Choice built with followed 0.
      if (source == followed_ && d_sq <= tuning_.keep_radius * tuning_.keep_radius) {
        best_ = Candidate{source, position, velocity};
      }
      return;
    }
    const float v_sq = length_sq(velocity);
    if (!std::isfinite(v_sq) || v_sq < tuning_.min_speed * tuning_.min_speed) return;
    if (d_sq > tuning_.acquire_radius * tuning_.acquire_radius) return;
    // The minimum speed is positive, so the squared speed is too.
    const float score = d_sq / v_sq;
    // The score is the square of distance over speed, so the source that could cover its distance
    // soonest wins, whatever its heading. At distance 100 and speed 50 it is 10000 / 2500 = 4,
    // which beats distance 60 at speed 20 with 3600 / 400 = 9. On a tie the earlier offer stays.
    if (best_ && !(score < best_score_)) return;
    best_ = Candidate{source, position, velocity};
    best_score_ = score;
  }

  const std::optional<Candidate>& result() const { return best_; }
  std::uint16_t offers() const { return offers_; }

 private:
  const VoiceTuning& tuning_;
  const Vec3& listener_;
  std::uint64_t followed_;
  std::optional<Candidate> best_;
  float best_score_ = 0.0f;
  std::uint16_t offers_ = 0;
};

bool plasma_heard(const pp::PresentedProjectile& bolt, const std::optional<std::uint8_t>& assigned) {
  // An ownerless bolt compares unequal to an assigned player and is therefore heard. With no
  // player assigned, the next line lets through only bolts that have an owner.
  if (assigned) return bolt.owner != assigned;
  return bolt.owner.has_value();
}

bool is_rocket(ReplicatedProjectileKind kind) {
  return kind == ReplicatedProjectileKind::KineticRocket || kind == ReplicatedProjectileKind::EmpRocket;
}

std::optional<Candidate> replayed(const std::optional<AudioFact>& fact) {
  // A missing fact and one without the active bit both count as no candidate, which advance passes
  // on as an input that is not present.
  if (!fact || (fact->mode & kActiveFact) == 0) return std::nullopt;
  return Candidate{fact->id, fact->position, fact->vector};
}

void prepare(doppler_audio::VoiceInput& input, const VoiceTuning& tuning) {
  // Written once: a text that already matches is left alone.
  if (input.kind != tuning.label) input.kind = tuning.label;
  if (input.asset != tuning.asset) input.asset = tuning.asset;
  input.base_pitch = tuning.base_pitch;
  input.min_pitch = tuning.min_pitch;
  input.max_pitch = tuning.max_pitch;
  input.radial_scale = tuning.radial_scale;
  input.min_speed = tuning.min_speed;
  input.full_speed = tuning.full_speed;
  // The same keep radius limits the followed source in Choice::offer and the attenuation range in
  // set_sources, so a change to it moves all three together.
  input.max_distance = tuning.keep_radius;
  input.gain_scale = tuning.gain_scale;
}

// Silent and following nothing; the starts stay, so that the next start is
// a new generation for the host.
void clear(doppler_audio::VoiceState& state, const VoiceTuning& tuning) {
  // Saved first, because the assignment below resets the whole state.
  const std::uint64_t starts = state.starts;
  state = doppler_audio::VoiceState{};
  state.starts = starts;
  // set_sources hands the pitch to the frame even for a silent voice, so it is put back to the
  // tuned base.
  state.pitch = tuning.base_pitch;
}

}  // namespace

// Offers the eligible ships or projectiles to one Choice and returns what it settled on. The
// number of offers, not of acceptable candidates, goes to `offered` when that pointer is given.
std::optional<Candidate> live_candidate(VoiceKind kind, const RelayAudioInput& in, const Vec3& listener,
                                        std::uint64_t followed, std::uint16_t* offered) {
  Choice choice(kTuning[static_cast<std::size_t>(kind)], listener, followed);
  // Set before the early returns, so that a missing presentation reports 0 offers.
  if (offered != nullptr) *offered = 0;
  if (kind == VoiceKind::Ship) {
    if (in.presented == nullptr) return std::nullopt;
    for (const auto& ship : in.presented->ships()) {
      if (ship.present == 0 || ship.player_slot == in.assigned_player) continue;
      // The shift by one keeps slot 0 distinct from the 0 that means following nothing; the
      // projectile identifiers below are shifted for the same reason.
      choice.offer(std::uint64_t{ship.player_slot} + 1, ship.position, ship.velocity);
    }
    if (offered != nullptr) *offered = choice.offers();
    return choice.result();
  }
  if (in.projectiles == nullptr) return std::nullopt;
  for (std::size_t index = 0; index < pp::kSlotCount; ++index) {
    const auto& slot = in.projectiles->slot(index);
    if (!slot) continue;
    // Plasma is filtered by owner, while rockets qualify whoever fired them, the player's own
    // included.
    const bool wanted = kind == VoiceKind::Plasma
                            ? slot->kind == ReplicatedProjectileKind::Plasma && plasma_heard(*slot, in.assigned_player)
                            : is_rocket(slot->kind);
    if (wanted) choice.offer(std::uint64_t{slot->identifier} + 1, slot->presented, slot->velocity);
  }
  if (offered != nullptr) *offered = choice.offers();
  return choice.result();
}

void advance(Voices voices, const RelayAudioInput& in, ListenerState& listener,
             std::array<std::optional<AudioFact>, 2>& replay, std::uint8_t level, bool log, std::ostream& out) {
  // Runs ahead of the early returns, so the inputs carry their tuning even while the voices are
  // silenced.
  for (std::size_t k = 0; k < kVoiceCount; ++k) prepare(voices.inputs[k], kTuning[k]);
  // Full Doppler overrides the configured level, so a level of 0 silences the voices only when it
  // is off.
  const std::uint8_t strength = listener.full_doppler ? std::uint8_t{100} : level;
  if (strength == 0 || !listener.present || !listener.active) {
    for (std::size_t k = 0; k < kVoiceCount; ++k) clear(voices.states[k], kTuning[k]);
    replay = {};
    return;
  }
  // Frames may come faster than listener samples. A repeated sequence leaves the voice states as
  // they are, and set_sources submits them again; pending replay facts also stay until a new
  // sample arrives.
  if (listener.fact.sequence == listener.last_marker) return;
  listener.last_marker = listener.fact.sequence;
  doppler_audio::VoiceCounters& counters = voices.counters;
  counters.updates = veva_varu::saturating_add(counters.updates, std::uint64_t{1});

  const Vec3& here = listener.fact.position;
  for (std::size_t k = 0; k < kVoiceCount; ++k) {
    const auto kind = static_cast<VoiceKind>(k);
    const doppler_audio::VoiceState& state = voices.states[k];
    counters.visits[k] = veva_varu::saturating_add(counters.visits[k], std::uint64_t{1});
    std::optional<Candidate> candidate;
    if (!listener.replay) {
      std::uint16_t offered = 0;
      // The followed source is read from the state before update_voice below can change it. A
      // voice that follows nothing passes 0, which opens the choice to new sources.
      candidate = live_candidate(kind, in, here, state.following ? state.source : 0, &offered);
      counters.max_candidates[k] = std::max(counters.max_candidates[k], offered);
    } else if (kind == VoiceKind::Plasma) {
      // Replay has facts for plasma and ship only, in that order, so the rocket voice gets no
      // candidate during a replay.
      candidate = replayed(replay[0]);
    } else if (kind == VoiceKind::Ship) {
      candidate = replayed(replay[1]);
    }
    doppler_audio::VoiceInput& input = voices.inputs[k];
    // Without a candidate the source, position and velocity keep their earlier values, so they
    // count only while this flag is set.
    input.present = candidate.has_value();
    if (candidate) {
      input.source = candidate->source;
      input.position = candidate->position;
      input.velocity = candidate->velocity;
    }
    input.listener_position = here;
    input.listener_velocity = listener.fact.vector;
    // The voices advance once per listener sample, so their frame is the
    // sample's interval.
    input.dt = listener.fact.values[0];
    input.replay = listener.replay;
    input.log = log;
    input.level = strength;
    doppler_audio::update_voice(voices.states[k], input, voices.counters, out);
  }
  // Counted after all voices have been updated, so the peak reflects voices sounding together in
  // one sample.
  std::uint8_t playing = 0;
  for (const auto& voice : voices.states) playing += voice.started ? 1 : 0;
  counters.peak_voices = std::max(counters.peak_voices, playing);
  // A fly-by fact stands for the sample it came with; a later sample without
  // one releases the voice.
  replay = {};
}

std::expected<void, qa::AudioFrameError> set_sources(const std::array<doppler_audio::VoiceState, kVoiceCount>& states,
                                                     float effects, qa::AudioFrame& frame) {
  // The assets are resolved once, on the first call, and reused for every later frame.
  static const std::array<qa::AudioAssetLocator, kVoiceCount> locators = [] {
    std::array<qa::AudioAssetLocator, kVoiceCount> out{};
    for (std::size_t k = 0; k < kVoiceCount; ++k) out[k] = compiled_asset(kTuning[k].asset);
    return out;
  }();
  for (std::size_t k = 0; k < kVoiceCount; ++k) {
    const doppler_audio::VoiceState& voice = states[k];
    qa::AudioSource source;
    // The source ids run on from kPlasmaDoppler in voice order, so reordering the voices changes
    // which id each one has.
    source.id = RelayAudio::kPlasmaDoppler + k;
    source.asset = locators[k];
    source.position = voice.position;
    source.attenuation = qa::AudioAttenuation{kReferenceDistance, kTuning[k].keep_radius, kRolloff};
    // A voice that has never started would give 0, so 1 is sent instead.
    source.generation = voice.starts == 0 ? 1 : voice.starts;
    source.gain = voice.gain * effects;
    source.pitch = voice.pitch;
    source.state_flag = voice.started ? 1 : 0;
    source.looping = kTuning[k].looping ? 1 : 0;
    source.relative = 0;
    // The first error ends the loop; voices before it have already been handed to the frame.
    if (auto set = frame.set_source(source); !set) return set;
  }
  return {};
}

}  // namespace doppler_voices

std::expected<void, qorv_presentation::audio::AudioFrameError> RelayAudio::set_doppler_voices(
    const RelayAudioInput& in, qorv_presentation::audio::AudioFrame& frame) {
  // The voices advance before set_sources reads them, so the frame carries this call's result.
  doppler_voices::advance({voices_, doppler_inputs_, counters_}, in, listener_, replay_voices_, doppler_,
                          doppler_log_, std::cout);
  // The world presentation hands over a listener fact every frame of a live
  // match. Once they stop coming (the match no longer live) there is no
  // listener: the next frame clears the voices rather than keep a rocket's
  // loop sounding from the last place heard.
  listener_.active = false;
  return doppler_voices::set_sources(voices_, effects_, frame);
}

}  // namespace qorv_game_product::relay
