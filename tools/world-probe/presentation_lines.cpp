/*
 * Turns one mesh instance or one particle emitter into a single line of text, without the line
 * end. Ids and masks go through hex, floats through number, and triple and list join several
 * floats with commas. Nothing here keeps state, so equal values give equal text.
 */
#include "presentation_lines.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "qorv_presentation/mesh_instance.h"
#include "qorv_presentation/particle_emitter.h"

namespace world_probe {
namespace {

// With padding, 255 becomes 0x00000000000000ff, without it 0xff. The longest text is 18 characters
// and a terminator, which fits the buffer.
std::string hex(std::uint64_t value, bool padded) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, padded ? "0x%016" PRIx64 : "0x%" PRIx64, value);
  return buffer;
}

template <std::size_t N>
std::string list(const std::array<float, N>& values) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) out += (i == 0 ? "" : ",") + number(values[i]);
  return out;
}

}  // namespace

std::string number(float value) {
  char buffer[64];
  // to_chars writes no terminator, so the string is built from the start and the returned end.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;  // 64 bytes hold every float
  return std::string(buffer, end);
}

std::string triple(const std::array<float, 3>& value) {
  return number(value[0]) + "," + number(value[1]) + "," + number(value[2]);
}

std::string mesh_line(const qorv_presentation::MeshInstance& m) {
  const auto& material = m.material;
  const auto& r = m.rotation;
  std::string effect = "none";
  // The block is optional; when present, its kind and values 3 to 5 are printed and its other
  // values are left out.
  if (material.effect_block_1) {
    const auto& block = *material.effect_block_1;
    effect = std::to_string(block.kind) + "," + number(block.values[3]) + "," + number(block.values[4]) + "," +
             number(block.values[5]);
  }
  return "mesh " + hex(m.id, true) + " " + std::string(m.locator.as_str()) + " visible=" + std::to_string(m.visible) +
         " opacity=" + number(m.opacity) + " pos=" + triple(m.position) +
         " rot=" + list(std::array<float, 4>{r.w, r.x, r.y, r.z}) + " scale=" + triple(m.scale) +
         " tint=" + (material.debug_colour ? list(*material.debug_colour) : "none") + " effect=" + effect;
}

std::string emitter_line(const qorv_presentation::ParticleEmitter& e) {
  return "emitter " + hex(e.id, true) + " pos=" + triple(e.position) + " mask=" + hex(e.control_mask, false) +
         " state=" + number(e.intensity) + "," + number(e.opacity) + "," + std::to_string(e.states[0]) + "," +
         std::to_string(e.states[1]);
}

}  // namespace world_probe
