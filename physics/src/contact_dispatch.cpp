// The contact reports of a step: every manifold that touches a kinematic
// body, in an order fixed by the bodies' creation indices and the contacts'
// own values, so that it does not depend on how Bullet pairs the bodies.
#include <cstdio>
#include <cstring>

#include "bounded_sort.h"
#include "physics_context.h"

namespace halvex {
namespace {

// Contact reports are made in three passes: eligible manifolds are collected into a fixed array in
// the context, the array is sorted, and one report per entry goes to the callback. Each entry
// records whether the manifold's two bodies must be exchanged to put the lower creation index
// first, and every later comparison and copy reads the contacts through that flag. The same
// contact order picks the contact that represents a manifold, breaks ties between manifolds and
// arranges the points inside a report. Entries hold pointers to the dispatcher's manifolds, so
// they must be used before those manifolds change.
template <class T>
int three_way(T p, T q) {
  if (p < q) return -1;
  if (p > q) return 1;
  return 0;  // also when either side is NaN
}

// A contact as seen from the report's bodies: A is the manifold's second body
// when the manifold is swapped, else its first.
struct OrientedContact {
  // A reference, not a copy: the view must not outlive the manifold's point.
  const btManifoldPoint& point;
  bool swapped;

  const btVector3& on_a() const { return swapped ? point.m_positionWorldOnB : point.m_positionWorldOnA; }
  const btVector3& on_b() const { return swapped ? point.m_positionWorldOnA : point.m_positionWorldOnB; }
  int part_a() const { return swapped ? point.m_partId1 : point.m_partId0; }
  int index_a() const { return swapped ? point.m_index1 : point.m_index0; }
  int part_b() const { return swapped ? point.m_partId0 : point.m_partId1; }
  int index_b() const { return swapped ? point.m_index0 : point.m_index1; }
  // Bullet's normal points from the manifold's second body to its first. Negating it for a swapped
  // manifold keeps it pointing from the report's B to its A.
  btVector3 normal() const { return swapped ? -point.m_normalWorldOnB : point.m_normalWorldOnB; }
};

// The canonical contact order: distance, point on A, point on B, part and
// shape index of A, of B, then the normal. -1, 0 or 1.
int compareCanonicalContacts(const btManifoldPoint& p_point, bool p_swapped, const btManifoldPoint& q_point,
                             bool q_swapped) {
  const OrientedContact p{p_point, p_swapped};
  const OrientedContact q{q_point, q_swapped};
  // Distance does not depend on the swap. Deeper contacts come first, as -0.02 sorts before 0.01.
  int order = three_way(p.point.getDistance(), q.point.getDistance());
  // Each later key is consulted only while all earlier ones tie, and the loop stops at the first
  // axis that differs.
  for (int axis = 0; order == 0 && axis < 3; ++axis) order = three_way(p.on_a()[axis], q.on_a()[axis]);
  for (int axis = 0; order == 0 && axis < 3; ++axis) order = three_way(p.on_b()[axis], q.on_b()[axis]);
  if (order == 0) order = three_way(p.part_a(), q.part_a());
  if (order == 0) order = three_way(p.index_a(), q.index_a());
  if (order == 0) order = three_way(p.part_b(), q.part_b());
  if (order == 0) order = three_way(p.index_b(), q.index_b());
  if (order == 0) {
    const btVector3 p_normal = p.normal();
    const btVector3 q_normal = q.normal();
    for (int axis = 0; order == 0 && axis < 3; ++axis) order = three_way(p_normal[axis], q_normal[axis]);
  }
  return order;
}

// Orders by the pair of creation indices first: (3, 9), then (3, 12), then (4, 5). The contacts
// matter only when one pair of bodies has several manifolds.
bool record_before(const OrderedCollisionManifold& p, const OrderedCollisionManifold& q) {
  int order = three_way(p.lower_index, q.lower_index);
  if (order == 0) order = three_way(p.higher_index, q.higher_index);
  if (order == 0) {
    // Reading a representative point needs at least one contact in each manifold, which
    // passes_report_filter ensures before a record is made.
    order = compareCanonicalContacts(p.manifold->getContactPoint(p.canonical_contact), p.swapped != 0,
                                     q.manifold->getContactPoint(q.canonical_contact), q.swapped != 0);
  }
  if (order == 0) order = three_way(p.manifold->getNumContacts(), q.manifold->getNumContacts());
  return order < 0;
}

bool is_kinematic(const btCollisionObject& object) { return (object.getCollisionFlags() & kKinematicFlag) != 0; }

// A manifold is reported only if it has contacts, neither body is switched off, at least one body
// is kinematic and both have a user pointer.
bool passes_report_filter(const btPersistentManifold& manifold) {
  const btCollisionObject& first = *manifold.getBody0();
  const btCollisionObject& second = *manifold.getBody1();
  if (manifold.getNumContacts() == 0) return false;
  if (first.getActivationState() == DISABLE_SIMULATION || second.getActivationState() == DISABLE_SIMULATION) {
    return false;
  }
  if (!is_kinematic(first) && !is_kinematic(second)) return false;
  return first.getUserPointer() != nullptr && second.getUserPointer() != nullptr;
}

// Position in the point cache of the lowest contact in canonical order; the
// earlier point stays on ties.
std::int32_t canonical_contact(const btPersistentManifold& manifold, bool swapped) {
  // Starts from point 0, so the manifold must not be empty. The strict comparison below keeps the
  // earlier point on a tie.
  std::int32_t kept = 0;
  for (int i = 1; i < manifold.getNumContacts(); ++i) {
    if (compareCanonicalContacts(manifold.getContactPoint(i), swapped, manifold.getContactPoint(kept), swapped) < 0) {
      kept = i;
    }
  }
  return kept;
}

void report_manifold(const PhysicsContext& context, const OrderedCollisionManifold& record) {
  const btPersistentManifold& manifold = *record.manifold;
  const bool swapped = record.swapped != 0;
  const btCollisionObject* body_a = swapped ? manifold.getBody1() : manifold.getBody0();
  const btCollisionObject* body_b = swapped ? manifold.getBody0() : manifold.getBody1();

  // The report lives on this stack frame, so a callback that needs it later must copy it.
  HalvexCollisionReport report;
  // Clears the whole record, so contact slots beyond the count and the reserved field reach the
  // callback as zero.
  std::memset(&report, 0, sizeof report);
  report.user_pointer_a = body_a->getUserPointer();
  report.user_pointer_b = body_b->getUserPointer();

  std::int32_t count = manifold.getNumContacts();
  // The cap is applied before sorting, so it bounds both the index array and the report's contact
  // slots.
  if (count > HALVEX_MAX_REPORT_CONTACTS) count = HALVEX_MAX_REPORT_CONTACTS;
  std::int32_t order[HALVEX_MAX_REPORT_CONTACTS];
  // Indices are sorted instead of points, because the manifold is Bullet's own cache and is only
  // read here.
  for (std::int32_t i = 0; i < count; ++i) order[i] = i;
  bounded_insertion_sort(order, count, [&](std::int32_t p, std::int32_t q) {
    return compareCanonicalContacts(manifold.getContactPoint(p), swapped, manifold.getContactPoint(q), swapped) < 0;
  });

  for (std::int32_t i = 0; i < count; ++i) {
    const OrientedContact contact{manifold.getContactPoint(order[i]), swapped};
    HalvexContact& out = report.contacts[i];
    out.distance = contact.point.getDistance();
    const btVector3& on_a = contact.on_a();
    const btVector3& on_b = contact.on_b();
    const btVector3 normal = contact.normal();
    for (int axis = 0; axis < 3; ++axis) {
      out.point_on_a[axis] = on_a[axis];
      out.point_on_b[axis] = on_b[axis];
      out.normal[axis] = normal[axis];
    }
  }
  report.count = count;
  if (context.collision != nullptr) context.collision(&report);
}

}  // namespace
}  // namespace halvex

