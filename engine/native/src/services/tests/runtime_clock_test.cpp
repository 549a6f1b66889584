// The native timing functions: readings of the four sources, the injected
// reader, differences, sums, conversions and the status names.
#include <gtest/gtest.h>

#include <cstdint>

#include "qorv_native/runtime_clock.h"

namespace runtime_clock_test {
namespace {

namespace cs = qorv_native::clock_status;

// Sources 0 to 3 are valid. Two readings in a row may be equal on a coarse clock, so the second
// only has to be no smaller than the first.
TEST(RuntimeClock, ReadsEachSourceAndRefusesOthers) {
  for (std::uint32_t source = 0; source <= 3; ++source) {
    const RuntimeClockReading a = runtimeClockRead(source);
    const RuntimeClockReading b = runtimeClockRead(source);
    EXPECT_EQ(a.status, cs::kOk) << source;
    EXPECT_GE(b.nanoseconds, a.nanoseconds) << source;
  }
  // Tries the first number past the valid range and the largest possible one; both must give a
  // zero reading along with the error status.
  for (const std::uint32_t source : {4u, 0xFFFFFFFFu}) {
    const RuntimeClockReading r = runtimeClockRead(source);
    EXPECT_EQ(r.status, cs::kInvalidSample);
    EXPECT_EQ(r.nanoseconds, 0u);
  }
}

TEST(RuntimeClock, InjectedReader) {
  // The plus sign turns the captureless lambda into a plain function pointer. Adding the source to
  // the base shows that both arguments arrive: 1000 + 2 = 1002.
  const auto reader = +[](void* context, std::uint32_t source) {
    return RuntimeClockReading{*static_cast<std::uint64_t*>(context) + source, cs::kOk};
  };
  std::uint64_t base = 1000;
  EXPECT_EQ(runtimeClockReadFromSource(reader, &base, 2).nanoseconds, 1002u);
  // With no reader the context is ignored and the source is checked as usual, so 4 is refused.
  EXPECT_EQ(runtimeClockReadFromSource(nullptr, &base, 4).status, cs::kInvalidSample) << "without a reader: the OS";
  EXPECT_EQ(runtimeClockReadFromSource(nullptr, nullptr, 3).status, cs::kOk);
}

// A difference that fails reports 0, whereas a sum with a failed operand hands that operand back.
// In both, the first operand's failure is the one reported.
TEST(RuntimeClock, Durations) {
  struct Row {
    std::uint64_t start;
    std::uint32_t start_status;
    std::uint64_t end;
    std::uint32_t end_status;
    std::uint64_t value;
    std::uint32_t status;
  };
  const Row rows[] = {
      {10, 0, 25, 0, 15, 0},
      {10, 0, 10, 0, 0, 0},                  // equal ends
      {10, 0, 9, 0, 0, cs::kBackward},       // 1 ns before the start
      {10, cs::kReadFailed, 25, 0, 0, cs::kReadFailed},
      {10, cs::kReadFailed, 25, cs::kOverflow, 0, cs::kReadFailed},  // the start's status wins
      {10, 0, 25, cs::kOverflow, 0, cs::kOverflow},
  };
  for (const Row& r : rows) {
    const RuntimeClockReading d = runtimeClockDurationBetween(r.start, r.start_status, r.end, r.end_status);
    EXPECT_EQ(d.nanoseconds, r.value);
    EXPECT_EQ(d.status, r.status);
  }
  EXPECT_EQ(runtimeClockDurationAdd(5, 0, 7, 0).nanoseconds, 12u);
  // One more than the largest 64-bit value would wrap round to 0, so the status is what separates
  // this from a true zero.
  const RuntimeClockReading overflow = runtimeClockDurationAdd(UINT64_MAX, 0, 1, 0);
  EXPECT_EQ(overflow.status, cs::kOverflow);
  EXPECT_EQ(overflow.nanoseconds, 0u);
  const RuntimeClockReading first = runtimeClockDurationAdd(5, cs::kBackward, 7, cs::kReadFailed);
  EXPECT_EQ(first.status, cs::kBackward);
  EXPECT_EQ(first.nanoseconds, 5u) << "the first operand comes back with its status";
  const RuntimeClockReading second = runtimeClockDurationAdd(5, 0, 7, cs::kReadFailed);
  EXPECT_EQ(second.status, cs::kReadFailed);
  EXPECT_EQ(second.nanoseconds, 7u);
}

TEST(RuntimeClock, ConversionsAndNames) {
  EXPECT_EQ(runtimeClockDurationSeconds(1500000000, 0), 1.5);
  EXPECT_EQ(runtimeClockDurationMilliseconds(2500000, 0), 2.5);
  // A failed duration converts to 0.0 whatever its value, so callers must look at the status to
  // tell it from an empty one.
  EXPECT_EQ(runtimeClockDurationSeconds(1500000000, cs::kBackward), 0.0);
  EXPECT_EQ(runtimeClockDurationMilliseconds(2500000, cs::kReadFailed), 0.0);
  // The full 64-bit range has to survive the conversion: the count is divided by a billion, with
  // no narrowing to a smaller integer on the way.
  EXPECT_EQ(runtimeClockDurationSeconds(UINT64_MAX, 0), 18446744073.709551615);
  const char* names[] = {"ok", "read-failed", "invalid-sample", "overflow", "backward", "invalid-status"};
  // The index is the status number. Entry 5 is the first number without a name of its own and
  // already gets the fallback text.
  for (std::uint32_t status = 0; status <= 5; ++status) EXPECT_STREQ(runtimeClockStatusName(status), names[status]);
  EXPECT_STREQ(runtimeClockStatusName(0xFFFFFFFF), "invalid-status");
}

}  // namespace

}  // namespace runtime_clock_test
