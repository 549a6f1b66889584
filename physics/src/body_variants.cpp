// Prepared collision set-ups of a body (variants 1 to 3 beside the one it was
// created with) and switching between them while the body is switched off.
#include <cmath>
#include <new>

#include "halvex_bullet.h"
#include "physics_context.h"
#include "rigid_body.h"

// One collision set-up: the shape with its mass properties and dampings.
struct HalvexBodyVariantEntry {
  // Entry 0 only borrows the shape the body was created with, so the bank never frees that one.
  btCollisionShape* shape;  // absent = not prepared; entries 1 to 3 own theirs
  // Computed for this mass when the entry is filled, so that a switch need not work it out again.
  btVector3 local_inertia;
  btScalar mass;  // > 0
  btScalar linear_damping;   // 0 to 1
  btScalar angular_damping;  // 0 to 1
};

struct HalvexBodyVariantBank {
  // Not owned. Prepare and select refuse a bank whose body is not the one they are given.
  btRigidBody* body;
  // Indexed by variant number. The bank is created zeroed, so a null shape marks an entry as not
  // prepared.
  HalvexBodyVariantEntry entries[4];  // entry 0: the body as created
};

namespace halvex {
namespace {

constexpr int kMaxVariantRecords = 16;

bool finite(float value) { return std::isfinite(value); }

// Each component finite and not negative, with a finite reciprocal when
// positive.
bool finiteInertia(const btVector3& inertia) {
  for (int axis = 0; axis < 3; ++axis) {
    const btScalar value = inertia[axis];
    if (!finite(value) || value < 0.0f) return false;
    // Zero is allowed, but a tiny positive value is not: 1e-40 is finite, yet its reciprocal
    // exceeds the float range and becomes infinite.
    if (value > 0.0f && !finite(1.0f / value)) return false;
  }
  return true;
}

bool valid_mass(float mass) { return finite(mass) && mass > 0.0f && finite(1.0f / mass); }

// NaN fails both comparisons, so it needs no check of its own.
bool valid_damping(float damping) { return damping >= 0.0f && damping <= 1.0f; }

// A record centred on its offset, finite in every derived value, with a
// well-formed ramp direction or a round sphere.
bool valid_record(const AABB& record, bool hull_list) {
  if (record.kind < 0 || record.kind > 3) return false;
  for (int axis = 0; axis < 3; ++axis) {
    if (!finite(record.minimum[axis]) || !finite(record.maximum[axis]) || !finite(record.offset[axis])) return false;
  }
  for (int axis = 0; axis < 3; ++axis) {
    const float minimum = record.minimum[axis];
    const float maximum = record.maximum[axis];
    const float offset = record.offset[axis];
    // Minimum and maximum must mirror each other: -2 and 2 pass, while -1 and 3 are refused
    // although the size is the same. The negated comparison also refuses a zero extent.
    if (!(minimum < 0.0f) || maximum != -minimum) return false;
    // Finite inputs can still overflow here: bounds of -2e38 and 2e38 have an infinite difference
    // in single precision.
    if (!finite(maximum - minimum) || !finite(maximum + offset) || !finite(minimum + offset)) return false;
  }
  if (record.kind == HALVEX_PRIMITIVE_RAMP) {
    // Exactly one rise direction may be set, to -1 or 1; both set or both zero is refused.
    if (record.rise_x != 0) {
      if (record.rise_z != 0 || (record.rise_x != -1 && record.rise_x != 1)) return false;
    } else if (record.rise_z != -1 && record.rise_z != 1) {
      return false;
    }
  }
  if (record.kind == HALVEX_PRIMITIVE_SPHERE &&
      (record.maximum[0] != record.maximum[1] || record.maximum[1] != record.maximum[2])) {
    return false;
  }
  // Hull corner records cannot be mixed with other kinds, so each record must agree with the first
  // one of the list.
  return (record.kind == HALVEX_PRIMITIVE_HULL_CORNERS) == hull_list;
}

// Static and kinematic bodies are refused, and so is a body whose contact response is currently
// off.
bool takes_variants(const btRigidBody& body) {
  return (body.getCollisionFlags() & (kStaticFlag | kKinematicFlag | kNoContactResponseFlag)) == 0;
}

bool switched_off(const btRigidBody& body) { return body.getActivationState() == DISABLE_SIMULATION; }

// Arguments are checked first, then the body's state, and the shape is built last. The bank and
// the caller's slot are written only once nothing can fail any more, so an error leaves both as
// they were.
int prepare(btRigidBody* body, HalvexBodyVariantBank** bank_slot, int variant, const AABB* records, int count,
            float mass, float linear_damping, float angular_damping) {
  if (bank_slot == nullptr || variant < 1 || variant > 3 || records == nullptr || count < 1 ||
      count > kMaxVariantRecords) {
    return HALVEX_VARIANT_INVALID;
  }
  const bool hull_list = records[0].kind == HALVEX_PRIMITIVE_HULL_CORNERS;
  if ((hull_list && count < 2) || records[0].kind > 3) return HALVEX_VARIANT_INVALID;
  for (int i = 0; i < count; ++i) {
    if (!valid_record(records[i], hull_list)) return HALVEX_VARIANT_INVALID;
  }
  if (!valid_mass(mass) || !valid_damping(linear_damping) || !valid_damping(angular_damping)) {
    return HALVEX_VARIANT_INVALID;
  }
  HalvexBodyVariantBank* bank = *bank_slot;
  if (body == nullptr || (bank != nullptr && bank->body != body) || !takes_variants(*body)) {
    return HALVEX_VARIANT_INVALID;
  }
  if (!switched_off(*body)) return HALVEX_VARIANT_NOT_SWITCHED_OFF;
  // A prepared entry is never replaced, because the body may be using its shape at this moment.
  if (bank != nullptr && bank->entries[variant].shape != nullptr) return HALVEX_VARIANT_ALREADY_PREPARED;

  HalvexBodyVariantEntry original{};
  // Without a bank no variant can have been selected yet, so the body's present shape, mass and
  // dampings are taken as variant 0.
  if (bank == nullptr) {
    original.shape = body->getCollisionShape();
    // The mass is recovered from its inverse: 0.1 gives 10. An inverse of zero gives infinity,
    // which valid_mass refuses below.
    original.mass = 1.0f / body->getInvMass();
    original.local_inertia = body->getLocalInertia();
    original.linear_damping = body->getLinearDamping();
    original.angular_damping = body->getAngularDamping();
    if (!valid_mass(original.mass) || !finiteInertia(original.local_inertia)) return HALVEX_VARIANT_INVALID;
  }

  OwnedShape shape(buildPhysicsShape(records, count));
  if (!shape) return HALVEX_VARIANT_BUILD_FAILED;
  btVector3 inertia(0.0f, 0.0f, 0.0f);
  // Inertia depends on both shape and mass, so it can be checked only after the shape has been
  // built.
  shape->calculateLocalInertia(mass, inertia);
  if (!finiteInertia(inertia)) return HALVEX_VARIANT_INVALID;

  if (bank == nullptr) {
    bank = new (std::nothrow) HalvexBodyVariantBank{};
    if (bank == nullptr) return HALVEX_VARIANT_BUILD_FAILED;
    bank->body = body;
    bank->entries[0] = original;
    *bank_slot = bank;
    ++counters().live_variant_banks;
  }
  // From here the bank owns the shape; until release() it belonged to the local owner, which
  // covers the early returns above.
  bank->entries[variant] = HalvexBodyVariantEntry{shape.release(), inertia, mass, linear_damping, angular_damping};
  ++counters().live_variant_shapes;
  return HALVEX_VARIANT_DONE;
}

}  // namespace
}  // namespace halvex

