// The checked-in primitive models are exactly what the generator writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qorv_testing/files.h"

namespace {

TEST(PrimitiveModels, RegeneratingGivesTheCheckedInBytes) {
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("primitive-models-" + std::to_string(::getpid()));
  std::filesystem::remove_all(out);
  const std::string command = std::string(QORV_BIN_DIR) + "/primitive-models " + out.string() + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* relative : {"models/cube.glb", "models/plane.glb", "models/blocks/default/block-default.glb"}) {
    const auto generated = qorv_testing::read_file(out / relative);
    const auto checked_in = qorv_testing::read_file(std::filesystem::path(QORV_SOURCE_DIR) / "assets" / relative);
    EXPECT_EQ(generated, checked_in) << relative;
    EXPECT_EQ(std::string(generated.begin(), generated.begin() + 4), "glTF") << relative;
  }
  std::filesystem::remove_all(out);
}

}  // namespace
