/*
 * Chooses the soundtrack track to play and mixes at most two decks, current_ and incoming_, into
 * audio sources. submit and set_situation record what is wanted; update acts on it by starting a
 * first track, running a handover between the decks or looking for a reason to begin one, and
 * append_sources writes the decks into the frame. select draws the next track from the mode, the
 * situation and what played lately. Events queue up until drain_event_records takes them. Without
 * a catalogue, or while suspended, update leaves the decks alone.
 */
#include "qorv_game_product/music/game_music.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::music {

namespace {

namespace qa = qorv_presentation::audio;

constexpr std::array<std::string_view, 4> kReasonNames{"initial", "manual", "natural", "situation"};

// Rows follow the order of MusicSituation and hold gain factor, intensity, early switch time and
// crossfade length. An empty early switch time falls back to the playing track's own minimum play
// time.
const std::array<SituationTuning, kSituationCount> kTuning{{
    {0.56f, 38, std::nullopt, 4.0f},  // title
    {0.50f, 35, std::nullopt, 4.0f},  // lobby
    {0.46f, 64, 15.0f, 4.0f},         // deployment
    {0.34f, 40, std::nullopt, 4.0f},  // exploration
    {0.39f, 75, std::nullopt, 4.0f},  // combat
    {0.43f, 92, 8.0f, 1.5f},          // critical
    {0.48f, 72, 8.0f, 2.5f},          // victory
    {0.38f, 42, 8.0f, 2.5f},          // defeat
}};

constexpr float kMaxFrameSeconds = 0.25f;
constexpr float kSilenceRate = 0.5f;   // gain per second
constexpr float kApproachRate = 0.35f;  // gain per second

// NaN is caught first because clamp would hand it on. A stall of 2 seconds counts as 0.25, and a
// negative step as 0.
float clamp_frame(float dt) { return std::isnan(dt) ? 0.0f : std::clamp(dt, 0.0f, kMaxFrameSeconds); }

// `gain` moved toward `target` by at most `step`, stopping exactly on it.
float approach(float gain, float target, float step) {
  if (gain < target) return std::min(gain + step, target);
  if (gain > target) return std::max(gain - step, target);
  return gain;
}

bool listed(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool started_and_ready(const std::optional<MusicDeck>& deck) {
  return deck && deck->phase == DeckPhase::Started && deck->ready;
}

}  // namespace

std::string_view reason_name(TrackReason reason) {
  const auto index = static_cast<std::size_t>(reason);
  return index < kReasonNames.size() ? kReasonNames[index] : std::string_view("unknown");
}

const SituationTuning& situation_tuning(MusicSituation situation) {
  // A value past the table takes the last row instead of reading out of bounds.
  return kTuning[std::min(static_cast<std::size_t>(situation), kTuning.size() - 1)];
}

std::string GameMusicEvent::record() const {
  std::string line = "[music] event=";
  switch (kind) {
    case MusicEventKind::CatalogueReady:
      line += "catalogue_ready tracks=" + std::to_string(tracks) + " schema=" + std::to_string(schema);
      break;
    case MusicEventKind::CatalogueRejected:
      line += "catalogue_rejected";
      break;
    case MusicEventKind::TrackStarted:
      line += "track_started track=" + track_id + " title=" + title + " situation=" +
              std::string(situation_name(situation)) + " reason=" + std::string(reason_name(reason));
      break;
    case MusicEventKind::SituationChanged:
      line += "situation_changed from=" + std::string(situation_name(from)) + " to=" +
              std::string(situation_name(situation)) + " track=" + (track_id.empty() ? "none" : track_id);
      break;
  }
  return line;
}

GameMusic::GameMusic(std::optional<SoundtrackCatalogue> catalogue) : catalogue_(std::move(catalogue)) {
  GameMusicEvent first;
  if (catalogue_) {
    first.kind = MusicEventKind::CatalogueReady;
    first.tracks = static_cast<std::uint32_t>(catalogue_->tracks.size());
    first.schema = catalogue_->schema_version;
  } else {
    first.kind = MusicEventKind::CatalogueRejected;
  }
  push_event(std::move(first));
}

float GameMusic::target_gain() const { return situation_tuning(situation_).gain_factor * settings_.level; }

void GameMusic::set_situation(MusicSituation situation) {
  if (suspended_ || situation == situation_) return;
  GameMusicEvent event;
  event.kind = MusicEventKind::SituationChanged;
  // The old situation is noted before it is overwritten. No track changes here; update compares
  // situation_ with situation_at_choice_ later.
  event.from = situation_;
  event.situation = situation;
  situation_ = situation;
  if (catalogue_ && current_) {
    event.track_id = track(current_->track).id;
  } else if (catalogue_ && incoming_) {
    event.track_id = track(incoming_->track).id;
  }
  push_event(std::move(event));
}

void GameMusic::submit(MusicCommand command) {
  // Silence is handled at once and ahead of the suspended test. It drops both decks without a
  // fade, along with a waiting command.
  if (command.kind == MusicCommandKind::Silence) {
    current_.reset();
    incoming_.reset();
    deferred_ = false;
    pending_.reset();
    suspended_ = true;
    return;
  }
  if (suspended_) return;
  switch (command.kind) {
    case MusicCommandKind::ShowNowPlaying:
      notice_timer_ = kNoticeSeconds;
      notice_requested_ = true;
      return;
    case MusicCommandKind::Situation:
      set_situation(command.situation);
      return;
    default:
      // One command waits at a time, and a later one replaces it.
      pending_ = std::move(command);
      return;
  }
}

void GameMusic::drop_incoming() {
  incoming_.reset();
  deferred_ = false;
}

std::vector<std::string> GameMusic::drain_event_records() {
  std::vector<std::string> lines;
  lines.reserve(events_.size());
  for (const GameMusicEvent& event : events_) lines.push_back(event.record());
  events_.clear();
  return lines;
}

void GameMusic::push_event(GameMusicEvent event) {
  if (events_.size() == kEventCapacity) events_.pop_front();
  events_.push_back(std::move(event));
}

MusicDeck GameMusic::new_deck(std::size_t track, TrackReason reason, std::uint8_t slot) {
  // The counter saturates instead of wrapping, so a new deck does not get a small old number. The
  // generation sets apart two decks that play the same track.
  generation_counter_ = veva_varu::saturating_add<std::uint64_t>(generation_counter_, 1);
  MusicDeck deck;
  deck.track = track;
  deck.generation = generation_counter_;
  deck.slot = slot;
  deck.reason = reason;
  deck.playback = await_ready_ ? DeckPlayback::Waiting : DeckPlayback::Loaded;
  deck.ready = !await_ready_;
  return deck;
}

void GameMusic::announce_start(std::size_t index, TrackReason reason) {
  // history_ skips an immediate repeat, while recent_ holds an index once, newest last: starting 5
  // with 3, 5, 2 gives 3, 2, 5.
  if (history_.empty() || history_.back() != index) {
    history_.push_back(index);
    if (history_.size() > kHistoryCapacity) history_.pop_front();
  }
  std::erase(recent_, index);
  recent_.push_back(index);
  if (recent_.size() > kRecentCapacity) recent_.pop_front();
  notice_timer_ = kNoticeSeconds;
  GameMusicEvent event;
  event.kind = MusicEventKind::TrackStarted;
  event.track_id = track(index).id;
  event.title = track(index).title;
  event.situation = situation_;
  event.reason = reason;
  push_event(std::move(event));
}

void GameMusic::approach_current_gain(float t) {
  if (!started_and_ready(current_)) return;
  current_->gain = approach(current_->gain, target_gain(), kApproachRate * t);
}

bool GameMusic::enabled(std::string_view id) const {
  if (catalogue_) {
    for (const std::size_t index : unavailable_) {
      if (index < catalogue_->tracks.size() && track(index).id == id) return false;
    }
  }
  return !listed(settings_.disabled, id);
}

double GameMusic::selection_weight(std::size_t index) const {
  const SoundtrackTrack& t = track(index);
  const double weight = static_cast<double>(std::max(t.weight, 0.001f));
  if (settings_.mode != MusicMode::Adaptive) return weight;
  const SituationTuning& tuning = situation_tuning(situation_);
  const double fit = t.has_role(situation_) ? 2.5 : 0.35;
  // For an intensity of 65 in combat (75) the closeness is 1.15 - 0.10 = 1.05, so a weight of 1
  // becomes 2.625 with the role and 0.3675 without. The 64-bit difference cannot overflow.
  const std::int64_t distance = std::abs(std::int64_t{t.intensity} - std::int64_t{tuning.intensity});
  const double closeness = std::clamp(1.15 - veva_varu::numeric::i64_to_f64(distance) / 100.0, 0.2, 1.15);
  return weight * fit * closeness;
}

// Narrows the enabled tracks step by step and then draws one by weight. A filter that would leave
// nothing is skipped, so the result is empty only without a catalogue or an enabled track. current
// is read only when playing is true.
std::optional<std::size_t> GameMusic::select(bool playing, std::size_t current) {
  if (!catalogue_) return std::nullopt;
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < catalogue_->tracks.size(); ++i) {
    if (!unavailable_.contains(i) && enabled(track(i).id)) candidates.push_back(i);
  }
  if (candidates.empty()) return std::nullopt;

