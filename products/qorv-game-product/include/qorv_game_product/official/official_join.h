#pragma once
// Official join bookkeeping of the per-frame order: the admission wait and
// quick-play failure, the activation delay, the interface layout line, the
// community responses and the hand-off of a placement to the endpoint. Its
// state is the application's (`GameApplication::quick_play`, the lobby
// acceptance's delay, the layout mark); the steps are virtual only for the
// recording double of the order's tests. Main thread only.
#include <cstdint>
#include <expected>

#include "qorv_host_api/product_host.h"

namespace qorv_game_product {

class GameApplication;

// The admission wait gives up after this many seconds of frame time.
inline constexpr float kOfficialAdmissionSeconds = 180.0f;

class OfficialJoin {
 public:
  virtual ~OfficialJoin() = default;
  // Reports the official endpoint's failure once per join, else waits for
  // the player's admission (live-match screen) or gives up after
  // kOfficialAdmissionSeconds; both end in the quick-play recovery. `delta`
  // in seconds. 84 when a line cannot be written.
  virtual std::expected<void, std::uint32_t> admission_wait(GameApplication& app, qorv_host_api::ProductHost& host,
                                                            float delta);
  // Holds the live-match screen back for the launch's activation delay once
  // the player is seated. 84 when a line cannot be written.
  virtual std::expected<void, std::uint32_t> activation_delay(GameApplication& app,
                                                              qorv_host_api::ProductHost& host, float delta);
  // The quick-play interface scenario's "[quick-play-ui]" line, once. False
  // when the layout line could not be written.
  virtual bool layout_line(GameApplication& app, qorv_host_api::ProductHost& host);
  // The lobby's finished response, routed (the response buffer is wiped on
  // every path that saw one), then the placement check while quick play
  // waits for its placement. `delta` in seconds.
  virtual std::expected<void, std::uint32_t> community_responses(GameApplication& app,
                                                                 qorv_host_api::ProductHost& host, float delta);
  // The hand-off of a placement quick play waits for to the endpoint.
  virtual std::expected<void, std::uint32_t> community_handoff(GameApplication& app,
                                                               qorv_host_api::ProductHost& host);
};

}  // namespace qorv_game_product
