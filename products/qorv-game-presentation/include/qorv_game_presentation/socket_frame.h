#pragma once
// Where a socket's structure stands and the infrastructure product deployed
// on it, as the socket lights, relay shields and the strategic scene read them.
#include <cstdint>

#include "qorv_arena_data/prepared_arena.h"
#include "veva_varu/numeric.h"

namespace qorv_game_presentation::socket_frame {

// Integer world units, millimetres or thousandths as floats, exactly rounded.
inline float to_f32(const std::int64_t value) { return veva_varu::numeric::i128_to_f32(value); }
inline float thousandths(const std::int64_t value) { return to_f32(value) / 1000.0f; }

// The socket's infrastructure product, or null when it has none or its index
// lies outside the product table.
inline const qorv_arena_data::ArenaInfrastructureProduct* socket_product(const qorv_arena_data::PreparedArenaData& arena,
                                                                         const qorv_arena_data::ArenaSocket& socket) {
  if (!socket.deployment_assembly_index) return nullptr;
  const std::uint32_t index = *socket.deployment_assembly_index;
  return index < arena.infrastructure_products.size() ? &arena.infrastructure_products[index] : nullptr;
}

// The height a socket's structure stands on: its world y, else (when asked
// and the socket has a product) the product's root height, else 0.155 tiles.
inline float socket_base_height(const qorv_arena_data::PreparedArenaData& arena,
                                const qorv_arena_data::ArenaSocket& socket, const bool use_root_height) {
  if (socket.world_y) return to_f32(*socket.world_y);
  if (use_root_height) {
    if (const auto* product = socket_product(arena, socket)) return thousandths(product->root_y_millimeters);
  }
  return 0.155f * veva_varu::numeric::u32_to_f32(arena.tile_size);
}

}  // namespace qorv_game_presentation::socket_frame
