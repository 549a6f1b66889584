// The picture's audio residency: the frame's sounds requested, leased and
// given back through the model residency, and their standing for the host.
#include <vector>

#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/model_residency/game_model_residency.h"

namespace qorv_game_product::arena_presentation {

std::expected<void, std::uint32_t> ArenaPresentation::reconcile_audio(
    std::span<const qorv_presentation::audio::AudioSource> sources) {
  if (model_residency == nullptr || model_residency->bootstrapping()) return {};
  std::vector<qorv_presentation::audio::AudioAssetLocator> assets;
  assets.reserve(sources.size());
  for (const auto& source : sources) assets.push_back(source.asset);
  if (!model_residency->audio().reconcile(model_residency->session(), assets)) return std::unexpected(kStagedError);
  return {};
}

model_residency::AudioResidencyState ArenaPresentation::audio_state(
    const qorv_presentation::audio::AudioSource& source) const {
  if (model_residency == nullptr || model_residency->bootstrapping()) return {};
  return model_residency->audio().state_of(source.asset.as_str());
}

}  // namespace qorv_game_product::arena_presentation
