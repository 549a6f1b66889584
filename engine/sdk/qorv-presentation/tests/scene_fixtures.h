/*
 * Builds cameras, lights, meshes, emitters, panels and paint geometry for tests to alter. Each
 * function returns by value and keeps no state, so a change to one result can't reach the next and
 * call order is free. Asset paths go through locator(), and full_mesh() adds to what plain_mesh()
 * set, so an edit to either spreads to the values built on it.
 */
#pragma once
// Valid scene values for the presentation tests; each test changes what it
// needs.
#include <cmath>
#include <string_view>

#include "qorv_presentation/asset_locator.h"
#include "qorv_presentation/camera.h"
#include "qorv_presentation/mesh_instance.h"
#include "qorv_presentation/particle_emitter.h"
#include "qorv_presentation/scene_light.h"
#include "qorv_presentation/ui_paint_list.h"
#include "qorv_presentation/world_ui_panel.h"
#include "veva_varu/panic.h"

namespace qorv_presentation_fixtures {

using namespace qorv_presentation;

// A refused path ends in a panic, so this suits only paths meant to be accepted; refusals are
// tested on try_new itself.
inline AssetLocator locator(std::string_view text) {
  auto l = AssetLocator::try_new(text);
  if (!l) veva_varu::panic("fixture locator refused");
  return *l;
}

// The view direction is (0, -5, 10), not parallel to +Y, so a test may set up to (0, 1, 0).
inline Camera camera() {
  Camera c;
  c.eye = {0, 5, -10};
  c.target = {0, 0, 0};
  c.vertical_fov_degrees = 60.0f;
  c.near = 0.1f;
  c.far = 2000.0f;
  return c;
}

// The direction is set though kind 0 is used, so tests can switch to kind 1 or 2 without supplying
// one.
inline SceneLight point_light(PresentationId id) {
  SceneLight l;
  l.id = id;
  l.colour = {1.0f, 0.5f, 0.25f};
  l.position = {1, 2, 3};
  l.direction = {0, -1, 0};
  l.intensity = 2.0f;
  l.range = 10.0f;
  l.kind = 0;
  return l;
}

inline MeshInstance plain_mesh(PresentationId id) {
  MeshInstance m;
  m.id = id;
  m.locator = locator("models/ship.glb");
  m.position = {1, 2, 3};
  return m;
}

// Several values sit on a limit: 16777215 is 2^24 - 1, and the shares 0.5 + 0.5 add up to exactly
// 1.
inline EffectBlock2 block_2() { return EffectBlock2{{16777215.0f, 255.0f, 0.5f, 0.5f, 65535.0f, 1.0f}}; }

// The first three values have length 1, as 0.36 + 0.64 = 1.
inline EffectBlock3 block_3() { return EffectBlock3{{0.0f, 0.6f, 0.8f, -1000000.0f, 0.001f, 8.0f}}; }

// A mesh with every part of its resource set and three material channels.
inline MeshInstance full_mesh(PresentationId id) {
  MeshInstance m = plain_mesh(id);
  m.resources.fallback = locator("models/fallback.glb");
  m.resources.fallback_scale = Vec3{2, 2, 2};
  m.resources.reduced = locator("models/ship-reduced.glb");
  m.resources.coarse = locator("models/ship-coarse.glb");
  // The parent is id + 1000 because a mesh attached to itself is invalid.
  m.resources.attachment = RenderAttachment{{std::sqrt(0.5f), 0, std::sqrt(0.5f), 0}, id + 1000, 2, {0, 1, 0}};
  m.resources.render_component_mask = 0x15;
  m.material.surface_treatment = SurfaceTreatment{0.5f, {0.0f, 0.25f, 0.5f, 1.0f}, 3.0f, 1.0f};
  m.material.debug_colour = {{1.0f, 0.0f, 0.5f, 1.0f}};
  m.material.effect_block_1 = EffectBlock1{10, {0.5f, -1.0f, 2.0f, 300.0f, 65535.0f, 7.5f}};
  m.material.dither_mode = 0;
  m.material.lod_class = 4;
  m.velocity = {0, 0, 12};
  m.colour = 0x80FF40C0u;
  m.opacity = 0.75f;
  return m;
}

inline ParticleEmitter emitter(PresentationId id) {
  ParticleEmitter e;
  e.id = id;
  e.config.texture = locator("textures/spark.png");
  e.config.compute_shader = locator("shaders/thruster.comp.spv");
  e.config.vertex_shader = locator("shaders/thruster.vert.spv");
  e.config.fragment_shader = locator("shaders/thruster.frag.spv");
  // Bits 32 and 1 are set, so cutting the flags to 32 bits would leave 2.
  e.config.style_flags = 0x100000002ull;
  e.config.count_limit = 2048;
  e.config.count = 512;
  e.config.lifetime = 1.5f;
  e.config.spawn_rate = 120.0f;
  e.config.acceleration = {0, -9.8f, 0};
  e.config.spawn_min = {-1, 0, -1};
  e.config.spawn_max = {1, 0.5f, 1};
  e.config.velocity_min = {0, 1, 0};
  e.config.velocity_max = {0, 4, 0};
  // Two frames let tests alter index 1 and recognise it after a resize.
  e.program = {ParticleProgramFrame{{0, 0, -2}, {0, 0, -1}, 0.5f, 1, 7},
               ParticleProgramFrame{{0.5f, 0, -2}, {0, 0, -1}, 0.25f, 3, 0}};
  e.position = {10, 0, 4};
  e.scale = {1, 1, 1};
  e.intensity = 0.8f;
  e.opacity = 0.9f;
  e.states = {1, 2};
  e.control_mask = 5;
  return e;
}

// Both axes have 256 canvas units per world unit: 512 / 2 and 256 / 1.
inline WorldUiPanel panel(std::uint64_t id) {
  WorldUiPanel p;
  p.id = id;
  p.canvas_width = 512;
  p.canvas_height = 256;
  p.position = {4, 3, 2};
  p.world_width = 2.0f;
  p.world_height = 1.0f;
  return p;
}

inline UiTextStyle text_style(std::string_view family = "Inter") {
  auto s = UiTextStyle::with_family(family);
  if (!s) veva_varu::panic("fixture family refused");
  return *s;
}

inline UiPaintGeometry geometry(std::uint64_t key) {
  UiPaintGeometry g;
  g.bounds = {10, 20, 100, 40};
  g.clip = {0, 0, 1280, 720};
  g.key = key;
  g.colour = 0xFFFFFFFFu;
  g.opacity = 1.0f;
  return g;
}

}  // namespace qorv_presentation_fixtures
