// The two fixed records of the match besides the rules: the deployable
// tuning record against a fixture written from its layout rows, and the
// 32-byte match event with its golden bytes and the decoder's refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_simulation/deployable_tuning.h"
#include "qorv_simulation/match_event.h"
#include "qorv_testing/files.h"
#include "veva_varu/hex.h"

namespace qorv_simulation {
namespace match_formats_test {
namespace {

// These tests pin two binary records byte by byte, the deployable tuning record and the match
// event. The tuning constant is held to a fixture file, and that fixture is in turn rebuilt from a
// text table of offset, width and value rows, so the code and both data files have to agree. Match
// events are compared with hand-written hex, and then single bytes are spoiled to show which
// records the decoder turns down.
std::vector<std::uint8_t> tuning_fixture() {
  return qorv_testing::read_file(std::string(QORV_TEST_DATA_DIR) + "/deployable_tuning.bin");
}

TEST(DeployableTuning, TheConstantEncodesToTheFixtureAndBack) {
  const std::vector<std::uint8_t> bytes = tuning_fixture();
  // This has to stop the test on a mismatch, because the fixed-extent span below is only valid
  // when the vector holds exactly that many bytes.
  ASSERT_EQ(bytes.size(), kDeployableTuningBytes);
  const auto encoded = encode_deployable_tuning(kDeployableTuning);
  EXPECT_EQ(std::vector<std::uint8_t>(encoded.begin(), encoded.end()), bytes);
  EXPECT_EQ(decode_deployable_tuning(std::span<const std::uint8_t, kDeployableTuningBytes>(bytes.data(), bytes.size())),
            kDeployableTuning);
  EXPECT_EQ(kDeployableTuning.kind(DeployableConfiguration::Missile).shot_cost_milli, 23940u);
  EXPECT_EQ(kDeployableTuning.kind(DeployableConfiguration::Emp).pivot_height_mm, 1150);
}

TEST(DeployableTuning, FixtureHoldsTheRowsOfTheLayoutTable) {
  std::ifstream rows(std::string(QORV_TEST_DATA_DIR) + "/deployable_tuning.rows");
  ASSERT_TRUE(rows);
  std::vector<std::uint8_t> expected(kDeployableTuningBytes, 0);
  // Tracks which bytes a row has named. Since the expected bytes start as zero, a gap in the table
  // would go unnoticed wherever the fixture also holds zero.
  std::vector<bool> covered(kDeployableTuningBytes, false);
  std::string line;
  while (std::getline(rows, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::size_t offset = 0, width = 0;
    std::int64_t value = 0;
    ASSERT_TRUE(in >> offset >> width >> value) << line;
    // Checked before the inner loop, which indexes both vectors by offset + i.
    ASSERT_LE(offset + width, kDeployableTuningBytes) << line;
    for (std::size_t i = 0; i < width; ++i) {
      EXPECT_FALSE(covered[offset + i]) << "byte " << offset + i << " named twice";
      covered[offset + i] = true;
      // Widening to 64 unsigned bits before the shift writes the value low byte first in two's
      // complement, so a row of width 4 and value -2 gives fe ff ff ff.
      expected[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
  }
  for (std::size_t i = 0; i < kDeployableTuningBytes; ++i) EXPECT_TRUE(covered[i]) << "byte " << i;
  EXPECT_EQ(expected, tuning_fixture());
}

TEST(DeployableTuning, AnyBytesRoundTrip) {
  std::mt19937_64 random(212);
  for (int round = 0; round < 200; ++round) {
    std::array<std::uint8_t, kDeployableTuningBytes> bytes{};
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    // Starting from bytes instead of a record also exercises bytes that no valid tuning would
    // hold; a decoder that dropped or normalised one would fail here. The fixed seed repeats the
    // same 200 records on each run.
    EXPECT_EQ(encode_deployable_tuning(decode_deployable_tuning(bytes)), bytes);
  }
}

TEST(MatchEventRecord, FieldsLandAtTheirOffsets) {
  // The multi-byte values have distinct bytes, so a swapped byte order or a shifted field changes
  // the hex.
  const MatchEvent event{.tick = 0x0102030405060708,
                         .sequence = 9,
                         .absorbed_damage = 0xa0b0c0d0,
                         .target = EventTarget::at_socket(0x1234),
                         .kind = MatchEventKind::RelayShieldDamaged,
                         .team = Team::B,
                         .actor_present = true,
                         .actor = 23};
  const auto bytes = encode_match_event(event);
  EXPECT_EQ(veva_varu::hex::encode(bytes),
            "0807060504030201"   // tick
            "0900000000000000"   // sequence
            "d0c0b0a0"           // absorbed damage
            "00"                 // target tag: socket
            "00"                 // hangar side
            "3412"               // socket
            "09"                 // kind
            "01"                 // team B
            "01"                 // actor present
            "17"                 // actor 23
            "00000000");         // padding
  EXPECT_EQ(decode_match_event(bytes), event);

  // Actor 0 is a real handle, so the presence flag must be 01 even though the actor byte is 00.
  // Tick 1050 is 0x041a and is written 1a 04.
  const MatchEvent hangar{.tick = 1050,
                          .sequence = 14,
                          .target = EventTarget::at_hangar(1),
                          .kind = MatchEventKind::BattleComplete,
                          .team = Team::A,
                          .actor_present = true,
                          .actor = 0};
  EXPECT_EQ(veva_varu::hex::encode(encode_match_event(hangar)),
            "1a04000000000000" "0e00000000000000" "00000000" "01" "01" "0000" "13" "00" "01" "00" "00000000");
  // The fields left out show the defaults: target tag 2 with zero side and socket, team byte 2 for
  // no team, and no actor.
  const MatchEvent timeout{.tick = 9000, .kind = MatchEventKind::MatchTimedOut};
  EXPECT_EQ(veva_varu::hex::encode(encode_match_event(timeout)),
            "2823000000000000" "0000000000000000" "00000000" "02" "00" "0000" "12" "02" "00" "00" "00000000");
  EXPECT_EQ(decode_match_event(encode_match_event(timeout)), timeout);
}

TEST(MatchEventRecord, TheDecoderRefusesWhatTheMatchNeverWrites) {
  // Each row below spoils one byte of this event, which is encoded afresh every time, so a refusal
  // can be traced to that byte. Several values sit just past the range: kind 20 follows the last
  // kind, 19, and side 2 follows side 1.
  const MatchEvent valid{.tick = 5, .target = EventTarget::at_hangar(1), .kind = MatchEventKind::CaptureStarted,
                         .team = Team::A, .actor_present = true, .actor = 3};
  const struct {
    std::size_t offset;
    std::uint8_t value;
  } changes[] = {
      {20, 3},   // tag
      {21, 2},   // hangar side 2
      {22, 1},   // a socket with a hangar tag
      {24, 20},  // kind 20
      {25, 3},   // team 3
      {26, 2},   // actor flag 2
      {31, 1},   // padding
  };
  for (const auto& change : changes) {
    auto bytes = encode_match_event(valid);
    bytes[change.offset] = change.value;
    EXPECT_FALSE(decode_match_event(bytes)) << change.offset;
  }
  MatchEvent absent = valid;
  absent.actor_present = false;
  auto bytes = encode_match_event(absent);
  // The encoder doesn't clear the actor when the flag is off. The leftover 3 is what makes the
  // decoder refuse the record, so a writer must zero the actor itself.
  EXPECT_EQ(bytes[27], 3) << "the encoder keeps what it is given";
  EXPECT_FALSE(decode_match_event(bytes)) << "an actor without the flag";
}

TEST(MatchEventRecord, KindsHaveTheirNames) {
  const char* names[] = {"ship-registered", "ship-destroyed", "ship-respawned", "construction-started",
                         "construction-complete", "socket-damaged", "socket-destroyed", "relay-shield-screened",
                         "relay-shield-exposed", "relay-shield-damaged", "relay-shield-collapsed",
                         "relay-shield-recharging", "relay-shield-restored", "hangar-damaged", "hangar-disabled",
                         "capture-started", "capture-interrupted", "hangar-reclaimed", "match-timed-out",
                         "battle-complete"};
  // The list is in the order of the enum's numeric values, and its length must match before the
  // loop indexes it by kind.
  ASSERT_EQ(std::size(names), kMatchEventKinds);
  for (std::size_t i = 0; i < kMatchEventKinds; ++i) EXPECT_EQ(name(static_cast<MatchEventKind>(i)), names[i]);
}

}  // namespace
}  // namespace match_formats_test
}  // namespace qorv_simulation
