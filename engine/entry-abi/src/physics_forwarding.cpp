/*
 * Checks physics records that arrive as raw pointers and passes them on as typed events to the
 * sink held in the event context. Each forwarder returns without a trace when the context, record
 * or sink pointer is null; otherwise it decodes the record and either delivers it or sets the
 * context's rejected flag. Nothing here clears that flag, so a single bad event stays visible to
 * whoever owns the context.
 */
#include "qorv_entry_abi/physics_forwarding.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "qorv_entry_abi/physics_records.h"

namespace qorv_entry_abi::physics {

namespace {

using qorv_host_api::PhysicsContact;
using qorv_host_api::PhysicsVector3;

template <std::size_t N>
bool all_finite(const std::array<float, N>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

bool finite(const PhysicsVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool finite(const PhysicsContact& c) {
  return std::isfinite(c.distance) && finite(c.point_on_a) && finite(c.point_on_b) && finite(c.normal_on_b);
}

// w^2 + (x^2 + (y^2 + z^2)), each step one fused multiply-add.
bool unit_orientation(const std::array<float, 4>& q) {
  const float squared = std::fma(q[0], q[0], std::fma(q[1], q[1], std::fma(q[2], q[2], q[3] * q[3])));
  // The bounds apply to the squared length, so lengths from about 0.9995 to 1.0005 pass. A NaN
  // fails both comparisons.
  return squared >= 0.999f && squared <= 1.001f;
}

PhysicsVector3 vector(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

template <typename Deliver>
void deliver(PhysicsEventContext& context, Deliver&& call) {
  // The forwarders are noexcept, so an exception leaving the sink would terminate the process; it
  // becomes a rejection instead.
  try {
    call(*context.sink);
  } catch (...) {
    context.rejected = true;
  }
}

}  // namespace

void forward_body_update(void* event_context, const void* body_update_record) noexcept {
  if (event_context == nullptr || body_update_record == nullptr) return;
  auto& context = *static_cast<PhysicsEventContext*>(event_context);
  if (context.sink == nullptr) return;
  const BodyUpdateRecord r = decode_body_update_record(body_update_record);
  if (r.id == 0 || !all_finite(r.position) || !all_finite(r.orientation) || !all_finite(r.linear_velocity) ||
      !all_finite(r.angular_velocity) || !unit_orientation(r.orientation)) {
    context.rejected = true;
    return;
  }
  const qorv_host_api::PhysicsBodyUpdate update{
      r.id, vector(r.position), {r.orientation[0], r.orientation[1], r.orientation[2], r.orientation[3]},
      vector(r.linear_velocity), vector(r.angular_velocity)};
  deliver(context, [&](qorv_host_api::PhysicsEventSink& sink) { sink.body_updated(update); });
}

void forward_collision(void* event_context, const void* collision_record) noexcept {
  if (event_context == nullptr || collision_record == nullptr) return;
  auto& context = *static_cast<PhysicsEventContext*>(event_context);
  if (context.sink == nullptr) return;
  const CollisionRecord r = decode_collision_record(collision_record);
  // The count must be bounded before the loop, since it indexes an array of kMaxContacts entries.
  // A null contact pointer is accepted only with a count of zero.
  if (r.contact_count > kMaxContacts || (r.contacts == nullptr && r.contact_count != 0) || r.body_a == 0 ||
      r.body_b == 0) {
    context.rejected = true;
    return;
  }
  std::array<PhysicsContact, kMaxContacts> contacts;
  for (std::uint32_t i = 0; i < r.contact_count; ++i) {
    contacts[i] = decode_contact_entry(r.contacts, i);
    // One non-finite contact drops the whole collision, so the sink never gets a partial list.
    if (!finite(contacts[i])) {
      context.rejected = true;
      return;
    }
  }
  // The span covers this call's stack array, so contacts needed after the sink returns have to be
  // copied.
  const qorv_host_api::PhysicsCollision collision{r.body_a, r.body_b, std::span(contacts).first(r.contact_count)};
  deliver(context, [&](qorv_host_api::PhysicsEventSink& sink) { sink.collision(collision); });
}

}  // namespace qorv_entry_abi::physics
