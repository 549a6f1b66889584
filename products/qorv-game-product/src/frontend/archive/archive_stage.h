#pragma once
// The archive's 3-D product pieces below `publish_archive_product`: the
// material presets of compiled products, the fitted relay shield and the
// stage platform. Main thread; nothing keeps state.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "qorv_presentation/mesh_material.h"

namespace qorv_presentation {
class PresentationDraft;
}
namespace qorv_arena_data {
struct ArenaInfrastructureProduct;
}

namespace qorv_game_product::frontend::archive {

// Presentation identities: product meshes take kProductMeshId + their model
// or component index.
inline constexpr std::uint64_t kProductMeshId = 0x7100000000000001ull;
inline constexpr std::uint64_t kRelayShieldId = 0x7100FFFFFFFFFFFEull;
inline constexpr std::uint64_t kStageId = 0x7100FFFFFFFFFFFFull;

// An assembly holds at most this many components, their indices below it.
inline constexpr std::size_t kAssemblyComponents = 64;

// The material preset of a subject's mesh (compared by exact subject id):
// hull accent, bare ordnance, deck, machinery (its bay-well variant when
// `asset` contains "bay-well") or the default. The variation seed is
// 13 x index + ((97 x subject index + 46100) mod 65536). The invalid-value
// code for an index at or above 2^32.
std::expected<qorv_presentation::MeshMaterialChannels, std::uint32_t> archive_material(std::string_view subject_id,
                                                                                       std::uint64_t subject_index,
                                                                                       std::uint64_t index,
                                                                                       std::string_view asset);

// The platform under a staged product.
std::expected<void, std::uint32_t> publish_archive_stage(qorv_presentation::PresentationDraft& draft);

// The grid shield fitted around the relay's tower parts, raised by the
// product's root offset: `shield_mode` 0 shielded, 1 depleted (drawn at 0.62
// opacity), 2 none (draws nothing). Its effect values (the mesh's velocity)
// are the sphere's radius, 1 when depleted else 0, and `time` (the
// archive's seconds) x 1.7 as the shimmer phase. The invalid-value code when
// no sphere fits the components.
std::expected<void, std::uint32_t> publish_archive_relay_shield(
    qorv_presentation::PresentationDraft& draft, const qorv_arena_data::ArenaInfrastructureProduct& product,
    std::uint32_t shield_mode, float time);

}  // namespace qorv_game_product::frontend::archive
