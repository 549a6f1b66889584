#pragma once
// What keeps a soundtrack deck from starting before its sound is resident,
// and what the host reports back about a deck's voice: the soundtrack gate
// that the relay runs each frame before the music's update, and the
// recording of the host's playback reports.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "qorv_game_product/music/game_music.h"
#include "qorv_game_product/model_residency/audio.h"
#include "qorv_presentation/audio_frame.h"

namespace qorv_game_product::music {

// How the audio residency stands for one sound.
enum class TrackResidency : std::uint8_t { Missing, Failed, Pending, Resident };

// The audio residency report: the standing of the sound at a locator.
using ResidencyReport = std::function<TrackResidency(std::string_view locator)>;

// The standing of `locator` among the client's declared sounds: missing when
// it is not declared, failed when audio is off or its request failed,
// resident once it holds a lease.
TrackResidency residency_of(const model_residency::AudioDemand& demand, std::string_view locator);

// A voice's playback state as the entry passes on the host's report:
// waiting (0), loaded (1), without sound or failed (2); anything else is no
// report.
std::optional<DeckPlayback> deck_playback(std::uint32_t state);

// Records the reported `state` of `source` in the deck whose source
// identity, asset and generation it names; a stale or foreign report changes
// nothing. A deck without an admitted catalogue is a broken invariant.
void audio_playback(GameMusic& music, const qorv_presentation::audio::AudioSource& source, std::uint32_t state);

// One pass of the gate: from now on new decks wait for readiness. A deck
// whose voice failed on the host, or whose sound is missing from the report
// or failed, is dropped and its track listed (and marked unavailable); a
// deck waiting to start becomes ready once its sound is resident, and waits
// while there is no report (`report` empty) or the sound is still pending.
// Returns the listed tracks, which need audio residency.
std::vector<std::size_t> soundtrack_gate(GameMusic& music, const ResidencyReport& report);

}  // namespace qorv_game_product::music
