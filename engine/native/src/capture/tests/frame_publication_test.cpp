// The publication queue with its real worker on real files, the thumbnail
// and the export rate, without a device.
#include "qorv_native/frame_publication.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qorv_native/tessivar_capture.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"

namespace frame_publication_test {
namespace {

namespace fs = std::filesystem;
using qorv_native::FramePublication;

// Reads a little-endian value, the byte order of BMP fields. The top byte is widened to unsigned
// before the shift, so a value of 128 or more does not reach the sign bit of an int.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Splits at the newlines and drops them. A final newline ends the last line and does not start an
// empty one, so the status file gives exactly eight entries; an empty text gives none.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  const std::string text = qorv_testing::read_text(path);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Follows the smallest frame through the queue and checks both files byte by byte and line by
// line, with the status read once before the frame and once after it.
TEST(FramePublication, OneByOneFrameAndItsStatus) {
  qorv_testing::ScratchDirectory dir;
  FramePublication* queue = nullptr;
  ASSERT_TRUE(qorv_native::framePublicationInitialize(&queue, 1, 1, 1, (dir / "frame.bmp").c_str(),
                                                      (dir / "status.txt").c_str()));
  // The ready status is on disk when initialize returns, so it can be read without waiting for the
  // worker.
  std::vector<std::string> ready = lines_of(dir / "status.txt");
  ASSERT_EQ(ready.size(), 8u);
  EXPECT_EQ(ready[0], "capture ready");
  EXPECT_EQ(ready[1].rfind("captured at: ", 0), 0u);
  // The time differs on each run, so only the length of the line is compared with that of a
  // sample.
  EXPECT_EQ(ready[1].size(), std::string("captured at: 2024-01-01T00:00:00Z").size());
  EXPECT_EQ(ready[2], "capture mode: gpu_frame_export_async_bounded");
  EXPECT_EQ(ready[3], "frame number: 0");
  EXPECT_EQ(ready[4], "frame size: 1x1");
  EXPECT_EQ(ready[5], "artifact content type: image/bmp");
  EXPECT_EQ(ready[6], "capture artifact path: " + (dir / "frame.bmp"));
  EXPECT_EQ(ready[7], "detail: waiting for first rendered frame");

  const std::uint8_t pixel[4] = {10, 20, 30, 40};  // R, G, B, A
  ASSERT_TRUE(qorv_native::framePublicationEnqueue(&queue, pixel, 4, 7));
  // Destroying the queue serves as the flush: it finishes the accepted frame and ends the worker,
  // so the files can be read right after it.
  qorv_native::framePublicationDestroy(&queue);
  EXPECT_EQ(queue, nullptr);

  const std::vector<std::uint8_t> bmp = qorv_testing::read_file(dir / "frame.bmp");
  // 54 bytes of headers and one pixel of four bytes.
  ASSERT_EQ(bmp.size(), 58u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  // The BMP fields in order: the file size at 2, the offset of the pixels at 10 and the size of
  // the second header at 14. The two headers take 14 + 40 = 54 bytes, where the pixels begin.
  EXPECT_EQ(u32_at(bmp, 2), 58u);
  EXPECT_EQ(u32_at(bmp, 10), 54u);
  EXPECT_EQ(u32_at(bmp, 14), 40u);
  EXPECT_EQ(static_cast<std::int32_t>(u32_at(bmp, 18)), 1);
  // A negative height marks rows stored from the top down, so the frame's rows are written in
  // their own order without flipping.
  EXPECT_EQ(static_cast<std::int32_t>(u32_at(bmp, 22)), -1);
  EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);
  EXPECT_EQ(bmp[28] | bmp[29] << 8, 32);
  EXPECT_EQ(u32_at(bmp, 34), 4u);
  // Pixels per metre, about 72 per inch.
  EXPECT_EQ(u32_at(bmp, 38), 2835u);
  // Red and blue exchanged into blue, green, red, alpha; alpha as it was.
  EXPECT_EQ((std::vector<std::uint8_t>(bmp.begin() + 54, bmp.end())), (std::vector<std::uint8_t>{30, 20, 10, 40}));
  const std::vector<std::string> passed = lines_of(dir / "status.txt");
  EXPECT_EQ(passed[0], "capture passed");
  EXPECT_EQ(passed[3], "frame number: 7");
  EXPECT_EQ(passed[7], "detail: latest frame exported from Vulkan swapchain");
  // Only the two files: no temporary is left behind.
  EXPECT_EQ(qorv_testing::files_below(dir.path()).size(), 2u);
}

// The worker is held on its first frame by a named pipe in place of the
// temporary file: opening it for writing waits for a reader, so both slots
// stay busy until the test reads the pipe.
TEST(FramePublication, ABusyQueueRefusesAThirdFrameAndDrainsOnDestroy) {
  qorv_testing::ScratchDirectory dir;
  // The worker writes to the target name with .tmp added, so the pipe has to be there before the
  // frame is queued.
  ASSERT_EQ(::mkfifo((dir / "one.bmp.tmp").c_str(), 0600), 0);
  FramePublication* queue = nullptr;
  ASSERT_TRUE(qorv_native::framePublicationInitialize(&queue, 2, 2, 0, (dir / "frame.bmp").c_str(), nullptr));
  const std::vector<std::uint8_t> pixels(16, 0xAB);
  // This frame passes a null status path and the next an empty one; both mean that no status is
  // written for it.
  EXPECT_TRUE(qorv_native::framePublicationEnqueueToPath(&queue, pixels.data(), 16, 1, (dir / "one.bmp").c_str(),
                                                         nullptr));
  EXPECT_TRUE(qorv_native::framePublicationEnqueueToPath(&queue, pixels.data(), 16, 2, (dir / "two.bmp").c_str(), ""));
  // The worker holds one slot and the second frame waits in the other. The call returns false at
  // once and does not wait for a free slot, so the frame loop is not held up.
  EXPECT_FALSE(qorv_native::framePublicationEnqueue(&queue, pixels.data(), 16, 3)) << "both slots are busy";
  EXPECT_FALSE(qorv_native::framePublicationEnqueue(&queue, pixels.data(), 15, 4)) << "the wrong size";
  {
    // The worker changes these counters from its own thread, so they are read under the queue's
    // mutex.
    std::lock_guard lock(queue->mutex);
    // The frame without a slot and the one of 15 bytes instead of 2 * 2 * 4 = 16 are both counted.
    EXPECT_EQ(queue->rejected, 2u);
    EXPECT_EQ(queue->highWater, 2u);
    EXPECT_EQ(queue->submitted, 2u);
  }
  std::vector<std::uint8_t> piped;
  // The reader must be running before the queue is destroyed. Destroy waits for the worker and the
  // worker waits for someone to open the pipe, so in the opposite order the test would hang.
  std::thread reader([&] { piped = qorv_testing::read_file(dir / "one.bmp.tmp"); });
  qorv_native::framePublicationDestroy(&queue);
  reader.join();
  EXPECT_EQ(piped.size(), 54u + 16u) << "the first frame, written whole";
  // The second frame was only waiting when destroy was called, and it is still written.
  EXPECT_EQ(qorv_testing::read_file(dir / "two.bmp").size(), 54u + 16u);
  EXPECT_EQ(qorv_testing::read_file(dir / "two.bmp")[54], 0xAB) << "unchanged without the swap";
  EXPECT_FALSE(fs::exists(dir / "status.txt")) << "no status path: no status file";
}

// Goes through the refused arguments of initialize and enqueue, then the refusal of a queue that
// is stopping, and tells by the counter which of them are counted.
TEST(FramePublication, RefusalsAndAnEnqueueAfterStop) {
  qorv_testing::ScratchDirectory dir;
  const std::string frame = dir / "frame.bmp";
  FramePublication* queue = nullptr;
  EXPECT_FALSE(qorv_native::framePublicationInitialize(nullptr, 1, 1, 0, frame.c_str(), nullptr));
  EXPECT_FALSE(qorv_native::framePublicationInitialize(&queue, 0, 1, 0, frame.c_str(), nullptr));
  EXPECT_FALSE(qorv_native::framePublicationInitialize(&queue, 1, 1, 0, "", nullptr));
  // 32768 * 32768 * 4 is 2^32, one more than an unsigned 32-bit size field can hold, even before
  // the headers are added.
  EXPECT_FALSE(qorv_native::framePublicationInitialize(&queue, 32768, 32768, 0, frame.c_str(), nullptr))
      << "4 GiB frames do not fit the BMP size fields";
  // 2^31 * 2^31 * 4 is 2^64, which wraps to 0 in 64 bits; a size check done after such a
  // multiplication would let it pass.
  EXPECT_FALSE(qorv_native::framePublicationInitialize(&queue, 0x80000000u, 0x80000000u, 0, frame.c_str(), nullptr));
  // None of the refusals may leave a queue behind, since the next call needs an empty holder.
  EXPECT_EQ(queue, nullptr);
  ASSERT_TRUE(qorv_native::framePublicationInitialize(&queue, 1, 1, 0, frame.c_str(), nullptr));
  EXPECT_FALSE(qorv_native::framePublicationInitialize(&queue, 1, 1, 0, frame.c_str(), nullptr)) << "already held";
  const std::uint8_t pixel[4] = {};
  EXPECT_FALSE(qorv_native::framePublicationEnqueueToPath(&queue, pixel, 4, 1, "", nullptr));
  // 1024 characters are refused as too long; the path is not shortened to fit.
  EXPECT_FALSE(qorv_native::framePublicationEnqueueToPath(&queue, pixel, 4, 1, std::string(1024, 'x').c_str(), nullptr));
  EXPECT_FALSE(qorv_native::framePublicationEnqueue(&queue, nullptr, 4, 1));
  {
    std::lock_guard lock(queue->mutex);
    EXPECT_EQ(queue->rejected, 0u) << "argument refusals are not counted";
    // The test sets the flag itself to bring about the moment between the start of a shutdown and
    // the end of the worker, which destroy does not expose.
    queue->stop = 1;
  }
  EXPECT_FALSE(qorv_native::framePublicationEnqueue(&queue, pixel, 4, 1));
  {
    std::lock_guard lock(queue->mutex);
    // Unlike the bad arguments above, a valid frame that comes too late is counted.
    EXPECT_EQ(queue->rejected, 1u);
  }
  qorv_native::framePublicationDestroy(&queue);
  qorv_native::framePublicationDestroy(&queue);  // an empty holder: nothing
}

// Covers both ways to a failed status: a write that fails in the worker, and a failure reported by
// the caller.
TEST(FramePublication, AnUnwritableDirectoryLeavesAFailedStatus) {
  qorv_testing::ScratchDirectory dir;
  FramePublication* queue = nullptr;
  // Initialize does not look at the artifact's directory, so it succeeds here; the missing
  // directory shows only when the worker opens the file.
  ASSERT_TRUE(qorv_native::framePublicationInitialize(&queue, 1, 1, 0, (dir / "missing/frame.bmp").c_str(),
                                                      (dir / "status.txt").c_str()));
  const std::uint8_t pixel[4] = {};
  ASSERT_TRUE(qorv_native::framePublicationEnqueue(&queue, pixel, 4, 5));
  // Waits until the worker has tried the frame, so the status read next is the final one.
  qorv_native::framePublicationDestroy(&queue);
  const std::vector<std::string> status = lines_of(dir / "status.txt");
  EXPECT_EQ(status[0], "capture failed");
  EXPECT_EQ(status[3], "frame number: 5");
  // Only the start is compared, as the rest of the line depends on the error.
  EXPECT_EQ(status[7].rfind("detail: failed to open frame artifact: ", 0), 0u) << status[7];

  // Destroy emptied the holder, so the same variable can take a new queue.
  ASSERT_TRUE(qorv_native::framePublicationInitialize(&queue, 1, 1, 0, (dir / "frame.bmp").c_str(),
                                                      (dir / "status.txt").c_str()));
  // The status is written before the call returns, so the file is read straight away without
  // destroying the queue.
  qorv_native::framePublicationReportFailure(&queue, 9, "swapchain image index out of range");
  EXPECT_EQ(lines_of(dir / "status.txt")[7], "detail: swapchain image index out of range");
  std::uint64_t failures = 0;
  {
    std::lock_guard lock(queue->mutex);
    failures = queue->failures;
  }
  // The failure of the first queue does not count here, since the counter belongs to the new one.
  EXPECT_EQ(failures, 1u);
  qorv_native::framePublicationDestroy(&queue);
}

// A screenshot written to its own path that fails is handed to the frame
// loop once, with its path; harness frames and written screenshots are not.
TEST(FramePublication, AFailedScreenshotIsReportedOnceWithItsPath) {
  qorv_testing::ScratchDirectory dir;
  FramePublication* queue = nullptr;
  // The harness path lies in a directory that does not exist, so each plain enqueue fails while
  // frames with a path of their own can still succeed.
  ASSERT_TRUE(qorv_native::framePublicationInitialize(&queue, 1, 1, 0, (dir / "missing/harness.bmp").c_str(),
                                                      (dir / "status.txt").c_str()));
  const std::uint8_t pixel[4] = {};
  // Polls until the queue is empty, for about two seconds at least. It gives up without an error
  // of its own, and the checks after it then show the problem. The lock is released before each
  // sleep so that the worker can go on.
  const auto settle = [&] {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(queue->mutex);
        if (queue->queued == 0) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  // The text shows later whether a call that finds no failure leaves the buffer alone.
  char path[1024] = "unchanged";
  ASSERT_TRUE(qorv_native::framePublicationEnqueue(&queue, pixel, 4, 1));
  // Two frames fit into the two slots, so neither call depends on how fast the worker is.
  ASSERT_TRUE(qorv_native::framePublicationEnqueueToPath(&queue, pixel, 4, 2, (dir / "written.bmp").c_str(), nullptr));
  settle();
  EXPECT_FALSE(qorv_native::framePublicationTakeTargetFailure(&queue, path, sizeof path))
      << "a failed harness frame and a written screenshot are no failed screenshot";
  EXPECT_STREQ(path, "unchanged");
  EXPECT_TRUE(fs::exists(dir.path() / "written.bmp"));

  const std::string failed = dir / "gone/shot-002.bmp";
  ASSERT_TRUE(qorv_native::framePublicationEnqueueToPath(&queue, pixel, 4, 3, failed.c_str(), nullptr));
  // The failure exists only after the worker has tried to open the file, so the test waits before
  // it asks.
  settle();
  ASSERT_TRUE(qorv_native::framePublicationTakeTargetFailure(&queue, path, sizeof path));
  EXPECT_EQ(std::string(path), failed);
  EXPECT_FALSE(qorv_native::framePublicationTakeTargetFailure(&queue, path, sizeof path)) << "taken once";
  qorv_native::framePublicationDestroy(&queue);
  EXPECT_FALSE(qorv_native::framePublicationTakeTargetFailure(&queue, path, sizeof path)) << "no queue";
}

// The status file is replaced whole: while the worker rewrites it again and
// again, a reader never sees a part of it.
TEST(FramePublication, AStatusReaderNeverSeesHalfAFile) {
  qorv_testing::ScratchDirectory dir;
  const fs::path status = dir.path() / "status.txt";
  FramePublication* queue = nullptr;
  // Initialize has already written a complete status, so the reader finds a file from its first
  // pass on.
  ASSERT_TRUE(
      qorv_native::framePublicationInitialize(&queue, 1, 1, 0, (dir / "frame.bmp").c_str(), status.c_str()));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      const std::vector<std::string> lines = lines_of(status);
      // Every complete status has eight lines, whatever its text, so any other number means that a
      // partly written file was read.
      if (lines.size() != 8) ++torn;
    }
  });
  const std::uint8_t pixel[4] = {};
  for (int i = 0; i < 400; ++i) {
    // A refused frame is fine here, as the test needs many status writes and not every frame; the
    // yield gives the worker time to free a slot.
    if (!qorv_native::framePublicationEnqueue(&queue, pixel, 4, i)) std::this_thread::yield();
    // This rewrites the status from the test's thread while the worker does so from its own. The
    // detail differs in length from the worker's, so a mix of the two would not go unnoticed as
    // easily as with equal texts.
    qorv_native::framePublicationReportFailure(&queue, i, "a detail line that makes the file a little longer");
  }
  qorv_native::framePublicationDestroy(&queue);
  // Stopped only after the queue is gone, so the reader also covers the writes made while it
  // drains.
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

// What the frame loop does with each exported frame allocates nothing once the
// queue exists: the copy into a slot, the worker's files, the thumbnail.
TEST(FramePublication, PublishingFramesAllocatesNothing) {
  qorv_testing::ScratchDirectory dir;
  FramePublication* queue = nullptr;
  ASSERT_TRUE(qorv_native::framePublicationInitialize(&queue, 64, 36, 1, (dir / "frame.bmp").c_str(),
                                                      (dir / "status.txt").c_str()));
  // The frame and the thumbnail buffer are allocated before the count is taken, so only the work
  // inside the loop can change it.
  const std::vector<std::uint8_t> frame(64 * 36 * 4, 0x33);
  std::vector<std::uint8_t> thumbnail(qorv_native::kThumbnailBytes);
  const std::uint64_t before = qorv_testing::allocation_count();
  int accepted = 0;
  // Ends after 50 accepted frames or 200 tries, so a slow disk cannot make the test run on.
  // Refused frames are part of the check, since refusing must not allocate either.
  for (int i = 0; i < 200 && accepted < 50; ++i) {
    if (qorv_native::framePublicationEnqueue(&queue, frame.data(), frame.size(), i)) ++accepted;
    // 64 by 36 has the thumbnail's shape: 36 * 160 / 64 gives 90 rows, so this also runs the case
    // of a source smaller than its thumbnail.
    qorv_native::hostScreenshotThumbnailDownsample(frame.data(), frame.size(), 64, 36, true, thumbnail.data(),
                                                   thumbnail.size());
    std::this_thread::yield();
  }
  // Reporting rewrites the status file from this thread, which must not allocate either.
  qorv_native::framePublicationReportFailure(&queue, 1, "a reported failure");
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  // Without an accepted frame the check above would pass without having tested the copy or the
  // writing.
  EXPECT_GT(accepted, 0);
  qorv_native::framePublicationDestroy(&queue);
}

TEST(ScreenshotThumbnail, FitsTheSourceCentredOnTheBackground) {
  std::vector<std::uint8_t> thumbnail(qorv_native::kThumbnailBytes);
  // 1000 x 1000 of B, G, R, A = 1, 2, 3, 4: a 90 x 90 square from column 35.
  std::vector<std::uint8_t> square(1000 * 1000 * 4);
  // Each channel has a value of its own, so a swapped or shifted channel shows in the result.
  for (std::size_t i = 0; i < square.size(); i += 4) {
    square[i] = 1;
    square[i + 1] = 2;
    square[i + 2] = 3;
    square[i + 3] = 4;
  }
  ASSERT_TRUE(qorv_native::hostScreenshotThumbnailDownsample(square.data(), square.size(), 1000, 1000, true,
                                                             thumbnail.data(), thumbnail.size()));
  const auto pixel = [&](int x, int y) {
    // The thumbnail is 160 pixels wide with four bytes each and no padding between rows.
    const std::size_t at = (static_cast<std::size_t>(y) * 160 + x) * 4;
    return std::vector<int>{thumbnail[at], thumbnail[at + 1], thumbnail[at + 2], thumbnail[at + 3]};
  };
  // The full width would need 160 rows, so the 90 rows set the scale: 1000 * 90 / 1000 = 90
  // columns, starting at (160 - 90) / 2 = 35. Column 34 is the last of the left bar.
  EXPECT_EQ(pixel(34, 45), (std::vector<int>{7, 19, 31, 255}));
  EXPECT_EQ(pixel(35, 45), (std::vector<int>{3, 2, 1, 255})) << "red, green, blue from a BGRA source";
  // Column 35 + 90 - 1 = 124 is the last of the picture, and row 0 shows that there is no bar
  // above it.
  EXPECT_EQ(pixel(124, 0), (std::vector<int>{3, 2, 1, 255}));
  EXPECT_EQ(pixel(125, 89), (std::vector<int>{7, 19, 31, 255}));

  // 1920 x 1080 fills the whole thumbnail; an RGBA source keeps its order.
  std::vector<std::uint8_t> wide(1920 * 1080 * 4, 0);
  for (std::size_t i = 0; i < wide.size(); i += 4) wide[i] = 200;
  // 1080 * 160 / 1920 is exactly 90 rows, so nothing is left for the background, and the two
  // opposite corners checked below belong to the picture.
  ASSERT_TRUE(qorv_native::hostScreenshotThumbnailDownsample(wide.data(), wide.size(), 1920, 1080, false,
                                                             thumbnail.data(), thumbnail.size()));
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{200, 0, 0, 255}));
  EXPECT_EQ(pixel(159, 89), (std::vector<int>{200, 0, 0, 255}));

  // The refusals: a source one byte short, a height of zero that would be a divisor, and a
  // destination one byte short.
  EXPECT_FALSE(qorv_native::hostScreenshotThumbnailDownsample(square.data(), square.size() - 1, 1000, 1000, true,
                                                              thumbnail.data(), thumbnail.size()));
  EXPECT_FALSE(qorv_native::hostScreenshotThumbnailDownsample(square.data(), square.size(), 1000, 0, true,
                                                              thumbnail.data(), thumbnail.size()));
  EXPECT_FALSE(qorv_native::hostScreenshotThumbnailDownsample(square.data(), square.size(), 1000, 1000, true,
                                                              thumbnail.data(), thumbnail.size() - 1));
}

