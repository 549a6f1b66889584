#pragma once
// The host functions of the physics groups of the host-services table: their
// types, their slots and the statuses they return. Every function takes the
// group's context (the host) first and runs on the main thread; the records
// they take are in qorv_entry_abi/physics_records.h.
#include <cstddef>
#include <cstdint>

namespace qorv_entry_abi::physics {

// Statuses of the physics functions.
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kInvalidArgument = 2;
inline constexpr std::uint32_t kWorldExists = 3;
inline constexpr std::uint32_t kNoWorld = 4;
inline constexpr std::uint32_t kBodyExists = 5;
inline constexpr std::uint32_t kBodyMissing = 6;
inline constexpr std::uint32_t kNoFreeSlot = 7;
inline constexpr std::uint32_t kHostFailure = 8;  // also: refused because a step is running

// Receives one body update or collision record during a step, with the event
// context given to the step.
using EventFunction = void (*)(void* event_context, const void* record);

// gravity: 3 f32 in m/s^2.
using CreateWorldFunction = std::uint32_t (*)(void* host, const float* gravity);
using DestroyWorldFunction = void (*)(void* host);
// A body record with 8 shape slots (create body) or 16 (create compound).
using CreateBodyFunction = std::uint32_t (*)(void* host, const void* body_record);
using DestroyBodyFunction = std::uint32_t (*)(void* host, std::uint32_t body_id);
using SetTransformFunction = std::uint32_t (*)(void* host, std::uint32_t body_id, const void* transform_record);
// active: 0 or 1.
using SetActiveFunction = std::uint32_t (*)(void* host, std::uint32_t body_id, std::uint32_t active);
// time_step in seconds; both functions are called only during this call.
using StepFunction = std::uint32_t (*)(void* host, float time_step, void* event_context, EventFunction body_updated,
                                       EventFunction collision);
using CreateHeightfieldFunction = std::uint32_t (*)(void* host, const void* heightfield_record);
// velocity: 3 f32 in rad/s.
using SetAngularVelocityFunction = std::uint32_t (*)(void* host, std::uint32_t body_id, const float* velocity);
using PrepareVariantFunction = std::uint32_t (*)(void* host, const void* variant_record);
// variant: 0 to 3.
using SelectVariantFunction = std::uint32_t (*)(void* host, std::uint32_t body_id, std::uint32_t variant);

// Function slots of the physics group.
inline constexpr std::size_t kCreateWorldSlot = 0;
inline constexpr std::size_t kDestroyWorldSlot = 1;
inline constexpr std::size_t kCreateBodySlot = 2;
inline constexpr std::size_t kDestroyBodySlot = 3;
inline constexpr std::size_t kSetTransformSlot = 4;
inline constexpr std::size_t kSetActiveSlot = 5;
inline constexpr std::size_t kStepSlot = 6;
inline constexpr std::size_t kCreateHeightfieldSlot = 7;
inline constexpr std::size_t kSetAngularVelocitySlot = 8;
// The compound group's only slot, and the two slots of the variants group.
inline constexpr std::size_t kCreateCompoundSlot = 0;
inline constexpr std::size_t kPrepareVariantSlot = 0;
inline constexpr std::size_t kSelectVariantSlot = 1;

}  // namespace qorv_entry_abi::physics
