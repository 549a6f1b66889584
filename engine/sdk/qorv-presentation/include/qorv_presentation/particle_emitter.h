#pragma once
// ParticleEmitter: one particle system of the frame, with its program of
// thruster frames.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qorv_presentation/asset_locator.h"
#include "qorv_presentation/presentation_id.h"
#include "qorv_presentation/quaternion.h"
#include "qorv_presentation/vec3.h"

namespace qorv_presentation {

// Program frames of one emitter the host reads.
inline constexpr std::size_t kMaxProgramFrames = 16;

struct ParticleEmitterConfig {
  std::optional<AssetLocator> texture;  // carried to the host
  AssetLocator compute_shader;          // each names a ".spv" file
  AssetLocator vertex_shader;
  AssetLocator fragment_shader;
  std::uint64_t style_flags = 0;        // carried: the two graphics style words, low word first
  std::int32_t count_limit = 1;         // particle capacity, 1 to 65,536
  std::int32_t count = 1;               // 1 to count_limit
  float lifetime = 1.0f;                // seconds, greater than 0
  float spawn_rate = 0.0f;              // particles per second, at least 0
  Vec3 acceleration{0.0f, 0.0f, 0.0f};
  Vec3 spawn_min{0.0f, 0.0f, 0.0f};
  Vec3 spawn_max{0.0f, 0.0f, 0.0f};
  Vec3 velocity_min{0.0f, 0.0f, 0.0f};
  Vec3 velocity_max{0.0f, 0.0f, 0.0f};

  bool is_valid() const;
};

struct ParticleProgramFrame {
  Vec3 origin{0.0f, 0.0f, 0.0f};
  Vec3 direction{0.0f, 0.0f, 1.0f};
  float duration = 1.0f;               // greater than 0 (the host's plume extent)
  std::uint32_t control_bits = 1;      // non-zero
  std::uint32_t second_value = 0;      // carried unchanged

  bool is_valid() const;
};

struct ParticleEmitter {
  ParticleEmitterConfig config;
  std::vector<ParticleProgramFrame> program;  // owned; at most 16 frames
  PresentationId id = 0;                      // unique among the draft's emitters
  Quaternion rotation;                        // finite, not all zero
  Vec3 position{0.0f, 0.0f, 0.0f};
  Vec3 scale{1.0f, 1.0f, 1.0f};               // each non-zero
  float intensity = 1.0f;                     // at least 0
  float opacity = 1.0f;                       // within [0, 1]
  std::array<std::int32_t, 2> states{0, 0};   // presentation state words, each at least 0
  std::uint64_t control_mask = 0;             // thruster control mask, carried

  bool is_valid() const;
};

}  // namespace qorv_presentation
