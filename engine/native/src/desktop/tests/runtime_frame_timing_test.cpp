// The frame timing record on a clock of the test's own: phases on the wall
// and thread clocks, the closed work, failing clocks, the subsystem times,
// and which frames are anomalies of which class.
#include "qorv_native/runtime_frame_timing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace runtime_frame_timing_test {
namespace {

using qorv_native::FixedPhysicsTiming;
using qorv_native::RuntimeFrameTiming;
using qorv_native::RuntimeSubsystemTimes;
namespace phase = qorv_native::frame_phase;
namespace anomaly = qorv_native::frame_anomaly;
namespace cs = qorv_native::clock_status;

// These are the source numbers the timing code hands to the clock reader. They also index the
// arrays of `TestClock`, which have four slots so that 1 to 3 fit; slot 0 is unused.
constexpr std::uint32_t kThread = 1;
constexpr std::uint32_t kProcess = 2;
constexpr std::uint32_t kWall = 3;
constexpr std::uint64_t kMs = 1000000;  // nanoseconds

// Clocks that move only when told to; a source can be made to fail its next
// readings, or to answer a time of the test's choice once.
struct TestClock {
  // Each clock starts at a different value above zero, so a result taken from an absolute reading
  // or from the wrong clock does not match. The wall clock's 1000 ms also leaves room to step back
  // without wrapping below zero.
  std::uint64_t now[4] = {0, 5 * kMs, 9 * kMs, 1000 * kMs};
  int failures[4] = {};
  std::uint32_t failureStatus = cs::kReadFailed;
  int reads[4] = {};

