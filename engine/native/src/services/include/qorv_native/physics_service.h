#pragma once
// The host functions of the physics groups of the host-services table. Each
// takes the host context first (null: status 2, or nothing for destroy world)
// and works on the context's physics world; statuses and records are those of
// qorv_entry_abi/physics_group.h and qorv_entry_abi/physics_records.h.
#include <cstdint>

#include "qorv_entry_abi/physics_group.h"

extern "C" {
std::uint32_t qorvApplicationHostCreatePhysicsWorldV1(void* host, const float* gravity);
void qorvApplicationHostDestroyPhysicsWorldV1(void* host);
// Up to 8 shapes, in the 364-byte record.
std::uint32_t qorvApplicationHostCreatePhysicsBodyV1(void* host, const void* body_record);
// Up to 16 shapes, in the 652-byte record.
std::uint32_t qorvApplicationHostCreatePhysicsCompoundV1(void* host, const void* body_record);
std::uint32_t qorvApplicationHostPreparePhysicsBodyVariantV1(void* host, const void* variant_record);
std::uint32_t qorvApplicationHostSelectPhysicsBodyVariantV1(void* host, std::uint32_t body_id, std::uint32_t variant);
std::uint32_t qorvApplicationHostDestroyPhysicsBodyV1(void* host, std::uint32_t body_id);
std::uint32_t qorvApplicationHostSetPhysicsBodyTransformV1(void* host, std::uint32_t body_id,
                                                           const void* transform_record);
std::uint32_t qorvApplicationHostSetPhysicsBodyAngularVelocityV1(void* host, std::uint32_t body_id,
                                                                 const float* velocity);
std::uint32_t qorvApplicationHostSetPhysicsBodyActiveV1(void* host, std::uint32_t body_id, std::uint32_t active);
std::uint32_t qorvApplicationHostStepPhysicsWorldV1(void* host, float time_step, void* event_context,
                                                    qorv_entry_abi::physics::EventFunction body_updated,
                                                    qorv_entry_abi::physics::EventFunction collision);
std::uint32_t qorvApplicationHostCreatePhysicsHeightfieldV1(void* host, const void* heightfield_record);
}