  if (settings_.mode == MusicMode::Adaptive && !playing && situation_ == MusicSituation::Title) {
    for (const std::size_t i : candidates) {
      if (track(i).id == catalogue::kTitleTheme) return i;
    }
  }
  if (settings_.mode == MusicMode::Favourites) {
    std::vector<std::size_t> favourites;
    for (const std::size_t i : candidates) {
      if (listed(settings_.favourites, track(i).id)) favourites.push_back(i);
    }
    if (!favourites.empty()) candidates = std::move(favourites);
  }
  if (settings_.mode == MusicMode::Album) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](std::size_t a, std::size_t b) { return track(a).order < track(b).order; });
    if (playing) {
      // The search relies on order matching the index. With 0, 2 and 5 enabled, 2 is followed by
      // 5, and 5 wraps round to 0.
      for (const std::size_t i : candidates) {
        if (i > current) return i;
      }
    }
    return candidates.front();
  }
  if (playing && candidates.size() > 1) std::erase(candidates, current);

  std::vector<std::size_t> pool;
  for (const std::size_t i : candidates) {
    if (std::find(recent_.begin(), recent_.end(), i) == recent_.end()) pool.push_back(i);
  }
  if (pool.empty()) pool = candidates;
  if (settings_.mode == MusicMode::Adaptive) {
    std::vector<std::size_t> fitting;
    for (const std::size_t i : pool) {
      if (track(i).has_role(situation_)) fitting.push_back(i);
    }
    if (!fitting.empty()) pool = std::move(fitting);
  }

  double total = 0.0;
  for (const std::size_t i : pool) total += selection_weight(i);
  if (!(total > 0.0)) return pool.front();
  random_state_ = random_state_ * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
  const double r = veva_varu::numeric::i64_to_f64(static_cast<std::int64_t>(random_state_ >> 32)) / 4294967296.0;
  double x = total * r;
  for (const std::size_t i : pool) {
    // Weights 1, 2, 1 with r = 0.5 start x at 2; it falls to 1, then to -1, which picks the
    // second. Rounding can leave x just above 0 at the end, and then the last one is taken.
    x -= selection_weight(i);
    if (x <= 0.0) return i;
  }
  return pool.back();
}