extern "C" void checkKinematicRigidBodyCollisions(PhysicsContext* context) {
  using namespace halvex;
  if (context == nullptr) return;
  // Records of the previous pass are discarded first; their manifold pointers may no longer be
  // valid.
  context->manifold_record_count = 0;
  btDispatcher& dispatcher = *context->dispatcher;
  const int manifold_count = dispatcher.getNumManifolds();
  for (int i = 0; i < manifold_count; ++i) {
    const btPersistentManifold* manifold = dispatcher.getManifoldByIndexInternal(i);
    if (!passes_report_filter(*manifold)) continue;
    // Once the array is full, further eligible manifolds are left out of this pass. The flag in
    // the context keeps the message from being printed again on each later one.
    if (context->manifold_record_count >= kManifoldRecordCapacity) {
      if (context->dispatch_capacity_warned == 0) {
        std::fprintf(stderr, "Physics collision dispatch capacity exceeded: %d\n", kManifoldRecordCapacity);
        context->dispatch_capacity_warned = 1;
      }
      continue;
    }
    const int first_index = manifold->getBody0()->getUserIndex();
    const int second_index = manifold->getBody1()->getUserIndex();
    // With indices 7 and 3 the manifold is swapped: 3 becomes the lower index and its body becomes
    // A in the report.
    const bool swapped = first_index > second_index;
    OrderedCollisionManifold& record = context->manifold_records[context->manifold_record_count++];
    record.manifold = manifold;
    record.lower_index = swapped ? second_index : first_index;
    record.higher_index = swapped ? first_index : second_index;
    // Chosen with the swap applied, since exchanging the two sides can change which contact comes
    // first.
    record.canonical_contact = canonical_contact(*manifold, swapped);
    record.swapped = swapped ? 1 : 0;
  }

  // Sorting waits until all records are collected, because the dispatcher's own manifold order
  // must not show in the order of the reports.
  bounded_heap_sort(context->manifold_records, context->manifold_record_count, record_before);

  // The count is read again before every record.
  for (std::int32_t i = 0; i < context->manifold_record_count; ++i) {
    report_manifold(*context, context->manifold_records[i]);
  }
}
