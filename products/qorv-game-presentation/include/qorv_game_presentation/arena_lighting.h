#pragma once
// The arena's practical lights: two small lights on every socket that is not a
// hangar root, the authored lights of relay underpasses and those of modules,
// compiled once when an arena is activated into at most 128 records, each with
// a light id unique within the arena.
#include <cstdint>
#include <vector>

#include "qorv_arena_data/power_graph.h"
#include "qorv_presentation/presentation_id.h"
#include "qorv_presentation/scene_light.h"
#include "qorv_presentation/vec3.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}

namespace qorv_game_presentation::arena_lighting {

// The most practical lights an arena shows; compilation stops there.
inline constexpr std::size_t kMaxPracticalLights = 128;

// Light-id families, each 4096 ids wide: a light whose id would leave its
// family's range is left out, so two lights never share an id.
//   socket:    4096 + 2 x socket index + ordinal (ordinal 0 or 1)
//   module:    8192 + 4 x module index + e (e: position in the module's list)
//   underpass: 12288 + 16 x underpass index + e (e: position in its list)
inline constexpr std::uint32_t kSocketLightIdBase = 4096;
inline constexpr std::uint32_t kModuleLightIdBase = 8192;
inline constexpr std::uint32_t kUnderpassLightIdBase = 12288;
inline constexpr std::uint32_t kLightIdFamilyWidth = 4096;

// The presentation identity of practical light `light id` is this plus the id.
inline constexpr qorv_presentation::PresentationId kPracticalLightIdentityBase = 0xA000000000000000ull;

enum class PracticalLightSource : std::uint8_t { Socket = 0, Module = 1, RelayUnderpass = 2 };

// One compiled light. Positions and ranges in world units (metres), colours
// and intensities as multipliers (authored thousandths / 1000).
struct ArenaPracticalLight {
  PracticalLightSource source = PracticalLightSource::Socket;
  std::uint8_t ordinal = 0;  // socket lights: 0 or 1; otherwise 0
  qorv_arena_data::ArenaSocketKind socket_kind = qorv_arena_data::ArenaSocketKind::Relay;  // socket lights only
  // Socket lights: the socket index; module lights: the module index;
  // underpass lights: the underpass index.
  std::uint32_t owner_index = 0;
  std::uint32_t module_index = 0;  // module lights: the module; underpass lights: the underpass's module
  std::uint32_t emitter = 0;       // module and underpass lights: the light's position in its owner's list
  std::uint32_t light_id = 0;      // unique within the compiled list
  qorv_presentation::Vec3 position{0.0f, 0.0f, 0.0f};
  qorv_presentation::Vec3 direction{0.0f, 0.0f, 0.0f};  // unit length, or all zero
  qorv_presentation::Vec3 colour{0.0f, 0.0f, 0.0f};
  float intensity = 0.0f;
  float range = 0.0f;
  float cone = 0.0f;  // outer cone cosine
  std::uint32_t priority = 0;
  bool directional = false;  // it has a direction (a spot light)
};

struct ArenaPracticalLights {
  std::vector<ArenaPracticalLight> lights;  // at most kMaxPracticalLights, in compiled order
  // Lights left out because their id would leave its family's range or
  // their values would not make a valid scene light.
  std::uint32_t dropped = 0;
};

// Socket lights (sockets in table order, ordinal 0 then 1), then underpass
// lights, then module lights, until 128 are compiled. Pure.
ArenaPracticalLights compile_arena_practical_lights(const qorv_arena_data::PreparedArenaData& arena);

// The scene light of a compiled light with its authored colour and
// intensity: identity kPracticalLightIdentityBase + light id, a spot when
// directional (else a point light with cone 0), the priority in the variant
// word.
qorv_presentation::SceneLight scene_light(const ArenaPracticalLight& light);

}  // namespace qorv_game_presentation::arena_lighting
