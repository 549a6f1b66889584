/*
 * Finds compiled celestial body models by the parameters they were made from. source_key hashes a
 * set of labels and twenty parameters into a key, asset_identity reads a key and a resolution out
 * of a locator, and CelestialBodyCache indexes a resource catalogue by that pair. A lookup
 * succeeds only when key and resolution both match exactly.
 */
#include "qorv_game_presentation/celestial_body.h"

#include <bit>
#include <cmath>

#include "veva_varu/sha256.h"

namespace qorv_game_presentation::celestial_body {

std::optional<SourceKey> source_key(const std::span<const float, 20> parameters) {
  veva_varu::sha256::Hasher hasher;
  for (const std::string_view text : {"celestial-body-hybrid-v2", "celestial-environment-compiler-v8",
                                      "linear-radiance-v1", "QVMT0001", "rgba16f-premultiplied-angular-v1"}) {
    hasher.update(text);
    // A zero byte ends each label, so that moving characters from one label to the next changes
    // the hash. The length is given because a string_view built from the literal alone would be
    // empty.
    hasher.update(std::string_view("\0", 1));
  }
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    float value = parameters[i];
    // Indices 2 and 18 are hashed as constants, so parameters that differ only there share a key.
    // In the order packed_parameters fills, they are the layer mask and the lead body radius.
    if (i == 2) {
      value = 1.0f;
    } else if (i == 18) {
      value = 0.0f;
    } else if (!std::isfinite(value)) {
      return std::nullopt;
    }
    // The bit pattern is hashed, low byte first on any host, so 0.0 and -0.0 give different keys.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    hasher.update(bytes);
  }
  return hasher.finish();
}

std::optional<std::pair<SourceKey, std::uint32_t>> asset_identity(const std::string_view locator) {
  if (!locator.starts_with(kBodyLocatorPrefix)) return std::nullopt;
  const std::string_view rest = locator.substr(kBodyLocatorPrefix.size());
  // A first slash at 64 guarantees the 64 characters that the digit loop reads.
  if (rest.find('/') != 64) return std::nullopt;
  SourceKey key{};
  // Upper case is refused, so a key has one spelling. The pair "af" gives 10 x 16 + 15 = 175.
  const auto digit = [](const char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = digit(rest[2 * i]), low = digit(rest[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  const std::string_view file = rest.substr(65);
  std::uint32_t resolution = 0;
  if (file == "body-512.qvmt") {
    resolution = 512;
  } else if (file == "body-1024.qvmt") {
    resolution = 1024;
  } else if (file == "body-2048.qvmt") {
    resolution = 2048;
  } else {
    return std::nullopt;
  }
  return std::pair{key, resolution};
}

CelestialBodyCache::CelestialBodyCache(const std::uint8_t quality,
                                       const std::span<const qorv_residency::ResourceSpec> catalogue)
    : quality_(quality == 255 ? 0 : quality) {
  for (const qorv_residency::ResourceSpec& entry : catalogue) {
    if (entry.kind != qorv_residency::resource_kind::kCompiledModel || !entry.source.is_present()) continue;
    const std::string_view text = entry.source.locator();
    const auto identity = asset_identity(text);
    const auto locator = qorv_presentation::AssetLocator::try_new(text);
    if (!identity || !locator) continue;
    // When two entries share key and resolution, the later one in the catalogue wins.
    models_.insert_or_assign(*identity, *locator);
  }
}

std::optional<qorv_presentation::AssetLocator> CelestialBodyCache::find(const SourceKey& key,
                                                                        const std::uint32_t resolution) const {
  const auto found = models_.find({key, resolution});
  if (found == models_.end()) return std::nullopt;
  return found->second;
}

}  // namespace qorv_game_presentation::celestial_body
