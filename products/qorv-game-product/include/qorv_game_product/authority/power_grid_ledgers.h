#pragma once
// The client's frame evidence for the power-grid AI soak's completion: the
// relay audio's power-grid record and the arena presentation's measurement,
// in the ledgers the authority's publisher gates.
#include <optional>

#include "qorv_server/power_grid_ai_gates.h"

namespace qorv_game_product {

namespace game_audio {
struct PowerGridAudioEvidence;
}
namespace arena_presentation {
struct PresentationObservation;
}

// None without a record or while it is switched off.
std::optional<qorv_server::power_grid_ai_acceptance::PowerGridAiAudioLedger> power_grid_audio_ledger(
    const game_audio::PowerGridAudioEvidence* evidence);
// None without a measurement.
std::optional<qorv_server::power_grid_ai_acceptance::PowerGridAiPresentationLedger> power_grid_presentation_ledger(
    const arena_presentation::PresentationObservation* observation);

}  // namespace qorv_game_product
