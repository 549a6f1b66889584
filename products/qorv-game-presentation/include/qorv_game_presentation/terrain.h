#pragma once
// Baked terrain products: one prepared terrain product of an arena as a
// validated `BakedTerrainGeometry`, the content-addressed "QVBT0001" bytes it
// stands for (named "terrain/<sha-256 hex>.qvbterrain"), and the residency
// entry and mesh through which an arena candidate binds it. The bytes are
// never kept: `Reader` writes them out of the shared geometry each time a
// residency worker asks for them. See docs/baked-terrain-bytes.md.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>

#include "qorv_host_api/resource_grants.h"
#include "qorv_presentation/asset_locator.h"
#include "qorv_presentation/baked_terrain.h"
#include "qorv_presentation/mesh_instance.h"
#include "qorv_residency/resource_error.h"
#include "qorv_residency/resource_session.h"
#include "qorv_residency/resource_spec.h"
#include "veva_varu/sha256.h"

namespace qorv_arena_data {
struct ArenaTerrainProduct;
}

namespace qorv_game_presentation::terrain {

// Bytes of the staging buffer arrays pass through, and the largest piece of
// material bytes written between two cancellation polls.
inline constexpr std::size_t kStagingBytes = 4096;
// Source-memory head room reserved beside a product's arrays, in bytes.
inline constexpr std::uint64_t kReservationSlack = 4096;
// Source kind the sector residency gives terrain products.
inline constexpr std::uint32_t kTerrainSourceKind = 18;
// The renderer's level-of-detail class of a terrain mesh: a map surface.
inline constexpr std::uint32_t kTerrainRenderClass = 2;

// The geometry of a prepared terrain product; InvalidData when it breaks a
// rule of the baked terrain format.
std::expected<qorv_presentation::BakedTerrainGeometry, qorv_residency::ResourceError> baked_terrain_geometry(
    const qorv_arena_data::ArenaTerrainProduct& product);

// The exact byte size of the geometry's "QVBT0001" product.
std::uint64_t product_size(const qorv_presentation::BakedTerrainDescriptor& d);

// Streams a product's bytes to residency workers; immutable, shared by
// reference count and read from any number of threads at once. Holds the
// source-memory reservation taken for the product until the last holder lets
// it go.
class Reader final : public qorv_host_api::WorkerResourceReader {
 public:
  Reader(qorv_presentation::BakedTerrainGeometry geometry,
         std::unique_ptr<qorv_residency::SourceMemoryReservation> reservation)
      : geometry_(std::move(geometry)), reservation_(std::move(reservation)) {}

  // Writes the whole product into `buffer`, polling `cancel` (may be null)
  // before every header field and every piece of at most 4,096 bytes.
  // Capacity (the buffer's capacity, the product size) when it does not fit,
  // Cancelled when asked to stop; either leaves the buffer empty and zeroed.
  std::expected<qorv_host_api::WorkerRead, qorv_host_api::HostResourceError> read(
      veva_varu::BoundedVec<std::uint8_t>& buffer, const std::atomic<bool>* cancel) override;
  // The same with any cancellation callback, polled as above.
  std::expected<qorv_host_api::WorkerRead, qorv_host_api::HostResourceError> stream(
      veva_varu::BoundedVec<std::uint8_t>& buffer, qorv_presentation::Cancellation cancel) const;

  const qorv_presentation::BakedTerrainGeometry& geometry() const { return geometry_; }

 private:
  const qorv_presentation::BakedTerrainGeometry geometry_;
  const std::unique_ptr<qorv_residency::SourceMemoryReservation> reservation_;
};

// A prepared terrain product: its shared reader, the SHA-256 of its bytes and
// its locator "terrain/<64 hex>.qvbterrain".
struct OwnedTerrainInput {
  std::shared_ptr<Reader> reader;
  veva_varu::sha256::Digest digest{};
  qorv_presentation::AssetLocator locator;

  // Reserves the product's source memory from `budget` (its error is passed
  // on unchanged), builds and validates the geometry (InvalidData, the
  // reservation given back), refuses products over 64 MiB (Budget) and hashes
  // the bytes `Reader::read` writes without materialising them.
  static std::expected<OwnedTerrainInput, qorv_residency::ResourceError> prepare(
      const qorv_arena_data::ArenaTerrainProduct& product, qorv_residency::SourceMemoryBudget& budget);

  // The residency entry of the product as resource `id` under host source
  // kind `source_kind`: baked terrain, format 1, no dependencies.
  std::expected<qorv_residency::ResourceSpec, qorv_residency::ResourceError> residency_entry(
      qorv_residency::ResourceId id, std::uint32_t source_kind) const;

  // The mesh placing the product in the arena: unrotated, unscaled, centred
  // on the terrain's bounds in metres.
  qorv_presentation::MeshInstance mesh(qorv_presentation::PresentationId id) const;
};

}  // namespace qorv_game_presentation::terrain
