#pragma once
// GameMusic: the adaptive soundtrack on two decks. Each frame it decides
// which track plays, when the next one takes over and how loud each deck is,
// from the game's situation, the player's music settings and commands, and
// what the host reports about each deck's track. Its output is at most two
// music sources in the audio frame and a queue of log events. Every
// operation that needs a track is gated on an admitted catalogue.
// Main thread only.
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qorv_game_product/music/catalogue.h"
#include "qorv_presentation/audio_frame.h"

namespace qorv_game_product::music {

enum class MusicRouting : std::uint8_t { Adaptive = 0, Continuous = 1, Menus = 2 };
enum class MusicMode : std::uint8_t { Adaptive = 0, Shuffle = 1, Favourites = 2, Album = 3, Off = 4 };

struct MusicSettings {
  std::vector<std::string> favourites;
  std::vector<std::string> disabled;
  float level = 0.75f;  // 0..1, multiplies every target gain
  bool now_playing_notice = true;
  MusicRouting routing = MusicRouting::Adaptive;
  MusicMode mode = MusicMode::Adaptive;
  bool operator==(const MusicSettings&) const = default;
};

enum class TrackReason : std::uint8_t { Initial = 0, Manual = 1, Natural = 2, Situation = 3 };
std::string_view reason_name(TrackReason reason);

// What the host last reported of a deck's track.
enum class DeckPlayback : std::uint8_t { Waiting = 0, Loaded = 1, Failed = 2 };

enum class DeckPhase : std::uint8_t { Created = 0, Started = 1 };

// The audio source identity of deck slot s is kDeckSourceBase + s.
inline constexpr std::uint64_t kDeckSourceBase = 500;

struct MusicDeck {
  std::size_t track = 0;         // catalogue index
  std::uint64_t generation = 0;  // this playing of the track, as the host knows it
  float elapsed = 0.0f;          // seconds played while started and ready
  float gain = 0.0f;
  std::uint8_t slot = 0;
  TrackReason reason = TrackReason::Initial;
  DeckPlayback playback = DeckPlayback::Waiting;
  bool ready = false;  // resident and playing on the host
  DeckPhase phase = DeckPhase::Created;

  std::uint64_t source_id() const { return kDeckSourceBase + slot; }
};

enum class MusicCommandKind : std::uint8_t {
  Next = 0,
  Previous = 1,
  Replay = 2,
  ShowNowPlaying = 3,
  Play = 4,
  Situation = 5,
  Silence = 6,
};

struct MusicCommand {
  MusicCommandKind kind = MusicCommandKind::Next;
  std::string track_id;                                // Play
  MusicSituation situation = MusicSituation::Title;  // Situation
};

enum class MusicEventKind : std::uint8_t { CatalogueReady, CatalogueRejected, TrackStarted, SituationChanged };

struct GameMusicEvent {
  MusicEventKind kind = MusicEventKind::CatalogueRejected;
  std::uint32_t tracks = 0;  // CatalogueReady
  std::uint32_t schema = 0;  // CatalogueReady
  std::string track_id;      // TrackStarted; SituationChanged, empty for none
  std::string title;         // TrackStarted
  MusicSituation situation = MusicSituation::Title;  // TrackStarted; SituationChanged: the new one
  MusicSituation from = MusicSituation::Title;       // SituationChanged
  TrackReason reason = TrackReason::Initial;         // TrackStarted

  // The log line, "[music] event=...".
  std::string record() const;
};

struct SituationTuning {
  float gain_factor = 0.0f;
  std::int32_t intensity = 0;
  std::optional<float> early_switch;  // seconds; none: the track's minimum play
  float crossfade = 0.0f;             // seconds
};
const SituationTuning& situation_tuning(MusicSituation situation);

class GameMusic {
 public:
  static constexpr std::size_t kEventCapacity = 16;
  static constexpr std::size_t kHistoryCapacity = 12;
  static constexpr std::size_t kRecentCapacity = 3;
  static constexpr float kNoticeSeconds = 5.0f;
  static constexpr float kManualCrossfade = 0.85f;
  static constexpr float kPreRollSeconds = 15.0f;
  static constexpr std::uint64_t kInitialRandomState = 0x9E3779B97F4A7C15ull;

  // Records catalogue_ready or catalogue_rejected as the first event.
  explicit GameMusic(std::optional<SoundtrackCatalogue> catalogue);

