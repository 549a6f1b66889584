#pragma once
// The full-match performance lines: while the in-process authority records
// a whole bot match, one line per round start, one every 600 authoritative
// ticks and one when the round ends, each joining the authority's match and
// combat counters with the presentation's effect pools and the relay's
// audio counters. Main thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_game_product/game_audio/doppler_audio.h"
#include "qorv_game_product/game_audio/game_audio.h"
#include "qorv_game_product/world/presented_effects.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_server::server_runtime {
struct FullMatchPerformanceRecord;
}
namespace qorv_game_product {
class GameApplication;
}

namespace qorv_game_product::full_match {

struct FullMatchPerformanceState {
  std::optional<std::uint64_t> current_epoch;
  std::uint64_t round = 0;          // rounds seen, saturating
  std::uint64_t sample_bucket = 0;  // authoritative tick / 600 of the last line
  bool terminal_logged = false;
};

// Authoritative ticks between two sample lines.
inline constexpr std::uint64_t kSampleTicks = 600;
// The failure code of the publication.
inline constexpr std::uint32_t kFullMatchFailed = 81;

enum class LinePhase : std::uint8_t { RoundStart, Sample, RoundTerminal };
std::string_view phase_name(LinePhase phase);

// Which line, if any, the authority's record at `epoch`, `tick` and
// `terminal` asks for; the state moves on as it answers. A new epoch starts
// a round (even one already over: its terminal line follows next time), an
// epoch's terminal line is written once and closes it, and within a round a
// line is due each time tick / 600 has grown.
std::optional<LinePhase> next_line(FullMatchPerformanceState& state, std::uint64_t epoch, std::uint64_t tick,
                                   bool terminal);

// The presentation's side of a line: its effect-pool record and the live
// effects of each pool counted this frame.
struct PresentedPools {
  const world::FullMatchAdmissionObservation& record;
  std::array<std::uint64_t, world::kTransientPools> live{};
};

// The relay's side of a line: its Doppler voices with their counters, the
// game audio's full-match evidence and the sources of the audio frame it
// published.
struct RelayAudioCounts {
  const doppler_audio::VoiceCounters& doppler;
  const std::array<doppler_audio::VoiceState, 3>& voices;
  const game_audio::PowerGridAudioEvidence& evidence;
  std::uint64_t frame_sources = 0;
};

// The whole line of `phase`. durationSeconds is durationTicks / tickRate in
// whole seconds, and 0 for a tick rate of 0.
std::string full_match_line(LinePhase phase, const FullMatchPerformanceState& state,
                            const qorv_server::server_runtime::FullMatchPerformanceRecord& record,
                            const PresentedPools& pools, const RelayAudioCounts& audio);

// Every frame before the world presentation: a new match epoch restarts
// the presentation's effect-pool record.
void prepare_full_match_epoch(GameApplication& app);
// The line of this frame, if one is due; 81 when it cannot be formed or
// written.
std::expected<void, std::uint32_t> publish_full_match_performance(GameApplication& app,
                                                                  qorv_host_api::ProductHost& host,
                                                                  FullMatchPerformanceState& state);

}  // namespace qorv_game_product::full_match
