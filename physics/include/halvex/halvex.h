/* Halvex: a rigid-body world over Bullet behind plain functions with
 * unmangled names. This header is the whole of what callers outside physics/
 * see: opaque handles, the plain records that cross the interface and the
 * exported functions. It compiles as C and as C++ and pulls in no Bullet
 * header.
 *
 * Threads: a context and every body in it are used by one thread at a time;
 * the callbacks run on that thread, inside stepPhysicsSimulation. The
 * library-wide counters are plain integers shared by all contexts and are
 * meant for diagnostics only.
 *
 * Units: metres, seconds, radians, kilograms. Orientations are quaternions in
 * the order w, x, y, z. Every position and normal is in the world frame. */
#ifndef HALVEX_HALVEX_H
#define HALVEX_HALVEX_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Marks the functions the shared library exports; everything else in it is
 * hidden. */
#define HALVEX_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* One physics world: Bullet's discrete dynamics world with its collision
 * configuration, dispatcher, broadphase and solver, plus the report buffers.
 * Owned by the caller of initPhysics until destroyPhysics. */
typedef struct PhysicsContext PhysicsContext;

/* A rigid body of one context, from its create call until
 * deletePhysicsRigidBody. */
typedef struct HalvexRigidBody HalvexRigidBody;

/* The prepared collision set-ups of one body (variants 0 to 3). Created by the
 * first successful preparePhysicsBodyVariant, freed by
 * destroyPhysicsBodyVariants, which must run before the body is deleted. */
typedef struct HalvexBodyVariantBank HalvexBodyVariantBank;

/* Values of AABB.kind. Any value not listed here builds a box. */
enum {
  HALVEX_PRIMITIVE_BOX = 0,
  HALVEX_PRIMITIVE_RAMP = 1,
  HALVEX_PRIMITIVE_SPHERE = 2,
  /* All records of the list give their eight corners to one convex hull. */
  HALVEX_PRIMITIVE_HULL_CORNERS = 3
};

/* One collision primitive of a body (48 bytes). For a box, ramp or sphere only
 * the size matters: half extents are (maximum - minimum) / 2 per axis and the
 * primitive is centred on the offset, in the body's frame. For a hull corner
 * set the corners are (minimum or maximum) + offset per axis. A ramp rises
 * from -half y on its low side to +half y on the side its rise direction names
 * (-1 or +1 along x, else along z; x takes precedence). A sphere's radius is
 * half its x extent. */
typedef struct AABB {
  float minimum[3];
  float maximum[3];
  float offset[3];
  int32_t kind;
  int32_t rise_x;
  int32_t rise_z;
} AABB;

/* The state of one awake dynamic body after a step (52 bytes). */
typedef struct HalvexBodyState {
  float position[3];
  float orientation[4]; /* w, x, y, z */
  float linear_velocity[3];  /* metres per second */
  float angular_velocity[3]; /* radians per second */
} HalvexBodyState;

/* One contact point between bodies A and B of a report (40 bytes). The
 * distance is negative while the bodies penetrate; the normal points from B
 * towards A, so point_on_a = point_on_b + normal * distance. */
typedef struct HalvexContact {
  float distance;
  float point_on_a[3];
  float point_on_b[3];
  float normal[3];
} HalvexContact;

enum { HALVEX_MAX_REPORT_CONTACTS = 100 };

/* The contacts of one manifold that touches a kinematic body (4,024 bytes).
 * A is always the body created earlier in the context. Slots beyond count are
 * zero. */
typedef struct HalvexCollisionReport {
  void* user_pointer_a;
  void* user_pointer_b;
  HalvexContact contacts[HALVEX_MAX_REPORT_CONTACTS];
  int32_t count; /* 0 to 100 */
  int32_t reserved; /* always 0 */
} HalvexCollisionReport;

/* Receives the user pointer given at the body's creation and its state. */
typedef void (*HalvexBodyUpdatedFunction)(void* user_pointer, const HalvexBodyState* state);
/* Receives one report; the record is valid only during the call. */
typedef void (*HalvexCollisionFunction)(const HalvexCollisionReport* report);

/* Debug-line statistics of a context (32 bytes); all zero for a null context
 * or one without a line store. */
