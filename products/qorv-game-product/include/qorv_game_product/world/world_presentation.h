#pragma once
// WorldPresentation: the presented world and its camera, as far as the
// application core switches and retires it. This null presents nothing.
#include <cstdint>
#include <optional>

#include "qorv_game_product/presentation_camera.h"
#include "qorv_host_api/product_host.h"

namespace qorv_game_product {

class WorldPresentation {
 public:
  virtual ~WorldPresentation() = default;

  // Destroys the cosmetic destruction physics world, if any, and zeroes the
  // debris counters (every network switch does this).
  virtual void retire_cosmetic_world(qorv_host_api::ProductHost& host) {
    if (cosmetic_world) host.destroy_physics_world();
    cosmetic_world = false;
    debris_counts[0] = debris_counts[1] = 0;
  }
  // The cosmetic world's retirement and the debris slots.
  virtual void retire(qorv_host_api::ProductHost& host) { retire_cosmetic_world(host); }
  virtual void reset() {
    camera_mode = 0;
    latest_camera.reset();
  }
  // Reads the stored camera view preference; nothing it meets is a failure.
  virtual void load_camera_preference(qorv_host_api::ProductHost&) {}

  // 0 player, 1 close chase, 3 tactical; 5 and above the observer and
  // replay views, which hold back pilot input.
  std::uint8_t camera_mode = 0;
  // The camera of the latest world update; the live match's camera.
  std::optional<Camera> latest_camera;
  bool cosmetic_world = false;
  std::uint32_t debris_counts[2] = {0, 0};
};

}  // namespace qorv_game_product
