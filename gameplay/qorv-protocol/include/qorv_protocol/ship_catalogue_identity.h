#pragma once
// The opaque 12-byte identity of the ship catalogue a peer runs; it travels as
// a CBOR byte string under the key "sc" and is compared byte for byte.
#include <array>
#include <cstdint>
#include <optional>

#include "qorv_protocol/decoder.h"

namespace qorv_protocol {

using ShipCatalogueIdentity = std::array<std::uint8_t, 12>;

namespace ship_catalogue_identity {

// Reads the value of an "sc" key into `slot`. A slot that already holds an
// identity (the key repeated) and a byte string of other than 12 bytes are
// InvalidField("ship catalogue"); a longer one is Capacity.
CodecResult<void> decode(Decoder& decoder, std::optional<ShipCatalogueIdentity>& slot);

}  // namespace ship_catalogue_identity

}  // namespace qorv_protocol
