/*
 * Checks how ResourceManifest validates a list of resource specs, orders it, derives content keys
 * and extends it. Specs go into try_new or try_extend, which return either a manifest or an error,
 * and the refusal tables compare that error's debug text, so both the rule and the id it names are
 * pinned down. Several rows break two rules at once or list ids out of order, to hold the sequence
 * of checks in place. The remaining tests look at accepted manifests: dependencies before
 * dependents, keys that depend on content rather than on ids, and records shared between a
 * manifest and its extension.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_residency/resource_manifest.h"

namespace resource_manifest_test {
namespace {

using namespace qorv_residency;

ResourceId id(std::uint32_t value) { return ResourceId::try_new(value).value(); }

// A model resource whose content is named by `content` (equal names give equal
// digests, so equal content keys).
ResourceSpec model(std::uint32_t value, std::vector<std::uint32_t> dependencies = {}, std::string content = "",
                   std::uint64_t prepared = 64) {
  // The locator follows the id and the digest follows the content, so two models can have equal
  // digests while their ids and sources differ.
  ResourceSpec entry{
      .id = id(value),
      .source = ResourceSource::try_new(18, "models/m" + std::to_string(value) + ".glb").value(),
      .digest = veva_varu::sha256::digest(content.empty() ? "model " + std::to_string(value) : content),
      .kind = resource_kind::kGltfModel,
      .format = 1,
      .limits = {.input_bytes = 32, .prepared_bytes = prepared, .device_bytes = 128},
      .dependencies = {},
  };
  for (const std::uint32_t d : dependencies) entry.dependencies.push_back(id(d));
  return entry;
}

// Independent models with the consecutive ids first to first + count - 1: models(1001, 24) ends at
// 1024.
std::vector<ResourceSpec> models(std::uint32_t first, std::uint32_t count) {
  std::vector<ResourceSpec> specs;
  for (std::uint32_t i = 0; i < count; ++i) specs.push_back(model(first + i));
  return specs;
}

// Unwraps the ids to plain numbers, so an expected order can be written as a list of integers.
std::vector<std::uint32_t> order_of(const ResourceManifest& manifest) {
  std::vector<std::uint32_t> order;
  for (const ResourceId r : manifest.order()) order.push_back(r.get());
  return order;
}

TEST(ResourceManifest, RefusedGraphs) {
  struct Case {
    const char* what;
    std::vector<ResourceSpec> specs;
    std::string debug;
  };
  std::vector<ResourceSpec> sixty_five;
  std::vector<std::uint32_t> deps65;
  // Ids 2 to 66 are 65 dependencies, one more than a resource may have. All of them exist in the
  // list, so no dependency of model 1 is absent.
  for (std::uint32_t i = 2; i <= 66; ++i) {
    sixty_five.push_back(model(i));
    deps65.push_back(i);
  }
  sixty_five.push_back(model(1, deps65));
  ResourceSpec no_source = model(2);
  // A model without a source is refused as InvalidLimits, before its place in the graph matters.
  no_source.source = ResourceSource();

  std::vector<Case> cases;
  cases.push_back({"no resources", {}, "ResourceCount"});
  cases.push_back({"1,025 resources", models(1, 1025), "ResourceCount"});
  cases.push_back({"dependency cycle", {model(1, {2}), model(2, {1})}, "Cycle"});
  cases.push_back({"self dependency", {model(1, {1})}, "Cycle"});
  // Model 1 can be ordered, but 2 needs 4, 4 needs 3 and 3 needs 2. A check that stopped after a
  // good start would let this through.
  cases.push_back({"longer cycle behind a sound prefix", {model(1), model(2, {1, 4}), model(3, {2}), model(4, {3})},
                   "Cycle"});
  cases.push_back({"dangling dependency", {model(1, {9})}, "MissingDependency(ResourceId(9))"});
  cases.push_back({"missing is checked before repeated", {model(1, {9, 9})}, "MissingDependency(ResourceId(9))"});
  cases.push_back({"repeated dependency", {model(1, {2, 2}), model(2)}, "DuplicateDependency(ResourceId(2))"});
  cases.push_back({"65 dependencies", sixty_five, "DependencyCount(ResourceId(1))"});
  cases.push_back({"repeated id", {model(3), model(3)}, "DuplicateId(ResourceId(3))"});
  cases.push_back({"not valid storage", {model(1), no_source}, "InvalidLimits(ResourceId(2))"});
  // Model 1 has an absent dependency and comes first, yet the error names resource 2, because the
  // storage checks cover the whole list before dependencies are looked at.
  cases.push_back({"storage checks run before graph checks", {model(1, {7}), no_source},
                   "InvalidLimits(ResourceId(2))"});
  // Model 5 is listed first, but id 2 is visited first, so the error names 6 and not 8.
  cases.push_back({"dependency checks visit ids in ascending order", {model(5, {8}), model(2, {6})},
                   "MissingDependency(ResourceId(6))"});
  // The digests are equal but the prepared limits are 64 and 65. The error names 4 although it is
  // listed first, so the blame does not follow the order of the list.
  cases.push_back({"equal content, different limits", {model(4, {}, "same", 64), model(2, {}, "same", 65)},
                   "ConflictingLimits(ResourceId(4))"});
  for (Case& c : cases) {
    const auto manifest = ResourceManifest::try_new(std::move(c.specs));
    // Must stop the test here, because error() below may only be read when there is no value.
    ASSERT_FALSE(manifest) << c.what;
    EXPECT_EQ(debug_string(manifest.error()), c.debug) << c.what;
  }
}

TEST(ResourceManifest, AcceptsTheLimitsExactly) {
  EXPECT_TRUE(ResourceManifest::try_new(models(1, 1024)));
  std::vector<ResourceSpec> sixty_four;
  std::vector<std::uint32_t> deps;
  // Ids 2 to 65 are exactly 64 dependencies, the most that is accepted.
  for (std::uint32_t i = 2; i <= 65; ++i) {
    sixty_four.push_back(model(i));
    deps.push_back(i);
  }
  sixty_four.push_back(model(1, deps));
  const auto manifest = ResourceManifest::try_new(std::move(sixty_four));
  ASSERT_TRUE(manifest);
  // Model 1 has the smallest id but depends on all the others, so it must come last.
  EXPECT_EQ(manifest->order().back(), id(1));
}

TEST(ResourceManifest, TopologicalOrderPutsDependenciesFirstAndPrefersSmallIds) {
  struct Case {
    std::vector<ResourceSpec> specs;
    std::vector<std::uint32_t> order;
  };
  std::vector<Case> cases;
  // 3 and 4 are free at the start. Taking 3 frees 5, but 4 is smaller and goes first.
  cases.push_back({{model(5, {3}), model(3), model(4)}, {3, 4, 5}});
  cases.push_back({{model(2, {9}), model(9)}, {9, 2}});
  // Only 3 and 10 are free at first. Taking 3 frees 4, which frees 1, which frees 2, and each of
  // these is smaller than 10, so 10 waits until the end.
  cases.push_back({{model(1, {4, 3}), model(2, {1}), model(3), model(4, {3}), model(10)}, {3, 4, 1, 2, 10}});
  for (Case& c : cases) {
    const auto manifest = ResourceManifest::try_new(std::move(c.specs));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(order_of(*manifest), c.order);
  }
}

TEST(ResourceManifest, ContentKeysFollowTheIdentityFormula) {
  ResourceSpec sound = model(2, {}, "engine hum");
  sound.kind = resource_kind::kSound;
  // Four different bytes make the byte order visible: the preimage below must hold 04 03 02 01,
  // the low byte first.
  sound.format = 0x01020304;
  const auto digest = sound.digest;
  const auto manifest = ResourceManifest::try_new({sound, ResourceSpec::dependency_group(id(7), {id(2)})});
  ASSERT_TRUE(manifest);

  // The preimage written out byte by byte.
  std::string preimage = "residency-v1";
  // The explicit length is needed because the literal contains zero bytes, and a plain C string
  // would end at the first one.
  preimage += std::string("\x05\x00\x00\x00", 4);
  preimage += std::string("\x04\x03\x02\x01", 4);
  preimage.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  // 12 bytes of prefix, 4 of kind, 4 of format and 32 of digest.
  ASSERT_EQ(preimage.size(), 52u);
  const ResourceKey sound_key{veva_varu::sha256::digest(preimage)};
  EXPECT_EQ(manifest->key(id(2)), sound_key);

  std::string group_preimage = "residency-v1";
  group_preimage += std::string("\x06\x00\x00\x00\x01\x00\x00\x00", 8);
  // A group has no bytes of its own, so the digest of zero bytes takes the place of a content
  // digest.
  const auto empty = veva_varu::sha256::digest(std::string_view());
  group_preimage.append(reinterpret_cast<const char*>(empty.data()), empty.size());
  // The member enters by its key, not by its digest or id, so a change of the member's kind or
  // format also changes the key of the group.
  group_preimage.append(reinterpret_cast<const char*>(sound_key.bytes.data()), 32);
  EXPECT_EQ(manifest->key(id(7)), ResourceKey{veva_varu::sha256::digest(group_preimage)});
  EXPECT_FALSE(manifest->key(id(3)));
}

TEST(ResourceManifest, EqualContentWithEqualLimitsSharesAKeyAndGroupsDependOnlyOnMemberKeys) {
  const auto manifest = ResourceManifest::try_new({model(1, {}, "same"), model(2, {}, "same"), model(3, {}, "other"),
                                                   ResourceSpec::dependency_group(id(10), {id(1)}),
                                                   ResourceSpec::dependency_group(id(11), {id(2)}),
                                                   ResourceSpec::dependency_group(id(12), {id(3)})});
  ASSERT_TRUE(manifest);
  // Ids 1 and 2 have different locators and still share a key, so neither id nor locator is part
  // of it. Groups 10 and 11 then get equal keys through their members.
  EXPECT_EQ(manifest->key(id(1)), manifest->key(id(2)));
  EXPECT_NE(manifest->key(id(1)), manifest->key(id(3)));
  EXPECT_EQ(manifest->key(id(10)), manifest->key(id(11)));
  EXPECT_NE(manifest->key(id(10)), manifest->key(id(12)));
}

TEST(ResourceManifest, LookupsBorrowAndShareTheRecords) {
  const auto manifest = ResourceManifest::try_new({model(4), model(6, {4})});
  ASSERT_TRUE(manifest);
  ASSERT_NE(manifest->resource(id(6)), nullptr);
  EXPECT_EQ(*manifest->resource(id(6)), model(6, {4}));
  EXPECT_EQ(manifest->resource(id(5)), nullptr);
  // Compares addresses: the shared pointer must lead to the very record that resource() lends out,
  // not to a copy.
  EXPECT_EQ(manifest->shared_resource(id(4)).get(), manifest->resource(id(4)));
  EXPECT_EQ(manifest->shared_resource(id(5)), nullptr);
  EXPECT_EQ(manifest->size(), 2u);
}

TEST(ResourceManifest, ExtensionBuildsANewManifestAndKeepsTheOld) {
  const auto base = ResourceManifest::try_new(models(1, 1000));
  ASSERT_TRUE(base);
  // 1,000 + 25 is one over the limit of 1,024, although the added part alone would be acceptable.
  // With 24 it fits exactly.
  const auto too_many = base->try_extend(models(1001, 25));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), ManifestError::of(ManifestErrorCode::ResourceCount));
  const auto full = base->try_extend(models(1001, 24));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 1024u);
  EXPECT_EQ(base->size(), 1000u);
  EXPECT_EQ(full->shared_resource(id(7)), base->shared_resource(id(7))) << "records are shared, not copied";
  EXPECT_EQ(full->key(id(7)), base->key(id(7)));

  // An empty extension is no error, unlike an empty manifest: the result shares its data with the
  // base.
  const auto same = base->try_extend({});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->shares_data_with(*base));
  EXPECT_FALSE(full->shares_data_with(*base));
}

TEST(ResourceManifest, ExtensionChecksTheWholeGraph) {
  const auto base = ResourceManifest::try_new({model(1), model(2, {1})});
  ASSERT_TRUE(base);
  struct Case {
    const char* what;
    std::vector<ResourceSpec> specs;
    std::string debug;
  };
  std::vector<Case> cases;
  cases.push_back({"id already present", {model(2)}, "DuplicateId(ResourceId(2))"});
  cases.push_back({"dependency on an absent id", {model(3, {4})}, "MissingDependency(ResourceId(4))"});
  // "model 1" is the text that model(1) hashes by default, so new id 3 has the digest of old id 1,
  // but with a prepared limit of 99 instead of 64.
  cases.push_back({"limits conflicting with an old resource", {model(3, {}, "model 1", 99)},
                   "ConflictingLimits(ResourceId(3))"});
  for (Case& c : cases) {
    const auto extended = base->try_extend(std::move(c.specs));
    ASSERT_FALSE(extended) << c.what;
    EXPECT_EQ(debug_string(extended.error()), c.debug) << c.what;
  }
  // New entries may depend on old ones and on each other: 3 needs the old 1 and 2, and group 4
  // needs the new 3.
  const auto extended = base->try_extend({model(3, {2, 1}), ResourceSpec::dependency_group(id(4), {id(3)})});
  ASSERT_TRUE(extended);
  EXPECT_EQ(order_of(*extended), (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

}  // namespace

}  // namespace resource_manifest_test
