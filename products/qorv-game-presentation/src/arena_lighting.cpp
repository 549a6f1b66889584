/*
 * Turns a prepared arena's sockets, relay underpasses and modules into one bounded list of
 * practical lights. They are visited in that order, so when the list fills up the later families
 * lose their lights first. Each candidate gets an id made from its family's base, its owner's
 * index and its place within the owner. It then goes to Compiler::offer, which converts it with
 * scene_light to test it and either keeps it or adds one to the dropped count.
 */
#include "qorv_game_presentation/arena_lighting.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_presentation/socket_frame.h"
#include "veva_varu/int_math.h"

namespace qorv_game_presentation::arena_lighting {

namespace {

using qorv_arena_data::ArenaInfrastructureComponent;
using qorv_arena_data::ArenaInfrastructureProduct;
using qorv_arena_data::ArenaInfrastructureRole;
using qorv_arena_data::ArenaSocket;
using qorv_arena_data::ArenaSocketKind;
using qorv_arena_data::PreparedArenaData;
using qorv_presentation::Vec3;
using socket_frame::thousandths;
using socket_frame::to_f32;

struct SocketLook {
  Vec3 colour;
  float intensity;
  float range;
  std::uint32_t priority;
};

// Relay sockets take the look after the switch. A hangar root would too, but
// compile_arena_practical_lights skips those before asking.
SocketLook socket_look(const ArenaSocketKind kind) {
  switch (kind) {
    case ArenaSocketKind::PowerCore:
      return {{1.0f, 0.38f, 0.075f}, 6.1f, 92.0f, 5};
    case ArenaSocketKind::Utility:
      return {{0.32f, 0.72f, 1.0f}, 3.3f, 58.0f, 3};
    case ArenaSocketKind::Relay:
    case ArenaSocketKind::HangarRoot:
      break;
  }
  return {{0.075f, 0.58f, 1.0f}, 4.7f, 74.0f, 4};
}

// The light id `base + stride x owner + e`, or none when `e` is not below the
// stride or the id would leave the family's range.
std::optional<std::uint32_t> family_id(const std::uint32_t base, const std::uint32_t stride, const std::uint32_t owner,
                                       const std::size_t e) {
  // Without this test, entry 2 of owner 3 with stride 2 would get offset 8, which belongs to entry
  // 0 of owner 4.
  if (e >= stride) return std::nullopt;
  // Multiplied in 64 bits: with stride 16 an owner of 268,435,456 makes 2^32, which would wrap to
  // offset 0 in 32 bits and pass the range test.
  const std::uint64_t offset = std::uint64_t{stride} * owner + e;
  if (offset >= kLightIdFamilyWidth) return std::nullopt;
  return base + static_cast<std::uint32_t>(offset);
}

// An authored direction scaled to unit length; none when it has no length.
std::optional<Vec3> unit_direction(const std::int32_t x, const std::int32_t y, const std::int32_t z) {
  const Vec3 d{to_f32(x), to_f32(y), to_f32(z)};
  const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // An all-zero direction is refused here, before the division by its length.
  if (!(length > 0.0f) || !std::isfinite(length)) return std::nullopt;
  return Vec3{d[0] / length, d[1] / length, d[2] / length};
}

// A negative authored priority becomes 0, where a plain cast would turn -1 into the largest 32-bit
// value.
std::uint32_t non_negative(const std::int32_t value) { return value < 0 ? 0u : static_cast<std::uint32_t>(value); }

// Where light `ordinal` of a socket stands: on its anchor, beside the bay
// collar, or beside the socket.
Vec3 socket_light_position(const PreparedArenaData& arena, const ArenaSocket& socket, const std::uint8_t ordinal) {
  const float x = to_f32(socket.world_x);
  const float z = to_f32(socket.world_z);
  const float h = socket_frame::socket_base_height(arena, socket, true);
  // Ordinal 0 stands on the negative x side and ordinal 1 on the positive. Anchored lights do not
  // use it.
  const float side = ordinal == 0 ? -1.0f : 1.0f;
  const ArenaInfrastructureProduct* product = socket_frame::socket_product(arena, socket);
  if (product != nullptr) {
    // Only the first anchor whose fixture equals the ordinal is tried. If its component index lies
    // outside the component table, the code goes on to the bay collar and not to another anchor.
    const auto anchor = std::ranges::find_if(product->practical_light_anchors,
                                             [&](const auto& a) { return a.fixture == ordinal; });
    if (anchor != product->practical_light_anchors.end() && anchor->component_index < product->components.size()) {
      const ArenaInfrastructureComponent& c = product->components[anchor->component_index];
      // The anchor's offset is relative to its component, so it is scaled and turned before the
      // component's final position is added. An offset of 2,000 mm at scale 1,500 permille gives
      // 3.0.
      const float s = thousandths(c.scale_permille);
      const float ax = s * thousandths(anchor->component_x_millimeters);
      const float az = s * thousandths(anchor->component_z_millimeters);
      float ox = ax;
      float oz = az;
      // Quarter turns in the x-z plane. The modulus is Euclidean so that -1 counts as 3. An offset
      // of (3, 0) becomes (0, 3) for one turn, (-3, 0) for two and (0, -3) for three.
      switch (veva_varu::euclid_mod(c.yaw_quarter_turns, 4)) {
        case 1: ox = -az, oz = ax; break;
        case 2: ox = -ax, oz = -az; break;
        case 3: ox = az, oz = -ax; break;
        default: break;
      }
      // The 0.65 lift is added after scaling, so it is the same for any component scale.
      return {x + thousandths(c.final_x_millimeters) + ox,
              h + thousandths(c.final_y_millimeters) + s * thousandths(anchor->component_y_millimeters) + 0.65f,
              z + thousandths(c.final_z_millimeters) + oz};
    }
    const auto collar = std::ranges::find(product->components, ArenaInfrastructureRole::BayCollar,
                                          &ArenaInfrastructureComponent::role);
    if (collar != product->components.end()) {
      const float hx = thousandths(collar->local_half_extent_x_millimeters);
      const float hy = thousandths(collar->local_half_extent_y_millimeters);
      // Both lights share the collar's height and z and differ only in x: a half extent of 10,000
      // mm puts them about 8.6 units to each side.
      return {x + thousandths(collar->final_x_millimeters) + side * (0.8604118f * hx),
              h + thousandths(collar->final_y_millimeters) + hy + 0.65f, z + thousandths(collar->final_z_millimeters)};
    }
  }
  const float tile = veva_varu::numeric::u32_to_f32(arena.tile_size);
  // With neither a usable anchor nor a collar, a tile of 100 units puts the lights 16 units to
  // each side of the socket and 3 above its base height.
  return {x + side * (0.16f * tile), h + 3.0f, z};
}

// Writes into the caller's result through a reference, so that result has to outlive it. Lights
// are appended and refusals counted here and nowhere else.
class Compiler {
 public:
  explicit Compiler(ArenaPracticalLights& out) : out_(out) { out_.lights.reserve(kMaxPracticalLights); }

