#pragma once
// The game's audio scene: the pending one-shot cues and their limits, the
// one-shot voices the relay fills from them, the semantic slots published
// as fixed sources, the power-node loop, the per-category cue counters and
// the evidence records acceptance runs read. All storage is fixed; nothing
// is allocated per frame. Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_presentation/audio_frame.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}

namespace qorv_game_product::game_audio {

using Vec3 = std::array<float, 3>;

inline constexpr std::size_t kPendingCueCapacity = 64;
inline constexpr std::size_t kOneShotVoiceCount = 64;
inline constexpr std::size_t kSemanticSlotCount = 27;
inline constexpr std::size_t kAudioFrameCapacity = 512;
// Semantic slots 0..23 belong to the ship slots; the last three are shared.
inline constexpr std::size_t kShieldHitSlot = 24;
inline constexpr std::size_t kShieldRestoredSlot = 25;
inline constexpr std::size_t kStrategicDestructionSlot = 26;
inline constexpr std::uint64_t kSemanticSourceBase = 2000;

inline constexpr std::string_view kPlasmaBoltAsset = "sounds/plasma-bolt.wav";
inline constexpr std::string_view kExplosionShipAsset = "sounds/explosion-ship.wav";
inline constexpr std::string_view kExplosionHeavyAsset = "sounds/explosion-heavy.wav";
inline constexpr std::string_view kExplosionImpactAsset = "sounds/explosion-impact.wav";
inline constexpr std::string_view kSonicBoomAsset = "sounds/sonic-boom.wav";

// One queued one-shot. `asset` views a static text.
struct PendingCue {
  std::string_view asset;
  std::uint64_t sequence = 0;  // given by enqueue; later the voice's generation
  double duration = 0.0;       // seconds the voice stays allocated once admitted
  Vec3 position{};             // metres
  float gain = 1.0f;
  float pitch = 1.0f;
};

// A one-shot voice or semantic slot; free while `asset` is empty.
struct AudioVoice {
  std::string_view asset;
  std::uint64_t generation = 0;
  double expiry = 0.0;  // seconds on the presentation clock
  Vec3 position{};
  float gain = 0.0f;
  float pitch = 1.0f;

  bool active() const { return !asset.empty(); }
  // Holds an asset and still plays after `now`.
  bool live_at(double now) const { return active() && expiry > now; }
};

enum class CueCategory : std::uint8_t { None, Plasma, Explosion, SonicBoom };

// The category of a cue, by its exact asset path.
CueCategory cue_category(std::string_view asset);

struct PowerNodeLoop {
  bool active = false;
  std::uint32_t node_id = 0;        // node index + 1
  std::uint32_t voice_node_id = 0;  // the same id, as the published voice carries it
  float level = 0.0f;
  float pitch = 1.0f;
  float maximum_distance = 0.0f;
  Vec3 position{};
};

// What the combat-feel duel hears, counted while enabled (saturating).
struct CombatFeelEvidence {
  bool enabled = false;
  std::uint64_t voice_steals = 0;
  std::uint64_t pending_evictions = 0;  // cues dropped from a full queue
  std::uint64_t plasma_launches = 0;    // plasma launch cues the relay queued
  std::uint64_t explosion_cues = 0;     // explosion cues queued
  std::uint64_t armour_cues = 0;        // the own ship's armour-hit cues the relay held

  // Enabled with every counter 0.
  static CombatFeelEvidence started() {
    CombatFeelEvidence evidence;
    evidence.enabled = true;
    return evidence;
  }
};

struct EvidenceReportEntry {
  std::string_view key;
  std::uint64_t value = 0;
};

struct PowerGridAudioEvidence {
  bool enabled = false;
  std::uint64_t observed_frames = 0;
  std::uint16_t frame_capacity = 0;
  std::uint16_t frame_sources_high_water = 0;
  std::uint16_t pending_capacity = 0;
  std::uint16_t one_shot_capacity = 0;
  std::uint16_t semantic_voice_capacity = 0;
  std::uint64_t cue_attempts = 0;
  std::uint64_t cue_admissions = 0;
  std::uint64_t pending_evictions = 0;
  std::uint64_t voice_steals = 0;
  std::uint64_t plasma_cue_attempts = 0;
  std::uint64_t plasma_cue_admissions = 0;
  std::uint64_t explosion_cue_attempts = 0;
  std::uint64_t explosion_cue_admissions = 0;
  std::uint64_t sonic_cue_attempts = 0;
  std::uint64_t sonic_cue_admissions = 0;
  std::uint64_t semantic_attempts = 0;
  std::uint64_t semantic_admissions = 0;
  std::uint64_t semantic_suppressions = 0;
  std::uint16_t one_shot_high_water = 0;
  std::uint16_t semantic_high_water = 0;

