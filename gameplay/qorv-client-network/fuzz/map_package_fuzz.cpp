// The map package proof on arbitrary bytes offered as the default arena's
// package: the offer names the input's own size and SHA-256, so every input
// reaches the package reader. No crash; an accepted package is the offered
// map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_client_network/session/map_package.h"
#include "veva_varu/sha256.h"

namespace {

using qorv_protocol::Sha256Digest;
using Text = qorv_protocol::ProtocolText<128>;

Sha256Digest pack_set() {
  std::string text = "power-grid-industrial";
  text.push_back('\0');
  text += "1.7.0";
  return Sha256Digest::from_bytes(veva_varu::sha256::digest(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > qorv_protocol::kMaxOfferedPackageBytes) return 0;
  const std::span<const std::uint8_t> package(data, size);
  const qorv_protocol::MapOfferFields fields{
      .arena_id = *Text::try_new("rift-crucible"),
      .gameplay_digest = *Sha256Digest::try_new("5fa6b6addc9fad3c8c535a331bfde8e100393222a17676e32b68f90e0927895d"),
      .artifact_digest = *Sha256Digest::try_new("0000000000000000000000000000000000000000000000000000000000000000"),
      .compatibility = {.module_pack_set_digest = pack_set(),
                        .package_version = 1,
                        .arena_schema_version = 1,
                        .compiler_version = *Text::try_new("arena-compiler-v2"),
                        .ruleset_version = *Text::try_new("power-grid-v1"),
                        .generator_version = *Text::try_new("arena-gen-v2")},
      .transfer_policy = qorv_protocol::MapTransferPolicy::LanHttpV1,
      .package_digest = Sha256Digest::from_bytes(veva_varu::sha256::digest(package)),
      .package_bytes = static_cast<std::uint32_t>(size),
      .content_port = 47071,
  };
  const auto offer = qorv_protocol::MapOffer::try_new(fields);
  if (!offer) std::abort();
  const auto result = qorv_client_network::session::prepare_addressed_map_package(package, *offer);
  if (result) {
    // The artifact digest above is no arena's: only a mismatch may follow a
    // package that reads.
    std::abort();
  }
  if (result.error().kind == qorv_client_network::session::ClientMapPackageErrorKind::Preparation &&
      !result.error().preparation) {
    std::abort();
  }
  return 0;
}