TEST(FrameExport, HarnessRate) {
  struct Row {
    const char* text;
    double interval;
  };
  // Unset, zero, negative and non-numeric texts fall back to 10 frames per second. 120 is capped
  // to 60, 60 itself passes, and "5fps" counts as 5 because the text after the number is ignored.
  const Row rows[] = {{nullptr, 0.1}, {"0", 0.1},          {"-5", 0.1}, {"fast", 0.1},
                      {"120", 1.0 / 60}, {"2.5", 0.4}, {"60", 1.0 / 60}, {"5fps", 0.2}};
  for (const Row& row : rows) {
    EXPECT_DOUBLE_EQ(qorv_native::tessivarCaptureIntervalFromText(row.text), row.interval)
        << (row.text != nullptr ? row.text : "unset");
  }
}

// Sets the flags and sizes by hand on a plain object, so the rules for what is due and what is
// refused can be checked without a device.
TEST(FrameExport, WithoutResourcesNothingIsCapturedOrRequested) {
  qorv_native::TessivarCapture capture;
  capture.generation = 1;
  EXPECT_FALSE(qorv_native::tessivarCaptureShouldCapture(&capture, 0.0));
  // Images that cannot be copied from refuse screenshots.
  EXPECT_FALSE(qorv_native::tessivarCaptureRequestScreenshot(&capture, "/tmp/shot.bmp"));
  // From here the object claims to have its resources, which also makes the later request skip
  // building them.
  capture.resourcesReady = 1;
  capture.exportEnabled = 1;
  capture.captureInterval = 0.1;
  EXPECT_TRUE(qorv_native::tessivarCaptureShouldCapture(&capture, 5.0)) << "the first harness frame";
  capture.lastCaptureTime = 5.0;
  EXPECT_FALSE(qorv_native::tessivarCaptureShouldCapture(&capture, 5.05));
  // 5.125 is exact in binary. 5.1 - 5.0 comes out slightly below 0.1, so a test at 5.1 would fail
  // through rounding alone.
  EXPECT_TRUE(qorv_native::tessivarCaptureShouldCapture(&capture, 5.125));
  capture.transferSourceSupported = 1;
  capture.readbackPending = 1;
  EXPECT_FALSE(qorv_native::tessivarCaptureRequestScreenshot(&capture, "/tmp/shot.bmp")) << "a read-back is pending";
  capture.readbackPending = 0;
  // Read-back resources without a queue (as the recording makes them): the
  // first screenshot makes the queue, to its own path and no status file.
  capture.width = 1;
  // The queue needs a real frame size, and one pixel of four bytes is enough.
  capture.height = 1;
  capture.frameBytes = 4;
  EXPECT_TRUE(qorv_native::tessivarCaptureRequestScreenshot(&capture, "/tmp/shot.bmp"));
  ASSERT_NE(capture.publication, nullptr);
  // The queue's own path is that of the first screenshot, because no harness path was set.
  EXPECT_STREQ(capture.publication->artifactPath, "/tmp/shot.bmp");
  EXPECT_STREQ(capture.publication->statusPath, "");
  EXPECT_FALSE(qorv_native::tessivarCaptureRequestScreenshot(&capture, "/tmp/other.bmp")) << "one at a time";
  // Only 0.05 seconds have passed since the last harness frame, so the interval of 0.1 alone would
  // not make a frame due.
  EXPECT_TRUE(qorv_native::tessivarCaptureShouldCapture(&capture, 5.05)) << "a screenshot is due at once";
  std::uint64_t generation = 0;
  std::vector<std::uint8_t> out(qorv_native::kThumbnailBytes);
  // The screenshot is only requested; the thumbnail is made when the pixels are read back.
  EXPECT_FALSE(qorv_native::tessivarCaptureCopyLatestScreenshotThumbnail(&capture, out.data(), out.size(), &generation));
  qorv_native::framePublicationDestroy(&capture.publication);
  capture.resourcesReady = 0;  // nothing else to release
}

