// The rules record's byte layout against a fixture written from the layout
// table (not by the encoder), and the codec's round trip.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_simulation/match_rules.h"
#include "qorv_testing/files.h"

namespace qorv_simulation {
namespace match_rules_test {
namespace {

std::vector<std::uint8_t> fixture() {
  return qorv_testing::read_file(std::string(QORV_TEST_DATA_DIR) + "/default_match_rules.bin");
}

TEST(MatchRules, DefaultRecordEncodesToTheFixtureAndBack) {
  const std::vector<std::uint8_t> bytes = fixture();
  ASSERT_EQ(bytes.size(), kMatchRulesBytes);
  const auto encoded = encode_match_rules(kDefaultMatchRules);
  EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin(), encoded.end()), bytes);
  EXPECT_EQ(decode_match_rules(std::span<const std::uint8_t, kMatchRulesBytes>(bytes.data(), kMatchRulesBytes)),
            kDefaultMatchRules);
}

// The fixture is exactly what the (offset, width, value) rows say, so the
// record, the fixture and the table cannot drift apart silently.
TEST(MatchRules, FixtureHoldsTheRowsOfTheLayoutTable) {
  std::ifstream rows(std::string(QORV_TEST_DATA_DIR) + "/default_match_rules.rows");
  ASSERT_TRUE(rows);
  std::vector<std::uint8_t> expected(kMatchRulesBytes, 0);
  std::vector<bool> covered(kMatchRulesBytes, false);
  std::string line;
  while (std::getline(rows, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::size_t offset = 0, width = 0;
    std::uint64_t value = 0;
    ASSERT_TRUE(in >> offset >> width >> value) << line;
    ASSERT_LE(offset + width, kMatchRulesBytes) << line;
    for (std::size_t i = 0; i < width; ++i) {
      EXPECT_FALSE(covered[offset + i]) << "byte " << offset + i << " named twice";
      covered[offset + i] = true;
      expected[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
  for (std::size_t i = 0; i < kMatchRulesBytes; ++i) EXPECT_TRUE(covered[i]) << "byte " << i << " named by no row";
  EXPECT_EQ(expected, fixture());
}

TEST(MatchRules, FieldsLandAtTheirOffsetsLittleEndian) {
  MatchRules rules;
  rules.contested_drain_limit_milli = -2;           // offset 32, i32
  rules.hostile_field_multiplier = 0xab;            // offset 38, u8
  rules.unused_201 = {1, 2, 3};                     // offsets 201..203
  rules.structure_hit_damage = 0x11223344;          // offset 236
  rules.construction_ticks = {0x0a0b0c0d, 0x01020304};  // offsets 144, 148
  const auto bytes = encode_match_rules(rules);
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 32, bytes.begin() + 36)),
            (std::vector<std::uint8_t>{0xfe, 0xff, 0xff, 0xff}));
  EXPECT_EQ(bytes[38], 0xab);
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 201, bytes.begin() + 204)), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 236, bytes.end())),
            (std::vector<std::uint8_t>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(bytes[144], 0x0d);
  EXPECT_EQ(bytes[151], 0x01);
  EXPECT_EQ(decode_match_rules(bytes), rules);
}

// Every 240-byte string is a record, unused bytes included: decoding then
// encoding gives the same bytes back.
TEST(MatchRules, AnyBytesRoundTrip) {
  std::mt19937_64 random(240);
  for (int round = 0; round < 200; ++round) {
    std::array<std::uint8_t, kMatchRulesBytes> bytes{};
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(encode_match_rules(decode_match_rules(bytes)), bytes);
  }
}

}  // namespace
}  // namespace match_rules_test
}  // namespace qorv_simulation
