// Any byte string either decodes or yields one catalogue error; a decoded
// catalogue becomes residency entries and a resource manifest exactly
// when the client's start-up could take it, and each family's identity is the
// digest of its encoding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "qorv_residency/resource_manifest.h"
#include "qorv_residency/resource_source.h"
#include "veva_varu/sha256.h"
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

namespace {

using qorv_residency::ManifestError;
using qorv_residency::ManifestErrorCode;
using zeva_rivoz_erazivedi::CatalogueResidencyError;
using zeva_rivoz_erazivedi::RuntimeModel;
using zeva_rivoz_erazivedi::RuntimeModelCatalogue;

// Decoding takes a path of any length; a resource locator holds at most 4,096
// bytes. Every other rule of a locator is already a path rule.
bool has_path_beyond_a_locator(const RuntimeModelCatalogue& catalogue) {
  return std::ranges::any_of(catalogue.models(), [](const RuntimeModel& model) {
    return model.path.size() > qorv_residency::ResourceSource::kMaxLocatorBytes;
  });
}

// Two models of one format and one digest (one content key) with different
// lengths: the manifest cannot give that content two sets of limits.
bool has_one_file_with_two_lengths(const RuntimeModelCatalogue& catalogue) {
  std::map<std::tuple<zeva_rivoz_erazivedi::RuntimeModelFormat, std::string>, std::uint64_t> lengths;
  for (const RuntimeModel& model : catalogue.models()) {
    const auto [at, inserted] = lengths.try_emplace({model.format, model.sha256}, model.input_bytes);
    if (!inserted && at->second != model.input_bytes) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto catalogue = RuntimeModelCatalogue::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!catalogue) {
    if (catalogue.error().code < 11 || catalogue.error().code > 15) std::abort();
    return 0;
  }
  // The start-up's arguments: source kind 18, format 1, 32 MiB and 64 MiB.
  auto resources = catalogue->residency_specs(18, 1, 33554432, 67108864);
  if (has_path_beyond_a_locator(*catalogue)) {
    const auto refused = CatalogueResidencyError::manifest(ManifestError::of(ManifestErrorCode::InvalidSource));
    if (resources || resources.error() != refused) std::abort();
  } else {
    if (!resources || resources->size() != catalogue->models().size()) std::abort();
    const auto manifest = qorv_residency::ResourceManifest::try_new(std::move(*resources));
    if (manifest.has_value() == has_one_file_with_two_lengths(*catalogue)) std::abort();
    if (!manifest && manifest.error().code != ManifestErrorCode::ConflictingLimits) std::abort();
  }
  for (const auto& family : catalogue->families()) {
    if (veva_varu::sha256::digest(zeva_rivoz_erazivedi::progressive::encode_family(family)) != family.family_sha256) {
      std::abort();
    }
    if (!(family.bounding_radius >= 0.0)) std::abort();
  }
  return 0;
}
