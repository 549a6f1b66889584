// Replays a fuzz target's checked-in corpus as ordinary test cases, so the
// normal test run exercises every decoder's fuzz entry with the regular build.
// Compiled once for every replay binary; each names its corpus in
// qorv_fuzz_corpus_dir (fuzz_corpus_dir.c).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "qorv_testing/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" const char* const qorv_fuzz_corpus_dir;

TEST(FuzzCorpus, ReplaysEveryEntryWithoutFault) {
  const auto files = qorv_testing::files_below(qorv_fuzz_corpus_dir);
  ASSERT_FALSE(files.empty()) << "empty corpus: " << qorv_fuzz_corpus_dir;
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