  static constexpr std::size_t kReportEntryCount = 21;

  // Enabled, every counter and high-water mark 0, the capacities set.
  void enable();
  // The record under its report keys, in report order.
  std::array<EvidenceReportEntry, kReportEntryCount> report() const;
};

// One to the category's attempt or admission counter (saturating); a path
// outside the categories changes nothing.
void increment_category_attempt(PowerGridAudioEvidence& record, std::string_view asset);
void increment_category_admission(PowerGridAudioEvidence& record, std::string_view asset);

// A position of whole centimetres in metres.
Vec3 centimetres(const std::array<std::int32_t, 3>& position);

class GameAudio {
 public:
  // Queues a cue, dropping the oldest when the queue is full, and numbers it.
  void enqueue(const PendingCue& cue);

  // Writes the semantic slots as sources 2000..2026, freeing the slots that
  // expired at or before `now`. Stops at the frame's first refusal.
  std::expected<void, qorv_presentation::audio::AudioFrameError> publish_semantic_one_shots(
      qorv_presentation::audio::AudioFrame& frame, double now);

  // Moves the loop toward socket `node` of the arena, or fades it out when
  // the arena has no such socket.
  void update_power_node(const qorv_arena_data::PreparedArenaData& arena, std::size_t node,
                         float maximum_distance, float target_level, float target_pitch, float dt);

  // With the power-grid evidence enabled: one more observed frame and the
  // high-water marks raised from `frame` and the voices live after `now`.
  void observe_power_grid_ai_frame(const qorv_presentation::audio::AudioFrame& frame, double now);

  // Clears the per-match scene at the start of a new match scene; `frame`
  // loses its sources and moves to its next generation.
  void rebase_match_scene(qorv_presentation::audio::AudioFrame& frame);

  // The pending queue, oldest first.
  std::size_t pending_count() const { return pending_count_; }
  const PendingCue& pending(std::size_t index) const;
  // Removes and returns the oldest cue; none when the queue is empty.
  std::optional<PendingCue> pop_pending();

  std::uint64_t cue_sequence() const { return cue_sequence_; }
  std::span<AudioVoice, kOneShotVoiceCount> one_shot_voices() { return one_shot_voices_; }
  std::span<const AudioVoice, kOneShotVoiceCount> one_shot_voices() const { return one_shot_voices_; }
  std::span<AudioVoice, kSemanticSlotCount> semantic_slots() { return semantic_slots_; }
  std::span<const AudioVoice, kSemanticSlotCount> semantic_slots() const { return semantic_slots_; }

  std::size_t steal_cursor() const { return steal_cursor_; }
  void set_steal_cursor(std::size_t cursor) { steal_cursor_ = cursor % kOneShotVoiceCount; }

  float effects_level() const { return effects_level_; }
  void set_effects_level(float level) { effects_level_ = level; }

  const PowerNodeLoop& power_node() const { return power_node_; }

  CombatFeelEvidence& combat_feel_evidence() { return combat_feel_; }
  const CombatFeelEvidence& combat_feel_evidence() const { return combat_feel_; }
  PowerGridAudioEvidence& power_grid_evidence() { return power_grid_; }
  const PowerGridAudioEvidence& power_grid_evidence() const { return power_grid_; }

 private:
  std::array<PendingCue, kPendingCueCapacity> pending_{};
  std::size_t pending_head_ = 0;  // ring index of the oldest cue
  std::size_t pending_count_ = 0;
  std::uint64_t cue_sequence_ = 0;
  std::array<AudioVoice, kOneShotVoiceCount> one_shot_voices_{};
  std::array<AudioVoice, kSemanticSlotCount> semantic_slots_{};
  std::size_t steal_cursor_ = 0;
  float effects_level_ = 1.0f;
  PowerNodeLoop power_node_{};
  CombatFeelEvidence combat_feel_{};
  PowerGridAudioEvidence power_grid_{};
};

}  // namespace qorv_game_product::game_audio