typedef struct PhysicsDebugDrawStats {
  int32_t vertex_count;    /* vertices stored in the current frame, two per line */
  int32_t vertex_capacity; /* 50,000 */
  int32_t dropped_lines;   /* lines refused in the last frame */
  int32_t peak_vertex_count;
  uint64_t generated_frames;
  uint64_t total_dropped_lines;
} PhysicsDebugDrawStats;

/* Results of preparePhysicsBodyVariant and selectPhysicsBodyVariant. */
enum {
  HALVEX_VARIANT_DONE = 0,
  HALVEX_VARIANT_INVALID = 1,          /* invalid argument, or the body cannot take variants */
  HALVEX_VARIANT_NOT_PREPARED = 2,     /* select only */
  HALVEX_VARIANT_ALREADY_PREPARED = 3, /* prepare only */
  HALVEX_VARIANT_NOT_SWITCHED_OFF = 4,
  HALVEX_VARIANT_BUILD_FAILED = 5      /* shape or allocation failure; prepare only */
};

/* ---- Worlds and stepping ---- */

/* A new world with the given gravity (three floats, m/s^2); null when the
 * gravity pointer is null or an allocation fails. Prints
 * "Bullet Physics world created." on standard output. */
HALVEX_API PhysicsContext* initPhysics(const float* gravity);
/* Frees the world. Delete every body first: bodies still in the world are not
 * freed. A null context is ignored. */
HALVEX_API void destroyPhysics(PhysicsContext* context);
/* Installs, replaces or (with null) clears a callback; not during a step. */
HALVEX_API void setOnRigidBodyUpdatedFunction(PhysicsContext* context, HalvexBodyUpdatedFunction callback);
HALVEX_API void setCollisionCallbackFunction(PhysicsContext* context, HalvexCollisionFunction callback);
/* Advances the world by time_step seconds in fixed 1/60 s substeps (at most
 * ten; remainders below a substep are carried and interpolated), then reports
 * every awake dynamic body with a user pointer and every contact manifold that
 * touches a kinematic body, in creation-index order. */
HALVEX_API void stepPhysicsSimulation(PhysicsContext* context, float time_step);
/* The contact reports alone, as at the end of a step. */
HALVEX_API void checkKinematicRigidBodyCollisions(PhysicsContext* context);
HALVEX_API uint64_t getLivePhysicsWorldCount(void);
HALVEX_API uint64_t getPeakPhysicsWorldCount(void);

/* ---- Bodies ---- */

/* A body from `count` primitives: a bare primitive for one record at offset
 * zero, a compound otherwise, or one convex hull when the records are hull
 * corner sets (at least two, none of another kind). Mass 0 makes a static
 * body; kinematic bodies never sleep. The body takes the next creation index
 * of the context and is added with the collision filter (group, mask). Null
 * when count is 0 ("No AABBs to add." on standard error), the records cannot
 * make a shape or an allocation fails. */
HALVEX_API HalvexRigidBody* createPhysicsRigidBodyFromAABBs(
    PhysicsContext* context, void* user_pointer, int32_t group, int32_t mask,
    const AABB* records, int32_t count, float mass, bool kinematic);
/* A static triangle-mesh body from rows x columns heights (row by row, x
 * fastest; copied), cells of `spacing` metres, centred on its origin in x and
 * z and on the middle of [minimum, maximum] in y; two triangles per cell.
 * Null for any invalid argument (a height outside [minimum, maximum] or not
 * finite, fewer than 2 rows or columns, spacing not above 0, ...) or failure. */
HALVEX_API HalvexRigidBody* createPhysicsRigidBodyFromHeightfield(
    PhysicsContext* context, void* user_pointer, int32_t group, int32_t mask,
    const float* heights, int32_t columns, float spacing, float minimum_height,
    float maximum_height, int32_t rows);
/* Removes the body from the world and frees it with its shape. */
HALVEX_API void deletePhysicsRigidBody(PhysicsContext* context, HalvexRigidBody* body);
/* Places the body (position: 3 floats; orientation: w, x, y, z, need not be
 * exactly unit) and sets its linear velocity (3 floats); wakes it. */
HALVEX_API void updatePhysicsRigidBodyTransform(HalvexRigidBody* body, const float* position,
                                                const float* orientation, const float* linear_velocity);
