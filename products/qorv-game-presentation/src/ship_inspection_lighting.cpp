/*
 * Builds a fixed set of five lights for inspecting a ship: two directional lights, two point
 * lights and one of kind Fourth. Each id is kInspectionLightBase plus an offset from 0 to 4, and
 * the offsets follow the array order, so a new light needs an unused offset.
 */
#include "qorv_game_presentation/ship_inspection_lighting.h"

namespace qorv_game_presentation::ship_inspection_lighting {

namespace {

using qorv_presentation::LightKind;
using qorv_presentation::SceneLight;
using qorv_presentation::Vec3;

// The direction is stored as given, without normalising; the two vectors passed below are already
// within about half a percent of unit length.
SceneLight directional(const std::uint64_t offset, const Vec3& colour, const Vec3& direction, const float intensity) {
  SceneLight l;
  l.id = kInspectionLightBase + offset;
  l.colour = colour;
  l.position = {0.0f, 0.0f, 0.0f};
  l.direction = direction;
  l.intensity = intensity;
  l.kind = static_cast<std::uint8_t>(LightKind::Directional);
  return l;
}

SceneLight point(const std::uint64_t offset, const Vec3& colour, const Vec3& position, const float intensity,
                 const float range) {
  SceneLight l;
  l.id = kInspectionLightBase + offset;
  l.colour = colour;
  l.position = position;
  l.direction = {0.0f, 0.0f, 0.0f};
  l.intensity = intensity;
  l.range = range;
  l.kind = static_cast<std::uint8_t>(LightKind::Point);
  return l;
}

}  // namespace

std::array<SceneLight, 5> ship_inspection_lights() {
  SceneLight ambient;
  ambient.id = kInspectionLightBase + 3;
  ambient.colour = {0.1f, 0.11f, 0.12f};
  ambient.position = {0.0f, 0.0f, 0.0f};
  ambient.direction = {0.0f, 0.0f, 0.0f};
  ambient.intensity = 1.0f;
  ambient.kind = static_cast<std::uint8_t>(LightKind::Fourth);
  // Point lights 1 and 4 mirror each other across x = 0, with equal intensity and range but
  // slightly different colours.
  return {
      directional(0, {1.0f, 0.96f, 0.9f}, {-0.4f, -0.82f, -0.4f}, 3.2f),
      point(1, {0.67f, 0.79f, 1.0f}, {6.2f, 9.7f, -3.5f}, 0.8f, 28.0f),
      directional(2, {0.92f, 0.95f, 1.0f}, {-0.22f, 0.8f, 0.56f}, 0.8f),
      ambient,
      point(4, {0.92f, 0.95f, 1.0f}, {-6.2f, 9.7f, -3.5f}, 0.8f, 28.0f),
  };
}

}  // namespace qorv_game_presentation::ship_inspection_lighting
