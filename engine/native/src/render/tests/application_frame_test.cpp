// The render bridge's application frame: its storage and counters, view
// validation (capacities, counts, scene opacity, moved views), captures with
// and without a producer, and synchronised counts. Nothing is allocated per
// capture.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "qorv_native/application_frame.h"
#include "qorv_testing/counting_allocator.h"

namespace application_frame_test {
namespace {

using namespace qorv_native;

// The frame's producer for the running test.
std::function<int(ApplicationFrame*)> g_producer;
// The frame takes a plain function pointer, which cannot carry lambda captures, so this forwards
// to whatever the running test stored. Calling an empty std::function throws, so a test must set
// g_producer before it captures through the fixture's frame.
int produce(ApplicationFrame* frame) { return g_producer(frame); }

// Each test gets a freshly initialized frame wired to produce(). The line printed by
// initialization is kept so that one test can check it and the others stay quiet.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    initialized = applicationFrameInitialize(&frame, &produce);
    startLine = testing::internal::GetCapturedStdout();
    // Checked only after the standard output capture has ended, so a failure here does not leave
    // the output redirected.
    ASSERT_TRUE(initialized);
  }
  void TearDown() override {
    applicationFrameDestroy(&frame);
    // The stored lambdas refer to locals of the test body, which are gone by now, so none may stay
    // behind for the next test.
    g_producer = nullptr;
  }

  // A capture, with what it printed on standard error.
  bool capture(std::string* err) {
    // The capture of standard error is closed before returning, whatever the result, because gtest
    // allows one such capture at a time.
    testing::internal::CaptureStderr();
    const bool captured = applicationFrameCapture(&frame);
    *err = testing::internal::GetCapturedStderr();
    return captured;
  }

  ApplicationFrame frame;
  bool initialized = false;
  std::string startLine;
};

TEST_F(Bridge, StorageAndItsCounters) {
  EXPECT_EQ(startLine,
            "[render-bridge] fixed-capacity entities=8192 emitters=512 lights=133 uiCommands=8192 uiTextBytes=385024 "
            "nativeAllocationsPerCapture=0\n");
  // The views share one block of pointer slots, laid end to end: entities start at 0, emitters at
  // 8192, and lights at 8192 + 512 = 8704. The casts to void pointers let slots of different types
  // be compared by address.
  EXPECT_EQ(static_cast<void*>(frame.entities.data), static_cast<void*>(frame.storage));
  EXPECT_EQ(static_cast<void*>(frame.emitters.data), static_cast<void*>(frame.storage + 8192));
  EXPECT_EQ(static_cast<const void*>(frame.lights.data), static_cast<const void*>(frame.storage + 8704));
  // The fixture's own frame is already live, so the counter is compared with this baseline and not
  // with a fixed number.
  const std::uint64_t live = applicationFrameLiveStorageCount();
  ApplicationFrame second;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(applicationFrameInitialize(&second, nullptr));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(applicationFrameLiveStorageCount(), live + 1);
  applicationFrameDestroy(&second);
  applicationFrameDestroy(&second);
  EXPECT_EQ(applicationFrameLiveStorageCount(), live) << "a second destroy counts nothing";
  EXPECT_FALSE(applicationFrameInitialize(nullptr, nullptr));
  applicationFrameDestroy(nullptr);
  EXPECT_EQ(applicationFrameLiveStorageCount(), live);
}

TEST_F(Bridge, WithoutAProducerEveryViewStartsEmpty) {
  ApplicationFrame plain;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(applicationFrameInitialize(&plain, nullptr));
  testing::internal::GetCapturedStdout();
  // Stale counts and an opacity of 0.5 are planted so that the checks below prove the capture
  // resets them, and do not merely see the values left by initialization.
  plain.lights.count = plain.lights.required = 3;
  plain.uiCommands.count = plain.uiCommands.required = 5;
  plain.sceneOpacity = 0.5f;
  EXPECT_TRUE(applicationFrameCapture(&plain));
  EXPECT_EQ(plain.lights.count, 0);
  EXPECT_EQ(plain.uiCommands.count, 0);
  EXPECT_EQ(plain.sceneOpacity, 1.0f);
  EXPECT_EQ(plain.synchronizedLights, 0u);
  EXPECT_EQ(plain.captures, 1u);
  applicationFrameDestroy(&plain);
  // Destroying the frame takes its storage away, and a capture then has to report failure, as it
  // does for a null frame.
  EXPECT_FALSE(applicationFrameCapture(&plain)) << "no storage";
  EXPECT_FALSE(applicationFrameCapture(nullptr));
}

