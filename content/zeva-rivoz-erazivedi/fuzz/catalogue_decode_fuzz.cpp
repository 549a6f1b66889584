// Any byte string either decodes or yields one catalogue error; a decoded
// catalogue always turns into specifications, and each family's identity is
// the digest of its encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "veva_varu/sha256.h"
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zeva_rivoz_erazivedi::RuntimeModelCatalogue;
  const auto catalogue = RuntimeModelCatalogue::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!catalogue) {
    if (catalogue.error().code < 11 || catalogue.error().code > 15) std::abort();
    return 0;
  }
  const auto resources = catalogue->residency_specs(18, 1, 33554432, 67108864);
  if (!resources || resources->size() != catalogue->models().size()) std::abort();
  for (const auto& family : catalogue->families()) {
    if (veva_varu::sha256::digest(zeva_rivoz_erazivedi::progressive::encode_family(family)) != family.family_sha256) {
      std::abort();
    }
    if (!(family.bounding_radius >= 0.0)) std::abort();
  }
  return 0;
}
