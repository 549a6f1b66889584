#pragma once
// A residency manifest for an arena candidate's models, for the arena
// tests and benchmarks.
#include <memory>
#include <vector>

#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_residency/resource_manifest.h"
#include "veva_varu/sha256.h"

namespace qorv_game_product_testing {

// A manifest holding one model resource per model of the candidate.
inline std::shared_ptr<const qorv_residency::ResourceManifest> model_manifest(
    const qorv_game_product::arena_owner::GameArenaCandidate& candidate) {
  using namespace qorv_residency;
  std::vector<ResourceSpec> specs;
  std::uint32_t next = 1;
  for (const auto& model : candidate.model_set.value().models) {
    specs.push_back(ResourceSpec{
        .id = *ResourceId::try_new(next++),
        .source = ResourceSource::try_new(18, model.as_str()).value(),
        .digest = veva_varu::sha256::digest(model.as_str()),
        .kind = resource_kind::kGltfModel,
        .format = 1,
        .limits = {.input_bytes = 1024, .prepared_bytes = 4096, .device_bytes = 4096},
        .dependencies = {},
    });
  }
  return std::make_shared<const ResourceManifest>(ResourceManifest::try_new(std::move(specs)).value());
}

}  // namespace qorv_game_product_testing
