// Replays a fuzz target's checked-in corpus as ordinary test cases, so the
// normal test run exercises every decoder's fuzz entry with the regular build.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "qorv_testing/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzCorpus, ReplaysEveryEntryWithoutFault) {
  const auto files = qorv_testing::files_below(QORV_FUZZ_CORPUS_DIR);
  ASSERT_FALSE(files.empty()) << "empty corpus: " << QORV_FUZZ_CORPUS_DIR;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const auto bytes = qorv_testing::read_file(file);
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
  }
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
