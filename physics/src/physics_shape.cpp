// Collision shapes from primitive lists: boxes, ramps, spheres, compounds of
// them, and convex hulls over corner sets.
#include <memory>

#include "halvex_bullet.h"
#include "veva_varu/numeric.h"

namespace halvex {
namespace {

struct HalfExtents {
  btScalar x, y, z;
};

HalfExtents half_extents(const AABB& record) {
  return {(record.maximum[0] - record.minimum[0]) * 0.5f, (record.maximum[1] - record.minimum[1]) * 0.5f,
          (record.maximum[2] - record.minimum[2]) * 0.5f};
}

// A wedge: for each corner column (sx, sz) a bottom point at -hy and a top
// point at (k + 1) hy - hy, k = sx * rise_x when rise_x is non-zero, else
// sz * rise_z; so the top face runs from -hy on the low side to +hy on the
// side the ramp rises towards.
btConvexHullShape* make_ramp(const AABB& record) {
  const HalfExtents half = half_extents(record);
  auto* hull = bullet_new<btConvexHullShape>();
  if (hull == nullptr) return nullptr;
  for (const int sx : {-1, 1}) {
    for (const int sz : {-1, 1}) {
      const std::int64_t k = record.rise_x != 0 ? std::int64_t{sx} * record.rise_x : std::int64_t{sz} * record.rise_z;
      const btScalar top = veva_varu::numeric::i128_to_f32(k + 1) * half.y - half.y;
      const btScalar x = sx < 0 ? -half.x : half.x;
      const btScalar z = sz < 0 ? -half.z : half.z;
      hull->addPoint(btVector3(x, -half.y, z), false);
      hull->addPoint(btVector3(x, top, z), false);
    }
  }
  hull->recalcLocalAabb();
  return hull;
}

// All corners of all records, each record's in the order (min x, min y,
// min z), (min x, min y, max z), ..., (max x, max y, max z), reduced to the
// extreme points.
btConvexHullShape* make_corner_hull(const AABB* records, int count) {
  auto* hull = bullet_new<btConvexHullShape>();
  if (hull == nullptr) return nullptr;
  for (int r = 0; r < count; ++r) {
    const AABB& record = records[r];
    for (const float x : {record.minimum[0], record.maximum[0]}) {
      for (const float y : {record.minimum[1], record.maximum[1]}) {
        for (const float z : {record.minimum[2], record.maximum[2]}) {
          hull->addPoint(btVector3(x + record.offset[0], y + record.offset[1], z + record.offset[2]), false);
        }
      }
    }
  }
  hull->optimizeConvexHull();
  hull->recalcLocalAabb();
  return hull;
}

// One primitive centred on its own origin; hull corner sets are not built
// here.
btCollisionShape* createShapeForPrimitive(const AABB& record) {
  const HalfExtents half = half_extents(record);
  switch (record.kind) {
    case HALVEX_PRIMITIVE_RAMP:
      return make_ramp(record);
    case HALVEX_PRIMITIVE_SPHERE:
      return bullet_new<btSphereShape>(half.x);
    default:
      return bullet_new<btBoxShape>(btVector3(half.x, half.y, half.z));
  }
}

}  // namespace
}  // namespace halvex

void PhysicsShapeDeleter::operator()(btCollisionShape* shape) const {
  if (shape == nullptr) return;
  if (shape->isCompound()) {
    auto* compound = static_cast<btCompoundShape*>(shape);
    for (int i = compound->getNumChildShapes() - 1; i >= 0; --i) delete compound->getChildShape(i);
  }
  delete shape;
}

btCollisionShape* buildPhysicsShape(const AABB* records, int count) {
  using namespace halvex;
  if (records == nullptr || count <= 0) return nullptr;
  std::unique_ptr<btCollisionShape, PhysicsShapeDeleter> shape;
  if (records[0].kind == HALVEX_PRIMITIVE_HULL_CORNERS) {
    if (count < 2) return nullptr;
    for (int i = 0; i < count; ++i) {
      if (records[i].kind != HALVEX_PRIMITIVE_HULL_CORNERS) return nullptr;
    }
    shape.reset(make_corner_hull(records, count));
  } else if (count == 1 && records[0].offset[0] == 0.0f && records[0].offset[1] == 0.0f &&
             records[0].offset[2] == 0.0f) {
    shape.reset(createShapeForPrimitive(records[0]));
  } else {
    auto* compound = bullet_new<btCompoundShape>(true, 0);
    if (compound == nullptr) return nullptr;
    shape.reset(compound);
    for (int i = 0; i < count; ++i) {
      if (records[i].kind == HALVEX_PRIMITIVE_HULL_CORNERS) return nullptr;
      btCollisionShape* child = createShapeForPrimitive(records[i]);
      if (child == nullptr) return nullptr;
      btTransform place;
      place.setIdentity();
      place.setOrigin(btVector3(records[i].offset[0], records[i].offset[1], records[i].offset[2]));
      compound->addChildShape(place, child);
    }
  }
  if (!shape) return nullptr;
  ++counters().shapes_built;
  return shape.release();
}
