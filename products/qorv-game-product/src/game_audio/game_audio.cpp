// The game's audio scene: pending cues, one-shot voices and semantic slots.
#include "qorv_game_product/game_audio/game_audio.h"

#include <algorithm>
#include <limits>

#include "qorv_arena_data/prepared_arena.h"
#include "veva_varu/int_math.h"

namespace qorv_game_product::game_audio {

namespace qa = qorv_presentation::audio;

namespace {

constexpr float kSilentLevel = 0.001f;
constexpr float kLevelRatePerSecond = 1.5f;
constexpr float kPitchRatePerSecond = 0.7f;
constexpr float kMinimumPitch = 0.01f;

// Stops at the largest value instead of wrapping to 0, so a long session cannot make a counter
// look small again.
void bump(std::uint64_t& counter) { counter = veva_varu::saturating_add(counter, std::uint64_t{1}); }

// Keeps the highest value seen. Counts above 65535 are capped before the narrowing; without that,
// 65536 would become 0 and be lost.
void raise(std::uint16_t& mark, std::size_t seen) {
  const auto capped = static_cast<std::uint16_t>(std::min<std::size_t>(seen, std::numeric_limits<std::uint16_t>::max()));
  mark = std::max(mark, capped);
}

// Cannot overshoot: from 0.9 towards 1.0 with a step of 0.3 the result is exactly 1.0. A step of 0
// changes nothing.
float move_toward(float current, float target, float step) {
  if (current < target) return std::min(current + step, target);
  if (current > target) return std::max(current - step, target);
  return current;
}

bool is_explosion(std::string_view asset) { return cue_category(asset) == CueCategory::Explosion; }

// Gives an idle slot an asset to name, because publish_semantic_one_shots sends a source for each
// slot even when it is silent.
std::string_view default_slot_asset(std::size_t slot) {
  if (slot == kStrategicDestructionSlot) return kExplosionHeavyAsset;
  if (slot == kShieldHitSlot) return kPlasmaBoltAsset;
  return kSonicBoomAsset;
}

template <std::size_t N>
std::size_t live_count(const std::array<AudioVoice, N>& voices, double now) {
  return static_cast<std::size_t>(
      std::count_if(voices.begin(), voices.end(), [now](const AudioVoice& v) { return v.live_at(now); }));
}

}  // namespace

// The one place that sorts assets into categories; the evidence counters, the combat-feel count
// and the explosion attenuation all follow it, so a new asset left out here is treated as None by
// all of them.
CueCategory cue_category(std::string_view asset) {
  if (asset == kPlasmaBoltAsset) return CueCategory::Plasma;
  if (asset == kExplosionShipAsset || asset == kExplosionHeavyAsset || asset == kExplosionImpactAsset) {
    return CueCategory::Explosion;
  }
  if (asset == kSonicBoomAsset) return CueCategory::SonicBoom;
  return CueCategory::None;
}

namespace {

// The attempt or admission counter of the asset's category, or none.
std::uint64_t* category_counter(PowerGridAudioEvidence& record, std::string_view asset, bool admission) {
  switch (cue_category(asset)) {
    case CueCategory::Plasma: return admission ? &record.plasma_cue_admissions : &record.plasma_cue_attempts;
    case CueCategory::Explosion:
      return admission ? &record.explosion_cue_admissions : &record.explosion_cue_attempts;
    case CueCategory::SonicBoom: return admission ? &record.sonic_cue_admissions : &record.sonic_cue_attempts;
    case CueCategory::None: break;
  }
  // An asset without a category gives a null pointer, and the two callers below then count
  // nothing.
  return nullptr;
}

}  // namespace

void increment_category_attempt(PowerGridAudioEvidence& record, std::string_view asset) {
  if (auto* counter = category_counter(record, asset, false)) bump(*counter);
}

void increment_category_admission(PowerGridAudioEvidence& record, std::string_view asset) {
  if (auto* counter = category_counter(record, asset, true)) bump(*counter);
}

void PowerGridAudioEvidence::enable() {
  *this = PowerGridAudioEvidence{};
  enabled = true;
  frame_capacity = static_cast<std::uint16_t>(kAudioFrameCapacity);
  pending_capacity = static_cast<std::uint16_t>(kPendingCueCapacity);
  one_shot_capacity = static_cast<std::uint16_t>(kOneShotVoiceCount);
  semantic_voice_capacity = static_cast<std::uint16_t>(kSemanticSlotCount);
}

std::array<EvidenceReportEntry, PowerGridAudioEvidence::kReportEntryCount> PowerGridAudioEvidence::report() const {
  return {{
      {"audioObservedFrames", observed_frames},
      {"audioFrameCapacity", frame_capacity},
      {"audioFrameSourcesHighWater", frame_sources_high_water},
      {"audioPendingCapacity", pending_capacity},
      {"audioOneShotCapacity", one_shot_capacity},
      {"audioSemanticVoiceCapacity", semantic_voice_capacity},
      {"audioCueAttempts", cue_attempts},
      {"audioCueAdmissions", cue_admissions},
      {"audioPendingEvictions", pending_evictions},
      {"audioVoiceSteals", voice_steals},
      {"audioPlasmaCueAttempts", plasma_cue_attempts},
      {"audioPlasmaCueAdmissions", plasma_cue_admissions},
      {"audioExplosionCueAttempts", explosion_cue_attempts},
      {"audioExplosionCueAdmissions", explosion_cue_admissions},
      {"audioSonicCueAttempts", sonic_cue_attempts},
      {"audioSonicCueAdmissions", sonic_cue_admissions},
      {"audioSemanticAttempts", semantic_attempts},
      {"audioSemanticAdmissions", semantic_admissions},
      {"audioSemanticSuppressions", semantic_suppressions},
      {"audioOneShotHighWater", one_shot_high_water},
      {"audioSemanticHighWater", semantic_high_water},
  }};
}

// Whole hundredths become units, so 250 gives 2.5. Each component is converted to float before the
// division, since an integer division would drop the fraction.
Vec3 centimetres(const std::array<std::int32_t, 3>& position) {
  return {static_cast<float>(position[0]) / 100.0f, static_cast<float>(position[1]) / 100.0f,
          static_cast<float>(position[2]) / 100.0f};
}

// Adds to a ring of fixed size and never refuses a cue: when the ring is full, the oldest one
// makes room. An attempt is counted whether or not that happens.
void GameAudio::enqueue(const PendingCue& cue) {
  if (power_grid_.enabled) {
    bump(power_grid_.cue_attempts);
    increment_category_attempt(power_grid_, cue.asset);
  }
  if (combat_feel_.enabled && cue_category(cue.asset) == CueCategory::Explosion) bump(combat_feel_.explosion_cues);
  if (pending_count_ == kPendingCueCapacity) {
    // Moving the head forward drops the oldest cue without touching its contents; the slot it
    // frees is the one written below.
    pending_head_ = (pending_head_ + 1) % kPendingCueCapacity;
    --pending_count_;
    if (combat_feel_.enabled) bump(combat_feel_.pending_evictions);
    if (power_grid_.enabled) bump(power_grid_.pending_evictions);
  }
  bump(cue_sequence_);
  // The first free slot after the waiting cues. With a capacity of 4, a head at 3 and 2 cues
  // waiting, it is (3 + 2) % 4 = 1.
  PendingCue& slot = pending_[(pending_head_ + pending_count_) % kPendingCueCapacity];
  slot = cue;
  // Set after the copy, so a sequence number supplied by the caller is replaced by the scene's own
  // running one.
  slot.sequence = cue_sequence_;
  ++pending_count_;
}

// Index 0 is the oldest waiting cue. The index must be below the pending count; a larger one wraps
// round to a slot that holds no waiting cue.
const PendingCue& GameAudio::pending(std::size_t index) const {
  return pending_[(pending_head_ + index) % kPendingCueCapacity];
}

std::optional<PendingCue> GameAudio::pop_pending() {
  if (pending_count_ == 0) return std::nullopt;
  // Copied out before the head moves, because a later enqueue may overwrite the slot.
  PendingCue cue = pending_[pending_head_];
  pending_head_ = (pending_head_ + 1) % kPendingCueCapacity;
  --pending_count_;
  return cue;
}

// Sends one source for each slot in each frame, active or idle, so the set of source ids stays the
// same and only their state changes. The first refused source ends the call with its error.
std::expected<void, qa::AudioFrameError> GameAudio::publish_semantic_one_shots(qa::AudioFrame& frame, double now) {
  for (std::size_t i = 0; i < kSemanticSlotCount; ++i) {
    AudioVoice& slot = semantic_slots_[i];
    // A slot whose expiry equals now is already over. It is cleared before anything is read from
    // it, so the source below is published as idle.
    if (slot.active() && slot.expiry <= now) slot = AudioVoice{};
    const bool active = slot.active();
    const std::string_view asset = active ? slot.asset : default_slot_asset(i);
    auto locator = qa::AudioAssetLocator::try_new(asset);
    // Slot assets are compiled-in paths; one that fails validation is a
    // broken source, refused like any other.
    if (!locator) return std::unexpected(qa::AudioFrameError{qa::AudioFrameErrorKind::InvalidSource, 0});

    qa::AudioSource source;
    source.id = kSemanticSourceBase + i;
    source.asset = *locator;
    source.position = active ? slot.position : Vec3{};
    // An idle slot uses generation 1 with zero gain and state flag 0. The effects level is applied
    // to the gain here, at publication, so a level change also reaches voices that are already
    // playing.
    source.generation = active ? slot.generation : 1;
    source.gain = (active ? slot.gain : 0.0f) * effects_level_;
    source.pitch = active ? slot.pitch : 1.0f;
    source.state_flag = active ? 1 : 0;
    source.looping = 0;
    source.relative = 0;
    // Slots from the shield hit onwards get their own attenuation, wider for explosions than for
    // other assets; earlier slots keep the default of AudioSource.
    if (i >= kShieldHitSlot) {
      source.attenuation = is_explosion(asset) ? qa::AudioAttenuation{60.0f, 1200.0f, 1.0f}
                                               : qa::AudioAttenuation{48.0f, 300.0f, 1.0f};
    }
    if (auto set = frame.set_source(source); !set) return std::unexpected(set.error());
  }
  return {};
}

void GameAudio::update_power_node(const qorv_arena_data::PreparedArenaData& arena, std::size_t node,
                                  float maximum_distance, float target_level, float target_pitch, float dt) {
  const float t = std::max(dt, 0.0f);
  PowerNodeLoop& loop = power_node_;
  // An index past the sockets means that no node is wanted. The loop then fades where it is,
  // keeping its position and node id, and becomes inactive only once it is silent; from level 1.0
  // that takes about two thirds of a second.
  if (node >= arena.sockets.size()) {
    loop.level = move_toward(loop.level, 0.0f, kLevelRatePerSecond * t);
    if (loop.level <= kSilentLevel) {
      loop.active = false;
      loop.level = 0.0f;
      loop.pitch = 1.0f;
    }
    return;
  }
  const auto& socket = arena.sockets[node];
  const float tile = static_cast<float>(arena.tile_size);
  const float elevation = socket.world_y ? static_cast<float>(*socket.world_y) : 0.155f * tile;
  // The height is a share of the tile size added to the socket's own elevation, or to 0.155 of a
  // tile when it has none. With tiles of 30 and no elevation that is 8 + 4.65 = 12.65.
  loop.position = {static_cast<float>(socket.world_x), tile * 0.4f * (2.0f / 3.0f) + elevation,
                   static_cast<float>(socket.world_z)};
  const float pitch_target = std::max(target_pitch, kMinimumPitch);
  // A silent loop takes the target pitch at once, since no one can hear the jump; an audible one
  // slides towards it below. This has to be tested before the level is raised.
  if (loop.level <= kSilentLevel) loop.pitch = pitch_target;
  loop.active = true;
  // The id is the index plus one, so socket 0 has id 1 and no socket has id 0.
  loop.node_id = static_cast<std::uint32_t>(node) + 1;
  loop.voice_node_id = loop.node_id;
  loop.maximum_distance = maximum_distance;
  // A negative target counts as silence. Level and pitch move at separate rates: in 0.1 s the
  // level changes by at most 0.15 and the pitch by at most 0.07.
  loop.level = move_toward(loop.level, std::max(target_level, 0.0f), kLevelRatePerSecond * t);
  loop.pitch = move_toward(loop.pitch, pitch_target, kPitchRatePerSecond * t);
}

// Only reads the frame and the voices, so it belongs after the frame has been filled. The marks
// keep the highest counts seen, and live voices are judged at the given time, not by whether their
// slot is in use.
void GameAudio::observe_power_grid_ai_frame(const qa::AudioFrame& frame, double now) {
  if (!power_grid_.enabled) return;
  bump(power_grid_.observed_frames);
  raise(power_grid_.frame_sources_high_water, frame.sources().size());
  raise(power_grid_.one_shot_high_water, live_count(one_shot_voices_, now));
  raise(power_grid_.semantic_high_water, live_count(semantic_slots_, now));
}

void GameAudio::rebase_match_scene(qa::AudioFrame& frame) {
  // Setting the head and the count empties the queue; the old cues stay in memory but can no
  // longer be reached.
  pending_head_ = 0;
  pending_count_ = 0;
  one_shot_voices_.fill(AudioVoice{});
  semantic_slots_.fill(AudioVoice{});
  // Reset together with the voices, so that stealing in the new match begins at the first voice
  // again.
  steal_cursor_ = 0;

  // An empty frame published once: no sources, the next generation.
  frame.clear();
  frame.publish();

  // Drops the loop at once, without the fade that update_power_node gives a node that is no longer
  // wanted.
  power_node_ = PowerNodeLoop{};

  // The Doppler voices and the strategic capture are reset here as well,
  // next to the loops they sit with, once the scene holds them.

  // The cue sequence, the effects level and whether each evidence record is
  // enabled carry over; an enabled power-grid record starts counting afresh.
  if (power_grid_.enabled) power_grid_.enable();
}

}  // namespace qorv_game_product::game_audio