  void set_situation(MusicSituation situation);
  // Advances the music by one frame: `dt` is the frame's delta (clamped to
  // 0..0.25 s for fades and crossfades), `now` the update's time in seconds,
  // which the decks' play time follows so that it keeps pace with the host
  // after a long frame.
  void update(float dt, double now);
  // Writes the current deck's and then the incoming deck's source; the first
  // refusal is returned and the other deck is not written.
  std::expected<void, qorv_presentation::audio::AudioFrameError> append_sources(
      qorv_presentation::audio::AudioFrame& frame) const;
  // Every queued event's log line, oldest first; the queue is emptied.
  std::vector<std::string> drain_event_records();

  // A command from the player or the frontend: ShowNowPlaying, Situation and
  // Silence act at once; the others wait for the next update, replacing an
  // unapplied one. Once silenced every command but Silence is dropped.
  void submit(MusicCommand command);

  // Used by update; public for the owner's diagnostics and tests.
  bool begin_manual(const MusicCommand& command);
  void begin_crossfade(std::size_t track, TrackReason reason, float seconds);
  std::optional<std::size_t> select(bool playing, std::size_t current);
  double selection_weight(std::size_t track) const;
  bool enabled(std::string_view id) const;

  // What the relay writes.
  void set_settings(MusicSettings settings) { settings_ = std::move(settings); }
  void set_await_ready(bool await) { await_ready_ = await; }
  void mark_unavailable(std::size_t track) { unavailable_.insert(track); }
  MusicDeck* current_deck() { return current_ ? &*current_ : nullptr; }
  MusicDeck* incoming_deck() { return incoming_ ? &*incoming_ : nullptr; }
  void drop_current() { current_.reset(); }
  // Also clears the deferred handover.
  void drop_incoming();

  const std::optional<SoundtrackCatalogue>& catalogue() const { return catalogue_; }
  const MusicSettings& settings() const { return settings_; }
  const std::optional<MusicDeck>& current() const { return current_; }
  const std::optional<MusicDeck>& incoming() const { return incoming_; }
  const std::deque<std::size_t>& history() const { return history_; }
  const std::deque<std::size_t>& recent() const { return recent_; }
  const std::deque<GameMusicEvent>& events() const { return events_; }
  const std::set<std::size_t>& unavailable() const { return unavailable_; }
  const std::optional<MusicCommand>& pending() const { return pending_; }
  MusicSituation situation() const { return situation_; }
  MusicSituation situation_at_choice() const { return situation_at_choice_; }
  bool deferred_handover() const { return deferred_; }
  float handover_time() const { return handover_time_; }
  float crossfade_elapsed() const { return crossfade_elapsed_; }
  float crossfade_length() const { return crossfade_length_; }
  float notice_timer() const { return notice_timer_; }
  bool notice_requested() const { return notice_requested_; }
  bool suspended() const { return suspended_; }
  bool await_ready() const { return await_ready_; }
  // Target gain of the current situation at the player's music level.
  float target_gain() const;

 private:
  const SoundtrackTrack& track(std::size_t index) const { return catalogue_->tracks[index]; }
  MusicDeck new_deck(std::size_t track, TrackReason reason, std::uint8_t slot);
  void announce_start(std::size_t track, TrackReason reason);
  void approach_current_gain(float t);
  void push_event(GameMusicEvent event);
  bool silenced_by_settings() const;
  void fade_out(float t, float real);
  // Seconds a track must have played before `situation_` may replace it.
  float early_switch(const SoundtrackTrack& playing) const;
  void update_handover(float t, float real);
  void update_playing(float t);

  MusicSettings settings_;
  std::deque<std::size_t> history_;
  std::deque<std::size_t> recent_;
  std::deque<GameMusicEvent> events_;
  std::optional<SoundtrackCatalogue> catalogue_;
  bool deferred_ = false;
  float handover_time_ = 0.0f;
  std::optional<MusicDeck> current_;
  std::optional<MusicDeck> incoming_;
  std::optional<MusicCommand> pending_;
  std::uint64_t generation_counter_ = 0;
  std::uint64_t random_state_ = kInitialRandomState;
  std::set<std::size_t> unavailable_;
  float crossfade_elapsed_ = 0.0f;
  float crossfade_length_ = 4.0f;
  float notice_timer_ = 0.0f;
  bool notice_requested_ = false;
  bool suspended_ = false;
  bool await_ready_ = false;
  MusicSituation situation_ = MusicSituation::Title;
  MusicSituation situation_at_choice_ = MusicSituation::Title;
  std::optional<double> last_update_time_;
};

}  // namespace qorv_game_product::music
