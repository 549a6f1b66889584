#pragma once
// RenderedPresentationRelay: turns the server's packets into the presented
// world and audio frame. This is the interface the core drives; it holds
// the game music, which the application drives each frame, and the audio
// frame the host plays. The product's relay is relay::PresentationRelay
// (presentation_relay.h).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_game_product/music/relay_music.h"
#include "qorv_game_product/relay/relay_world.h"
#include "qorv_game_product/world/presented_effects.h"
#include "qorv_host_api/product_host.h"
#include "qorv_presentation/audio_frame.h"

namespace qorv_arena_data {
struct PreparedArena;
}
namespace qorv_client::presentation::world_interpolation {
class InterpolatedWorldFrame;
}
namespace qorv_protocol {
class LobbyState;
class StrategicState;
class WorldFrame;
struct EliminationEvent;
}
namespace qorv_game_product::game_audio {
struct CombatFeelEvidence;
}
namespace qorv_game_product::world {
struct MatchStatus;
struct RelayProjectile;
}  // namespace qorv_game_product::world

namespace qorv_game_product {

class RenderedServerAuthority;
struct QuickPlayControl;
namespace game_audio {
struct PowerGridAudioEvidence;
}
namespace relay {
struct LocalControlRecord;
class RelayAudio;
}

// The presented entry of one ship: eliminated mark, the 16-bit life-state
// word and the tick count beside it.
struct PresentedShip {
  bool eliminated = false;
  std::uint16_t life_state = 0;
  std::uint16_t life_ticks = 0;
};


// One fact the world presentation hands to the relay's audio. Kinds: 1
// listener motion (`sequence` its sample marker); 2 plasma and 3 ship
// pass-by of a replayed frame; 4 a hard impact on a ship, heard as a boom
// (`id` its player id + 1, values[0] the impact speed, metres per second).
// `mode` bits: 0 active, 1 replay, 2 full Doppler. Modes above 7 and
// non-finite floats are refused by the audio.
struct AudioFact {
  std::array<float, 4> values{};
  std::uint64_t id = 0;
  std::uint64_t sequence = 0;
  std::uint32_t mode = 0;
  std::array<float, 3> position{};
  std::array<float, 3> vector{};
  std::uint32_t kind = 0;
};

class RenderedPresentationRelay {
 public:
  // The presented projectile slots the world presentation reads.
  static constexpr std::size_t kProjectileSlots = 256;

  virtual ~RenderedPresentationRelay() = default;
  // The pump in the two halves the application runs its map admission
  // between. First what the followed server sent: drained and applied, with
  // the connection line and, in official play (`network_mode`), the lobby
  // display-name line. A failure code of the pump when one ends it.
  virtual std::expected<void, std::uint32_t> receive(qorv_host_api::ProductHost&, double time,
                                                     std::uint8_t network_mode) = 0;
  // Then the presented world sampled and its lines written;
  // `admission_ready`: the presented arena is the map the server admitted.
  virtual std::expected<void, std::uint32_t> present(qorv_host_api::ProductHost&, bool admission_ready,
                                                     double time, float delta) = 0;
  virtual void reset() = 0;
  // The same-process authority whose queue `receive` drains in place of the
  // client network's, none to follow the client network again.
  virtual void follow_authority(RenderedServerAuthority* authority) = 0;
  // Applies the audio and music fields of an encoded player profile.
  virtual void accept_audio_settings(std::string_view profile) { music.accept_audio_settings(profile); }
  // A music command of the player or the frontend (tags 0 to 6).
  virtual void submit_music_command(music::MusicCommand command) { music.submit_command(std::move(command)); }
  // The track now playing and the notice byte, for the interface.
  virtual music::RelayMusic::NowPlaying music_now_playing() { return music.now_playing(); }
  // The game music alone, one frame (the start-up pipeline): runs the
  // soundtrack gate against `report` (empty: no audio residency report
  // yet), empties the audio frame and fills it with the music's sources
  // after its update. False when the sources could not be added.
  virtual bool play_music(const music::ResidencyReport& report, double now, float delta) {
    return music.play(report, now, delta, audio_frame_).has_value();
  }
  // The whole audio of a live frame, after `present`: the sound effects of
  // the sample, the soundtrack gate, the music situation and the frame's
  // sources. A failure code of the pump when the frame could not be built.
  virtual std::expected<void, std::uint32_t> play_audio(qorv_host_api::ProductHost& host,
                                                        const music::ResidencyReport& report, double now,
                                                        float delta) = 0;
  // What the next sample reads besides the relay's own state: the active
  // arena candidate and the network's sonic-boom request of this frame.
  virtual void set_sample_context(const qorv_arena_data::PreparedArena* arena, bool sonic_boom_request) = 0;
  // The audio frame the host plays, and its sources in source id order.
  const qorv_presentation::audio::AudioFrame& audio_frame() const { return audio_frame_; }
  std::span<const qorv_presentation::audio::AudioSource> audio_sources() const {
    const auto& sources = audio_frame().sources();
    return {sources.data(), sources.size()};
  }
  // The host's report on the voice of one of the audio frame's sources: 0
  // waiting, 1 loaded, 2 no sound or failed.
  virtual void audio_playback(const qorv_presentation::audio::AudioSource& source, std::uint32_t state) {
    music.playback(source, state);
  }
  // Writes the game music's queued event lines (category "music", level 1);
  // false when one is not written (the rest are dropped).
  virtual bool write_music_events(qorv_host_api::LogSink& log);
  // Forgets the key of the last client-connected line and the last lobby
  // display-name generation.
  virtual void clear_connection_marks() = 0;
  // The session generation: 0 before the first configuration, raised by
  // each new replication epoch.
  virtual std::uint64_t session_generation() const = 0;
  // The application's quick-play record, which the owner-presentation step
  // confirms (none: nothing to confirm). It outlives the relay's use.
  virtual void set_quick_play(QuickPlayControl* control) = 0;
  // The player id that the stored server configuration assigns, if any.
  virtual std::optional<std::uint32_t> assigned_local_player() = 0;
  // A lobby state with its live mark set is held.
  virtual bool lobby_live() = 0;
  // The presented entry of `player` among at most 24.
  virtual std::optional<PresentedShip> presented_ship(std::uint32_t) = 0;
  virtual bool has_presented_world() = 0;
  // The snapshot the presented world last showed, as the same-process
  // authority's acknowledgement reads it: the elimination epoch of its
  // configuration (from 1) and its authority tick; none before one was
  // presented.
  virtual std::optional<std::pair<std::int64_t, std::int64_t>> latest_presentation_tick() = 0;
  // The audio's power-grid evidence (what the soak's and the full-match
  // runs' audio gate reads); none until it is switched on.
  virtual const game_audio::PowerGridAudioEvidence* power_grid_audio_evidence() const = 0;
  // Switches that evidence on, its counters from zero, unless it is on.
  virtual void enable_power_grid_audio_evidence() = 0;
  // Carries the owner's queued launches from the authority pose at their
  // launch tick to the pose the ship is drawn at now. `orientation` is a
  // unit quaternion stored x, y, z, w.
  virtual void rebase_local_launches_between_poses(std::uint8_t owner, const std::array<float, 3>& position,
                                                   const std::array<float, 4>& orientation) = 0;
  // The application's current controls and the client network's newest
  // local input frame, handed over each frame before the relay samples.
  virtual void set_local_control(const relay::LocalControlRecord&) = 0;
  // Takes one audio fact of the world presentation.
  virtual void submit_audio_fact(const AudioFact&) = 0;

