#pragma once
// Pre-generated celestial body models: the source key that names the model
// fitting a sky, the parser of generated body locators
// ("models/generated/celestial-body-v1/<64 hex>/body-<512|1024|2048>.qvmt")
// and the table of such models found in the model catalogue.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "qorv_presentation/asset_locator.h"
#include "qorv_residency/resource_spec.h"

namespace qorv_game_presentation::celestial_body {

using SourceKey = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kBodyLocatorPrefix = "models/generated/celestial-body-v1/";

// The SHA-256 over a fixed prefix and sky parameters 0 to 19 (the layer mask
// fed as 1 and the lead body radius as 0, so neither changes the key); none
// when a hashed parameter is not finite.
std::optional<SourceKey> source_key(std::span<const float, 20> parameters);

// The source key and texture resolution a generated body locator names, or
// none for any other text.
std::optional<std::pair<SourceKey, std::uint32_t>> asset_identity(std::string_view locator);

// The generated body models of the model catalogue, by source key and
// resolution, and the celestial quality (0 none, 1: 512, 2: 1024, 3: 2048).
class CelestialBodyCache {
 public:
  // Takes every compiled model entry (kind 8) with a source whose locator is
  // a generated body locator; of equal key and resolution the later wins. A
  // quality of 255 is stored as 0.
  CelestialBodyCache(std::uint8_t quality, std::span<const qorv_residency::ResourceSpec> catalogue);

  std::uint8_t quality() const { return quality_; }
  // The model of `key` at `resolution`, or none.
  std::optional<qorv_presentation::AssetLocator> find(const SourceKey& key, std::uint32_t resolution) const;
  std::size_t size() const { return models_.size(); }

 private:
  std::map<std::pair<SourceKey, std::uint32_t>, qorv_presentation::AssetLocator> models_;
  std::uint8_t quality_ = 0;
};

}  // namespace qorv_game_presentation::celestial_body
