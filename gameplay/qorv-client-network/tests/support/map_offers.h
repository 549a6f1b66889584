/*
 * Reads one packaged map from the assets, prepares it, and builds offer fields from the prepared
 * result, so the digests and size in an offer match the bytes held next to it. The LAN HTTP form
 * is the base; the other two forms copy it and clear what they do not carry. The fields stay open
 * to change until offer_of turns them into a checked offer, so a test can alter one value first.
 */
#pragma once
// The default map package and the offers a server would make of it.
#include <stdexcept>
#include <string>
#include <vector>

#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_client_network/session/map_package.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_testing/files.h"

namespace client_network_test {

inline std::vector<std::uint8_t> default_package() {
  return qorv_testing::read_file(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.kelmap");
}

// The offer of the default package as a server serving it over LAN HTTP
// would make it, and its other forms.
struct PackageOffers {
  std::vector<std::uint8_t> package = default_package();
  // Has to stay below `package`: members are initialised in declaration order, and this one reads
  // those bytes.
  qorv_arena_data::kelmap::PreparedKelMap prepared = *qorv_arena_data::kelmap::prepare_kelmap(package, {});

  qorv_protocol::MapOfferFields lan_fields(std::uint16_t port = 47071) const {
    using qorv_protocol::Sha256Digest;
    using Text = qorv_protocol::ProtocolText<128>;
    const auto& arena = prepared.arena;
    // Designated initialisers must follow the order in which the struct declares its members, so a
    // new field goes in at its declared place.
    return qorv_protocol::MapOfferFields{
        .arena_id = *Text::try_new(arena.arena_id),
        .gameplay_digest = Sha256Digest::from_bytes(arena.source_gameplay_sha256),
        .artifact_digest = Sha256Digest::from_bytes(arena.artifact_sha256),
        .compatibility = {.module_pack_set_digest = Sha256Digest::from_bytes(
                              *qorv_client_network::session::module_pack_set_sha256(arena.data.artifact.module_packs)),
                          .package_version = 1,
                          .arena_schema_version = 1,
                          .compiler_version = *Text::try_new("arena-compiler-v2"),
                          .ruleset_version = *Text::try_new("power-grid-v1"),
                          .generator_version = *Text::try_new("arena-gen-v2")},
        .transfer_policy = qorv_protocol::MapTransferPolicy::LanHttpV1,
        .package_digest = Sha256Digest::from_bytes(prepared.package_sha256),
        .package_bytes = prepared.package_byte_count,
        .content_port = port,
    };
  }
  qorv_protocol::MapOfferFields disabled_fields() const {
    auto fields = lan_fields();
    fields.transfer_policy = qorv_protocol::MapTransferPolicy::Disabled;
    // The package digest and size stay set here; only the policy and the port differ from the LAN
    // form.
    fields.content_port = 0;
    return fields;
  }
  qorv_protocol::MapOfferFields preinstalled_fields() const {
    auto fields = lan_fields();
    fields.transfer_policy = qorv_protocol::MapTransferPolicy::Preinstalled;
    // Drops all that describes the package file, while the arena id, the gameplay and artifact
    // digests and the compatibility block still name the map.
    fields.package_digest.reset();
    fields.package_bytes = 0;
    fields.content_port = 0;
    return fields;
  }
};

inline qorv_protocol::MapOffer offer_of(const qorv_protocol::MapOfferFields& fields) {
  auto offer = qorv_protocol::MapOffer::try_new(fields);
  // Stops a test whose altered fields are refused with a clear message, before the empty result is
  // dereferenced.
  if (!offer) throw std::runtime_error("fixture offer breaks the offer rules");
  return *offer;
}

}  // namespace client_network_test
