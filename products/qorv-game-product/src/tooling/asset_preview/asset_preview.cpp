// AssetPreview: its start-up and frame step.
#include "qorv_game_product/tooling/asset_preview.h"

#include "qorv_presentation/presentation_store.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::tooling::asset_preview {

AssetPreview::AssetPreview(const AssetLaunch& launch)
    : store_(std::make_unique<qorv_presentation::PresentationStore>(
          qorv_presentation::PresentationStore::new_with_particle_emitters(qorv_presentation::PresentationCapacity{8, 0, 0, 0}, 32))),
      launch_(launch) {}
AssetPreview::~AssetPreview() = default;
AssetPreview::AssetPreview(AssetPreview&&) noexcept = default;
AssetPreview& AssetPreview::operator=(AssetPreview&&) noexcept = default;

std::expected<void, std::uint32_t> AssetPreview::start(qorv_host_api::ProductHost&, bool) { return {}; }

std::expected<void, std::uint32_t> AssetPreview::frame(qorv_host_api::ProductHost&, float) { return {}; }

const qorv_presentation::PresentationFrame& AssetPreview::published_frame() const { return store_->frame(); }

std::optional<PreviewBounds> PreviewBounds::from_glb(std::span<const std::uint8_t>) { return std::nullopt; }

}  // namespace qorv_game_product::tooling::asset_preview
