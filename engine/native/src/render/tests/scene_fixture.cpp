/*
 * Builds render resources and entities by hand so that scene code can run without a device. One
 * shared step fills a model's records from a shape; the result is then either put into the global
 * cache under its key or marked as resident and left out of it. Entities are created from cached
 * names, so their models must be added first. The scene owns both and undoes them in reverse:
 * entities, then cache entries, then the memory.
 */
#include "scene_fixture.h"

#include <stdexcept>

#include "veva_varu/numeric.h"

namespace qorv_native_test {

using namespace qorv_native;

// Entities go before the cache entries they were created from. Resident models are not cached by
// the scene, so a lookup may find nothing. The records themselves are members of the deque and
// need no destroy call.
Scene::~Scene() {
  for (Entity* entity : entities_) destroyEntity(nullptr, entity);
  for (FakeModel& m : models_) {
    if (RenderResourceCacheEntry* entry = getRenderResources(m.key.c_str())) deleteRenderResources(entry);
  }
}

FakeModel& Scene::make(const std::string& key, const ModelShape& shape) {
  // A deque does not move its elements when it grows at the end, so the pointers into this model
  // taken below stay valid as more models are added.
  FakeModel& m = models_.emplace_back();
  m.key = key;
  m.model.indexCount = shape.indexCount;
  m.model.vertexCount = 24;
  m.model.blend = shape.transparent ? 1 : 0;
  const float width = (shape.max[0] - shape.min[0]);
  if (shape.clusters > 0) {
    // Whole division: 36 indices in 4 clusters give spans of 9 starting at 0, 9, 18 and 27; a
    // remainder would belong to no cluster.
    const auto span = static_cast<std::uint32_t>(shape.indexCount / shape.clusters);
    for (std::uint32_t i = 0; i < shape.clusters; ++i) {
      VisibilityClusterRecord c;
      c.firstIndex = i * span;
      c.indexCount = span;
      // A width of 2 in 4 clusters gives steps of 0.5, so cluster 1 covers x from -0.5 to 0.
      const float step = width / veva_varu::numeric::u32_to_f32(shape.clusters);
      const float box[6] = {shape.min[0] + step * veva_varu::numeric::u32_to_f32(i), shape.min[1], shape.min[2],
                            shape.min[0] + step * veva_varu::numeric::u32_to_f32(i + 1), shape.max[1], shape.max[2]};
      std::copy(box, box + 6, c.bounds);
      m.clusters.push_back(c);
    }
    // Taken after the loop, since push_back may move the vector's storage.
    m.model.visibilityClusters = m.clusters.data();
    m.model.clusterCount = m.clusters.size();
  }
  if (shape.components > 0) {
    const auto span = static_cast<std::uint32_t>(shape.indexCount / shape.components);
    for (std::uint32_t i = 0; i < shape.components; ++i) {
      ComponentRangeRecord r;
      r.firstIndex = i * span;
      r.indexCount = span;
      // Range 70, for example, gets cluster 17 and component 6.
      r.cluster = i / 4;
      r.component = i % 64;
      const float step = width / veva_varu::numeric::u32_to_f32(shape.components);
      const float box[6] = {shape.min[0] + step * veva_varu::numeric::u32_to_f32(i), shape.min[1], shape.min[2],
                            shape.min[0] + step * veva_varu::numeric::u32_to_f32(i + 1), shape.max[1], shape.max[2]};
      std::copy(box, box + 6, r.bounds);
      m.ranges.push_back(r);
    }
    m.model.componentRanges = m.ranges.data();
    m.model.rangeCount = m.ranges.size();
  }
  RenderResources& r = m.resources;
  r.key = m.key.data();
  r.modelData = &m.model;
  // The count already includes this model, so the first gets 0x1001 and the next 0x1002: non-null
  // and different for each model.
  r.vertexBuffer.buffer = fake_handle<VkBuffer>(0x1000 + models_.size());
  r.indexBuffer.buffer = fake_handle<VkBuffer>(0x2000 + models_.size());
  r.activeMorphCount = shape.morphs;
  r.materialCount = shape.materialSlots;
  for (std::int32_t i = 0; i < shape.materialSlots && i < kRenderMaterialSlots; ++i) {
    r.materials[i].descriptorSet = fake_handle<VkDescriptorSet>(0x3000 + models_.size() * 8 + i);
  }
  std::copy(shape.min, shape.min + 3, r.wholeBounds.min);
  std::copy(shape.max, shape.max + 3, r.wholeBounds.max);
  r.hasBounds = 1;
  // Points into the record itself, so a copy of the record would still refer to this one's box.
  r.bounds = &r.wholeBounds;
  r.boundsCount = 1;
  return m;
}

RenderResources* Scene::model(const std::string& key, const ModelShape& shape) {
  FakeModel& m = make(key, shape);
  // A refused entry throws, so a test cannot go on with a model that entities would not find.
  if (!addRenderResources(m.key.c_str(), &m.resources)) throw std::runtime_error("cache refused " + key);
  return &m.resources;
}

RenderResources* Scene::resident(const std::string& key, const ModelShape& shape) {
  FakeModel& m = make(key, shape);
  m.resources.residentMarker = &m.resources;
  m.resources.referenceCount = 1;
  return &m.resources;
}

Entity* Scene::entity(const std::string& full, float x, float y, float z, std::uint32_t lodClass,
                      const std::string& reduced, const std::string& coarse) {
  EntityCreateInfo info;
  // Empty names become null paths. The pointers refer to the caller's strings, which live until
  // this call returns.
  info.modelPaths[0] = full.empty() ? nullptr : full.c_str();
  info.modelPaths[1] = reduced.empty() ? nullptr : reduced.c_str();
  info.modelPaths[2] = coarse.empty() ? nullptr : coarse.c_str();
  info.position[0] = x;
  info.position[1] = y;
  info.position[2] = z;
  info.lodClass = lodClass;
  Entity* e = createEntity(nullptr, &info);
  if (e == nullptr) throw std::runtime_error("createEntity failed");
  // Recorded after the null check, so the destructor meets only entities that exist.
  entities_.push_back(e);
  return e;
}

}  // namespace qorv_native_test
