/*
 * Pins down which entry names is_safe_entry_path accepts and refuses, from dots and separators to
 * control characters and the 128-byte limit.
 */
#include "qorv_arena_data/kelmap/entry_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace entry_path_test {
namespace {

using qorv_arena_data::kelmap::is_safe_entry_path;

TEST(EntryPath, AcceptsPlainNamesUpTo128Bytes) {
  // The bytes C2 A0 encode U+00A0, directly after the C1 controls, which end at U+009F.
  for (const std::string& name : std::vector<std::string>{"manifest.json", "runtime-arena.json", "preview.png", ".", "a", ".x", "x.",
                                 "a.b.c", "\xC3\xA9t\xC3\xA9", "\xC2\xA0", std::string(128, 'n')}) {
    EXPECT_TRUE(is_safe_entry_path(name)) << name;
  }
}

TEST(EntryPath, RefusesNamesThatCouldLeaveTheirDirectory) {
  // The explicit length 5 keeps the embedded zero byte, where a plain literal would stop at "nul".
  for (const std::string& name :
       std::vector<std::string>{std::string(), std::string(129, 'n'), std::string("maps/arena.json"), std::string("/abs"),
        std::string("a\\b"), std::string(".."), std::string("..."), std::string("a..b"), std::string("x.."),
        std::string("..x"), std::string("tab\tname"), std::string("nul\0x", 5), std::string("del\x7F"),
        std::string("c1\xC2\x80"), std::string("c1\xC2\x9F"), std::string("bad\xFF")}) {
    EXPECT_FALSE(is_safe_entry_path(name)) << name;
  }
}

}  // namespace

}  // namespace entry_path_test
