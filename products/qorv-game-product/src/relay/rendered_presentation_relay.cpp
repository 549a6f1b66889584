/*
 * Passes the drained music event records to the host log in order, and returns false at the first
 * line the log refuses.
 */
#include "qorv_game_product/relay/rendered_presentation_relay.h"

#include "qorv_host_api/host_log.h"
#include "qorv_host_api/product_host.h"

namespace qorv_game_product {

bool RenderedPresentationRelay::write_music_events(qorv_host_api::LogSink& log) {
  for (const std::string& line : music.drain_event_records()) {
    if (!qorv_host_api::log(log, qorv_host_api::kLogInfo, "music", line)) return false;
  }
  return true;
}

}  // namespace qorv_game_product
