#pragma once
// Small helpers for driving a real Halvex world in tests.
#include <cstring>
#include <vector>

#include "halvex/halvex.h"

namespace halvex_test {

inline AABB box(float hx, float hy, float hz, float ox = 0.0f, float oy = 0.0f, float oz = 0.0f,
                int kind = HALVEX_PRIMITIVE_BOX, int rise_x = 0, int rise_z = 0) {
  return AABB{{-hx, -hy, -hz}, {hx, hy, hz}, {ox, oy, oz}, kind, rise_x, rise_z};
}

inline void place(HalvexRigidBody* body, float x, float y, float z) {
  const float position[3] = {x, y, z};
  const float orientation[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  const float velocity[3] = {0.0f, 0.0f, 0.0f};
  updatePhysicsRigidBodyTransform(body, position, orientation, velocity);
}

// What the callbacks of one context saw; the callbacks reach it through a
// process-wide pointer, as they carry no context of their own.
struct Events {
  std::vector<HalvexCollisionReport> reports;
  std::vector<std::pair<void*, HalvexBodyState>> updates;

  static Events*& current() {
    static Events* events = nullptr;
    return events;
  }
  static void on_update(void* user, const HalvexBodyState* state) { current()->updates.emplace_back(user, *state); }
  static void on_report(const HalvexCollisionReport* report) { current()->reports.push_back(*report); }
  void clear() {
    reports.clear();
    updates.clear();
  }
};

// A world with gravity (0, -9.8, 0) whose callbacks record into `events`.
// Bodies made through it are deleted before the world.
class World {
 public:
  explicit World(float gravity_y = -9.8f) {
    const float gravity[3] = {0.0f, gravity_y, 0.0f};
    context_ = initPhysics(gravity);
    Events::current() = &events;
    setOnRigidBodyUpdatedFunction(context_, &Events::on_update);
    setCollisionCallbackFunction(context_, &Events::on_report);
  }
  ~World() {
    for (auto it = bodies_.rbegin(); it != bodies_.rend(); ++it) deletePhysicsRigidBody(context_, *it);
    destroyPhysics(context_);
    if (Events::current() == &events) Events::current() = nullptr;
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  PhysicsContext* context() const { return context_; }

  HalvexRigidBody* add(std::vector<AABB> records, float mass, bool kinematic, void* user, int group = 1,
                       int mask = -1) {
    HalvexRigidBody* body = createPhysicsRigidBodyFromAABBs(context_, user, group, mask, records.data(),
                                                            static_cast<int>(records.size()), mass, kinematic);
    if (body != nullptr) bodies_.push_back(body);
    return body;
  }
  HalvexRigidBody* add_heightfield(const std::vector<float>& heights, int columns, float spacing, float minimum,
                                   float maximum, void* user, int group = 1, int mask = -1) {
    HalvexRigidBody* body = createPhysicsRigidBodyFromHeightfield(
        context_, user, group, mask, heights.data(), columns, spacing, minimum, maximum,
        static_cast<int>(heights.size()) / columns);
    if (body != nullptr) bodies_.push_back(body);
    return body;
  }
  // Deletes one body now instead of at the end.
  void remove(HalvexRigidBody* body) {
    std::erase(bodies_, body);
    deletePhysicsRigidBody(context_, body);
  }
  void step(float dt = 1.0f / 60.0f) { stepPhysicsSimulation(context_, dt); }

  Events events;

 private:
  PhysicsContext* context_ = nullptr;
  std::vector<HalvexRigidBody*> bodies_;
};

// Distinct user pointers for bodies: the address of an element of this array
// names the body in reports.
inline char g_users[64];
inline void* user(int i) { return &g_users[i]; }
inline int user_id(void* pointer) { return static_cast<int>(static_cast<char*>(pointer) - g_users); }

}  // namespace halvex_test
