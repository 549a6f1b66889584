// Any byte string either decodes or yields one configuration error. An error
// carries a path exactly when it is a field or relation error; a decoded
// configuration passes every rule, has its maps sorted by id, and its
// canonical bytes decode again to the same document and fingerprint.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qorv_community_contract/server_config/codec.h"
#include "qorv_community_contract/server_config/validation.h"
#include "veva_varu/sha256.h"

namespace server_config = qorv_community_contract::server_config;
using Kind = server_config::CommunityServerConfigErrorKind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto decoded = server_config::CommunityServerConfigCodec::decode(bytes);
  if (!decoded) {
    const auto& error = decoded.error();
    const bool carries_path = error.kind == Kind::InvalidField || error.kind == Kind::InvalidRelation;
    if (carries_path == error.path.empty()) std::abort();
    if (error.kind == Kind::Allocation || error.kind == Kind::Canonicalization) std::abort();
    if (server_config::message(error).empty()) std::abort();
    return 0;
  }
  const auto& document = decoded->document;
  if (!server_config::validation::validate_document(document)) std::abort();
  for (std::size_t i = 1; i < document.gameplay.maps.size(); ++i) {
    if (!(document.gameplay.maps[i - 1].id < document.gameplay.maps[i].id)) std::abort();
  }
  const auto canonical = server_config::canonical_bytes(document, size);
  if (!canonical || veva_varu::sha256::digest(*canonical) != decoded->fingerprint) std::abort();
  if (canonical->size() <= server_config::CommunityServerConfigCodec::kMaxDocumentBytes) {
    const auto again = server_config::CommunityServerConfigCodec::decode(*canonical);
    if (!again || again->document != document || again->fingerprint != decoded->fingerprint) std::abort();
  }
  return 0;
}