void GameMusic::begin_crossfade(std::size_t index, TrackReason reason, float seconds) {
  if (incoming_) return;
  const std::uint8_t slot = current_ ? static_cast<std::uint8_t>(1 - current_->slot) : 0;
  incoming_ = new_deck(index, reason, slot);
  crossfade_elapsed_ = 0.0f;
  // The lower limit also keeps the division by crossfade_length_ away from zero.
  crossfade_length_ = std::isnan(seconds) ? 0.5f : std::clamp(seconds, 0.5f, 12.0f);
  deferred_ = false;
}

bool GameMusic::begin_manual(const MusicCommand& command) {
  if (!catalogue_) return false;
  std::optional<std::size_t> candidate;
  switch (command.kind) {
    case MusicCommandKind::Next:
      candidate = select(current_.has_value(), current_ ? current_->track : 0);
      break;
    case MusicCommandKind::Previous:
      if (current_) {
        candidate = current_->track;
        // Walks back past entries of the playing track to the latest other one and stops there.
        // With 4, 7, 9 and 9 playing it picks 7; if 7 is disabled, 9 restarts. Nothing is taken
        // off history_, so a second Previous leads back to 9.
        for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
          if (*it == current_->track) continue;
          if (enabled(track(*it).id)) candidate = *it;
          break;
        }
      } else if (!history_.empty() && enabled(track(history_.back()).id)) {
        candidate = history_.back();
      }
      break;
    case MusicCommandKind::Replay:
      if (current_) candidate = current_->track;
      break;
    case MusicCommandKind::Play:
      for (std::size_t i = 0; i < catalogue_->tracks.size(); ++i) {
        if (track(i).id == command.track_id && enabled(command.track_id)) {
          candidate = i;
          break;
        }
      }
      break;
    default:
      return false;
  }
  if (!candidate) return false;
  if (incoming_) return true;
  const std::uint8_t slot = current_ ? static_cast<std::uint8_t>(1 - current_->slot) : 0;
  incoming_ = new_deck(*candidate, TrackReason::Manual, slot);
  crossfade_elapsed_ = 0.0f;
  crossfade_length_ = kManualCrossfade;
  deferred_ = false;
  return true;
}