  // ---- the combat-feel duel's evidence ----
  // What the duel heard since it began; none before it began.
  virtual const game_audio::CombatFeelEvidence* combat_feel_audio_evidence() const = 0;
  // The duel begins: its audio evidence counts from zero and no staged
  // vitality is waited for.
  virtual void begin_combat_feel_audio() = 0;
  // The authority is about to stage the own ship at (shield, armour)
  // permille: the frame that shows exactly that pair plays no armour cue.
  virtual void expect_staged_vitality(std::uint16_t shield, std::uint16_t armour) = 0;

  // ---- the world the presentation reads each frame ----
  // The presented world of this frame; none before one is presented.
  virtual const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame* presented_world_frame()
      const = 0;
  // The match status of the lobby state into `out` (present false without
  // one); the arena name's text reuses `out`'s storage.
  virtual void read_match_status(world::MatchStatus& out) const = 0;
  // The projectile of presented slot `index` (0..255) into `out`; false for
  // an empty slot.
  virtual bool read_projectile_slot(std::size_t index, world::RelayProjectile& out) const = 0;
  // The arena of the match (at most 128 bytes), when the server named one.
  virtual std::optional<std::string_view> arena_name() const = 0;
  // The newest authority world frame as ship records.
  virtual std::optional<relay::AuthorityFrame> latest_authority_frame() const = 0;
  // Jumps the presented world to the newest authority frame; false when
  // none is held or it could not be taken.
  virtual bool rebase_world_to_latest_authority() = 0;
  // The deployable slots and pilots of the latest accepted strategic state.
  virtual std::optional<relay::StrategicPresentation> strategic_presentation() const = 0;
  // The latest accepted strategic state; its tick is the snapshot tick.
  virtual const qorv_protocol::StrategicState* latest_strategic_state() const = 0;
  // The lobby state of this session, when one was received.
  virtual const qorv_protocol::LobbyState* lobby_state() const = 0;
  // The newest authority world frame as the server sent it.
  virtual const qorv_protocol::WorldFrame* latest_world_frame() const = 0;
  // The oldest queued presentation effect as an effect record, taken out;
  // false when none waits.
  virtual bool take_presentation_effect(world::EffectRecord& out) = 0;
  // The oldest elimination queued for the world presentation, taken out;
  // false when none waits.
  virtual bool take_elimination(qorv_protocol::EliminationEvent& out) = 0;
  // The match epoch of the strategic states the relay presents; 0 before
  // the first one was accepted.
  virtual std::uint64_t match_epoch() const = 0;
  // The relay's sound effects and their counters, when it plays them.
  virtual const relay::RelayAudio* relay_audio() const = 0;

  // The game music.
  music::RelayMusic music;

  static constexpr std::size_t kAudioFrameCapacity = 512;

 protected:
  qorv_presentation::audio::AudioFrame audio_frame_{kAudioFrameCapacity};
};

}  // namespace qorv_game_product
