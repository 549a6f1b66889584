/*
 * Reads one fixed-size identity from the decoder into an optional slot, refusing a slot that is
 * already filled and a byte string of any other length.
 */
#include "qorv_protocol/ship_catalogue_identity.h"

#include <algorithm>

namespace qorv_protocol::ship_catalogue_identity {

CodecResult<void> decode(Decoder& decoder, std::optional<ShipCatalogueIdentity>& slot) {
  constexpr std::string_view kField = "ship catalogue";
  if (slot) return std::unexpected(ProtocolCodecError::invalid_field(kField));
  const auto bytes = decoder.byte_string(std::tuple_size_v<ShipCatalogueIdentity>);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() != std::tuple_size_v<ShipCatalogueIdentity>) {
    return std::unexpected(ProtocolCodecError::invalid_field(kField));
  }
  ShipCatalogueIdentity identity{};
  std::ranges::copy(*bytes, identity.begin());
  // Set last, so a decode that fails leaves the slot empty.
  slot = identity;
  return {};
}

}  // namespace qorv_protocol::ship_catalogue_identity
