/*
 * Runs GrantedModelSource through its life: admission of a manifest with URI bindings and grants,
 * extension, retirement and reading, then ModelSourceOwner, which hands out snapshots of it. Most
 * tests build a small manifest and a TableGrantSource that answers for its locators, then compare
 * the returned error or the identity of the grant objects. Admission comes first, because
 * extend_with_grants, retire and read are called on an admitted source. Extension and retirement
 * return a new source, and the tests compare its grants with those of the old one.
 */
#include <gtest/gtest.h>

#include "qorv_residency/granted_model_source.h"
#include "qorv_residency/model_source_owner.h"
#include "residency_fixtures.h"

namespace granted_model_source_test {
namespace {

using namespace residency_fixtures;

// Starts from raw(), so the id, locator, digest and limits come from there, and then overrides
// kind and format. Empty content falls back to "content <id>", the text that grants_for serves, so
// digest and served bytes agree by default.
ResourceSpec of_kind(std::uint32_t value, std::uint32_t kind, std::uint32_t format,
                     const std::vector<std::uint32_t>& dependencies = {}, const std::string& content = "") {
  ResourceSpec entry = raw(value, content.empty() ? "content " + std::to_string(value) : content);
  entry.kind = kind;
  entry.format = format;
  for (const std::uint32_t d : dependencies) entry.dependencies.push_back(id(d));
  return entry;
}
ResourceSpec gltf(std::uint32_t value, const std::vector<std::uint32_t>& dependencies, const std::string& content = "") {
  return of_kind(value, resource_kind::kGltfModel, 1, dependencies, content);
}

// Grants every locator of `m`.
TableGrantSource grants_for(const ResourceManifest& m) {
  TableGrantSource source;
  for (const ResourceId r : m.order()) {
    const ResourceSpec& entry = *m.resource(r);
    // Entries without a source, such as dependency groups, have no locator and get no row. The
    // bytes are "content <id>" whatever text the digest was made from: raw(1, "a") is served
    // "content 1", and the tests still expect its admission to succeed.
    if (entry.source.is_present()) source.files[std::string(entry.source.locator())] = "content " + std::to_string(r.get());
  }
  return source;
}

// Admits with no previous source (the nullptr). The table dies on return, so an admitted source
// must hold its readers itself.
std::expected<GrantedModelSource, ResourceError> admit(const ResourceManifest& m, std::vector<ModelUriBinding> bindings,
                                                       std::vector<ExplicitGrant> grants = {}) {
  TableGrantSource source = grants_for(m);
  return GrantedModelSource::admit_with_previous(source, m, std::move(bindings), nullptr, std::move(grants));
}

// Maps success to nullopt, so a table row can state either outcome and be compared with ==.
std::optional<ResourceError> error_of(const std::expected<GrantedModelSource, ResourceError>& result) {
  return result ? std::nullopt : std::optional(result.error());
}

TEST(GrantedModelSource, AdmissionRefusals) {
  // Model 3 depends on 1 and 2, so a complete set has exactly two bindings. bind() varies only the
  // URI of the first, which leaves that URI as the sole difference between the rows that use it.
  const ResourceManifest models = manifest({raw(1, "a"), raw(2, "b"), gltf(3, {1, 2})});
  const auto bind = [](std::string uri) {
    return std::vector<ModelUriBinding>{{std::move(uri), id(3), id(1)}, {"b.bin", id(3), id(2)}};
  };
  const qorv_host_api::ResourceReadGrant reader = std::make_shared<MemoryReader>("a");
  struct Case {
    const char* what;
    std::function<std::expected<GrantedModelSource, ResourceError>()> run;
    std::optional<ResourceError> error;
  };
  const std::vector<Case> cases = {
      {"complete bindings", [&] { return admit(models, bind("a.bin")); }, std::nullopt},
      {"a URI of 4,096 bytes", [&] { return admit(models, bind(std::string(4096, 'u'))); }, std::nullopt},
      {"an empty URI", [&] { return admit(models, bind("")); }, ResourceError::InvalidRequest},
      {"a URI of 4,097 bytes", [&] { return admit(models, bind(std::string(4097, 'u'))); }, ResourceError::InvalidRequest},
      {"a tab", [&] { return admit(models, bind("a\tb")); }, ResourceError::InvalidRequest},
      {"U+0085", [&] { return admit(models, bind("a\xC2\x85" "b")); }, ResourceError::InvalidRequest},
      {"the same URI twice for one model", [&] { return admit(models, bind("b.bin")); }, ResourceError::InvalidRequest},
      {"one binding too few", [&] { return admit(models, {{"a.bin", id(3), id(1)}}); }, ResourceError::InvalidRequest},
      {"one binding too many",
       [&] {
         // "c.bin" is a new URI, so the rule against repeated URIs cannot explain the refusal.
         // There are three bindings for two dependencies.
         auto b = bind("a.bin");
         b.push_back({"c.bin", id(3), id(1)});
         return admit(models, b);
       },
       ResourceError::InvalidRequest},
      {"a binding of a non-dependency",
       [&] { return admit(models, {{"a.bin", id(3), id(1)}, {"b.bin", id(3), id(3)}}); }, ResourceError::InvalidRequest},
      {"a manifest without models takes no bindings", [&] { return admit(manifest({raw(1, "a")}), {}); }, std::nullopt},
      {"an explicit grant for a group",
       [&] { return admit(manifest({raw(1, "a"), group(2, {1})}), {}, {{id(2), reader}}); },
       ResourceError::InvalidRequest},
      {"an explicit grant for an unknown id", [&] { return admit(manifest({raw(1, "a")}), {}, {{id(9), reader}}); },
       ResourceError::InvalidRequest},
      {"an explicit grant twice",
       [&] { return admit(manifest({raw(1, "a")}), {}, {{id(1), reader}, {id(1), reader}}); },
       ResourceError::InvalidRequest},
      {"a model over a sound",
       [&] {
         // The one dependency has its binding, so an incomplete set is not what gets this refused.
         return admit(manifest({of_kind(1, resource_kind::kSound, 0x10101), gltf(2, {1})}), {{"s", id(2), id(1)}});
       },
       ResourceError::InvalidRequest},
      {"terrain with a dependency",
       [&] { return admit(manifest({raw(1, "a"), of_kind(2, resource_kind::kBakedTerrain, 1, {1})}), {}); },
       ResourceError::InvalidRequest},
      {"a sound of format 0x10103", [&] { return admit(manifest({of_kind(1, resource_kind::kSound, 0x10103)}), {}); },
       ResourceError::InvalidRequest},
      {"a sound of format 0x10202", [&] { return admit(manifest({of_kind(1, resource_kind::kSound, 0x10202)}), {}); },
       std::nullopt},
      {"an ungranted locator",
       [&] {
         // The table is empty, so the request for "blobs/b1.bin" succeeds but carries no grant.
         // Admission has to turn that into SourceDenied.
         TableGrantSource none;
         return GrantedModelSource::admit_with_previous(none, manifest({raw(1, "a")}), {}, nullptr, {});
       },
       ResourceError::SourceDenied},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.run()), c.error) << c.what;
}

TEST(GrantedModelSource, ExplicitGrantLimit) {
  std::vector<ResourceSpec> entries;
  // 1,024 is also the most entries a manifest may hold, so a 1,025th grant can only repeat an id
  // or name an unknown one.
  for (std::uint32_t i = 1; i <= 1024; ++i) entries.push_back(raw(i, "r" + std::to_string(i)));
  const ResourceManifest m = manifest(std::move(entries));
  const qorv_host_api::ResourceReadGrant reader = std::make_shared<MemoryReader>("");
  std::vector<ExplicitGrant> grants;
  for (std::uint32_t i = 1; i <= 1024; ++i) grants.push_back({id(i), reader});
  // Knows no locator at all. Admission can succeed only if the explicit grants stand in for it,
  // and the empty asked list shows it was not even consulted.
  TableGrantSource none;
  EXPECT_TRUE(GrantedModelSource::admit_with_previous(none, m, {}, nullptr, grants)) << "1,024 explicit grants";
  EXPECT_TRUE(none.asked.empty());
  // A second grant for id 1 alone would be InvalidRequest, as in the table above. Getting Budget
  // instead shows that the count is checked before duplicates.
  grants.push_back({id(1), reader});
  EXPECT_EQ(GrantedModelSource::admit_with_previous(none, m, {}, nullptr, grants).error(), ResourceError::Budget)
      << "1,025, before anything else is looked at";
}

TEST(GrantedModelSource, ModelsSharingAKeyNeedEqualUris) {
  // Models 2 and 3 have equal content, kind, format and dependencies, hence one content key. Their
  // URIs for resource 1 must then agree too: "a.bin" twice passes, "a.bin" with "other.bin" does
  // not.
  const ResourceManifest m = manifest({raw(1, "a"), gltf(2, {1}, "same"), gltf(3, {1}, "same")});
  EXPECT_TRUE(admit(m, {{"a.bin", id(2), id(1)}, {"a.bin", id(3), id(1)}}));
  EXPECT_EQ(admit(m, {{"a.bin", id(2), id(1)}, {"other.bin", id(3), id(1)}}).error(), ResourceError::InvalidRequest);
}

TEST(GrantedModelSource, ExtensionReusesGrantsAndKeepsBindings) {
  const ResourceManifest first = manifest({raw(1, "a"), gltf(2, {1})});
  const GrantedModelSource source = admit(first, {{"a.bin", id(2), id(1)}}).value();
  const ResourceManifest extended = first.try_extend({raw(3, "c"), gltf(4, {3})}).value();
  // Covers all four locators, old and new, so a needless request for an old one would be granted
  // and show up in asked.
  TableGrantSource grants = grants_for(extended);

  EXPECT_EQ(source.extend_with_grants(grants, extended, {{"c.bin", id(4), id(3)}}, {}).error(),
            ResourceError::InvalidRequest)
      << "the old model's binding omitted";
  // "A.bin" differs from the admitted "a.bin" only in case, so old bindings are compared exactly.
  EXPECT_EQ(source
                .extend_with_grants(grants, extended, {{"A.bin", id(2), id(1)}, {"c.bin", id(4), id(3)}}, {})
                .error(),
            ResourceError::InvalidRequest)
      << "the old model's binding changed";
  const qorv_host_api::ResourceReadGrant reader = std::make_shared<MemoryReader>("a");
  EXPECT_EQ(source
                .extend_with_grants(grants, extended, {{"a.bin", id(2), id(1)}, {"c.bin", id(4), id(3)}},
                                    {{id(1), reader}})
                .error(),
            ResourceError::InvalidRequest)
      << "an explicit grant for an already granted resource";

  // Forgets whatever the refused attempts asked for, so that the list below belongs to the
  // successful extension alone.
  grants.asked.clear();
  const GrantedModelSource next =
      source.extend_with_grants(grants, extended, {{"a.bin", id(2), id(1)}, {"c.bin", id(4), id(3)}}, {}).value();
  EXPECT_EQ(next.grants().at(id(1)), source.grants().at(id(1))) << "the very same grant object";
  EXPECT_EQ(next.grants().at(id(2)), source.grants().at(id(2)));
  EXPECT_EQ(grants.asked, (std::vector<std::string>{locator_of(3), locator_of(4)})) << "only the new resources";

  // Same ids and same binding, but model 2 has another digest. An extension may add entries, not
  // replace one already admitted.
  const ResourceManifest changed = manifest({raw(1, "a"), gltf(2, {1}, "changed")});
  EXPECT_EQ(source.extend_with_grants(grants, changed, {{"a.bin", id(2), id(1)}}, {}).error(),
            ResourceError::InvalidRequest);
}

TEST(GrantedModelSource, Retirement) {
  const ResourceManifest full = manifest({raw(1, "a"), gltf(2, {1}), raw(3, "c")});
  const GrantedModelSource source = admit(full, {{"a.bin", id(2), id(1)}}).value();
  EXPECT_EQ(source.retire(full).value(), source) << "retiring to an identical manifest";
  // Dropping model 2 must also drop its binding, while resource 3 keeps its grant object.
  const GrantedModelSource smaller = source.retire(manifest({raw(3, "c")})).value();
  EXPECT_EQ(smaller.grants().size(), 1u);
  EXPECT_EQ(smaller.grants().at(id(3)), source.grants().at(id(3)));
  EXPECT_TRUE(smaller.bindings().empty());
  EXPECT_EQ(source.retire(manifest({raw(3, "c"), raw(4, "d")})).error(), ResourceError::InvalidRequest)
      << "a resource the current manifest lacks";
}

TEST(GrantedModelSource, Read) {
  // The content equals what grants_for serves for id 1, so digest and length (9 bytes) match and
  // the read can succeed.
  const ResourceManifest m = manifest({raw(1, "content 1")});
  const GrantedModelSource source = admit(m, {}).value();
  // A borrowed pointer into the source's grant, used to count reads; it is valid only while the
  // source lives.
  const auto* reader = dynamic_cast<MemoryReader*>(source.grants().at(id(1)).get());
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(9);
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(source.read(*m.resource(id(1)), buffer, cancel));
  EXPECT_EQ(buffer.size(), 9u);

  // A copy that differs from the admitted entry by one byte of prepared limit. The id alone is not
  // enough: the read is denied, and the buffer still holding the earlier 9 bytes is emptied.
  ResourceSpec other = *m.resource(id(1));
  other.limits.prepared_bytes += 1;
  EXPECT_EQ(source.read(other, buffer, cancel).error(), ResourceError::SourceDenied);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(reader->reads.load(), 1) << "the reader is not called for another entry";

  // The entry's input limit is 9 bytes, so a buffer with room for 10 is refused although the
  // content would fit.
  auto wide = veva_varu::BoundedVec<std::uint8_t>::with_capacity(10);
  EXPECT_EQ(source.read(*m.resource(id(1)), wide, cancel).error(), ResourceError::Budget);

  // MemoryReader ignores its cancel flag, so Cancelled has to come from GrantedModelSource::read
  // itself.
  cancel.store(true);
  EXPECT_EQ(source.read(*m.resource(id(1)), buffer, cancel).error(), ResourceError::Cancelled);
  EXPECT_TRUE(buffer.empty());
}

TEST(ModelSourceOwner, SnapshotsAndTheWriteLock) {
  const ResourceManifest m = manifest({raw(1, "content 1")});
  ModelSourceOwner owner(std::make_shared<const GrantedModelSource>(admit(m, {}).value()));
  {
    auto snapshot = owner.snapshot().value();
    EXPECT_TRUE(owner.try_write().has_value()) << "a snapshot lets go of the lock at once";
  }
  // Unlike the temporary guard above, which is released at the end of its statement, this one
  // stays alive and makes snapshot() report Busy.
  auto guard = owner.try_write();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(owner.snapshot().error(), ResourceError::Busy) << "the main thread never waits";
  // Releases the lock normally, so that the next try_write can take it.
  guard.reset();
  try {
    // Destroyed while the exception unwinds, which poisons the owner. From then on snapshot()
    // still says Busy, while worker_snapshot() says Unavailable.
    auto failing = owner.try_write();
    throw std::runtime_error("a failure under the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(owner.poisoned());
  EXPECT_EQ(owner.snapshot().error(), ResourceError::Busy);
  EXPECT_EQ(owner.worker_snapshot().error(), ResourceError::Unavailable);
}

}  // namespace

}  // namespace granted_model_source_test
