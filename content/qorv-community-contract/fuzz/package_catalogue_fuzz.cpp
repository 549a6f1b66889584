// Any byte string either decodes or yields one catalogue error, with a path
// exactly for the invalid and inconsistent kinds; a decoded catalogue holds 1
// to 32 entries in their declared positions and the digest of the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qorv_community_contract/package_catalogue/codec.h"
#include "veva_varu/sha256.h"

namespace catalogue = qorv_community_contract::package_catalogue;
using Kind = catalogue::CommunityPackageCatalogueErrorKind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto decoded = catalogue::CommunityPackageCatalogueCodec::decode(bytes);
  if (!decoded) {
    const auto& error = decoded.error();
    const bool carries_path = error.kind == Kind::Invalid || error.kind == Kind::Inconsistent;
    if (carries_path == error.path.empty()) std::abort();
    return 0;
  }
  const auto& document = decoded->document;
  if (document.maps.empty() || document.maps.size() > 32 || document.schema_version != 1) std::abort();
  for (std::size_t i = 0; i < document.maps.size(); ++i) {
    if (document.maps[i].order != i || document.maps[i].source != document.maps[i].filename) std::abort();
  }
  if (decoded->digest.bytes != veva_varu::sha256::digest(bytes)) std::abort();
  return 0;
}
