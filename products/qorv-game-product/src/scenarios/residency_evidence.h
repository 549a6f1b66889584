#pragma once
// What both residency scenarios read of the application: the client's
// picture behind the arena presentation, its model residency, the sector
// residency's counters and the scenario line writer.
#include <cstdint>
#include <expected>
#include <string_view>

#include "qorv_game_product/scenarios/arena_residency.h"

namespace qorv_host_api {
class ProductHost;
}

namespace qorv_game_product {
class GameApplication;
}
namespace qorv_game_product::arena_presentation {
class ArenaPresentation;
}
namespace qorv_game_product::model_residency {
class GameModelResidency;
}

namespace qorv_game_product::residency_evidence {

// The client's own picture and model residency; null when the application
// runs without them (before they are built, or over test doubles).
arena_presentation::ArenaPresentation* picture(GameApplication& app);
model_residency::GameModelResidency* residency(GameApplication& app);

// The sector residency's counters with the session's metrics: the
// picture's code when it cannot report (no model residency, no metrics),
// 90 when the sector residency reports an error of its own.
std::expected<SectorCounters, std::uint32_t> sector_counters(arena_presentation::ArenaPresentation& picture);

// Writes `line` under `category` at level 1, as `ResidencyLineWriter`.
bool write_line(qorv_host_api::ProductHost& host, std::string_view category, std::string_view line);

}  // namespace qorv_game_product::residency_evidence