  // A static function, because the timing code takes a plain function pointer and a context.
  // Failed readings count in `reads` as well. Each failure is used up as it is given, so a source
  // set to fail once succeeds on the retry, and one set to fail twice defeats it.
  static RuntimeClockReading read(void* context, std::uint32_t source) {
    auto* self = static_cast<TestClock*>(context);
    ++self->reads[source];
    if (self->failures[source] > 0) {
      --self->failures[source];
      return {0, self->failureStatus};
    }
    return {self->now[source], cs::kOk};
  }
  // Moves the wall clock and both CPU clocks on.
  void advance(std::uint64_t wall, std::uint64_t thread, std::uint64_t process) {
    now[kWall] += wall;
    now[kThread] += thread;
    now[kProcess] += process;
  }
  // The record is given the address of this clock, so the clock must outlive every reading made up
  // to the close of the work.
  void begin(RuntimeFrameTiming* timing, std::uint64_t frame = 1) {
    qorv_native::runtimeFrameTimingBeginWithClock(timing, frame, &TestClock::read, this);
  }
};

TEST(FrameTiming, PhasesAddUpOnBothClocksAndTheWorkClosesOnce) {
  TestClock clock;
  RuntimeFrameTiming t;
  clock.begin(&t, 7);
  EXPECT_EQ(t.frame, 7u);
  // The lowest 32-bit integer marks a result not yet known. It is written as a subtraction because
  // 2147483648 does not fit an int, so negating it would not give an int constant.
  EXPECT_EQ(t.acquireResult, -2147483647 - 1);
  EXPECT_EQ(t.presentResult, -2147483647 - 1);
  // The flag starts as valid and is withdrawn only when a faulty physics sample is derived, so a
  // frame without one can still be valid.
  EXPECT_EQ(t.fixedPhysicsValid, 1);
  clock.advance(2 * kMs, 1 * kMs, 3 * kMs);
  qorv_native::runtimeFrameTimingMark(&t, phase::kUpdate);
  clock.advance(3 * kMs, 2 * kMs, 2 * kMs);
  qorv_native::runtimeFrameTimingMark(&t, phase::kUpdate);  // a phase marked twice sums
  clock.advance(4 * kMs, 4 * kMs, 4 * kMs);
  qorv_native::runtimeFrameTimingMark(&t, phase::kFence);
  // A phase past the last changes nothing.
  clock.advance(1 * kMs, 1 * kMs, 1 * kMs);
  qorv_native::runtimeFrameTimingMark(&t, 15);
  EXPECT_EQ(t.wallPhaseNs[phase::kUpdate], 5 * kMs);
  EXPECT_EQ(t.threadCpuPhaseNs[phase::kUpdate], 3 * kMs);
  EXPECT_DOUBLE_EQ(t.wallPhaseMs[phase::kUpdate], 5.0);
  EXPECT_DOUBLE_EQ(t.threadCpuPhaseMs[phase::kFence], 4.0);

  qorv_native::runtimeFrameTimingFinishWork(&t);
  // Phase 14 took what passed since the last mark, the phase-15 mark's time
  // included.
  EXPECT_EQ(t.wallPhaseNs[phase::kFinalize], 1 * kMs);
  // Wall time is 2 + 3 + 4 + 1 = 10 ms and thread time 1 + 2 + 4 + 1 = 8 ms. The process used 3 +
  // 2 + 4 + 1 = 10 ms, which leaves 2 ms for the other threads.
  EXPECT_DOUBLE_EQ(t.workMs, 10.0);
  EXPECT_DOUBLE_EQ(t.mainCpuMs, 8.0);
  EXPECT_DOUBLE_EQ(t.processCpuMs, 10.0);
  EXPECT_DOUBLE_EQ(t.otherThreadCpuMs, 2.0);
  EXPECT_TRUE(qorv_native::runtimeFrameTimingIsValid(&t));

  // Marks and a second close after the work is finished change nothing.
  clock.advance(50 * kMs, 50 * kMs, 50 * kMs);
  qorv_native::runtimeFrameTimingMark(&t, phase::kReport);
  qorv_native::runtimeFrameTimingFinishWork(&t);
  EXPECT_EQ(t.wallPhaseNs[phase::kReport], 0u);
  EXPECT_EQ(t.threadCpuPhaseNs[phase::kReport], 0u);
  EXPECT_EQ(t.wallPhaseNs[phase::kFinalize], 1 * kMs);
  EXPECT_DOUBLE_EQ(t.workMs, 10.0);
  EXPECT_DOUBLE_EQ(t.processCpuMs, 10.0);

  qorv_native::FramePacerWaitResult wait;
  wait.target_hz = 60.0;
  wait.wake_dropped_deadlines = 2;
  // Pacing is recorded after the work is closed, and unlike a late mark it is still accepted.
  qorv_native::runtimeFrameTimingFinishPacing(&t, &wait);
  EXPECT_EQ(t.pacing.wake_dropped_deadlines, 2u);
  // The next begin clears the whole record.
  clock.begin(&t, 8);
  EXPECT_EQ(t.wallPhaseNs[phase::kUpdate], 0u);
  EXPECT_EQ(t.workFinished, 0);
  EXPECT_EQ(t.pacing.wake_dropped_deadlines, 0u);
}

TEST(FrameTiming, NullRecordsAreIgnored) {
  qorv_native::runtimeFrameTimingBegin(nullptr, 1);
  qorv_native::runtimeFrameTimingMark(nullptr, 0);
  qorv_native::runtimeFrameTimingFinishWork(nullptr);
  qorv_native::runtimeFrameTimingFinishPacing(nullptr, nullptr);
  RuntimeSubsystemTimes times;
  // A value left over from an earlier frame: deriving from a null record must clear the output,
  // not leave it as it was.
  times.updateSeconds = 3.0;
  qorv_native::runtimeFrameTimingDeriveSubsystems(&times, nullptr, FixedPhysicsTiming{});
  EXPECT_EQ(times.updateSeconds, 0.0);
  EXPECT_EQ(times.workValid, 0);
  EXPECT_FALSE(qorv_native::runtimeFrameTimingIsValid(nullptr));
  EXPECT_FALSE(qorv_native::runtimeFrameTimingIsAnomaly(nullptr));
  EXPECT_EQ(qorv_native::runtimeFrameTimingClassify(nullptr), anomaly::kUnclassified);
}

TEST(FrameTiming, TheSystemClocksGiveAValidFrame) {
  RuntimeFrameTiming t;
  qorv_native::runtimeFrameTimingBegin(&t, 1);
  // Marks phases 0 to 13 only; closing the work fills phase 14 itself.
  for (std::uint32_t p = 0; p < 14; ++p) qorv_native::runtimeFrameTimingMark(&t, p);
  qorv_native::runtimeFrameTimingFinishWork(&t);
  EXPECT_TRUE(qorv_native::runtimeFrameTimingIsValid(&t));
  EXPECT_GE(t.workMs, 0.0);
  EXPECT_EQ(t.clockReader, nullptr);
}

// A clock that fails once is read again and the frame goes on; one that
// fails twice keeps its status (the first failure's) and the frame is
// invalid. A reading earlier than the last mark is "backward".
TEST(FrameTiming, AClockFailingTwiceKeepsItsStatusAndTheFrameIsInvalid) {
  struct Case {
    const char* name;
    std::uint32_t source;
    int failures;  // at the first mark (process: at the close)
    std::uint32_t status;
    bool backward;
    std::uint32_t expectedStatus;
    bool valid;
  };
  const Case cases[] = {
      {"wall once", kWall, 1, cs::kReadFailed, false, cs::kOk, true},
      {"wall twice", kWall, 2, cs::kReadFailed, false, cs::kReadFailed, false},
      {"thread twice", kThread, 2, cs::kOverflow, false, cs::kOverflow, false},
      {"process once", kProcess, 1, cs::kInvalidSample, false, cs::kOk, true},
      {"process twice", kProcess, 2, cs::kInvalidSample, false, cs::kInvalidSample, false},
      {"wall backward", kWall, 0, cs::kOk, true, cs::kBackward, false},
  };
  for (const Case& c : cases) {
    TestClock clock;
    RuntimeFrameTiming t;
    clock.begin(&t);
    clock.advance(3 * kMs, 2 * kMs, 2 * kMs);
    clock.failureStatus = c.status;
    // The wall clock has moved on 3 ms since the begin, so taking 10 ms off puts it at 993 ms,
    // before the first reading of 1000 ms.
    if (c.backward) clock.now[c.source] -= 10 * kMs;
    if (c.source != kProcess) clock.failures[c.source] = c.failures;
    qorv_native::runtimeFrameTimingMark(&t, phase::kUpdate);
    // The process failures are set only after the first mark, so that they are still pending when
    // the work is closed.
    if (c.source == kProcess) clock.failures[c.source] = c.failures;
    clock.advance(3 * kMs, 2 * kMs, 2 * kMs);
    // A second mark with readings that succeed again: the status kept from the failure must
    // survive it.
    qorv_native::runtimeFrameTimingMark(&t, phase::kBridge);
    qorv_native::runtimeFrameTimingFinishWork(&t);
    const std::uint32_t status =
        c.source == kWall ? t.wallStatus : c.source == kThread ? t.threadStatus : t.processStatus;
    EXPECT_EQ(status, c.expectedStatus) << c.name;
    EXPECT_EQ(qorv_native::runtimeFrameTimingIsValid(&t), c.valid) << c.name;
    // A failed clock makes the frame invalid but does not keep the work from closing.
    EXPECT_EQ(t.workFinished, 1) << c.name;
  }
  EXPECT_STREQ(runtimeClockStatusName(cs::kBackward), "backward");
  // Numbers outside the known statuses still get a printable name.
  EXPECT_STREQ(runtimeClockStatusName(7), "invalid-status");
}

TEST(FrameTiming, ABeginReadingIsRetriedOnceAndASecondFailureLeavesTheClockInvalid) {
  TestClock clock;
  clock.failures[kThread] = 1;
  RuntimeFrameTiming t;
  clock.begin(&t);
  EXPECT_EQ(t.threadValid, 1);
  // Two readings: the one that failed and its single retry.
  EXPECT_EQ(clock.reads[kThread], 2);

  clock.failures[kWall] = 2;
  // The same record begins again. The thread clock's failure is used up, and now the wall clock
  // fails both its reading and the retry.
  clock.begin(&t);
  EXPECT_EQ(t.wallValid, 0);
  EXPECT_EQ(t.wallStatus, cs::kReadFailed);
  clock.advance(kMs, kMs, kMs);
  qorv_native::runtimeFrameTimingMark(&t, phase::kUpdate);
  qorv_native::runtimeFrameTimingFinishWork(&t);
  // Without a starting point no wall time can be measured, so phase and work time stay zero
  // although the clock has moved on.
  EXPECT_EQ(t.wallPhaseNs[phase::kUpdate], 0u);
  EXPECT_EQ(t.workMs, 0.0);
  EXPECT_FALSE(qorv_native::runtimeFrameTimingIsValid(&t));
}

TEST(FrameTiming, ProcessCpuBelowMainThreadCpuGivesNoOtherThreadTime) {
  TestClock clock;
  RuntimeFrameTiming t;
  clock.begin(&t);
  clock.advance(5 * kMs, 4 * kMs, 3 * kMs);
  qorv_native::runtimeFrameTimingFinishWork(&t);
  EXPECT_DOUBLE_EQ(t.mainCpuMs, 4.0);
  EXPECT_DOUBLE_EQ(t.processCpuMs, 3.0);
  // The plain difference would be 3 - 4 = -1 ms. Two separate clocks can disagree like this, so
  // the result stops at zero and the frame is not given negative time.
  EXPECT_EQ(t.otherThreadCpuMs, 0.0);
}

// A closed frame of `workMs` wall milliseconds in phase 2 and `cpuMs` on
// both CPU clocks.
RuntimeFrameTiming closed_frame(std::uint64_t workMs, std::uint64_t cpuMs) {
  TestClock clock;
  RuntimeFrameTiming t;
  clock.begin(&t);
  clock.advance(workMs * kMs, cpuMs * kMs, cpuMs * kMs);
  qorv_native::runtimeFrameTimingMark(&t, phase::kUpdate);
  qorv_native::runtimeFrameTimingFinishWork(&t);
  return t;
}

TEST(FrameTiming, SubsystemTimesComeFromTheWallPhasesAndAFaultyPhysicsSampleInvalidatesTheFrame) {
  TestClock clock;
  RuntimeFrameTiming t;
  clock.begin(&t);
  // Phase p lasts p + 1 ms. As no two phases are alike, each derived time below shows which phase
  // it came from: update is phase 2 and must read 3 ms.
  const std::uint64_t wall[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (std::uint32_t p = 0; p < 14; ++p) {
    clock.advance(wall[p] * kMs, kMs, kMs);
    qorv_native::runtimeFrameTimingMark(&t, p);
  }
  // There is no mark for the last 15 ms; closing the work puts them in phase 14.
  clock.advance(wall[14] * kMs, kMs, kMs);
  qorv_native::runtimeFrameTimingFinishWork(&t);

  // The loop's zero sample: update and physics are the plain phases.
  RuntimeSubsystemTimes s;
  qorv_native::runtimeFrameTimingDeriveSubsystems(&s, &t, FixedPhysicsTiming{0.0, 0, 0, 0, 1});
  EXPECT_EQ(s.workValid, 1);
  EXPECT_EQ(s.fixedPhysicsValid, 1);
  EXPECT_EQ(s.invalidFixedPhysicsCount, 0u);
  EXPECT_DOUBLE_EQ(s.updateSeconds, 0.003);
  EXPECT_DOUBLE_EQ(s.bridgeSeconds, 0.004);
  EXPECT_DOUBLE_EQ(s.physicsSeconds, 0.005);
  EXPECT_DOUBLE_EQ(s.uboSeconds, 0.006);
  EXPECT_DOUBLE_EQ(s.acquireSeconds, 0.007);
  EXPECT_DOUBLE_EQ(s.commandSeconds, 0.008);
  EXPECT_DOUBLE_EQ(s.submitSeconds, 0.010);
  EXPECT_DOUBLE_EQ(s.presentSeconds, 0.011);
  EXPECT_DOUBLE_EQ(s.fenceSeconds, 0.012);
  // The total covers phases 6 to 14, acquire to finalize, which makes 99 ms. It includes phases
  // such as the 9 ms one that have no check of their own above. The small tolerance absorbs
  // rounding in the sum.
  EXPECT_NEAR(s.totalRenderSeconds, (7 + 8 + 9 + 10 + 11 + 12 + 13 + 14 + 15) / 1000.0, 1e-12);
  EXPECT_TRUE(qorv_native::runtimeFrameTimingIsValid(&t));

  // A sample of 1 ms moves that from update to physics.
  qorv_native::runtimeFrameTimingDeriveSubsystems(&s, &t, FixedPhysicsTiming{0.001, kMs, 0, 0, 1});
  EXPECT_DOUBLE_EQ(s.updateSeconds, 0.002);
  EXPECT_DOUBLE_EQ(s.physicsSeconds, 0.006);

  struct Case {
    const char* name;
    FixedPhysicsTiming sample;
    std::uint64_t invalid;
  };
  // The fourth field of a sample is its error count and the fifth its valid flag. Reported errors
  // are passed on as the invalid count (3 here), while each other fault counts as one. In the last
  // row 4 ms of physics cannot fit in an update phase of 3 ms.
  const Case faulty[] = {
      {"not valid", {0.0, 0, 0, 0, 0}, 1},
      {"errors", {0.0, 0, 0, 3, 1}, 3},
      {"seconds disagree with nanoseconds", {0.002, kMs, 0, 0, 1}, 1},
      {"longer than the update phase", {0.004, 4 * kMs, 0, 0, 1}, 1},
  };
  for (const Case& c : faulty) {
    // Deriving from a faulty sample marks the record itself invalid, so each case works on a fresh
    // copy of the good one.
    RuntimeFrameTiming copy = t;
    qorv_native::runtimeFrameTimingDeriveSubsystems(&s, &copy, c.sample);
    EXPECT_EQ(s.invalidFixedPhysicsCount, c.invalid) << c.name;
    EXPECT_EQ(s.fixedPhysicsValid, 0) << c.name;
    // The rejected sample moves no time: update keeps the whole 3 ms of its phase.
    EXPECT_DOUBLE_EQ(s.updateSeconds, 0.003) << c.name;
    EXPECT_FALSE(qorv_native::runtimeFrameTimingIsValid(&copy)) << c.name;
  }

  // An unfinished record has no valid work.
  RuntimeFrameTiming open;
  clock.begin(&open);
  qorv_native::runtimeFrameTimingDeriveSubsystems(&s, &open, FixedPhysicsTiming{0.0, 0, 0, 0, 1});
  EXPECT_EQ(s.workValid, 0);
  // The sample here is a good one. It is counted as invalid because the unfinished record offers
  // no update time to check it against.
  EXPECT_EQ(s.invalidFixedPhysicsCount, 1u);
  EXPECT_EQ(s.totalRenderSeconds, 0.0);
}

TEST(FrameTiming, AFrameOfExactlyTheBudgetIsNoAnomalyUnlessTheWakeDroppedDeadlines) {
  RuntimeFrameTiming t = closed_frame(10, 9);
  // The budget of one frame at 60 Hz, 1000 / 60 ms, as the nearest double. The value must match to
  // the last bit, since the test sits right on the limit.
  t.workMs = 16.666666666666668;
  EXPECT_FALSE(qorv_native::runtimeFrameTimingIsAnomaly(&t));
  t.pacing.wake_dropped_deadlines = 1;
  EXPECT_TRUE(qorv_native::runtimeFrameTimingIsAnomaly(&t));
  EXPECT_EQ(qorv_native::runtimeFrameTimingClassify(&t), anomaly::kPacerOversleep);
  t.pacing.wake_dropped_deadlines = 0;
  // The next double above the budget, the smallest excess there can be, already makes an anomaly:
  // the comparison is strict.
  t.workMs = std::nextafter(16.666666666666668, 17.0);
  EXPECT_TRUE(qorv_native::runtimeFrameTimingIsAnomaly(&t));
  // Any missed or dropped deadline makes one, and an invalid frame never is.
  for (int flag = 0; flag < 3; ++flag) {
    // Five milliseconds are well within the budget, so the pacing flag alone can be what makes the
    // anomaly.
    RuntimeFrameTiming u = closed_frame(5, 4);
    if (flag == 0) u.pacing.work_missed_deadline = 1;
    if (flag == 1) u.pacing.wake_missed_deadline = 1;
    if (flag == 2) u.pacing.work_dropped_deadlines = 1;
    EXPECT_TRUE(qorv_native::runtimeFrameTimingIsAnomaly(&u)) << flag;
    // One invalid clock is enough to rule the frame out, even with the deadline flag still set.
    u.threadValid = 0;
    EXPECT_FALSE(qorv_native::runtimeFrameTimingIsAnomaly(&u)) << flag;
  }
}

TEST(FrameTiming, TheFirstRuleThatHoldsNamesTheClass) {
  struct Case {
    const char* name;
    double work, mainCpu, processCpu, otherThread;
    double acquire, submit, present, fence, captureRecord, capturePublish;
    bool capture, gpuValid;
    double gpu;
    std::uint32_t wakeDropped;
    std::uint32_t expected;
  };
  // Several rows meet more than one condition, so the order of the rules decides. The first has a
  // capture and a 30 ms GPU time, but its 10 ms of work are within budget, so the oversleep wins.
  // Over budget, a dropped wake is considered only after the capture, GPU, driver and CPU rules.
  // The limits are inclusive here: a GPU time of exactly the budget counts, as do 4 + 3 + 2 + 1 =
  // 10 ms of driver time, or 10 ms of main thread CPU, in 20 ms of work.
  const Case cases[] = {
      {"oversleep within budget", 10, 1, 9, 0, 0, 0, 0, 0, 0, 0, true, true, 30, 2, anomaly::kPacerOversleep},
      {"capture files", 30, 1, 30, 0, 0, 0, 0, 0, 3, 1, true, false, 0, 0, anomaly::kCaptureIo},
      {"capture threads", 30, 1, 30, 17, 0, 0, 0, 0, 0, 0, true, false, 0, 0, anomaly::kCaptureIo},
      {"capture driver", 30, 1, 30, 0, 5, 5, 5, 5, 0, 0, true, true, 10, 0, anomaly::kCaptureIo},
      {"capture driver on a slow GPU", 30, 1, 30, 0, 5, 5, 5, 5, 0, 0, true, true, 20, 0, anomaly::kEngineGpu},
      {"gpu", 30, 1, 30, 0, 0, 0, 0, 0, 0, 0, false, true, 16.666666666666668, 0, anomaly::kEngineGpu},
      {"driver over budget", 40, 1, 40, 0, 17, 0, 0, 0, 0, 0, false, false, 0, 0, anomaly::kPresentDriver},
      {"driver over half", 20, 1, 20, 0, 4, 3, 2, 1, 0, 0, false, true, 5, 0, anomaly::kPresentDriver},
      {"cpu over half", 20, 10, 20, 0, 1, 0, 0, 0, 0, 0, false, false, 0, 0, anomaly::kEngineCpu},
      {"oversleep over budget", 20, 5, 20, 0, 1, 0, 0, 0, 0, 0, false, false, 0, 1, anomaly::kPacerOversleep},
      {"descheduled", 20, 5, 6, 0, 1, 0, 0, 0, 0, 0, false, false, 0, 0, anomaly::kHostDeschedule},
      {"nothing else", 20, 5, 8, 0, 1, 0, 0, 0, 0, 0, false, false, 0, 0, anomaly::kUnclassified},
  };
  for (const Case& c : cases) {
    // Begins from a valid closed frame and overwrites every input of the rules. The figures need
    // not agree with each other: `otherThreadCpuMs` is set directly and not recomputed from
    // process and main thread time.
    RuntimeFrameTiming t = closed_frame(1, 1);
    t.workMs = c.work;
    t.mainCpuMs = c.mainCpu;
    t.processCpuMs = c.processCpu;
    t.otherThreadCpuMs = c.otherThread;
    t.wallPhaseMs[phase::kAcquire] = c.acquire;
    t.wallPhaseMs[phase::kSubmit] = c.submit;
    t.wallPhaseMs[phase::kPresent] = c.present;
    t.wallPhaseMs[phase::kFence] = c.fence;
    t.wallPhaseMs[phase::kCaptureRecord] = c.captureRecord;
    t.wallPhaseMs[phase::kCapturePublish] = c.capturePublish;
    t.captureAttempted = c.capture ? 1 : 0;
    t.gpuValid = c.gpuValid ? 1 : 0;
    t.gpuMs = c.gpu;
    t.pacing.wake_dropped_deadlines = c.wakeDropped;
    EXPECT_EQ(qorv_native::runtimeFrameTimingClassify(&t), c.expected) << c.name;
  }
}

TEST(FrameTiming, ClassNames) {
  // The position in this list is the class number, so reordering the classes has to change the
  // names with them. Number 9 is past the last class and falls back to "unclassified".
  const char* names[] = {"engine-cpu",      "engine-gpu",      "capture-io",  "present-driver",
                         "pacer-oversleep", "host-deschedule", "unclassified"};
  for (std::uint32_t c = 0; c < 7; ++c) EXPECT_STREQ(qorv_native::runtimeFrameAnomalyClassName(c), names[c]);
  EXPECT_STREQ(qorv_native::runtimeFrameAnomalyClassName(9), "unclassified");
}

}  // namespace
}  // namespace runtime_frame_timing_test
