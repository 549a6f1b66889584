// AssetPreview's publication: camera, lights, meshes, plumes and panels.
#include "qorv_game_product/tooling/asset_preview.h"

#include "qorv_presentation/presentation_store.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::tooling::asset_preview {

std::expected<void, std::uint32_t> AssetPreview::publish() { return std::unexpected(kAssetPreviewError); }

std::expected<std::vector<const vevo_daza_dove::ShipActuator*>, std::uint32_t> AssetPreview::active_actuators() const {
  return std::vector<const vevo_daza_dove::ShipActuator*>{};
}

std::expected<qorv_presentation::MeshInstance, std::uint32_t> preview_mesh(AssetTeam) {
  return std::unexpected(kAssetPreviewError);
}

bool publish_ship_meshes(qorv_presentation::PresentationDraft&, const vevo_daza_dove::PreparedShip&,
                         const AssetLaunch&) {
  return false;
}

namespace instruments {
bool publish(qorv_presentation::PresentationDraft&, const vevo_daza_dove::PreparedShip&) { return false; }
}  // namespace instruments

}  // namespace qorv_game_product::tooling::asset_preview
