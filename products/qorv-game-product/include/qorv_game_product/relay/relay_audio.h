#pragma once
// RelayAudio: every sound effect of the live game as the relay decides it.
// Replicated facts (projectile launches and impacts, destroyed ships,
// beams, strategic changes, the own ship's vitals) and the world
// presentation's audio facts become cues and looping sources; a fixed pool
// of one-shot voices takes the cues; each sampled frame ends in one audio
// frame for the host, ordered by source id, with the soundtrack's decks
// appended. Fixed storage throughout: a warm sample allocates nothing.
// Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_game_product/game_audio/doppler_audio.h"
#include "qorv_game_product/game_audio/game_audio.h"
#include "qorv_game_product/arena_presentation/strategic_audio.h"
#include "qorv_game_product/relay/rendered_presentation_relay.h"
#include "qorv_presentation/audio_frame.h"

namespace qorv_arena_data {
struct PreparedArena;
}
namespace qorv_client::presentation::projectile_presentation {
class ProjectilePresentationState;
}
namespace qorv_protocol {
struct ReplicatedProjectileEvent;
}
namespace qorv_game_product::music {
class GameMusic;
struct SituationInput;
}  // namespace qorv_game_product::music

namespace qorv_game_product::relay {

struct AuthorityFrame;

// What one sample reads; a null pointer is an absent record.
struct RelayAudioInput {
  // The presented (interpolated) world of this sample.
  const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame* presented = nullptr;
  // The newest authority world frame, as sent and as ship records.
  const qorv_protocol::WorldFrame* world = nullptr;
  const AuthorityFrame* authority = nullptr;
  const qorv_protocol::StrategicState* strategic = nullptr;
  const qorv_protocol::LobbyState* lobby = nullptr;
  // The active arena candidate.
  const qorv_arena_data::PreparedArena* arena = nullptr;
  // The live replicated projectiles.
  const qorv_client::presentation::projectile_presentation::ProjectilePresentationState* projectiles = nullptr;
  std::optional<std::uint8_t> assigned_player;
  std::uint8_t players_per_team = 0;
  bool sonic_boom_request = false;
  double time = 0.0;  // the update time, seconds
  float delta = 0.0f;
};

// A hold slot's cue or a one-shot voice is a game_audio::AudioVoice; the
// hold slots are the game audio's semantic slots (0..23 by player id, then
// 24 shield hit, 25 shield restored, 26 strategic destruction).

// A strategic loop the sample found this frame (relay construction or
// deployable fabrication).
struct ProgressLoop {
  bool active = false;  // found this frame; cleared after each frame
  std::uint64_t sequence = 1;
  game_audio::Vec3 position{};
  float progress = 0.0f;    // 0..1 (fabrication may exceed 1)
  float efficiency = 0.0f;  // fabrication only
};

// The last listener fact of the world presentation.
struct ListenerState {
  bool present = false;
  AudioFact fact{};
  std::uint64_t last_marker = 0;  // the sample marker the voices last advanced on
  bool active = false;
  bool replay = false;
  bool full_doppler = false;
};

// The own ship's vitals watch and its one-shot suppression.
struct VitalsWatch {
  bool present = false;
  std::uint8_t player = 0;
  std::uint16_t armour = 0;  // permille
  // Set by the built-in scenarios: the next frame showing exactly this
  // (shield, armour) pair plays nothing.
  std::optional<std::array<std::uint16_t, 2>> suppress;
};

struct DestructionCount {
  bool present = false;
  std::uint32_t count = 0;
};

// The strategic audio cache: the arena and tick last seen with the
// capture the selectors compare against.
struct StrategicCache {
  bool valid = false;
  std::array<std::uint8_t, 32> arena_digest{};
  std::uint64_t tick = 0;
  strategic_audio::StrategicAudio capture;
};

class RelayAudio {
 public:
  static constexpr std::size_t kShipSlots = 24;
  static constexpr std::size_t kMaxSources = game_audio::kAudioFrameCapacity;

