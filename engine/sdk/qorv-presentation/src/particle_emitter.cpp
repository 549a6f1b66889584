/*
 * Validates particle emitters and manages the short fixed-capacity program of frames that each one
 * carries. ParticleEmitter::is_valid checks its own transform and state, then relies on the
 * configuration and on every program frame to check themselves. Editing a program does not
 * validate its frames, so a bad one is found only by that call.
 */
#include "qorv_presentation/particle_emitter.h"

#include <algorithm>
#include <cmath>

#include "veva_varu/panic.h"

namespace qorv_presentation {

bool ParticleEmitterConfig::is_valid() const {
  if (!shader_locator(compute_shader) || !shader_locator(vertex_shader) || !shader_locator(fragment_shader)) {
    return false;
  }
  // count_limit is bounded to 1 to 65536 first, and count must then lie between 1 and that limit.
  if (count_limit < 1 || count_limit > 65536 || count < 1 || count > count_limit) return false;
  if (!std::isfinite(lifetime) || !(lifetime > 0.0f)) return false;
  if (!std::isfinite(spawn_rate) || spawn_rate < 0.0f) return false;
  return is_finite(acceleration) && is_finite(spawn_min) && is_finite(spawn_max) && is_finite(velocity_min) &&
         is_finite(velocity_max);
}

bool ParticleProgramFrame::is_valid() const {
  return is_finite(origin) && is_finite(direction) && std::isfinite(duration) && duration > 0.0f &&
         control_bits != 0;
}

ParticleProgram::ParticleProgram(std::initializer_list<ParticleProgramFrame> frames) {
  // Too many frames in an initialiser list panics, whereas push_back and resize return false and
  // leave the program unchanged.
  if (frames.size() > kMaxProgramFrames) veva_varu::panic("a particle program holds at most 16 frames");
  std::ranges::copy(frames, frames_.begin());
  size_ = frames.size();
}

bool ParticleProgram::push_back(const ParticleProgramFrame& frame) {
  if (full()) return false;
  frames_[size_++] = frame;
  return true;
}

bool ParticleProgram::resize(std::size_t count) {
  if (count > kMaxProgramFrames) return false;
  // Slots past the size may still hold old frames after a shrink. Resetting them means that going
  // from 3 to 1 and back to 3 yields two default frames, not the earlier ones.
  for (std::size_t i = size_; i < count; ++i) frames_[i] = ParticleProgramFrame{};
  size_ = count;
  return true;
}

bool operator==(const ParticleProgram& a, const ParticleProgram& b) { return std::ranges::equal(a, b); }

bool ParticleEmitter::is_valid() const {
  if (!is_finite(position) || !is_usable_rotation(rotation)) return false;
  if (!is_finite(scale) || scale[0] == 0.0f || scale[1] == 0.0f || scale[2] == 0.0f) return false;
  if (!config.is_valid()) return false;
  if (!std::isfinite(intensity) || intensity < 0.0f) return false;
  // Opacity is capped at 1, while intensity has no upper limit beyond being finite.
  if (!std::isfinite(opacity) || opacity < 0.0f || opacity > 1.0f) return false;
  if (states[0] < 0 || states[1] < 0) return false;
  for (const ParticleProgramFrame& frame : program) {
    if (!frame.is_valid()) return false;
  }
  return true;
}

}  // namespace qorv_presentation
