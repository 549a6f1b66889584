#pragma once
// The full-match performance lines: while the in-process authority records
// a whole bot match, one line per round start, one every 600 authoritative
// ticks and one when the round ends, each joining the authority's match and
// combat counters with the presentation's effect pools and the relay's
// audio counters. Main thread only.
#include <cstdint>
#include <expected>
#include <optional>

namespace qorv_host_api {
class ProductHost;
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

// Every frame before the world presentation: a new match epoch restarts
// the presentation's effect-pool record.
void prepare_full_match_epoch(GameApplication& app);
// The line of this frame, if one is due; 81 when it cannot be formed or
// written.
std::expected<void, std::uint32_t> publish_full_match_performance(GameApplication& app,
                                                                  qorv_host_api::ProductHost& host,
                                                                  FullMatchPerformanceState& state);

}  // namespace qorv_game_product::full_match
