#pragma once
// ParticleEmitter: one particle system of the frame, with its program of
// thruster frames.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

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
  bool operator==(const ParticleProgramFrame&) const = default;
};

// The program frames of one emitter, held inline: room for the 16 frames
// the host reads, so building, copying or publishing an emitter allocates
// nothing. Appending past the room is refused.
class ParticleProgram {
 public:
  ParticleProgram() = default;
  // Stops the program with more than 16 frames.
  ParticleProgram(std::initializer_list<ParticleProgramFrame> frames);

  // Appends `frame`; false, and nothing changes, when the program is full.
  [[nodiscard]] bool push_back(const ParticleProgramFrame& frame);
  // Grows with default frames or truncates to `count`; false, and nothing
  // changes, beyond 16.
  [[nodiscard]] bool resize(std::size_t count);
  void clear() { size_ = 0; }

  std::size_t size() const { return size_; }
  static constexpr std::size_t capacity() { return kMaxProgramFrames; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == kMaxProgramFrames; }

  const ParticleProgramFrame& operator[](std::size_t i) const { return frames_[i]; }
  ParticleProgramFrame& operator[](std::size_t i) { return frames_[i]; }
  const ParticleProgramFrame& front() const { return frames_[0]; }
  const ParticleProgramFrame* begin() const { return frames_.data(); }
  const ParticleProgramFrame* end() const { return frames_.data() + size_; }
  ParticleProgramFrame* begin() { return frames_.data(); }
  ParticleProgramFrame* end() { return frames_.data() + size_; }

  // Equal when the frames in use are equal.
  friend bool operator==(const ParticleProgram& a, const ParticleProgram& b);

 private:
  std::array<ParticleProgramFrame, kMaxProgramFrames> frames_{};
  std::size_t size_ = 0;
};

struct ParticleEmitter {
  ParticleEmitterConfig config;
  ParticleProgram program;                    // owned, inline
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
