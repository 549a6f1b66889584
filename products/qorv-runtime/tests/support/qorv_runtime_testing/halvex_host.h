#pragma once
// The real host physics world for the physical world's tests and tools: a
// native host context with the physics capability, its host-services table
// and the product host read from it, so every call goes through the table
// into the native world and a Bullet world inside Halvex.
#include <memory>

#include "qorv_host_api/product_host.h"

namespace qorv_runtime::testing {

class HalvexHost {
 public:
  HalvexHost();
  ~HalvexHost();  // destroys the world, if any
  HalvexHost(const HalvexHost&) = delete;
  HalvexHost& operator=(const HalvexHost&) = delete;

  qorv_host_api::PhysicsWorld& physics();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qorv_runtime::testing
