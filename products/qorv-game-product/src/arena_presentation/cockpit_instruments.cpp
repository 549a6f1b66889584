// The cockpit's instrument screens: the refresh state; the screens are not
// drawn yet.
#include "qorv_game_product/arena_presentation/cockpit_instruments.h"

namespace qorv_game_product::arena_presentation {

std::expected<void, std::uint32_t> CockpitInstruments::publish(
    qorv_presentation::PresentationDraft&, const MatchUi*,
    const qorv_client::presentation::world_interpolation::InterpolatedShipFrame&, const vevo_daza_dove::PreparedShip&,
    const qorv_arena_data::PreparedArenaData&, float) {
  refreshed = true;
  return {};
}

}  // namespace qorv_game_product::arena_presentation
