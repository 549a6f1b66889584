#pragma once
// The logic's two forwarding functions, which a physics step hands to the
// host: each checks one record the host produced during the step and passes
// it on to the caller's sink, or marks the step's events as rejected.
#include "qorv_host_api/physics_events.h"

namespace qorv_entry_abi::physics {

// Lives on the stack of one step; the host passes its address back to the
// forwarding functions as the event context.
struct PhysicsEventContext {
  qorv_host_api::PhysicsEventSink* sink = nullptr;
  bool rejected = false;  // set by the first event that was not accepted
};

// Both ignore null arguments. They never throw: an exception from the sink is
// caught here and counts as a rejected event.
//
// A body update is rejected (the sink not called) for id 0, a component that
// is not finite, or an orientation whose squared length is outside
// [0.999, 1.001].
void forward_body_update(void* event_context, const void* body_update_record) noexcept;
// A collision is rejected for more than 100 contacts, a null contact array
// with contacts, a contact float that is not finite, or a body id 0.
void forward_collision(void* event_context, const void* collision_record) noexcept;

}  // namespace qorv_entry_abi::physics
