// Built-in primitive models: the constant table against the checked-in files,
// and their residency entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

#include "qorv_testing/files.h"
#include "zeva_rivoz_erazivedi/primitive_model.h"

namespace primitive_model_test {
namespace {

using namespace zeva_rivoz_erazivedi;
using qorv_residency::ResourceId;

// Row order, paths, sizes and digests are pinned against the assets in the source tree, so
// replacing a model file means updating its table row too. The size check is an ASSERT because the
// loop indexes three rows.
TEST(PrimitiveModels, TableMatchesTheCheckedInFiles) {
  ASSERT_EQ(primitive_model_files().size(), 3u);
  const char* paths[] = {"models/cube.glb", "models/plane.glb", "models/blocks/default/block-default.glb"};
  for (std::size_t i = 0; i < 3; ++i) {
    const PrimitiveModelFile& file = primitive_model_files()[i];
    // Row i must hold the model whose enumerator has the value i.
    EXPECT_EQ(static_cast<std::size_t>(file.model), i);
    EXPECT_EQ(file.path, paths[i]);
    const auto bytes = qorv_testing::read_file(std::filesystem::path(QORV_SOURCE_DIR) / "assets" / file.path);
    EXPECT_EQ(file.bytes, bytes.size()) << file.path;
    EXPECT_EQ(veva_varu::sha256::to_hex(file.sha256), veva_varu::sha256::to_hex(veva_varu::sha256::digest(bytes)))
        << file.path;
  }
}

TEST(PrimitiveModels, CubeWithTheCallersArguments) {
  const ResourceId id = ResourceId::try_new(4294967295u).value();
  // The last four arguments come back as source kind 18, format 1 and the prepared and device
  // limits. The input limit and the digest come from the table row, and the kind of 2 is not among
  // the arguments.
  const auto resource = residency_spec(PrimitiveModel::Cube, id, 18, 1, 33554432, 67108864);
  ASSERT_TRUE(resource);
  const PrimitiveModelFile& cube = primitive_model_file(PrimitiveModel::Cube);
  EXPECT_EQ(resource->id, id);
  EXPECT_EQ(resource->source.kind(), 18u);
  EXPECT_EQ(resource->source.locator(), "models/cube.glb");
  EXPECT_EQ(resource->limits.input_bytes, cube.bytes);
  EXPECT_EQ(resource->limits.prepared_bytes, 33554432u);
  EXPECT_EQ(resource->limits.device_bytes, 67108864u);
  EXPECT_EQ(resource->kind, 2u);
  EXPECT_EQ(resource->format, 1u);
  EXPECT_EQ(resource->digest, cube.sha256);
  EXPECT_TRUE(resource->dependencies.empty());
  EXPECT_TRUE(resource->valid_storage());
}

TEST(PrimitiveModels, Failures) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const ResourceId id = ResourceId::try_new(77).value();
  for (const PrimitiveModelFile& file : primitive_model_files()) {
    struct Case {
      const char* what;
      std::uint32_t source_kind;
      std::uint64_t prepared;
      const char* expected;
    };
    // The input and prepared limits must add up within 64 bits: a prepared limit of kMax -
    // file.bytes + 1 makes the sum 2^64, one too many, while one less gives exactly kMax and
    // passes. These edges depend on the file's size, so the cases are built per file. The call
    // below passes a device limit of 0 in each row, so 0 is accepted there.
    const Case cases[] = {
        {"prepared limit 0", 18, 0, "Manifest(InvalidLimits(ResourceId(77)))"},
        {"sum overflows", 18, kMax - file.bytes + 1, "Manifest(InvalidLimits(ResourceId(77)))"},
        {"sum is the largest value", 18, kMax - file.bytes, "ok"},
        {"source kind 0", 0, 1, "Manifest(InvalidSource)"},
        {"limits are checked before the source", 0, 0, "Manifest(InvalidLimits(ResourceId(77)))"},
    };
    for (const Case& c : cases) {
      const auto resource = residency_spec(file.model, id, c.source_kind, 1, c.prepared, 0);
      EXPECT_EQ(resource ? "ok" : debug_string(resource.error()), c.expected) << file.path << ": " << c.what;
    }
  }
}

}  // namespace

}  // namespace primitive_model_test