  // Source identities of the frame.
  static constexpr std::uint64_t kShieldWarning = 1;
  static constexpr std::uint64_t kEnergyDepleted = 2;
  static constexpr std::uint64_t kEnergyAlarm = 3;
  static constexpr std::uint64_t kMissileIncoming = 4;
  static constexpr std::uint64_t kEngineBase = 100;
  static constexpr std::uint64_t kLateralBase = 140;
  static constexpr std::uint64_t kUpThrustBase = 180;
  static constexpr std::uint64_t kBeamLoopBase = 220;
  static constexpr std::uint64_t kPlasmaDoppler = 300;
  static constexpr std::uint64_t kRocketDoppler = 301;
  static constexpr std::uint64_t kShipDoppler = 302;
  static constexpr std::uint64_t kPowerNodeHum = 400;
  static constexpr std::uint64_t kRelayConstruction = 401;
  static constexpr std::uint64_t kDeployableFabrication = 402;
  static constexpr std::uint64_t kOneShotBase = 1000;

  // ---- settings (persist across rebases) ----
  void set_levels(float effects, std::uint8_t doppler);
  float effects_level() const { return effects_; }
  std::uint8_t doppler_level() const { return doppler_; }
  // The built-in scenarios' expected (shield, armour) pair: that frame's
  // armour fall plays nothing.
  void suppress_next_vitals_cue(std::uint16_t shield, std::uint16_t armour) {
    vitals_.suppress = std::array{shield, armour};
  }
  // The combat-feel duel's start: its audio evidence counts from zero and no
  // vitals pair is waited for.
  void begin_combat_feel_evidence() {
    audio_.combat_feel_evidence() = game_audio::CombatFeelEvidence::started();
    vitals_.suppress.reset();
  }

  // ---- the pump ----
  // A launch or rocket impact event: its cue, queued in the game audio.
  void on_projectile_event(const qorv_protocol::ReplicatedProjectileEvent& event);
  // One audio fact of the world presentation; a malformed fact is ignored.
  void submit_fact(const AudioFact& fact);

  // ---- one sample ----
  // The cues and loops of the sample in order: the own armour, strategic
  // cues and loops, the power-node hum, the sonic boom, destroyed ships,
  // beams, then the voice assignment.
  void sample(const RelayAudioInput& in);
  // The frame's sources in order (warnings, ship loops, strategic loops,
  // Doppler voices, one-shot voices, hold slots, the soundtrack's decks),
  // then the frame is published. The first refusal is returned and the
  // frame is left unpublished.
  std::expected<void, qorv_presentation::audio::AudioFrameError> compose(const RelayAudioInput& in,
                                                                          const music::GameMusic& music,
                                                                          qorv_presentation::audio::AudioFrame& frame);
  // A new match scene: the per-match state is cleared and `frame` emptied.
  void rebase(qorv_presentation::audio::AudioFrame& frame);

  // ---- the sample's steps, each usable alone ----
  void watch_own_armour(const RelayAudioInput& in);
  void sample_strategic(const RelayAudioInput& in);   // relay_audio_strategic.cpp
  void sample_power_node(const RelayAudioInput& in);  // relay_audio_strategic.cpp
  void request_sonic_boom(const RelayAudioInput& in);
  void sample_destroyed_ships(const RelayAudioInput& in);
  void sample_beams(const RelayAudioInput& in);
  void assign_voices(double now);

  // ---- the frame's steps ----
  // Whether a hostile rocket is closing on the own ship.
  bool missile_incoming(const RelayAudioInput& in) const;
  std::expected<void, qorv_presentation::audio::AudioFrameError> set_warnings(
      const RelayAudioInput& in, qorv_presentation::audio::AudioFrame& frame) const;
  std::expected<void, qorv_presentation::audio::AudioFrameError> set_ship_loops(
      const RelayAudioInput& in, qorv_presentation::audio::AudioFrame& frame) const;
  // 400-402 (relay_audio_strategic.cpp).
  std::expected<void, qorv_presentation::audio::AudioFrameError> set_strategic_loops(
      qorv_presentation::audio::AudioFrame& frame) const;
  // 300-302 after advancing the three voices (relay_audio_doppler.cpp).
  std::expected<void, qorv_presentation::audio::AudioFrameError> set_doppler_voices(
      const RelayAudioInput& in, qorv_presentation::audio::AudioFrame& frame);
  std::expected<void, qorv_presentation::audio::AudioFrameError> set_one_shot_voices(
      double now, qorv_presentation::audio::AudioFrame& frame);

