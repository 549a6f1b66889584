// The match part of the full-match performance record, taken from the
// runtime after each update: which match it is, where it stands and how it
// ended. The combat counters are left as they are.
#include <algorithm>
#include <cstdint>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/rendered_authority/rendered_runtime.h"
#include "qorv_simulation/power_grid_match.h"

namespace qorv_server::server_runtime {

void refresh_full_match_record(RenderedServerRuntime& runtime) {
  if (!runtime.full_match_performance || runtime.runtime == nullptr) return;
  const qorv_runtime::QorvRuntime& rt = *runtime.runtime;
  const qorv_simulation::PowerGridMatch* match = rt.match();
  const auto arena = rt.active_arena();
  if (match == nullptr || !arena) return;
  FullMatchPerformanceRecord& r = *runtime.full_match_performance;
  r.match_epoch = rt.match_epoch();
  if (r.arena != arena->arena_id) r.arena = arena->arena_id;
  // The runtime's fixed ticks of 1/60 s.
  r.tick = rt.tick();
  r.tick_rate = 60;
  const qorv_simulation::MatchOutcome& outcome = match->outcome();
  r.terminal = outcome.complete;
  r.winner = static_cast<std::uint8_t>(outcome.winner);
  r.victory_reason = static_cast<std::uint8_t>(outcome.end_reason);
  const auto score = [](std::uint64_t value) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX));
  };
  r.team_a_score_milli = score(match->team_scores()[0]);
  r.team_b_score_milli = score(match->team_scores()[1]);
}

}  // namespace qorv_server::server_runtime