  // Tested before each offer, because offer itself has no limit and would grow the list past
  // kMaxPracticalLights.
  bool full() const { return out_.lights.size() >= kMaxPracticalLights; }

  // Keeps `light` when its id is in range and it makes a valid scene light.
  void offer(const std::optional<std::uint32_t> id, ArenaPracticalLight light) {
    if (!id) {
      out_.dropped = veva_varu::saturating_add(out_.dropped, 1u);
      return;
    }
    // Set before the check below, since scene_light derives the scene identity from it.
    light.light_id = *id;
    if (!scene_light(light).is_valid()) {
      out_.dropped = veva_varu::saturating_add(out_.dropped, 1u);
      return;
    }
    out_.lights.push_back(light);
  }

 private:
  ArenaPracticalLights& out_;
};

}  // namespace

ArenaPracticalLights compile_arena_practical_lights(const PreparedArenaData& arena) {
  ArenaPracticalLights out;
  Compiler compiler(out);

  for (const ArenaSocket& socket : arena.sockets) {
    if (socket.kind == ArenaSocketKind::HangarRoot) continue;
    const SocketLook look = socket_look(socket.kind);
    for (std::uint8_t ordinal = 0; ordinal < 2; ++ordinal) {
      // Returning here leaves the lights not yet visited out of the dropped count, which covers
      // refused candidates only.
      if (compiler.full()) return out;
      ArenaPracticalLight light;
      light.source = PracticalLightSource::Socket;
      light.ordinal = ordinal;
      light.socket_kind = socket.kind;
      light.owner_index = socket.index;
      light.position = socket_light_position(arena, socket, ordinal);
      light.colour = look.colour;
      light.intensity = look.intensity;
      light.range = look.range;
      light.priority = look.priority;
      // Stride 2 fits the two ordinals: socket 7 takes base + 14 and base + 15.
      compiler.offer(family_id(kSocketLightIdBase, 2, socket.index, ordinal), light);
    }
  }

  for (const auto& underpass : arena.relay_underpasses) {
    for (std::size_t e = 0; e < underpass.practical_lights.size(); ++e) {
      if (compiler.full()) return out;
      const auto& authored = underpass.practical_lights[e];
      ArenaPracticalLight light;
      light.source = PracticalLightSource::RelayUnderpass;
      light.owner_index = underpass.index;
      light.module_index = underpass.module_index;
      light.emitter = static_cast<std::uint32_t>(e);
      // Underpass positions and ranges are whole world units, while the module lights further down
      // give both in millimetres.
      light.position = {to_f32(authored.world_x), to_f32(authored.world_y), to_f32(authored.world_z)};
      // A direction without length becomes the zero vector while the light stays directional, so
      // is_valid in offer decides whether it is kept.
      light.direction = unit_direction(authored.direction_x_permille, authored.direction_y_permille,
                                       authored.direction_z_permille)
                            .value_or(Vec3{0.0f, 0.0f, 0.0f});
      light.directional = true;
      light.colour = {thousandths(authored.color_red_milli), thousandths(authored.color_green_milli),
                      thousandths(authored.color_blue_milli)};
      light.intensity = thousandths(authored.intensity_milli);
      light.range = to_f32(authored.range);
      light.cone = thousandths(authored.outer_cone_cosine_milli);
      light.priority = non_negative(authored.priority);
      // Each underpass owns 16 ids, so emitters from 16 on come without an id and count as
      // dropped.
      compiler.offer(family_id(kUnderpassLightIdBase, 16, underpass.index, e), light);
    }
  }

  for (const auto& module : arena.modules) {
    for (std::size_t e = 0; e < module.practical_lights.size(); ++e) {
      if (compiler.full()) return out;
      const auto& authored = module.practical_lights[e];
      ArenaPracticalLight light;
      light.source = PracticalLightSource::Module;
      light.owner_index = module.index;
      light.module_index = module.index;
      light.emitter = static_cast<std::uint32_t>(e);
      const auto& p = authored.world_position_millimeters;
      light.position = {thousandths(p[0]), thousandths(p[1]), thousandths(p[2])};
      if (authored.kind == qorv_arena_data::ArenaModulePracticalLightKind::Spot) {
        const auto& d = authored.direction_permille;
        // A spot whose direction has no length is not marked directional, so scene_light makes it
        // a point light.
        if (const auto unit = unit_direction(d[0], d[1], d[2])) {
          light.direction = *unit;
          light.directional = true;
        }
      }
      const auto& c = authored.color_milli;
      light.colour = {thousandths(c[0]), thousandths(c[1]), thousandths(c[2])};
      light.intensity = thousandths(authored.intensity_milli);
      light.range = thousandths(authored.range_millimeters);
      light.cone = thousandths(authored.outer_cone_cosine_milli);
      light.priority = non_negative(authored.priority);
      // Module 5 owns base + 20 to base + 23, and a fifth emitter would be dropped.
      compiler.offer(family_id(kModuleLightIdBase, 4, module.index, e), light);
    }
  }
  return out;
}

qorv_presentation::SceneLight scene_light(const ArenaPracticalLight& light) {
  qorv_presentation::SceneLight scene;
  scene.id = kPracticalLightIdentityBase + light.light_id;
  scene.colour = light.colour;
  scene.position = light.position;
  scene.direction = light.direction;
  scene.intensity = light.intensity;
  scene.range = light.range;
  // Module lights copy their authored cone even when they are no spots, so it is cleared here for
  // point lights.
  scene.cone = light.directional ? light.cone : 0.0f;
  scene.variant_word = light.priority;
  scene.kind = static_cast<std::uint8_t>(light.directional ? qorv_presentation::LightKind::Spot
                                                           : qorv_presentation::LightKind::Point);
  return scene;
}

}  // namespace qorv_game_presentation::arena_lighting
