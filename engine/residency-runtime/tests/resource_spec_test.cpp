/*
 * Checks the value types that describe a resource, without any session or worker, and the names
 * and debug texts of errors and states. Ids and sources are checked when they are built, so a bad
 * one yields no value, while a spec is a plain struct that is filled freely and judged later by
 * valid_storage(). Several tests run a table of cases and print the case's text on failure.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "qorv_residency/manifest_error.h"
#include "qorv_residency/resource_error.h"
#include "qorv_residency/resource_spec.h"

namespace resource_spec_test {
namespace {

using namespace qorv_residency;

// value() throws when try_new refuses, so this helper is only for nonzero numbers.
ResourceId id(std::uint32_t value) { return ResourceId::try_new(value).value(); }

// The spec passes valid_storage() as built, so a case that changes one field shows that field's
// rule alone.
ResourceSpec model(std::uint32_t value) {
  return ResourceSpec{
      .id = id(value),
      .source = ResourceSource::try_new(18, "models/cube.glb").value(),
      .digest = veva_varu::sha256::digest(std::string_view("cube")),
      .kind = resource_kind::kGltfModel,
      .format = 1,
      .limits = {.input_bytes = 100, .prepared_bytes = 200, .device_bytes = 300},
      .dependencies = {},
  };
}

TEST(ResourceId, ZeroIsNeverAnIdAndTheDebugTextNamesTheNumber) {
  EXPECT_FALSE(ResourceId::try_new(0));
  EXPECT_EQ(debug_string(id(4294967295u)), "ResourceId(4294967295)");
  // The order is by number; as text, 10 would come before 2.
  EXPECT_LT(id(2), id(10));
}

TEST(ResourceSource, LocatorRules) {
  struct Case {
    const char* what;
    std::uint32_t kind;
    std::string locator;
    bool accepted;
  };
  // White space such as U+00A0, U+3000 and U+2028 is refused at the ends, while a plain space or
  // U+00A0 inside is accepted. Control characters, among them tab, DEL and U+0085, are refused
  // inside as well. The length limit counts bytes. The DEL literal is split in two because the hex
  // escape would otherwise take the c of cube as another digit. In the last case 0xC3 opens a
  // two-byte sequence that the bracket cannot continue.
  const Case cases[] = {
      {"plain path", 18, "models/cube.glb", true},
      {"kind 0", 0, "models/cube.glb", false},
      {"empty locator", 18, "", false},
      {"4,096 bytes", 18, std::string(4096, 'a'), true},
      {"4,097 bytes", 18, std::string(4097, 'a'), false},
      {"leading space", 18, " models/cube.glb", false},
      {"trailing no-break space", 18, "models/cube.glb\u00A0", false},
      {"trailing ideographic space", 18, "models/cube.glb\u3000", false},
      {"leading line separator", 18, "\u2028models", false},
      {"inner space and non-ASCII letters", 18, "models/caf\u00E9 cr\u00E8me.glb", true},
      {"backslash", 18, "models\\cube.glb", false},
      {"inner tab", 18, "models/\tcube.glb", false},
      {"inner line feed", 18, "models/\ncube.glb", false},
      {"inner DEL", 18, "models/\x7F" "cube.glb", false},
      {"inner U+0085", 18, "models/\u0085cube.glb", false},
      {"inner U+009F", 18, "models/\u009Fcube.glb", false},
      {"U+00A0 inside is allowed", 18, "models/a\u00A0b.glb", true},
      {"invalid UTF-8", 18, "models/\xC3(.glb", false},
  };
  for (const Case& c : cases) {
    const auto source = ResourceSource::try_new(c.kind, c.locator);
    EXPECT_EQ(source.has_value(), c.accepted) << c.what;
    if (source) {
      EXPECT_EQ(source->kind(), c.kind) << c.what;
      EXPECT_EQ(source->locator(), c.locator) << c.what;
    }
  }
  EXPECT_FALSE(ResourceSource().is_present());
}

TEST(ResourceSpec, DependencyGroupHasTheFixedStorageFields) {
  // The ids are given as 2, 1 and must come back in that order, because equality of specs depends
  // on it.
  const ResourceSpec group = ResourceSpec::dependency_group(id(9), {id(2), id(1)});
  EXPECT_EQ(group.id, id(9));
  EXPECT_FALSE(group.source.is_present());
  // The digest of a group is a fixed value; the next test flips one bit of it and valid_storage()
  // refuses the entry.
  EXPECT_EQ(veva_varu::sha256::to_hex(group.digest),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(group.kind, resource_kind::kDependencyGroup);
  EXPECT_EQ(group.format, 1u);
  EXPECT_EQ(group.limits, ResourceLimits{});
  EXPECT_EQ(group.dependencies, (std::vector<ResourceId>{id(2), id(1)}));
  EXPECT_TRUE(group.valid_storage());
}

TEST(ResourceSpec, ValidStorage) {
  // A constexpr value can be read in a lambda without capturing it. The lambdas must stay free of
  // captures to convert to the function pointer in Case.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    void (*change)(ResourceSpec&);
    bool valid;
  };
  const auto group = [] { return ResourceSpec::dependency_group(id(5), {id(1)}); };
  const Case group_cases[] = {
      {"group as built", [](ResourceSpec&) {}, true},
      {"group with format 2", [](ResourceSpec& s) { s.format = 2; }, false},
      {"group with input bytes", [](ResourceSpec& s) { s.limits.input_bytes = 1; }, false},
      {"group with prepared bytes", [](ResourceSpec& s) { s.limits.prepared_bytes = 1; }, false},
      {"group with device bytes", [](ResourceSpec& s) { s.limits.device_bytes = 1; }, false},
      {"group without dependencies", [](ResourceSpec& s) { s.dependencies.clear(); }, false},
      {"group with a source", [](ResourceSpec& s) { s.source = ResourceSource::try_new(1, "x").value(); }, false},
      {"group with another digest", [](ResourceSpec& s) { s.digest[0] ^= 1; }, false},
  };
  for (const Case& c : group_cases) {
    // A new entry per case, so that one case's change does not reach the next.
    ResourceSpec entry = group();
    c.change(entry);
    EXPECT_EQ(entry.valid_storage(), c.valid) << c.what;
  }
  // Input and prepared bytes must sum without overflow: 1 + kMax wraps to 0 and is refused, 1 +
  // (kMax - 1) is exactly kMax and passes. Device bytes may be 0, unlike the other two.
  const Case model_cases[] = {
      {"model as built", [](ResourceSpec&) {}, true},
      {"no source", [](ResourceSpec& s) { s.source = ResourceSource(); }, false},
      {"zero input bytes", [](ResourceSpec& s) { s.limits.input_bytes = 0; }, false},
      {"zero prepared bytes", [](ResourceSpec& s) { s.limits.prepared_bytes = 0; }, false},
      {"zero device bytes is fine", [](ResourceSpec& s) { s.limits.device_bytes = 0; }, true},
      {"sum overflows", [](ResourceSpec& s) { s.limits = {1, kMax, 0}; }, false},
      {"sum is exactly the largest value", [](ResourceSpec& s) { s.limits = {1, kMax - 1, 0}; }, true},
      {"a model may list dependencies", [](ResourceSpec& s) { s.dependencies = {id(3)}; }, true},
  };
  for (const Case& c : model_cases) {
    ResourceSpec entry = model(1);
    c.change(entry);
    EXPECT_EQ(entry.valid_storage(), c.valid) << c.what;
  }
}

TEST(ResourceSpec, EqualityComparesEveryFieldAndDependencyOrder) {
  ResourceSpec a = model(1);
  ResourceSpec b = model(1);
  EXPECT_EQ(a, b);
  a.dependencies = {id(2), id(3)};
  b.dependencies = {id(3), id(2)};
  EXPECT_NE(a, b);
  b = model(1);
  // Only the source kind differs, 19 against 18; the locator is the same.
  b.source = ResourceSource::try_new(19, "models/cube.glb").value();
  EXPECT_NE(model(1), b);
  b = model(1);
  b.limits.device_bytes = 1;
  EXPECT_NE(model(1), b);
}

TEST(ResidencyVocabulary, NamesAndDebugTexts) {
  // The position in the array is the error's code, so this fixes the numbers as well as the names:
  // 0 is Busy, 13 is GenerationExhausted, and 14 is the first code refused.
  const char* errors[] = {"Busy",        "Budget",        "InvalidRequest", "SourceDenied", "Unavailable",
                          "Io",          "DigestMismatch", "InvalidData",   "Cancelled",    "WorkerPanic",
                          "WorkerStopped", "StaleHandle",  "NotResident",   "GenerationExhausted"};
  for (std::uint8_t code = 0; code < 14; ++code) {
    EXPECT_EQ(name(resource_error_from_code(code).value()), errors[code]);
  }
  EXPECT_FALSE(resource_error_from_code(14));
  const char* states[] = {"Queued",   "Reading", "Preparing", "AwaitingPromotion",
                          "Resident", "Failed",  "Cancelled", "Evicted"};
  for (std::uint8_t code = 0; code < 8; ++code) EXPECT_EQ(name(static_cast<ResidencyState>(code)), states[code]);

  EXPECT_EQ(debug_string(RequestStatus{}), "RequestStatus { state: Queued, error: None, deadline_missed: false }");
  EXPECT_EQ(debug_string(RequestStatus{ResidencyState::Failed, ResourceError::DigestMismatch, true}),
            "RequestStatus { state: Failed, error: Some(DigestMismatch), deadline_missed: true }");
}

TEST(ManifestError, CodesPayloadsAndDebugForms) {
  struct Case {
    std::uint32_t code;
    const char* debug;
  };
  const Case cases[] = {
      {0, "InvalidSource"},
      {1, "InvalidBudget"},
      {2, "ResourceCount"},
      {3, "DuplicateId(ResourceId(7))"},
      {4, "MissingDependency(ResourceId(7))"},
      {5, "DuplicateDependency(ResourceId(7))"},
      {6, "DependencyCount(ResourceId(7))"},
      {7, "Cycle"},
      {8, "InvalidLimits(ResourceId(7))"},
      {9, "ConflictingLimits(ResourceId(7))"},
  };
  for (const Case& c : cases) {
    // Six of the ten codes name a resource. Code 3 is built with id 7 and gives payload 7 and
    // DuplicateId(ResourceId(7)); code 2 has no resource and payload 0, which cannot be mistaken
    // for an id because no ResourceId is 0.
    const ManifestErrorCode code = manifest_error_code_from(c.code).value();
    const ManifestError error =
        carries_resource(code) ? ManifestError::of(code, id(7)) : ManifestError::of(code);
    EXPECT_EQ(debug_string(error), c.debug);
    EXPECT_EQ(error.resource().has_value(), carries_resource(code)) << c.debug;
    EXPECT_EQ(error.payload, carries_resource(code) ? 7u : 0u) << c.debug;
  }
  EXPECT_FALSE(manifest_error_code_from(10));
}

}  // namespace

}  // namespace resource_spec_test