/* Sets the angular velocity (3 floats, rad/s) and wakes the body. */
HALVEX_API void setPhysicsRigidBodyAngularVelocity(HalvexRigidBody* body, const float* angular_velocity);
/* Both dampings are clamped to [0, 1]. */
HALVEX_API void setPhysicsRigidBodyDamping(HalvexRigidBody* body, float linear_damping, float angular_damping);
/* Non-zero wakes the body (kinematic bodies never sleep again); zero stops it
 * and freezes it out of the simulation. Does not touch the collision filter. */
HALVEX_API void setPhysicsActive(HalvexRigidBody* body, int32_t active);
/* Switches a body off (frozen, not integrated, collision mask 0, its cached
 * contacts dropped, still in the broadphase) or back on with the collision
 * filter (group, mask) given here. */
HALVEX_API void setPhysicsWorldBodyActive(PhysicsContext* context, HalvexRigidBody* body,
                                          int32_t group, int32_t mask, bool active);
/* Contacts are still found but produce no collision response while on. */
HALVEX_API void setPhysicsNoContactResponse(HalvexRigidBody* body, bool on);
HALVEX_API uint64_t getLivePhysicsRigidBodyCount(void);
HALVEX_API uint64_t getPeakPhysicsRigidBodyCount(void);
/* Successful shape builds from primitive lists in the life of the process. */
HALVEX_API uint64_t getPhysicsCollisionShapeBuildCount(void);

/* ---- Body variants ---- */

/* Prepares variant 1 to 3 of a switched-off dynamic body from 1 to 16
 * centred primitives with its own mass (> 0) and dampings (0 to 1); the bank
 * is created at *bank on first use. Returns a HALVEX_VARIANT_ code. */
HALVEX_API int32_t preparePhysicsBodyVariant(HalvexRigidBody* body, HalvexBodyVariantBank** bank,
                                             int32_t variant, const AABB* records, int32_t count,
                                             float mass, float linear_damping, float angular_damping);
/* Makes variant 0 to 3 current on a switched-off body and drops its cached
 * contacts; the bank may be null (only variant 0 exists then). */
HALVEX_API int32_t selectPhysicsBodyVariant(PhysicsContext* context, HalvexRigidBody* body,
                                            HalvexBodyVariantBank* bank, int32_t variant);
/* Switches the body off, gives it back the shape it was created with (not its
 * mass), frees the prepared shapes and the bank. Null bank: nothing. */
HALVEX_API void destroyPhysicsBodyVariants(PhysicsContext* context, HalvexBodyVariantBank* bank);
HALVEX_API uint64_t getLivePhysicsBodyVariantBankCount(void);
HALVEX_API uint64_t getLivePhysicsBodyVariantShapeCount(void);

/* ---- Debug lines ---- */

/* Draws every collision shape of the world as wireframe lines into the
 * context's fixed store of 50,000 vertices (made on first use); lines beyond
 * it are counted and dropped. */
HALVEX_API PhysicsDebugDrawStats generatePhysicsDebugLines(PhysicsContext* context);
/* Empties the line store. */
HALVEX_API void clearPhysicsDebugLines(PhysicsContext* context);
HALVEX_API PhysicsDebugDrawStats getPhysicsDebugDrawStats(PhysicsContext* context);
/* The stored vertices, 3 floats each, two per line; valid until the next
 * generate or clear or until the context is destroyed. Null without a store. */
HALVEX_API const float* getPhysicsDebugVertexData(PhysicsContext* context);
HALVEX_API int32_t getPhysicsDebugVertexCount(PhysicsContext* context);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(AABB) == 48, "AABB crosses the interface as 48 bytes");
static_assert(sizeof(HalvexBodyState) == 52, "HalvexBodyState is thirteen floats");
static_assert(sizeof(HalvexContact) == 40, "HalvexContact is ten floats");
static_assert(sizeof(HalvexCollisionReport) == 4024, "HalvexCollisionReport is 4,024 bytes");
static_assert(sizeof(PhysicsDebugDrawStats) == 32, "PhysicsDebugDrawStats is 32 bytes");
#endif

#endif /* HALVEX_HALVEX_H */