bool GameMusic::silenced_by_settings() const {
  if (settings_.mode == MusicMode::Off) return true;
  if (settings_.routing != MusicRouting::Menus) return false;
  return situation_ == MusicSituation::Deployment || situation_ == MusicSituation::Exploration ||
         situation_ == MusicSituation::Combat || situation_ == MusicSituation::Critical;
}

void GameMusic::fade_out(float t, float real) {
  bool audible = false;
  for (std::optional<MusicDeck>* deck : {&current_, &incoming_}) {
    if (!*deck) continue;
    (*deck)->gain = approach((*deck)->gain, 0.0f, kSilenceRate * t);
    if (started_and_ready(*deck)) (*deck)->elapsed += real;
    audible = audible || (*deck)->gain > 0.0f;
  }
  if (!audible) {
    current_.reset();
    incoming_.reset();
    deferred_ = false;
  }
}

float GameMusic::early_switch(const SoundtrackTrack& playing) const {
  const SituationTuning& tuning = situation_tuning(situation_);
  return tuning.early_switch.value_or(playing.minimum_play);
}

void GameMusic::update(float dt, double now) {
  const float t = clamp_frame(dt);
  // Play time follows the clock between updates: the host keeps playing
  // through a long frame, so the deck must not fall behind it.
  float real = t;
  if (last_update_time_) {
    const double passed = now - *last_update_time_;
    // A clock that stands still, runs back or is not finite adds no play time. After a 2 second
    // frame elapsed grows by 2 while the gains move by 0.25 seconds' worth.
    real = std::isfinite(passed) && passed > 0.0 ? veva_varu::numeric::f64_to_f32(passed) : 0.0f;
  }
  // Noted ahead of the early returns, so time spent suspended is not added in one jump later.
  if (std::isfinite(now)) last_update_time_ = now;
  if (suspended_ || !catalogue_) return;

  notice_timer_ = std::max(notice_timer_ - t, 0.0f);
  if (notice_timer_ == 0.0f) notice_requested_ = false;

  if (silenced_by_settings()) {
    fade_out(t, real);
    return;
  }

  if (!current_ && !incoming_) {
    if (const std::optional<std::size_t> first = select(false, 0)) {
      current_ = new_deck(*first, TrackReason::Initial, 0);
      situation_at_choice_ = situation_;
      deferred_ = false;
    }
  }

  if (current_ && current_->ready) {
    if (current_->phase == DeckPhase::Created) {
      current_->phase = DeckPhase::Started;
      announce_start(current_->track, current_->reason);
    } else {
      current_->elapsed += real;
    }
  }

  if (incoming_) {
    update_handover(t, real);
  } else if (!current_ || current_->ready) {
    update_playing(t);
  }
}

