// Arbitrary bytes as the body update and collision records a host hands to the
// logic during a step: the forwarding functions either reject a record or
// hand the sink only ids above 0, finite values, unit orientations and at most
// 100 contacts. Layout of the input: 56 bytes of body update record, 24 bytes
// of collision record (its contact pointer is replaced), then up to 100
// contact entries of 40 bytes; missing bytes read as zero.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/physics_forwarding.h"
#include "qorv_entry_abi/physics_records.h"

namespace {

namespace ph = qorv_entry_abi::physics;
using qorv_host_api::PhysicsVector3;

bool finite(const PhysicsVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

class CheckingSink final : public qorv_host_api::PhysicsEventSink {
 public:
  void body_updated(const qorv_host_api::PhysicsBodyUpdate& u) override {
    const auto& q = u.orientation;
    const float squared = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    if (u.id == 0 || !finite(u.position) || !finite(u.linear_velocity) || !finite(u.angular_velocity) ||
        !(squared > 0.99f && squared < 1.01f)) {
      std::abort();
    }
  }
  void collision(const qorv_host_api::PhysicsCollision& c) override {
    if (c.body_a == 0 || c.body_b == 0 || c.contacts.size() > ph::kMaxContacts) std::abort();
    for (const auto& k : c.contacts) {
      if (!std::isfinite(k.distance) || !finite(k.point_on_a) || !finite(k.point_on_b) || !finite(k.normal_on_b)) {
        std::abort();
      }
    }
  }
};

template <std::size_t N>
std::size_t take(std::array<std::uint8_t, N>& part, const std::uint8_t* data, std::size_t size, std::size_t at) {
  if (at < size) std::copy_n(data + at, std::min(N, size - at), part.begin());
  return at + N;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  alignas(8) std::array<std::uint8_t, ph::kBodyUpdateRecordSize> update{};
  alignas(8) std::array<std::uint8_t, ph::kCollisionRecordSize> collision{};
  alignas(8) std::array<std::uint8_t, ph::kContactEntrySize * ph::kMaxContacts> contacts{};
  std::size_t at = take(update, data, size, 0);
  at = take(collision, data, size, at);
  take(contacts, data, size, at);
  // The host never names more contacts than it holds; the forwarder refuses
  // counts above 100 before it reads any.
  const std::uint32_t count = qorv_entry_abi::bytes::load_u32(collision.data(), 8);
  qorv_entry_abi::bytes::store_pointer(collision.data(), 16, (count & 0x80000000u) ? nullptr : contacts.data());

  CheckingSink sink;
  ph::PhysicsEventContext events{&sink, false};
  ph::forward_body_update(&events, update.data());
  ph::forward_collision(&events, collision.data());
  return 0;
}