// The gameplay recording's frames share the read-back: a request makes the
// frame due, and after the fence the sink receives it once; a read-back that
// could not be recorded reaches it without pixels. Such a frame is no harness
// frame and writes nothing.
TEST(FrameExport, ARecordingFrameReachesItsSinkOnceAndAFailedOneWithoutPixels) {
  qorv_native::TessivarCapture capture;
  capture.generation = 1;
  capture.width = 640;
  capture.height = 360;
  capture.format = VK_FORMAT_R8G8B8A8_UNORM;
  // Transfer support is still off in the new object, so the read-back cannot be set up and no
  // request is noted.
  EXPECT_FALSE(qorv_native::tessivarCaptureRequestRecordingFrame(&capture, 1.0)) << "images not copied from";
  EXPECT_FALSE(qorv_native::tessivarCaptureShouldCapture(&capture, 1.0));

  capture.transferSourceSupported = 1;
  capture.resourcesReady = 1;  // stands for the resources; there is no device
  ASSERT_TRUE(qorv_native::tessivarCaptureRequestRecordingFrame(&capture, 2.5));
  EXPECT_TRUE(qorv_native::tessivarCaptureShouldCapture(&capture, 2.5));
  // A generation that does not match: nothing recorded.
  EXPECT_EQ(qorv_native::tessivarCaptureRecord(&capture, nullptr, 0), VK_NULL_HANDLE);
  EXPECT_FALSE(qorv_native::tessivarCaptureShouldCapture(&capture, 2.6)) << "the request was taken";

  std::vector<qorv_native::CaptureRecordingFrame> seen;
  const qorv_native::CaptureRecordingSink sink = [](void* context, const qorv_native::CaptureRecordingFrame& frame) {
    static_cast<std::vector<qorv_native::CaptureRecordingFrame>*>(context)->push_back(frame);
  };
  qorv_native::tessivarCaptureWriteLatestTo(&capture, sink, &seen);
  // The first call cleared the due flag, so this one must not reach the sink; the count of one
  // below covers both calls.
  qorv_native::tessivarCaptureWriteLatestTo(&capture, sink, &seen);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].pixels, nullptr);
  EXPECT_EQ(seen[0].width, 640u);
  EXPECT_EQ(seen[0].height, 360u);
  // Rows are tightly packed: 640 pixels of four bytes.
  EXPECT_EQ(seen[0].rowBytes, 2560u);
  EXPECT_FALSE(seen[0].bgra) << "red first for an RGBA swapchain";
  // The time given with the request, not the time of delivery.
  EXPECT_DOUBLE_EQ(seen[0].time, 2.5);
  // A frame is numbered only for the harness or a screenshot, and only once it is recorded.
  EXPECT_EQ(capture.frameCounter, 0u);
  EXPECT_EQ(capture.publication, nullptr);
  capture.resourcesReady = 0;
}

