#pragma once
// Warning plumes over badly damaged structures and beside critically damaged
// turrets: two fixed banks of particle emitters (four structure slots, six
// turret slots of two members), every slot published every frame under the
// same identity, filled with the nearest and worst-damaged objects or left
// empty (intensity 0). Stateless; main thread only.
//
// A warning emitter's words: its time is the emitter's `intensity`, its
// warning intensity its `opacity` (above 0: a live warning), the variant
// `states[0]` and the subject `control_mask`.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_presentation/particle_emitter.h"

namespace qorv_presentation {
class PresentationDraft;
}
namespace qorv_protocol {
class StrategicState;
}
namespace qorv_arena_data {
struct PreparedArenaData;
struct ArenaSocket;
}  // namespace qorv_arena_data

namespace qorv_game_product::arena_presentation {

inline constexpr std::size_t kStructureWarningSlots = 4;
inline constexpr std::size_t kDeployableWarningSlots = 6;
inline constexpr qorv_presentation::PresentationId kStructureWarningIdBase = 0xB000000000000001ull;
inline constexpr qorv_presentation::PresentationId kDeployableWarningIdBase = 0xF000000000000001ull;

// The warning clock: the strategic tick within one hour of 60-tick seconds,
// in seconds.
float warning_time(std::uint64_t tick);

// Where a structure's plume is anchored: above the top of its tower, metres.
qorv_presentation::Vec3 warning_root(const qorv_arena_data::PreparedArenaData& arena,
                                     const qorv_arena_data::ArenaSocket& socket);

namespace damage_warnings {

// The empty emitter of structure slot 0..3; 74 for another slot, 72 for a
// refused shader.
std::expected<qorv_presentation::ParticleEmitter, std::uint32_t> retained_emitter(std::uint32_t slot);

struct StructureWarning {
  std::uint32_t socket = 0;
  std::uint8_t severity = 1;  // 1 below half health, 2 at or below 35 %
  float distance = 0.0f;      // squared, from the focus point
  qorv_presentation::Vec3 root{0.0f, 0.0f, 0.0f};
};
using StructureSlots = std::array<std::optional<StructureWarning>, kStructureWarningSlots>;

// The four warned structures: worst first, then nearest, then lowest socket.
StructureSlots select(const qorv_arena_data::PreparedArenaData& arena, const qorv_protocol::StrategicState& strategic,
                      const std::optional<qorv_presentation::Vec3>& focus);

// Pushes the four structure emitters; none is filled without a state or when
// `suppressed`. 708 on any refusal.
std::expected<void, std::uint32_t> publish(qorv_presentation::PresentationDraft& draft,
                                           const qorv_arena_data::PreparedArenaData& arena,
                                           const qorv_protocol::StrategicState* strategic,
                                           const std::optional<qorv_presentation::Vec3>& focus, bool suppressed);

}  // namespace damage_warnings

namespace deployable_damage {

// The empty emitter of turret slot 0..5, member 0 or 1; 75 for another slot
// or member, 72 for a refused shader.
std::expected<qorv_presentation::ParticleEmitter, std::uint32_t> retained_emitter(std::uint32_t slot,
                                                                                  std::uint32_t member);

// Pushes the twelve turret emitters, operational turrets at or below 35 %
// health filling the slots nearest first; none without a state or when
// `suppressed`. 713 on any refusal.
std::expected<void, std::uint32_t> publish(qorv_presentation::PresentationDraft& draft,
                                           const qorv_protocol::StrategicState* strategic,
                                           const std::optional<qorv_presentation::Vec3>& focus, bool suppressed);

}  // namespace deployable_damage

}  // namespace qorv_game_product::arena_presentation
