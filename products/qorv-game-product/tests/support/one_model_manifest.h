/*
 * Builds an immutable manifest whose resource id, path and digest all derive from one number, so
 * manifests for different numbers name different models.
 */
#pragma once
// A valid residency manifest of one glTF model, for the retirement tests.
#include <memory>
#include <string>

#include "qorv_residency/resource_manifest.h"
#include "veva_varu/sha256.h"

namespace qorv_game_product_testing {

inline std::shared_ptr<const qorv_residency::ResourceManifest> one_model_manifest(std::uint32_t id) {
  using namespace qorv_residency;
  // For id 7 the path is models/m7.glb and the digest is that of the text "model 7", not of the
  // bytes of a model file.
  ResourceSpec entry{
      .id = ResourceId::try_new(id).value(),
      .source = ResourceSource::try_new(18, "models/m" + std::to_string(id) + ".glb").value(),
      .digest = veva_varu::sha256::digest("model " + std::to_string(id)),
      .kind = resource_kind::kGltfModel,
      .format = 1,
      .limits = {.input_bytes = 32, .prepared_bytes = 64, .device_bytes = 128},
      .dependencies = {},
  };
  std::vector<ResourceSpec> entries;
  entries.push_back(std::move(entry));
  return std::make_shared<const ResourceManifest>(ResourceManifest::try_new(std::move(entries)).value());
}

}  // namespace qorv_game_product_testing
