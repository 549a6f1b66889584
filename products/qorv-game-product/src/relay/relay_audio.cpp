// The relay's sound effects: cues of replicated events, the own ship's
// armour watch, destroyed ships, beams and the sonic boom, the one-shot
// voices they go into, and the audio frame's sources in id order.
#include "qorv_game_product/relay/relay_audio.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "qorv_client/presentation/projectile_presentation.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/music/game_music.h"
#include "qorv_game_product/relay/relay_world.h"
#include "qorv_protocol/projectile_event.h"
#include "veva_varu/int_math.h"
#include "veva_varu/panic.h"

namespace qorv_game_product::relay {

namespace {

namespace qa = qorv_presentation::audio;
namespace ga = game_audio;
using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_protocol::ProjectileEventKind;
using qorv_protocol::ReplicatedProjectileKind;
using AudioResult = std::expected<void, qa::AudioFrameError>;

constexpr std::string_view kRocketLaunchAsset = "sounds/rocket-launch.wav";
constexpr std::string_view kBeamStartAsset = "sounds/laser-beam-start.wav";
constexpr std::string_view kBeamTailAsset = "sounds/laser-beam-tail.wav";
constexpr std::string_view kEngineAsset = "sounds/engine.wav";
constexpr std::string_view kLateralThrustAsset = "sounds/lateral-thrust.wav";
constexpr std::string_view kUpThrustAsset = "sounds/up-thrust.wav";
constexpr std::string_view kBeamLoopAsset = "sounds/laser-beam-sustain-loop.wav";
// The order is shared with the gain and playing arrays in set_warnings, and the index is also
// added to the source id, so all of them have to change together.
constexpr std::array<std::string_view, 4> kWarningAssets = {
    "sounds/ship-status/warning-shield-depleted.wav",
    "sounds/ship-status/warning-energy-depleted.wav",
    "sounds/ship-status/warning-energy-alarm.wav",
    "sounds/ship-status/warning-missile-incoming.wav",
};

// Hold times, seconds.
constexpr double kPlasmaLaunchHold = 0.8;
constexpr double kRocketLaunchHold = 0.95;
constexpr double kRocketImpactHold = 3.56;
constexpr double kArmourHitHold = 0.75;
constexpr double kSonicBoomHold = 1.5;
constexpr double kShipExplosionHold = 5.058145833333333;
constexpr double kBeamCueHold = 0.8;
constexpr double kImpactBoomHold = 0.75;

constexpr qa::AudioAttenuation kDefaultRange{48.0f, 300.0f, 1.0f};
constexpr qa::AudioAttenuation kExplosionRange{60.0f, 1200.0f, 1.0f};

// A sound hostile within this many metres, closing within this many seconds
// to pass within this many metres, is an incoming missile.
constexpr float kMissileRange = 900.0f;
constexpr float kMissileHorizon = 3.0f;
constexpr float kMissileMissDistance = 120.0f;

// An impact on a ship is heard from this speed on, metres per second.
constexpr float kImpactBoomSpeed = 18.0f;

// The counter stops at its largest value instead of wrapping back to zero.
void bump(std::uint64_t& counter) { counter = veva_varu::saturating_add(counter, std::uint64_t{1}); }

float length(const ga::Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

ga::Vec3 hundredths(const std::array<std::int32_t, 3>& position) { return ga::centimetres(position); }

bool finite_all(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

bool is_rocket(ReplicatedProjectileKind kind) {
  return kind == ReplicatedProjectileKind::KineticRocket || kind == ReplicatedProjectileKind::EmpRocket;
}

// The own ship of the presented world, when it is in play.
const InterpolatedShipFrame* own_presented_ship(const RelayAudioInput& in) {
  // A ship is returned only when a player is assigned, so callers may dereference assigned_player
  // once they hold a non-null result, as missile_incoming does.
  if (!in.assigned_player || in.presented == nullptr) return nullptr;
  const InterpolatedShipFrame* ship = in.presented->find(*in.assigned_player);
  return ship != nullptr && ship->present != 0 ? ship : nullptr;
}

// A listener-relative looping warning, playing or not.
qa::AudioSource warning_source(std::size_t index, float gain, bool playing) {
  qa::AudioSource source;
  source.id = RelayAudio::kShieldWarning + index;
  source.asset = compiled_asset(kWarningAssets[index]);
  source.generation = 1;
  source.gain = gain;
  source.pitch = 1.0f;
  source.state_flag = playing ? 1 : 0;
  source.looping = 1;
  source.relative = 1;
  return source;
}

// A looping sound at a ship, playing, default range.
qa::AudioSource ship_loop(std::uint64_t id, std::string_view asset, const ga::Vec3& position, float gain,
                          float pitch) {
  qa::AudioSource source;
  source.id = id;
  source.asset = compiled_asset(asset);
  source.position = position;
  source.attenuation = kDefaultRange;
  source.generation = 1;
  source.gain = gain;
  source.pitch = pitch;
  source.state_flag = 1;
  source.looping = 1;
  source.relative = 0;
  return source;
}

AudioResult set(qa::AudioFrame& frame, const qa::AudioSource& source) { return frame.set_source(source); }

}  // namespace

// Meant for paths built into the code: a path the locator refuses ends in a panic, so a path taken
// from input must not come this way.
qa::AudioAssetLocator compiled_asset(std::string_view path) {
  auto locator = qa::AudioAssetLocator::try_new(path);
  if (!locator) veva_varu::panic("compiled product audio assets are normalized");
  return *locator;
}

void RelayAudio::set_levels(float effects, std::uint8_t doppler) {
  // The level is kept here for the sources this class builds and handed to the game audio for its
  // own. Gains are multiplied by it when a frame is composed, so a change also reaches voices that
  // are already sounding.
  effects_ = effects;
  doppler_ = doppler;
  audio_.set_effects_level(effects);
}

// ---- the pump ----

void RelayAudio::on_projectile_event(const qorv_protocol::ReplicatedProjectileEvent& event) {
  ga::PendingCue cue;
  cue.position = ga::centimetres(event.position);
  if (event.event_kind == ProjectileEventKind::Launch && event.kind == ReplicatedProjectileKind::Plasma) {
    // The remainder varies the pitch from shot to shot without a random source: sequence 25 leaves
    // 8 and no shift, 16 gives +0.048, 17 gives -0.048. With a full charge adding 0.08 the pitch
    // runs from 0.892 to 1.068, inside the clamp below.
    const float spread = (static_cast<float>(event.sequence % 17) - 8.0f) * 0.006f;
    const float charge = static_cast<float>(std::min<std::uint16_t>(event.charge, 1000)) / 1000.0f;
    cue.asset = ga::kPlasmaBoltAsset;
    cue.duration = kPlasmaLaunchHold;
    cue.gain = 1.0f;
    cue.pitch = std::clamp(0.94f + spread + charge * 0.08f, 0.86f, 1.12f);
    auto& diagnostics = audio_.combat_feel_evidence();
    if (diagnostics.enabled) bump(diagnostics.plasma_launches);
  } else if (event.event_kind == ProjectileEventKind::Launch && is_rocket(event.kind)) {
    cue.asset = kRocketLaunchAsset;
    cue.duration = kRocketLaunchHold;
    cue.gain = 0.82f;
    cue.pitch = 1.0f;
  } else if (event.event_kind == ProjectileEventKind::RocketDetonation && is_rocket(event.kind)) {
    cue.asset = ga::kExplosionImpactAsset;
    cue.duration = kRocketImpactHold;
    cue.gain = 1.0f;
    cue.pitch = 1.0f;
  } else {
    // Decoy flares and plasma impacts are heard through other channels.
    return;
  }
  // The cue only waits here; assign_voices gives it a voice during the next sample.
  audio_.enqueue(cue);
}

void RelayAudio::submit_fact(const AudioFact& fact) {
  // A fact is refused whole if its mode has bits beyond the three read below or if any number is
  // not finite, so no NaN reaches a gain or a position.
  if (fact.mode > 7 || !finite_all(fact.values) || !finite_all(fact.position) || !finite_all(fact.vector)) return;
  switch (fact.kind) {
    case 1:
      listener_.present = true;
      listener_.fact = fact;
      listener_.active = (fact.mode & 1u) != 0;
      listener_.replay = (fact.mode & 2u) != 0;
      listener_.full_doppler = (fact.mode & 4u) != 0;
      break;
    // Each of the two replay voices keeps only its latest fact; a new one replaces it outright.
    case 2: replay_voices_[0] = fact; break;
    case 3: replay_voices_[1] = fact; break;
    case 4: {
      // A hard impact on a ship (identity: its player id + 1), heard as a
      // boom whose loudness follows the impact speed.
      if (fact.id < 1 || fact.id > kShipSlots) return;
      // Identities start at one, so the check also keeps the subtraction for the slot index below
      // from wrapping around.
      const float speed = fact.values[0];
      if (!(speed >= kImpactBoomSpeed)) return;
      // The gain grows from 0.10 at 18 m/s to 0.28 at 100 m/s and stays there; 59 m/s is halfway,
      // (59 - 18) / 82 = 0.5, and gives 0.19.
      const float gain = 0.1f + 0.18f * std::clamp((speed - kImpactBoomSpeed) / 82.0f, 0.0f, 1.0f);
      hold(static_cast<std::size_t>(fact.id - 1), ga::kSonicBoomAsset, kImpactBoomHold, fact.position, gain, 1.35f);
      break;
    }
    default: break;
  }
}

// ---- one sample ----

void RelayAudio::sample(const RelayAudioInput& in) {
  // A time that is not finite or not positive counts as zero. The clock is set before the steps
  // below because hold measures its end times from it, and compose later uses the same value.
  clock_ = std::isfinite(in.time) && in.time > 0.0 ? in.time : 0.0;
  watch_own_armour(in);
  sample_strategic(in);
  sample_power_node(in);
  request_sonic_boom(in);
  sample_destroyed_ships(in);
  sample_beams(in);
  // Voices are assigned last, so that cues queued by the steps above sound in this sample's frame
  // together with those that events queued earlier.
  assign_voices(clock_);
}

void RelayAudio::watch_own_armour(const RelayAudioInput& in) {
  const AuthorityShipRecord* ship = nullptr;
  if (in.assigned_player && *in.assigned_player < kShipSlots && in.authority != nullptr) {
    ship = in.authority->find(*in.assigned_player);
  }
  // Without a live record the remembered armour is dropped. When the ship comes back, its first
  // record only sets a new starting value, so a difference across the gap is not heard as a hit.
  if (ship == nullptr || (ship->flags & 1u) == 0) {
    vitals_.present = false;
    vitals_.player = 0;
    vitals_.armour = 0;
    return;
  }
  const std::uint8_t player = *in.assigned_player;
  // The suppression is spent on the first record that matches both shield and armour, and stays
  // set until one does. It is tested before the comparison so that the matching drop makes no
  // sound.
  if (vitals_.suppress && (*vitals_.suppress)[0] == ship->shield && (*vitals_.suppress)[1] == ship->armour) {
    // The scenario already accounts for this hit.
    vitals_.suppress.reset();
  } else if (vitals_.present && vitals_.player == player && ship->armour < vitals_.armour) {
    // Loss is scaled to a full effect at 1000: losing 500 gives x = 0.5, a gain of 0.63 and a
    // pitch of 0.75, so heavier hits sound louder and deeper.
    const float x = std::min(1.0f, static_cast<float>(vitals_.armour - ship->armour) / 1000.0f);
    const ga::Vec3 at = listener_.present ? listener_.fact.position : hundredths(ship->position);
    // The player number is the slot, the same one a hard impact on this ship uses in submit_fact,
    // so whichever comes later replaces the other.
    hold(player, ga::kSonicBoomAsset, kArmourHitHold, at, 0.48f + 0.3f * x, 0.82f - 0.14f * x);
    auto& feel = audio_.combat_feel_evidence();
    if (feel.enabled) bump(feel.armour_cues);
  }
  // The armour is recorded after a suppressed hit as well; otherwise the same loss would be found
  // again in the next sample.
  vitals_.present = true;
  vitals_.player = player;
  vitals_.armour = ship->armour;
}

void RelayAudio::request_sonic_boom(const RelayAudioInput& in) {
  if (!in.sonic_boom_request) return;
  const InterpolatedShipFrame* ship = own_presented_ship(in);
  // The request is dropped, not kept for later, when the own ship is out of play or has no energy
  // left.
  if (ship == nullptr || !(ship->energy > 0.0f)) return;
  audio_.enqueue({ga::kSonicBoomAsset, 0, kSonicBoomHold, ship->position, 1.0f, 1.0f});
}

void RelayAudio::sample_destroyed_ships(const RelayAudioInput& in) {
  // Returning before the counts are replaced keeps the old ones, so a ship destroyed meanwhile is
  // still noticed in the next sample that has both frames.
  if (in.presented == nullptr || in.authority == nullptr) return;
  std::array<DestructionCount, kShipSlots> seen{};
  for (const AuthorityShipRecord& ship : in.authority->records()) {
    if (ship.player_slot >= kShipSlots) continue;
    const DestructionCount& before = destructions_[ship.player_slot];
    // A ship seen for the first time only sets its count, so earlier destructions stay silent. A
    // rise of two between samples makes one explosion, and a count that falls makes none.
    if (before.present && ship.counter > before.count) {
      const InterpolatedShipFrame* presented = in.presented->find(ship.player_slot);
      const ga::Vec3 at = presented != nullptr ? presented->position : hundredths(ship.position);
      audio_.enqueue({ga::kExplosionShipAsset, 0, kShipExplosionHold, at, 1.0f, 1.0f});
    }
    seen[ship.player_slot] = {true, ship.counter};
  }
  // The whole table is replaced, so a ship missing from the records is forgotten and counts as
  // first seen when it returns.
  destructions_ = seen;
}

void RelayAudio::sample_beams(const RelayAudioInput& in) {
  if (in.presented == nullptr) return;
  // Every slot starts as off, so a ship that has left the frame reads as a beam switched off. Its
  // entry in beam_positions_ is not cleared, which gives the tail cue a place to sound.
  std::array<std::uint8_t, kShipSlots> now{};
  for (const InterpolatedShipFrame& ship : in.presented->ships()) {
    if (ship.player_slot >= kShipSlots) continue;
    const std::size_t id = ship.player_slot;
    now[id] = ship.beam_on != 0 ? 1 : 0;
    beam_positions_[id] = ship.position;
  }
  for (std::size_t id = 0; id < kShipSlots; ++id) {
    // A ship gone from the frame while its beam was on stops at its last
    // position.
    if (now[id] != 0 && beams_[id] == 0) {
      // Cues are made only on a change between two samples; the sustained sound in between comes
      // from set_ship_loops. There is no first-sight rule here, so a beam already on after a
      // rebase plays its start.
      audio_.enqueue({kBeamStartAsset, 0, kBeamCueHold, beam_positions_[id], 0.82f, 1.0f});
    } else if (now[id] == 0 && beams_[id] != 0) {
      audio_.enqueue({kBeamTailAsset, 0, kBeamCueHold, beam_positions_[id], 0.82f, 1.0f});
    }
  }
  beams_ = now;
}

void RelayAudio::assign_voices(double now) {
  const auto voices = audio_.one_shot_voices();
  auto& feel = audio_.combat_feel_evidence();
  auto& grid = audio_.power_grid_evidence();
  while (auto cue = audio_.pop_pending()) {
    // A voice that has ended counts as idle even if set_one_shot_voices has not cleared it yet,
    // since the test goes by its end time.
    const auto idle =
        std::find_if(voices.begin(), voices.end(), [now](const ga::AudioVoice& v) { return !v.live_at(now); });
    std::size_t index = 0;
    if (idle != voices.end()) {
      index = static_cast<std::size_t>(idle - voices.begin());
    } else {
      // With no idle voice, the one at the cursor is cut off, and the cursor moves on so that the
      // next steal takes another. The index is used unchecked below, so the cursor has to stay
      // under the number of voices.
      index = audio_.steal_cursor();
      audio_.set_steal_cursor(index + 1);
      if (feel.enabled) bump(feel.voice_steals);
      if (grid.enabled) bump(grid.voice_steals);
    }
    // The voice stores an end time, not a length: a cue of 0.8 seconds admitted at 10.0 is live
    // until 10.8. The cue's sequence becomes the voice's generation.
    voices[index] = {cue->asset, cue->sequence, now + cue->duration, cue->position, cue->gain, cue->pitch};
    if (grid.enabled) {
      bump(grid.cue_admissions);
      ga::increment_category_admission(grid, cue->asset);
    }
  }
}

// ---- the frame ----

AudioResult RelayAudio::compose(const RelayAudioInput& in, const music::GameMusic& music, qa::AudioFrame& frame) {
  // The frame is rebuilt from nothing, so a loop that isn't set again simply drops out. A failing
  // step returns at once and leaves the frame partly filled and unpublished, with the loop flags
  // at the end not yet cleared.
  frame.clear();
  if (auto r = set_warnings(in, frame); !r) return r;
  if (auto r = set_ship_loops(in, frame); !r) return r;
  if (auto r = set_strategic_loops(frame); !r) return r;
  if (auto r = set_doppler_voices(in, frame); !r) return r;
  if (auto r = set_one_shot_voices(clock_, frame); !r) return r;
  // The semantic slots filled by hold are separate from the one-shot voices set just before, so
  // armour and impact booms neither need an idle voice nor get stolen.
  if (auto r = audio_.publish_semantic_one_shots(frame, clock_); !r) return r;
  if (auto r = music.append_sources(frame); !r) return r;
  frame.publish();
  audio_.observe_power_grid_ai_frame(frame, clock_);
  // The loops are found again by the next sample. The power-node hum keeps
  // its own flag: the game audio fades it out over the next samples.
  construction_.active = false;
  fabrication_.active = false;
  return {};
}

bool RelayAudio::missile_incoming(const RelayAudioInput& in) const {
  const InterpolatedShipFrame* ship = own_presented_ship(in);
  if (ship == nullptr || in.projectiles == nullptr) return false;
  // Teams follow from the slot number: with four players per team, slots 0 to 3 are team 1 and
  // slots from 4 on are team 2.
  const std::uint8_t own_team = *in.assigned_player < in.players_per_team ? 1 : 2;
  const std::uint8_t hostile_team = own_team == 1 ? 2 : 1;
  namespace pp = qorv_client::presentation::projectile_presentation;
  for (std::size_t i = 0; i < pp::kSlotCount; ++i) {
    const auto& slot = in.projectiles->slot(i);
    if (!slot || !is_rocket(slot->kind) || slot->team != hostile_team) continue;
    const ga::Vec3 d{slot->presented[0] - ship->position[0], slot->presented[1] - ship->position[1],
                     slot->presented[2] - ship->position[2]};
    // The comparisons here are written negated so that a NaN fails them and the rocket is skipped.
    if (!(length(d) <= kMissileRange)) continue;
    const ga::Vec3& v = slot->velocity;
    const float speed2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // A rocket slower than 1 m/s is passed over, which also keeps the division below away from
    // zero.
    if (!(speed2 >= 1.0f)) continue;
    // Time of the closest approach along the rocket's present course.
    const float t = -(d[0] * v[0] + d[1] * v[1] + d[2] * v[2]) / speed2;
    // A negative time means the rocket is already moving away from the ship.
    if (!(t >= 0.0f && t <= kMissileHorizon)) continue;
    // For a rocket 300 m off along x flying at -150 m/s, t = 45000 / 22500 = 2 seconds and the
    // miss distance is 0, so the warning plays. The ship's own velocity is not part of this
    // estimate.
    const ga::Vec3 miss{d[0] + v[0] * t, d[1] + v[1] * t, d[2] + v[2] * t};
    if (length(miss) <= kMissileMissDistance) return true;
  }
  return false;
}

AudioResult RelayAudio::set_warnings(const RelayAudioInput& in, qa::AudioFrame& frame) const {
  const InterpolatedShipFrame* ship = own_presented_ship(in);
  const bool shield_down = ship != nullptr && ship->shield <= 0.0f;
  const bool energy_out = ship != nullptr && ship->energy <= 0.0f;
  const bool missile = ship != nullptr && missile_incoming(in);
  const std::array<float, 4> gains = {0.25f * effects_, 0.25f * effects_, effects_, 0.85f * effects_};
  // Running out of energy drives two warnings at once, the second and the third, at different
  // gains.
  const std::array<bool, 4> playing = {shield_down, energy_out, energy_out, missile};
  // All four sources are set in every frame, silent ones with their state flag at zero, so unlike
  // the ship loops they don't vanish from the frame when they stop.
  for (std::size_t i = 0; i < gains.size(); ++i) {
    if (auto r = set(frame, warning_source(i, gains[i], playing[i])); !r) return r;
  }
  return {};
}

AudioResult RelayAudio::set_ship_loops(const RelayAudioInput& in, qa::AudioFrame& frame) const {
  if (in.presented == nullptr) return {};
  for (const InterpolatedShipFrame& ship : in.presented->ships()) {
    if (ship.present == 0 || ship.player_slot >= kShipSlots) continue;
    const std::uint64_t id = ship.player_slot;
    const ga::Vec3& v = ship.velocity;
    const float speed = length(v);
    const float horizontal = std::sqrt(v[0] * v[0] + v[2] * v[2]);
    const float vertical = std::fabs(v[1]);
    // The pitch is 0.82 at rest, 1.02 at 140 m/s and reaches its ceiling of 1.24 at 294 m/s.
    const float engine_pitch = std::clamp(0.82f + speed / 700.0f, 0.82f, 1.24f);
    if (auto r = set(frame, ship_loop(kEngineBase + id, kEngineAsset, ship.position, 0.28f * effects_, engine_pitch));
        !r) {
      return r;
    }
    if (horizontal > 5.0f) {
      // The floor makes the loop start at an audible level: at just over 5 m/s the quotient is
      // about 0.03 and is raised to 0.08, where it stays up to 14.4 m/s. The ceiling of 0.46 is
      // met at 82.8 m/s.
      const float gain = effects_ * std::clamp(horizontal / 180.0f, 0.08f, 0.46f);
      if (auto r = set(frame, ship_loop(kLateralBase + id, kLateralThrustAsset, ship.position, gain, 1.0f)); !r) {
        return r;
      }
    }
    if (vertical > 3.0f) {
      // Climbing and sinking sound alike, as the speed is taken without its sign. The factor stays
      // at 0.08 up to 8 m/s and at 0.52 from 52 m/s on.
      const float gain = effects_ * std::clamp(vertical / 100.0f, 0.08f, 0.52f);
      if (auto r = set(frame, ship_loop(kUpThrustBase + id, kUpThrustAsset, ship.position, gain, 1.0f)); !r) {
        return r;
      }
    }
    if (ship.beam_on != 0) {
      if (auto r = set(frame, ship_loop(kBeamLoopBase + id, kBeamLoopAsset, ship.position, 0.82f * effects_, 1.0f));
          !r) {
        return r;
      }
    }
  }
  return {};
}

AudioResult RelayAudio::set_one_shot_voices(double now, qa::AudioFrame& frame) {
  const auto voices = audio_.one_shot_voices();
  for (std::size_t i = 0; i < voices.size(); ++i) {
    ga::AudioVoice& voice = voices[i];
    // Voices past their end are wiped here, so composing a frame also changes state. It has to be
    // given the clock that assign_voices used, or a fresh voice could be judged by another time.
    if (voice.active() && !voice.live_at(now)) voice = ga::AudioVoice{};
    if (!voice.active()) continue;
    qa::AudioSource source;
    source.id = kOneShotBase + i;
    source.asset = compiled_asset(voice.asset);
    source.position = voice.position;
    source.attenuation = ga::cue_category(voice.asset) == ga::CueCategory::Explosion ? kExplosionRange : kDefaultRange;
    // The source id belongs to the voice's place and is used again by later cues; the generation
    // is what tells a new cue there from the one before.
    source.generation = voice.generation;
    source.gain = voice.gain * effects_;
    source.pitch = voice.pitch;
    source.state_flag = 1;
    source.looping = 0;
    source.relative = 0;
    if (auto r = set(frame, source); !r) return r;
  }
  return {};
}

// Forgets everything remembered from the previous scene, so that its armour and destruction counts
// are not compared with the new one's. The levels, the clock and the sequence counter are left
// alone; a restarted counter would hand out generations already used.
void RelayAudio::rebase(qa::AudioFrame& frame) {
  audio_.rebase_match_scene(frame);
  vitals_ = VitalsWatch{};
  destructions_ = {};
  beams_ = {};
  beam_positions_ = {};
  listener_ = ListenerState{};
  replay_voices_ = {};
  voices_ = {};
  // Clearing the array also wipes this voice's pitch, so it has to be set again afterwards.
  voices_[2].pitch = 0.72f;
  counters_ = {};
  construction_ = ProgressLoop{};
  fabrication_ = ProgressLoop{};
  strategic_ = StrategicCache{};
  strategic_suppressed_ = 0;
}

std::uint64_t RelayAudio::next_sequence() {
  // The first number given out is 1. At the largest value the counter stays put, so numbers would
  // then repeat instead of starting over.
  sequence_ = veva_varu::saturating_add(sequence_, std::uint64_t{1});
  return sequence_;
}

void RelayAudio::hold(std::size_t slot, std::string_view asset, double seconds, const game_audio::Vec3& position,
                      float gain, float pitch) {
  // The caller names the slot, so a new sound replaces whatever that slot still holds, with no
  // queue and no search. A slot out of range is dropped before a sequence number is spent.
  const auto slots = audio_.semantic_slots();
  if (slot >= slots.size()) return;
  // The end is measured from the clock of the latest sample, so a fact submitted between two
  // samples counts from the earlier one.
  slots[slot] = {asset, next_sequence(), clock_ + seconds, position, gain, pitch};
  auto& grid = audio_.power_grid_evidence();
  if (grid.enabled) {
    // Both counts rise together because a hold that gets this far has already been placed.
    bump(grid.semantic_attempts);
    bump(grid.semantic_admissions);
  }
}

}  // namespace qorv_game_product::relay
