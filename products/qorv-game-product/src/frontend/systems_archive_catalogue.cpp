#include "qorv_game_product/frontend/systems_archive_catalogue.h"

#include <array>

namespace qorv_game_product::frontend {
namespace {

constexpr std::array<ArchiveFocusPart, 1> kOverviewOnly = {{{"overview", std::nullopt}}};

constexpr std::array<ArchiveFocusPart, 7> kDeploymentParts = {{
    {"overview", "deployed"},
    {"hatch", "sealed"},
    {"well", std::nullopt},
    {"lift", std::nullopt},
    {"load-frame", std::nullopt},
    {"energy", std::nullopt},
    {"crown", std::nullopt},
}};
constexpr std::array<std::string_view, 3> kDeploymentStates = {"sealed", "hatch-open", "deployed"};

constexpr std::array<ArchiveFocusPart, 5> kRelayTowerParts = {{
    {"overview", std::nullopt},
    {"load-frame", std::nullopt},
    {"energy", std::nullopt},
    {"crown", std::nullopt},
    {"relay-shield", "grid-shielded"},
}};
constexpr std::array<std::string_view, 3> kRelayTowerStates = {"grid-shielded", "shield-depleted",
                                                               "frontier-exposed"};

constexpr std::array<ArchiveSubject, kArchiveSubjectCount> kSubjects = {{
    {"re-d2-erozivadev", kOverviewOnly, {}},
    {"plasma-cannon-left", kOverviewOnly, {}},
    {"three-cell-guided-rocket-launcher", kOverviewOnly, {}},
    {"guided-rocket-v1", kOverviewOnly, {}},
    {"relay-deployment-system", kDeploymentParts, kDeploymentStates},
    {"relay-tower", kRelayTowerParts, kRelayTowerStates},
    {"power-core-tower", kOverviewOnly, {}},
    {"hangar-power-core", kOverviewOnly, {}},
    {"power-conduit", kOverviewOnly, {}},
    {"power-junction", kOverviewOnly, {}},
    {"spawn-hangar-complex", kOverviewOnly, {}},
    {"fab-barrier-short", kOverviewOnly, {}},
    {"fab-barrier-long", kOverviewOnly, {}},
    {"fab-barrier-corner", kOverviewOnly, {}},
    {"boundary", kOverviewOnly, {}},
    {"hab-l2-flat", kOverviewOnly, {}},
    {"hab-l2-raised", kOverviewOnly, {}},
    {"platform-4x4", kOverviewOnly, {}},
    {"fractured-platform", kOverviewOnly, {}},
    {"ridge-tall", kOverviewOnly, {}},
}};

}  // namespace

std::span<const ArchiveSubject> archive_subjects() { return kSubjects; }

std::optional<std::size_t> archive_subject_index(std::string_view id) {
  for (std::size_t i = 0; i < kSubjects.size(); ++i) {
    if (kSubjects[i].id == id) return i;
  }
  return std::nullopt;
}

}  // namespace qorv_game_product::frontend