void GameMusic::update_handover(float t, float real) {
  // A command can still replace an incoming deck that has not started. Once the crossfade runs,
  // the command waits for it to end.
  if (incoming_->phase == DeckPhase::Created && pending_) {
    const MusicCommand command = std::move(*pending_);
    pending_.reset();
    // Next asks for what is already lined up, so the prepared deck is kept and its handover no
    // longer waits for the end of the track.
    if (command.kind == MusicCommandKind::Next && incoming_->reason == TrackReason::Natural) {
      incoming_->reason = TrackReason::Manual;
      deferred_ = false;
      crossfade_length_ = kManualCrossfade;
      return;
    }
    // begin_manual builds no deck while incoming_ is set, so the deck is moved out of its way and
    // put back with its deferral if the command finds no track.
    std::optional<MusicDeck> aside = std::move(incoming_);
    const bool deferred = deferred_;
    incoming_.reset();
    deferred_ = false;
    if (begin_manual(command)) return;
    incoming_ = std::move(aside);
    deferred_ = deferred;
  }

  const SituationTuning& tuning = situation_tuning(situation_);
  // A planned end-of-track handover gives way to a situation change once the playing track lacks
  // the role and has run long enough. If the draw lands on the track already lined up, that deck
  // is kept and released from its deferral.
  if (current_ && incoming_->phase == DeckPhase::Created && incoming_->reason == TrackReason::Natural &&
      settings_.routing != MusicRouting::Continuous && situation_ != situation_at_choice_ &&
      !track(current_->track).has_role(situation_) && current_->elapsed >= early_switch(track(current_->track))) {
    const std::optional<std::size_t> found = select(true, current_->track);
    if (found && *found != incoming_->track) {
      drop_incoming();
      begin_crossfade(*found, TrackReason::Situation, tuning.crossfade);
      return;
    }
    if (found) {
      deferred_ = false;
      crossfade_length_ = tuning.crossfade;
      incoming_->reason = TrackReason::Situation;
    }
  }

  // The right-hand test reads current_ only when it exists, because the left side is already true
  // without it.
  const bool runs = incoming_->ready && (!(current_ && deferred_) || current_->elapsed >= handover_time_);
  if (!runs) {
    approach_current_gain(t);
    return;
  }

  if (incoming_->phase == DeckPhase::Created) {
    incoming_->phase = DeckPhase::Started;
    announce_start(incoming_->track, incoming_->reason);
  }
  incoming_->elapsed += real;
  crossfade_elapsed_ += t;
  // Both gains are linear and add up to the target: 2 seconds into 4 with a target of 0.4 gives
  // 0.2 each.
  const float p = std::clamp(crossfade_elapsed_ / crossfade_length_, 0.0f, 1.0f);
  const float target = target_gain();
  if (current_) current_->gain = (1.0f - p) * target;
  incoming_->gain = p * target;
  if (p >= 1.0f) {
    current_ = std::move(incoming_);
    // A moved-from optional still counts as filled, so it is reset by hand.
    incoming_.reset();
    situation_at_choice_ = situation_;
  }
}

void GameMusic::update_playing(float t) {
  if (pending_) {
    const MusicCommand command = std::move(*pending_);
    pending_.reset();
    if (begin_manual(command)) return;
  }
  if (!current_) return;

  const SoundtrackTrack& playing = track(current_->track);
  // With a duration of 180 and a crossfade of 6 the handover is due at 174, and the next deck is
  // made kPreRollSeconds earlier so that it can get ready. Without a choice the track plays on.
  if (current_->elapsed >= std::max(playing.duration - playing.crossfade - kPreRollSeconds, 0.0f)) {
    if (const std::optional<std::size_t> next = select(true, current_->track)) {
      begin_crossfade(*next, TrackReason::Natural, playing.crossfade);
      // Set after begin_crossfade, which clears the flag.
      deferred_ = true;
      handover_time_ = playing.duration - playing.crossfade;
    }
    return;
  }

  // While the track fits, the choice counts as made for this situation, so a switch needs a later
  // change to one it does not fit.
  if (playing.has_role(situation_)) {
    situation_at_choice_ = situation_;
  } else if (settings_.routing != MusicRouting::Continuous && current_->elapsed >= early_switch(playing) &&
             situation_ != situation_at_choice_) {
    if (const std::optional<std::size_t> next = select(true, current_->track)) {
      begin_crossfade(*next, TrackReason::Situation, situation_tuning(situation_).crossfade);
    }
  }
  approach_current_gain(t);
}

std::expected<void, qa::AudioFrameError> GameMusic::append_sources(qa::AudioFrame& frame) const {
  if (!catalogue_) return {};
  for (const std::optional<MusicDeck>* deck : {&current_, &incoming_}) {
    if (!*deck) continue;
    qa::AudioSource source;
    source.id = (*deck)->source_id();
    source.asset = track((*deck)->track).locator;
    source.generation = (*deck)->generation;
    source.gain = (*deck)->gain;
    source.pitch = 1.0f;
    // A deck that is loading or waiting for its handover is written too, with flag 0. An error
    // ends the loop, so a deck after it is not written.
    source.state_flag = (*deck)->ready && (*deck)->phase == DeckPhase::Started ? 1 : 0;
    source.looping = 0;
    source.relative = 1;
    if (auto written = frame.set_source(source); !written) return written;
  }
  return {};
}

}  // namespace qorv_game_product::music