// Copies a prepared entry onto the body without touching the world. The body must be switched off;
// a caller whose body is in a world also has to drop its cached contacts and refresh its bounding
// box, as selectPhysicsBodyVariant does.
int selectPreparedPhysicsBodyVariant(btRigidBody* body, HalvexBodyVariantBank* bank, int variant) {
  using namespace halvex;
  if (body == nullptr || variant < 0 || variant > 3 || (bank != nullptr && bank->body != body) ||
      !takes_variants(*body)) {
    return HALVEX_VARIANT_INVALID;
  }
  if (!switched_off(*body)) return HALVEX_VARIANT_NOT_SWITCHED_OFF;
  // With no bank the body still has its original set-up, so variant 0 is already current and needs
  // no work.
  if (bank == nullptr) return variant == 0 ? HALVEX_VARIANT_DONE : HALVEX_VARIANT_NOT_PREPARED;
  const HalvexBodyVariantEntry& entry = bank->entries[variant];
  if (entry.shape == nullptr) return HALVEX_VARIANT_NOT_PREPARED;
  body->setCollisionShape(entry.shape);
  body->setMassProps(entry.mass, entry.local_inertia);
  // setMassProps changes only the local inverse inertia; this call derives the world-space tensor
  // from it and the body's orientation.
  body->updateInertiaTensor();
  body->setDamping(entry.linear_damping, entry.angular_damping);
  return HALVEX_VARIANT_DONE;
}

