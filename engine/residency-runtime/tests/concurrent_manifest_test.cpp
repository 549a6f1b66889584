// A manifest is shared between the main thread and the workers without locks:
// threads hold their own handles, read them and extend them while the handle
// they were copied from goes away. Built into the thread-sanitizer run (make
// tsan) as well as the normal one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qorv_residency/resource_manifest.h"

namespace concurrent_manifest_test {
namespace {

using namespace qorv_residency;

constexpr int kThreads = 8;

ResourceId id(std::uint32_t value) { return ResourceId::try_new(value).value(); }

ResourceSpec model(std::uint32_t value, std::vector<ResourceId> dependencies = {}) {
  return ResourceSpec{
      .id = id(value),
      .source = ResourceSource::try_new(18, "models/m" + std::to_string(value) + ".glb").value(),
      .digest = veva_varu::sha256::digest("model " + std::to_string(value)),
      .kind = resource_kind::kGltfModel,
      .format = 1,
      .limits = {.input_bytes = 32, .prepared_bytes = 64, .device_bytes = 128},
      .dependencies = std::move(dependencies),
  };
}

TEST(ConcurrentManifest, HandlesAreReadAndExtendedFromManyThreads) {
  std::optional<ResourceManifest> base;
  {
    std::vector<ResourceSpec> specs;
    // A chain: each resource depends on the one before it.
    for (std::uint32_t i = 1; i <= 64; ++i) {
      specs.push_back(model(i, i > 1 ? std::vector{id(i - 1)} : std::vector<ResourceId>{}));
    }
    auto made = ResourceManifest::try_new(std::move(specs));
    ASSERT_TRUE(made);
    base = std::move(*made);
  }
  const ResourceKey last_key = base->key(id(64)).value();

  std::vector<std::optional<ResourceManifest>> handles(kThreads, base);
  std::vector<std::optional<ResourceManifest>> extended(kThreads);
  std::vector<int> faults(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const ResourceManifest mine = *handles[t];
        handles[t].reset();
        for (int round = 0; round < 8; ++round) {
          std::uint32_t previous = 0;
          for (const ResourceId r : mine.order()) {
            if (r.get() != previous + 1 || mine.resource(r) == nullptr || !mine.key(r)) ++faults[t];
            previous = r.get();
          }
          const auto grown = mine.try_extend({model(100 + static_cast<std::uint32_t>(t), {id(64)})});
          if (!grown || grown->size() != 65 || grown->shared_resource(id(64)) != mine.shared_resource(id(64)) ||
              grown->key(id(64)) != last_key) {
            ++faults[t];
          } else {
            extended[t] = *grown;
          }
        }
      });
    }
    base.reset();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(faults[t], 0) << t;
    ASSERT_TRUE(extended[t]) << t;
    EXPECT_EQ(extended[t]->order().back(), id(100 + static_cast<std::uint32_t>(t)));
    // Every extension still holds the records of the manifest it came from,
    // though no other handle to that manifest is left.
    EXPECT_EQ(extended[t]->resource(id(1))->source.locator(), "models/m1.glb");
    EXPECT_EQ(extended[t]->key(id(64)), last_key);
  }
  EXPECT_EQ(extended[0]->shared_resource(id(7)), extended[kThreads - 1]->shared_resource(id(7)));
}

}  // namespace

}  // namespace concurrent_manifest_test