TEST_F(Bridge, ViewValidation) {
  // One case: fill spoils or adjusts the frame from inside the producer, and valid is the result
  // the capture must give.
  struct Row {
    const char* name;
    std::function<void(ApplicationFrame&)> fill;
    bool valid;
  };
  const float nan = std::nanf("");
  const Row rows[] = {
      {"133 lights", [](ApplicationFrame& f) { f.lights.count = f.lights.required = 133; }, true},
      {"134 lights", [](ApplicationFrame& f) { f.lights.count = f.lights.required = 134; }, false},
      {"required below the count", [](ApplicationFrame& f) { f.lights.count = 2;
         // The required number may not be smaller than the number delivered, so 1 against a count
         // of 2 is refused.
         f.lights.required = 1; }, false},
      {"required beyond the count", [](ApplicationFrame& f) { f.entities.count = 2;
         // Here 9000 is past the capacity of 8192 and still valid: the count of 2 has to fit,
         // while the required number may exceed the capacity.
         f.entities.required = 9000; }, true},
      {"a negative count", [](ApplicationFrame& f) { f.uiText.count = -1; }, false},
      {"a changed capacity", [](ApplicationFrame& f) { f.emitters.capacity = 511; }, false},
      {"opacity -0.0", [](ApplicationFrame& f) { f.sceneOpacity = -0.0f; }, true},
      {"opacity 1.0", [](ApplicationFrame& f) { f.sceneOpacity = 1.0f; }, true},
      {"opacity subnormal", [](ApplicationFrame& f) { f.sceneOpacity = 1e-40f; }, true},
      {"opacity 1.0000001", [](ApplicationFrame& f) { f.sceneOpacity = 1.0000001f; }, false},
      {"opacity -0.25", [](ApplicationFrame& f) { f.sceneOpacity = -0.25f; }, false},
      {"opacity NaN", [nan](ApplicationFrame& f) { f.sceneOpacity = nan; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row is held by reference, which works because the capture runs within the same pass of
    // the loop.
    g_producer = [&row](ApplicationFrame* f) {
      // Opacity and lights return to valid values before each fill, so the 133 lights of the first
      // row, for instance, do not reach a later one.
      f->sceneOpacity = 1.0f;
      f->lights.count = f->lights.required = 0;
      row.fill(*f);
      return 0;
    };
    // The failure counter is not reset between rows, so each row compares it with its own starting
    // value: one more for a refused view, unchanged for a valid one.
    const std::uint64_t failures = applicationFrameCaptureFailureCount();
    std::string err;
    EXPECT_EQ(capture(&err), row.valid);
    EXPECT_EQ(applicationFrameCaptureFailureCount(), failures + (row.valid ? 0 : 1));
    if (!row.valid) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The phase is after-composition because the producer itself introduced the bad value.
      EXPECT_EQ(err.rfind("[render-bridge] invalid snapshot view phase=after-composition entities=", 0), 0u) << err;
      // Put the frame back for the next row.
      frame.emitters.capacity = 512;
      // The producer resets only opacity and lights. Without these lines the capacity of 511 or
      // the count of -1 would still be in the frame when the next row runs.
      frame.uiText.count = 0;
      frame.lights.count = frame.lights.required = 0;
      frame.sceneOpacity = 1.0f;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST_F(Bridge, AMovedViewFailsBeforeTheProducer) {
  bool called = false;
  g_producer = [&called](ApplicationFrame*) {
    called = true;
    return 0;
  };
  frame.sceneOpacity = 1.0f;
  std::string err;
  // A capture that succeeds first shows that the frame was valid, so the later refusal can come
  // only from the moved pointer.
  ASSERT_TRUE(capture(&err));
  const std::uint64_t failures = applicationFrameCaptureFailureCount();
  called = false;
  // One element further on, the view no longer starts at its place in the storage, although its
  // count and capacity are still in range.
  frame.lights.data += 1;
  EXPECT_FALSE(capture(&err));
  EXPECT_FALSE(called);
  EXPECT_EQ(applicationFrameCaptureFailureCount(), failures + 1);
  EXPECT_EQ(err.rfind("[render-bridge] invalid snapshot view phase=before-product ", 0), 0u) << err;
  EXPECT_NE(err.find(" sceneOpacity=1.000000\n"), std::string::npos) << err;
}

TEST_F(Bridge, AFailedProducerStillPublishesItsCounts) {
  int marker = 0;
  g_producer = [&marker](ApplicationFrame* f) {
    f->sceneOpacity = 0.5f;
    // A view slot holds a pointer, so the address of a local int fills the single counted entry
    // without building an entity.
    f->entities.data[0] = reinterpret_cast<Entity*>(&marker);
    f->entities.count = 1;
    f->entities.required = 4;
    f->generation = 77;
    // A non-zero result marks the capture as failed. The message then shows the required number
    // over the capacity, 4/8192, and not the count of 1.
    return 3;
  };
  std::string err;
  EXPECT_FALSE(capture(&err));
  EXPECT_EQ(err,
            "[render-bridge] capture failed result=3 overflow=0x0 entities=4/8192 emitters=0/512 lights=0/133 "
            "uiCommands=0/8192 uiText=0/385024 generation=77 uiGeneration=0\n");
  // The synchronised number follows the count of 1, not the required 4, and is updated even though
  // the capture failed.
  EXPECT_EQ(frame.synchronizedEntities, 1u);
  g_producer = [](ApplicationFrame* f) {
    f->entities.count = f->entities.required = 0;
    // A zero result is not enough: with an overflow bit set the capture still fails, and the
    // counts are published again, now 0.
    f->overflow = 0x4;
    return 0;
  };
  EXPECT_FALSE(capture(&err));
  EXPECT_NE(err.find("capture failed result=0 overflow=0x4 "), std::string::npos) << err;
  EXPECT_EQ(frame.synchronizedEntities, 0u);
}

TEST_F(Bridge, InterfaceCountsCarryOverAndCapturesAllocateNothing) {
  // The interface views are retained from the last capture's end, so
  // commands appended after it (the overlay's) do not survive into the next.
  g_producer = [](ApplicationFrame* f) {
    f->overflow = 0;
    f->sceneOpacity = 1.0f;
    return 0;
  };
  // Nothing has been captured yet, so the retained counts are still zero and these two commands
  // must vanish.
  frame.uiCommands.count = frame.uiCommands.required = 2;
  frame.uiGeneration = 9;
  std::string err;
  ASSERT_TRUE(capture(&err));
  EXPECT_EQ(frame.uiCommands.count, 0) << "restored from the retained counts";
  frame.uiCommands.count = frame.uiCommands.required = 6;  // appended after the capture
  // The baseline is taken after the first capture. The loop calls the frame directly, since the
  // capture() helper builds strings and would allocate by itself.
  const std::uint64_t before = qorv_testing::allocation_count();
  bool captured = true;
  for (int i = 0; i < 50; ++i) {
    // The running result stands last so that an earlier failure does not short-circuit the capture
    // in later passes.
    captured = applicationFrameCapture(&frame) && applicationFrameSynchronizeViews(&frame) && captured;
  }
  EXPECT_TRUE(captured);
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  EXPECT_EQ(frame.uiCommands.count, 0);
  // One capture before the loop and 50 inside it make 51, so synchronising the views does not
  // count as a capture.
  EXPECT_EQ(frame.captures, 51u);
  EXPECT_FALSE(applicationFrameSynchronizeViews(nullptr));
}

}  // namespace

}  // namespace application_frame_test
