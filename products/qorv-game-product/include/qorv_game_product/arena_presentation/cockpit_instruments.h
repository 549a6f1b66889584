#pragma once
// CockpitInstruments: the cockpit's three instrument screens, held by the
// arena presentation for the life of the application. It keeps the refresh
// state the interface layer resets in every frame without a cockpit; the
// screens themselves are not drawn yet, so a publication only marks the
// refresh done and succeeds. Main thread only.
#include <cstdint>
#include <expected>

namespace qorv_client::presentation::world_interpolation {
struct InterpolatedShipFrame;
}
namespace qorv_presentation {
class PresentationDraft;
}
namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace vevo_daza_dove {
class PreparedShip;
}
namespace qorv_game_product {
class MatchUi;
}

namespace qorv_game_product::arena_presentation {

// A cockpit publication that stopped early.
inline constexpr std::uint32_t kCockpitError = 821;

class CockpitInstruments {
 public:
  // The readings are refreshed at most every this many seconds.
  static constexpr float kRefreshSeconds = 0.1f;

  // Refreshes and publishes the three screens of `subject`'s cockpit (the
  // ship whose owner slot the world presentation's cockpit view follows),
  // reading the match interface when there is one; kCockpitError when it
  // stopped early.
  std::expected<void, std::uint32_t> publish(
      qorv_presentation::PresentationDraft& draft, const MatchUi* match_ui,
      const qorv_client::presentation::world_interpolation::InterpolatedShipFrame& subject,
      const vevo_daza_dove::PreparedShip& ship, const qorv_arena_data::PreparedArenaData& arena, float delta);

  // The next cockpit frame refreshes at once: called in every frame that
  // shows no cockpit and when the presentation is reset. The stored
  // readings stay.
  void reset_refresh() {
    elapsed = kRefreshSeconds;
    refreshed = false;
    had_facts = false;
  }

  // Seconds since the last refresh, never above kRefreshSeconds.
  float elapsed = kRefreshSeconds;
  // Set after every publication's refresh step.
  bool refreshed = false;
  // The last refresh read live combat facts.
  bool had_facts = false;
};

}  // namespace qorv_game_product::arena_presentation
