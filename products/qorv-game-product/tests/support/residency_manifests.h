#pragma once
// Hand-made residency manifests for the retirement and rebase tests: models
// (class 2), dependency groups (class 6) and baked terrain (class 7) with
// the ids and dependencies a test names.
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorv_game_product/arena/sector_residency_manifest.h"
#include "qorv_residency/resource_manifest.h"
#include "veva_varu/sha256.h"

namespace qorv_game_product_testing {

namespace residency_manifests {

using qorv_residency::ResourceId;
using qorv_residency::ResourceSpec;

inline ResourceId id(std::uint32_t value) { return ResourceId::try_new(value).value(); }

inline std::vector<ResourceId> ids(std::initializer_list<std::uint32_t> values) {
  std::vector<ResourceId> out;
  for (const std::uint32_t v : values) out.push_back(id(v));
  return out;
}

// A glTF model whose bytes are named by `name`.
inline ResourceSpec model(std::uint32_t value, const std::string& name) {
  return ResourceSpec{
      .id = id(value),
      .source = qorv_residency::ResourceSource::try_new(18, "models/" + name + ".glb").value(),
      .digest = veva_varu::sha256::digest("model " + name),
      .kind = qorv_residency::resource_kind::kGltfModel,
      .format = 1,
      .limits = {.input_bytes = 32, .prepared_bytes = 64, .device_bytes = 128},
      .dependencies = {},
  };
}

inline ResourceSpec group(std::uint32_t value, std::initializer_list<std::uint32_t> members) {
  return ResourceSpec::dependency_group(id(value), ids(members));
}

// A baked terrain product whose bytes are named by `name`.
inline ResourceSpec terrain(std::uint32_t value, const std::string& name) {
  return ResourceSpec{
      .id = id(value),
      .source = qorv_residency::ResourceSource::try_new(21, "terrain/" + name + ".qvbterrain").value(),
      .digest = veva_varu::sha256::digest("terrain " + name),
      .kind = qorv_residency::resource_kind::kBakedTerrain,
      .format = 1,
      .limits = {.input_bytes = 512, .prepared_bytes = 1024, .device_bytes = 0},
      .dependencies = {},
  };
}

inline std::shared_ptr<const qorv_residency::ResourceManifest> manifest(std::vector<ResourceSpec> specs) {
  auto made = qorv_residency::ResourceManifest::try_new(std::move(specs));
  if (!made) throw std::runtime_error("fixture manifest refused");
  return std::make_shared<const qorv_residency::ResourceManifest>(std::move(*made));
}

// A sector manifest bound against `bound`: its groups and terrain products
// (the terrain sources carry no reader).
inline std::shared_ptr<const qorv_game_product::arena_sector_residency::SectorResidencyManifest> sectors(
    std::shared_ptr<const qorv_residency::ResourceManifest> bound, std::initializer_list<std::uint32_t> groups,
    std::initializer_list<std::uint32_t> terrain_ids) {
  auto s = std::make_shared<qorv_game_product::arena_sector_residency::SectorResidencyManifest>();
  s->manifest = std::move(bound);
  s->group_resource_ids = ids(groups);
  for (const std::uint32_t t : terrain_ids) {
    qorv_game_product::terrain_residency::TerrainSource source;
    source.id = id(t);
    s->terrain_sources.push_back(std::move(source));
  }
  return s;
}

}  // namespace residency_manifests

}  // namespace qorv_game_product_testing