extern "C" {

int32_t preparePhysicsBodyVariant(HalvexRigidBody* body, HalvexBodyVariantBank** bank, int32_t variant,
                                  const AABB* records, int32_t count, float mass, float linear_damping,
                                  float angular_damping) {
  return halvex::prepare(halvex::bullet_body(body), bank, variant, records, count, mass, linear_damping,
                         angular_damping);
}

int32_t selectPhysicsBodyVariant(PhysicsContext* context, HalvexRigidBody* handle, HalvexBodyVariantBank* bank,
                                 int32_t variant) {
  using namespace halvex;
  if (context == nullptr) return HALVEX_VARIANT_INVALID;
  btRigidBody* body = bullet_body(handle);
  const int result = selectPreparedPhysicsBodyVariant(body, bank, variant);
  // Past this point the body is known to be non-null, because the call above refuses a null one.
  if (result != HALVEX_VARIANT_DONE) return result;
  // A body that is in no world has no proxy, and then there are no pairs or bounds to update.
  if (btBroadphaseProxy* proxy = body->getBroadphaseHandle()) {
    // Cached contacts belong to the old shape; the bounding box follows the
    // new one at once.
    context->broadphase->getOverlappingPairCache()->removeOverlappingPairsContainingProxy(proxy,
                                                                                          context->dispatcher);
    context->world->updateSingleAabb(body);
  }
  return result;
}

void destroyPhysicsBodyVariants(PhysicsContext* context, HalvexBodyVariantBank* bank) {
  using namespace halvex;
  if (bank == nullptr) return;
  btRigidBody* body = bank->body;
  // Switching off comes first, so that the body is out of the simulation and its cached contacts
  // are gone before any shape is freed.
  setPhysicsWorldBodyActive(context, body_handle(body), 0, 0, false);
  // The body may still point at a prepared shape, so the original must be back before the loop
  // frees the others. Mass and dampings stay those of the last selected variant.
  body->setCollisionShape(bank->entries[0].shape);
  for (int variant = 1; variant <= 3; ++variant) {
    if (bank->entries[variant].shape == nullptr) continue;
    PhysicsShapeDeleter()(bank->entries[variant].shape);
    count_down(counters().live_variant_shapes);
  }
  // The pointer was passed by value, so the caller must null its own copy before preparing
  // variants again.
  delete bank;
  count_down(counters().live_variant_banks);
}

uint64_t getLivePhysicsBodyVariantBankCount(void) { return halvex::counters().live_variant_banks; }
uint64_t getLivePhysicsBodyVariantShapeCount(void) { return halvex::counters().live_variant_shapes; }

}  // extern "C"