  // ---- state, for the owner's diagnostics and tests ----
  game_audio::GameAudio& game_audio() { return audio_; }
  const game_audio::GameAudio& game_audio() const { return audio_; }
  double clock() const { return clock_; }
  const VitalsWatch& vitals() const { return vitals_; }
  const ListenerState& listener() const { return listener_; }
  const std::array<std::optional<AudioFact>, 2>& replay_voices() const { return replay_voices_; }
  const std::array<doppler_audio::VoiceState, 3>& doppler_voices() const { return voices_; }
  const doppler_audio::VoiceCounters& doppler_counters() const { return counters_; }
  const ProgressLoop& relay_construction() const { return construction_; }
  const ProgressLoop& deployable_fabrication() const { return fabrication_; }
  const StrategicCache& strategic_cache() const { return strategic_; }
  std::uint64_t strategic_suppressions() const { return strategic_suppressed_; }
  // Whether the relay writes the Doppler acceptance lines (off in play).
  void set_doppler_log(bool on) { doppler_log_ = on; }

 private:
  // A new cue sequence (saturating) for a hold-slot cue.
  std::uint64_t next_sequence();
  // Writes a hold slot: asset, a new sequence, due at clock + hold.
  void hold(std::size_t slot, std::string_view asset, double seconds, const game_audio::Vec3& position, float gain,
            float pitch);

  float effects_ = 1.0f;
  std::uint8_t doppler_ = 65;
  double clock_ = 0.0;
  std::uint64_t sequence_ = 0;
  game_audio::GameAudio audio_;
  VitalsWatch vitals_;
  std::array<DestructionCount, kShipSlots> destructions_{};
  std::array<std::uint8_t, kShipSlots> beams_{};
  ListenerState listener_;
  // The plasma and ship pass-by facts of a replayed frame (kinds 2 and 3).
  std::array<std::optional<AudioFact>, 2> replay_voices_{};
  // Plasma, rocket and ship.
  std::array<doppler_audio::VoiceState, 3> voices_{};
  doppler_audio::VoiceCounters counters_{};
  bool doppler_log_ = false;
  ProgressLoop construction_;
  ProgressLoop fabrication_;
  StrategicCache strategic_;
  std::uint64_t strategic_suppressed_ = 0;

  // The beams: where each ship was last seen, for the tail of a beam whose
  // ship left the frame while it was on.
  std::array<game_audio::Vec3, kShipSlots> beam_positions_{};

  // The Doppler voices' inputs (relay_audio_doppler.cpp), reused every frame
  // so that their texts are written once.
  std::array<doppler_audio::VoiceInput, 3> doppler_inputs_{};
};

// The power-node hum's target inside a hostile power field of `strength`
// permille (65536 or more counts as the full field) at `time` seconds: a
// level rising with the strength and a low pitch that slowly wavers
// (relay_audio_strategic.cpp).
struct HumTarget {
  float level = 0.0f;
  float pitch = 1.0f;
};
HumTarget hostile_field_hum(std::uint32_t strength, double time);

// The locator of a compiled-in asset path; one that does not validate is a
// broken invariant. Validation copies into inline storage: nothing is
// allocated.
qorv_presentation::audio::AudioAssetLocator compiled_asset(std::string_view path);

// The music situation's view of the sample (relay_music_situation.cpp).
music::SituationInput music_situation_input(const RelayAudioInput& in);

}  // namespace qorv_game_product::relay
