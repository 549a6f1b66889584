// The audio catalogue's declaration on arbitrary bytes: no crash, and a
// declared catalogue appends one sound entry per asset, with consecutive ids
// after the models', that a manifest takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "qorv_game_product/model_residency/audio.h"
#include "qorv_residency/resource_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace mr = qorv_game_product::model_residency;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<qorv_residency::ResourceSpec> specs;
  const auto demand = mr::AudioDemand::declare_from(bytes, specs, false);
  if (!demand) {
    if (!specs.empty() || demand.error() != 7) std::abort();
    return 0;
  }
  if (specs.empty() || specs.size() > mr::audio::kMaxAssets || demand->assets().size() != specs.size()) std::abort();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto& resource_spec = specs[i];
    if (resource_spec.id.get() != i + 1 || resource_spec.kind != qorv_residency::resource_kind::kSound) std::abort();
    if (resource_spec.format != mr::audio::kWavSingleFormat && resource_spec.format != mr::audio::kMp3QueuedFormat)
      std::abort();
    if (!resource_spec.source.locator().starts_with("sounds/")) std::abort();
    const auto it = demand->assets().find(resource_spec.source.locator());
    if (it == demand->assets().end() || it->second.resource_id != resource_spec.id.get()) std::abort();
  }
  if (!qorv_residency::ResourceManifest::try_new(specs)) std::abort();
  return 0;
}