// An export replaced with its swapchain hands the screenshot it still
// carried to the next generation's export as failed: one accepted but never
// read back, or one whose file fails while the old queue drains.
TEST(FrameExport, AReplacedExportHandsItsUnfinishedScreenshotOn) {
  qorv_testing::ScratchDirectory dir;
  // Allocated with new because tessivarCaptureReplace deletes the export it is given; the
  // successor stays with the test and can live on the stack.
  auto* requested = new qorv_native::TessivarCapture{};
  requested->screenshotRequested = 1;
  std::snprintf(requested->requestedScreenshotPath, sizeof requested->requestedScreenshotPath, "%s",
                (dir / "never-read.bmp").c_str());
  qorv_native::TessivarCapture successor;
  // The old export has neither resources nor a queue, so the path can come only from its
  // unrecorded request.
  qorv_native::tessivarCaptureReplace(requested, &successor);
  char path[1024] = {};
  ASSERT_TRUE(qorv_native::tessivarCaptureTakeFailedScreenshot(&successor, path, sizeof path));
  EXPECT_EQ(std::string(path), dir / "never-read.bmp");
  EXPECT_FALSE(qorv_native::tessivarCaptureTakeFailedScreenshot(&successor, path, sizeof path));

  auto* writing = new qorv_native::TessivarCapture{};
  // Lets the old export pass for complete. Its Vulkan handles are null, so apart from the queue
  // there is nothing for the release to destroy.
  writing->resourcesReady = 1;  // only the queue is real
  ASSERT_TRUE(qorv_native::framePublicationInitialize(&writing->publication, 1, 1, 0, (dir / "harness.bmp").c_str(),
                                                      nullptr));
  const std::uint8_t pixel[4] = {};
  const std::string failing = dir / "gone/shot.bmp";
  ASSERT_TRUE(
      qorv_native::framePublicationEnqueueToPath(&writing->publication, pixel, 4, 1, failing.c_str(), nullptr));
  // The worker may not have reached the file yet. The failure is found because the queue is
  // drained before it is asked, so the result does not depend on timing.
  qorv_native::tessivarCaptureReplace(writing, &successor);
  ASSERT_TRUE(qorv_native::tessivarCaptureTakeFailedScreenshot(&successor, path, sizeof path));
  EXPECT_EQ(std::string(path), failing);

  // A written screenshot is nothing to hand on.
  auto* written = new qorv_native::TessivarCapture{};
  written->resourcesReady = 1;
  ASSERT_TRUE(qorv_native::framePublicationInitialize(&written->publication, 1, 1, 0, (dir / "harness.bmp").c_str(),
                                                      nullptr));
  ASSERT_TRUE(qorv_native::framePublicationEnqueueToPath(&written->publication, pixel, 4, 1,
                                                         (dir / "shot.bmp").c_str(), nullptr));
  qorv_native::tessivarCaptureReplace(written, &successor);
  // The successor was emptied by the take above, so a failure found here could only come from this
  // last export.
  EXPECT_FALSE(qorv_native::tessivarCaptureTakeFailedScreenshot(&successor, path, sizeof path));
  // The file exists because replacing the export finished its queue and did not drop the waiting
  // frame.
  EXPECT_TRUE(fs::exists(dir.path() / "shot.bmp"));
}

}  // namespace

}  // namespace frame_publication_test
