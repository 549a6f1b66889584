#pragma once
// The loop-timing diagnostic of the server's drive loop as the logic sees
// it: one gap between two loop iterations longer than one 60 Hz frame, with
// the time each phase of the loop took, checked for consistency, classified
// by where the time most likely went, and written as one machine-read line.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

extern "C" {
// The gap record the host hands over by value (version 1, size 136). Times
// are nanoseconds; `gap_end` is of the raw monotonic clock, 0 when unknown.
// `phases` are the durations of phases 0..6 (see headless_loop_gap::kPhaseNames),
// `owner` the index (0..7) of the largest of them and the unattributed rest.
struct HeadlessLoopGapV1 {
  std::uint32_t version;
  std::uint32_t size;
  std::uint64_t sequence;
  std::uint64_t gap_end;
  std::uint64_t gap;
  std::uint64_t thread_cpu;
  std::uint64_t process_cpu;
  std::uint64_t phases[7];
  std::uint64_t unattributed;
  std::uint64_t fixed_step_count;
  std::uint64_t fixed_step_work;
  std::uint32_t owner;
  std::uint32_t validity;  // headless_loop_gap::validity bits
};
}

namespace qorv_server {

namespace headless_loop_gap {
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kSize = 136;
// Measured phases of one loop iteration; index 7 is the unattributed rest.
inline constexpr std::size_t kMeasuredPhases = 7;
inline constexpr std::uint32_t kUnattributed = 7;
inline constexpr std::array<std::string_view, 8> kPhaseNames = {
    "diagnostic", "application-update", "bridge-apply", "network-pump",
    "health",     "pacing",             "console",      "unattributed"};
inline constexpr std::uint32_t kApplicationUpdate = 1;
inline constexpr std::uint32_t kPacing = 5;
// One 60 Hz frame: a gap is an iteration longer than this.
inline constexpr std::uint64_t kFrameNs = 16'666'667;

namespace validity {
inline constexpr std::uint32_t kThreadCpu = 0x1;
inline constexpr std::uint32_t kProcessCpu = 0x2;
inline constexpr std::uint32_t kPhaseLedger = 0x4;
inline constexpr std::uint32_t kFixedWork = 0x8;
inline constexpr std::uint32_t kAll = 0xf;
}  // namespace validity

// The index of the largest of phases 0..6 and the unattributed time, a
// later index winning only when strictly larger.
std::uint32_t owner_of(const std::array<std::uint64_t, 8>& durations);
}  // namespace headless_loop_gap

static_assert(sizeof(HeadlessLoopGapV1) == headless_loop_gap::kSize);
static_assert(offsetof(HeadlessLoopGapV1, phases) == 48);
static_assert(offsetof(HeadlessLoopGapV1, owner) == 128);

// Why a gap record was refused.
enum class HeadlessLoopGapError : std::uint8_t {
  Record,             // wrong version or size, or validity bits above 0xf
  Sequence,           // sequence 0
  Gap,                // gap 0 or after its end
  Owner,              // owner above 7, or not the largest duration
  Ledger,             // phases and unattributed do not add up to the gap, or phases without a valid ledger
  CpuWithoutReading,  // a CPU time whose reading is not valid
  FixedWork,          // fixed work without validity, or more than the application update took
};
std::string_view error_text(HeadlessLoopGapError error);

// A checked gap.
class HeadlessLoopGap {
 public:
  static std::expected<HeadlessLoopGap, HeadlessLoopGapError> try_new(const HeadlessLoopGapV1& record);

  const HeadlessLoopGapV1& record() const { return record_; }
  // "[headless-outer-loop-gap-v2] sequence=... classification=...".
  std::string telemetry_line() const;

 private:
  explicit HeadlessLoopGap(const HeadlessLoopGapV1& record) : record_(record) {}
  HeadlessLoopGapV1 record_;
};

namespace headless_loop_gap {
// Where the gap's time most likely went: "outer-loop-work",
// "host-deschedule-or-wait", "background-worker-contention" or
// "mixed-unclassified".
std::string_view classify(const HeadlessLoopGap& gap);
}  // namespace headless_loop_gap

}  // namespace qorv_server
