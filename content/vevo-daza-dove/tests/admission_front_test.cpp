// The front of admission: size bound, the two readings, trailing data, the
// root, the artifact identity's presence, and the error type.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "qorv_testing/counting_allocator.h"
#include "support/ship_fixture.h"
#include "vevo_daza_dove/document.h"
#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/prepare.h"

namespace admission_front_test {
namespace {

using namespace vevo_daza_dove;
using ship_fixture::refused_with;
using Kind = ShipDataErrorKind;

// The rows follow the order of the checks. A syntax fault gets the general message, a repeated key
// gets its own, then come the root, the identity member and the typed reading. The last row has a
// valid front and so shows where the front ends.
TEST(AdmissionFront, RefusesEachFrontFailureWithItsKindAndMessage) {
  struct Row {
    // An owning string is needed because two inputs contain a NUL byte. They are built with
    // explicit lengths, 3 and 19, since a plain literal would stop at the NUL and test a shorter
    // text.
    std::string input;
    Kind kind;
    std::string_view message;
  };
  const Row rows[] = {
      {"", Kind::InvalidJson, msg::kNotStrictJson},
      {" \n\t\r ", Kind::InvalidJson, msg::kNotStrictJson},
      {"{} x", Kind::InvalidJson, msg::kNotStrictJson},  // the general reading sees the trailing byte first
      {"{}{}", Kind::InvalidJson, msg::kNotStrictJson},
      {std::string("{}\0", 3), Kind::InvalidJson, msg::kNotStrictJson},
      {std::string("{\"artifactID\":\"a\0\"}", 19), Kind::InvalidJson, msg::kNotStrictJson},
      {"{\"a\":\"\xFF\"}", Kind::InvalidJson, msg::kNotStrictJson},
      {"{\"a\":\"\\uD800\"}", Kind::InvalidJson, msg::kNotStrictJson},
      {"{\"a\":\"\\uDC00\"}", Kind::InvalidJson, msg::kNotStrictJson},
      {"{\"a\":\"\\uD800\\u0041\"}", Kind::InvalidJson, msg::kNotStrictJson},
      {"{\"a\":1,}", Kind::InvalidJson, msg::kNotStrictJson},
      {"{\"a\":01}", Kind::InvalidJson, msg::kNotStrictJson},
      {"\xEF\xBB\xBF{}", Kind::InvalidJson, msg::kNotStrictJson},
      // Only the strict reading refuses a repeated key, anywhere in the document.
      {R"({"artifactID":"","artifactID":""})", Kind::InvalidJson, msg::kDuplicateKey},
      {R"({"artifactID":"","nodes":[{"id":"a","id":"b"}]})", Kind::InvalidJson, msg::kDuplicateKey},
      {R"([{"artifactID":""}])", Kind::InvalidJson, msg::kRootNotObject},
      {R"("artifactID")", Kind::InvalidJson, msg::kRootNotObject},
      {"1", Kind::InvalidJson, msg::kRootNotObject},
      {R"({"nodes":{"artifactID":""}})", Kind::Identity, msg::kMissingArtifactIdentity},
      {R"({"ArtifactID":""})", Kind::Identity, msg::kMissingArtifactIdentity},
      {R"({"artifactID":7})", Kind::Identity, msg::kArtifactIdentityNotString},
      {R"({"artifactID":null})", Kind::Identity, msg::kArtifactIdentityNotString},
      // Past the front, the typed reading refuses the rest.
      {"{\"artifactID\":\"\"} \n ", Kind::Validation, msg::kSchemaMismatch},
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(refused_with(prepare(row.input), row.kind, row.message)) << "input: " << row.input;
  }
}

TEST(AdmissionFront, NestingBeyond127LevelsIsNotStrictJson) {
  const auto nested = [](std::size_t levels) {
    // The root object is level 1.
    return "{\"artifactID\":\"\",\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // A schema mismatch is the sign of success here: both readings accepted the depth and only the
  // typed reading refused the unknown shape.
  EXPECT_TRUE(refused_with(prepare(nested(127)), Kind::Validation, msg::kSchemaMismatch));
  EXPECT_TRUE(refused_with(prepare(nested(128)), Kind::InvalidJson, msg::kNotStrictJson));
  // This input is unclosed as well as too deep. Its purpose is the length: a reader that recursed
  // once per bracket could exhaust the stack before reporting anything.
  EXPECT_TRUE(refused_with(prepare(std::string(1'000'000, '[')), Kind::InvalidJson, msg::kNotStrictJson));
}

TEST(AdmissionFront, SizeBoundIsCheckedBeforeAnyAllocation) {
  // Exactly 16 MiB: a whole object, padded with whitespace, reaches the
  // identity step behind both readings.
  std::string input = R"({"artifactID":1})";
  // Trailing spaces are legal JSON whitespace, so padding changes the size and leaves the document
  // valid. The bound is 16 * 1024 * 1024 = 16,777,216 bytes, and an input of exactly that size is
  // admitted to the readings.
  input.resize(document::kMaxManifestBytes, ' ');
  ASSERT_EQ(input.size(), 16'777'216u);
  EXPECT_TRUE(refused_with(prepare(input), Kind::Identity, msg::kArtifactIdentityNotString));

  // The extra byte is added before the first count is read, since growing the string may itself
  // allocate.
  input.push_back(' ');
  const auto before = qorv_testing::allocation_count();
  const auto result = prepare(input);
  // The second count is taken before the result is examined, so that allocations made by the
  // assertions are not charged to prepare.
  const auto after = qorv_testing::allocation_count();
  EXPECT_TRUE(refused_with(result, Kind::Capacity, msg::kExceedsAdmissionSize));
  EXPECT_EQ(after, before) << "nothing is allocated for an oversized input";
}

TEST(AdmissionFront, ArtifactIdentityIsCheckedForFormOnlyAfterTheTypedReading) {
  auto manifest = ship_fixture::Manifest::golden();
  const std::string lower = ship_fixture::artifact_id_of(manifest.root());
  std::string shouted = lower;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An identity made of decimal digits alone would not change under toupper, and the test would
  // then prove nothing.
  ASSERT_NE(shouted, lower);
  // keep_artifact_id stops the fixture from renewing the identity, which would replace the
  // upper-case text. The rest of the manifest is sound, so the refusal can only come from the form
  // of the identity.
  manifest.set_text("artifactID", shouted).keep_artifact_id();
  EXPECT_TRUE(refused_with(manifest.prepare(), Kind::Validation, msg::kNotLowercaseHex));
}

TEST(ShipDataError, DisplaysTheMessageAloneAndDebugsBothFields) {
  const ShipDataError error{Kind::UnsupportedSchema, msg::kUnsupportedSchema};
  // The expected text is spelled out rather than taken from msg, so a change to the constant is
  // noticed.
  EXPECT_EQ(display(error), "unsupported Keelwright runtime schema");
  EXPECT_EQ(debug_string(error),
            "ShipDataError { kind: UnsupportedSchema, message: \"unsupported Keelwright runtime schema\" }");
  const std::pair<Kind, std::string_view> names[] = {{Kind::Capacity, "Capacity"},
                                                     {Kind::InvalidJson, "InvalidJson"},
                                                     {Kind::UnsupportedSchema, "UnsupportedSchema"},
                                                     {Kind::Validation, "Validation"},
                                                     {Kind::Identity, "Identity"}};
  for (const auto& [kind, name] : names) EXPECT_EQ(variant_name(kind), name);
  // Pins the numeric value of the last enumerator; inserting or reordering kinds before it would
  // break this line.
  EXPECT_EQ(static_cast<int>(Kind::Identity), 4);
}

}  // namespace

}  // namespace admission_front_test
