#pragma once
// A small native scene without a device: hand-built render resources (fake
// buffer and descriptor handles, a CPU model with its ranges and box) put
// into the render-resource cache under their names, and entities made from
// those names through createEntity, as the scene reconciliation makes them.
// Everything made is released, and the cache emptied, when the scene ends.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "qorv_native/entity.h"
#include "qorv_native/render_resources.h"

namespace qorv_native_test {

struct FakeModel {
  std::string key;
  qorv_native::ModelData model;
  std::vector<qorv_native::VisibilityClusterRecord> clusters;
  std::vector<qorv_native::ComponentRangeRecord> ranges;
  qorv_native::RenderResources resources;
};

// How a model is made.
struct ModelShape {
  std::uint64_t indexCount = 36;
  float min[3] = {-1.0f, -1.0f, -1.0f};
  float max[3] = {1.0f, 1.0f, 1.0f};
  bool transparent = false;  // the material blends
  std::int32_t materialSlots = 1;
  std::uint32_t morphs = 0;
  // Clusters, or component ranges (component i modulo 64, cluster i / 4), of
  // equal index spans whose boxes lie side by side along x.
  std::uint32_t clusters = 0;
  std::uint32_t components = 0;
};

class Scene {
 public:
  Scene() = default;
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // A model cached under `key`.
  qorv_native::RenderResources* model(const std::string& key, const ModelShape& shape = {});
  // A resident record (not cached) with one reference held by the scene.
  qorv_native::RenderResources* resident(const std::string& key, const ModelShape& shape = {});
  // An entity of the cached models `full` (and `reduced`, `coarse` when not
  // empty) at a position, made through createEntity.
  qorv_native::Entity* entity(const std::string& full, float x, float y, float z, std::uint32_t lodClass = 0,
                              const std::string& reduced = "", const std::string& coarse = "");
  std::vector<qorv_native::Entity*>& entities() { return entities_; }

 private:
  FakeModel& make(const std::string& key, const ModelShape& shape);

  std::deque<FakeModel> models_;
  std::vector<qorv_native::Entity*> entities_;
};

// A fake non-null handle of any Vulkan handle type.
template <typename Handle>
Handle fake_handle(std::uintptr_t value) {
  return reinterpret_cast<Handle>(value);
}

}  // namespace qorv_native_test
