#include "qorv_game_product/scenarios/full_match_performance.h"

namespace qorv_game_product::full_match {

void prepare_full_match_epoch(GameApplication&) {}
std::expected<void, std::uint32_t> publish_full_match_performance(GameApplication&, qorv_host_api::ProductHost&,
                                                                  FullMatchPerformanceState&) {
  return {};
}

}  // namespace qorv_game_product::full_match
