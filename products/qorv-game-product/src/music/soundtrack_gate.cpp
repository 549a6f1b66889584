/*
 * Keeps the music decks in step with which tracks are loaded and what the audio side reports.
 * Reported playback states are stored on the matching deck, and the gate later drops decks whose
 * track failed or is missing and returns those tracks so they can be requested. A deck without a
 * catalogue breaks the rule both paths depend on, and panics.
 */
#include "qorv_game_product/music/soundtrack_gate.h"

#include "veva_varu/panic.h"

namespace qorv_game_product::music {

namespace {

constexpr std::string_view kGated = "music methods are gated by an admitted catalogue";

}  // namespace

// An unlisted asset is Missing even when demand is disabled. An error value of 255 counts as no
// error here.
TrackResidency residency_of(const model_residency::AudioDemand& demand, std::string_view locator) {
  const auto found = demand.assets().find(locator);
  if (found == demand.assets().end()) return TrackResidency::Missing;
  if (demand.disabled() || found->second.error != 255) return TrackResidency::Failed;
  return found->second.lease ? TrackResidency::Resident : TrackResidency::Pending;
}

// The range check relies on Failed being the highest enumerator; one added after it would be
// refused.
std::optional<DeckPlayback> deck_playback(std::uint32_t state) {
  if (state > static_cast<std::uint32_t>(DeckPlayback::Failed)) return std::nullopt;
  return static_cast<DeckPlayback>(state);
}

void audio_playback(GameMusic& music, const qorv_presentation::audio::AudioSource& source, std::uint32_t state) {
  MusicDeck* const decks[] = {music.current_deck(), music.incoming_deck()};
  if (!music.catalogue()) {
    if (decks[0] != nullptr || decks[1] != nullptr) veva_varu::panic(kGated);
    return;
  }
  const std::optional<DeckPlayback> playback = deck_playback(state);
  if (!playback) return;
  for (MusicDeck* deck : decks) {
    if (deck == nullptr) continue;
    const SoundtrackTrack& track = music.catalogue()->tracks.at(deck->track);
    // Id, asset and generation must all match, so a late report for an earlier generation cannot
    // mark the deck's present one.
    if (source.id == deck->source_id() && source.asset == track.locator && source.generation == deck->generation) {
      deck->playback = *playback;
    }
  }
}

std::vector<std::size_t> soundtrack_gate(GameMusic& music, const ResidencyReport& report) {
  std::vector<std::size_t> needs_residency;
  music.set_await_ready(true);
  for (const bool incoming : {false, true}) {
    MusicDeck* deck = incoming ? music.incoming_deck() : music.current_deck();
    if (deck == nullptr) continue;
    if (!music.catalogue()) veva_varu::panic(kGated);
    const SoundtrackTrack& track = music.catalogue()->tracks.at(deck->track);
    // Without a report function tracks count as Pending, which holds a new deck back but does not
    // drop it.
    const TrackResidency standing = report ? report(track.locator.as_str()) : TrackResidency::Pending;
    if (deck->playback == DeckPlayback::Failed || standing == TrackResidency::Missing ||
        standing == TrackResidency::Failed) {
      // The track is read before the drop, after which the deck pointer is no longer used.
      needs_residency.push_back(deck->track);
      music.mark_unavailable(deck->track);
      if (incoming) {
        music.drop_incoming();
      } else {
        music.drop_current();
      }
      continue;
    }
    if (deck->phase == DeckPhase::Created) deck->ready = standing == TrackResidency::Resident;
  }
  return needs_residency;
}

}  // namespace qorv_game_product::music
