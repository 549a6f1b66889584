#pragma once
// The frame publication queue: captured frames leave the main thread as
// copies in one of two fixed slots, and a background worker turns each into
// an uncompressed BMP file (written under a temporary name and renamed over
// the target) and rewrites a small status file that an outside runner reads
// (docs/frame-export.md). Nothing is encoded or written on the main thread,
// and the producer never blocks: with both slots busy a frame is dropped and
// counted. The producer is the main thread (enqueue, failure reports,
// destroy); one mutex guards the indices, counters and flags.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace qorv_native {

inline constexpr std::uint32_t kFramePublicationSlots = 2;
inline constexpr std::size_t kFramePublicationPathCapacity = 1024;
inline constexpr std::uint32_t kBmpHeaderBytes = 54;
// The largest frame whose BMP size fields fit in 32 bits.
inline constexpr std::uint64_t kMaxPublishedFrameBytes = 4294967242;

struct FramePublicationSlot {
  std::uint8_t* pixels = nullptr;  // into the queue's storage
  std::int32_t frameNumber = 0;
  char artifactPath[kFramePublicationPathCapacity] = {};  // empty: the queue's default paths
  char statusPath[kFramePublicationPathCapacity] = {};    // with an artifact path; empty: no status file
};

struct FramePublication {
  std::thread worker;
  std::mutex mutex;
  std::condition_variable wake;
  std::uint8_t started = 0;  // the worker runs and must be joined
  std::uint8_t stop = 0;     // shutdown was requested
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t swapRedBlue = 0;  // non-zero: the source is not blue-green-red-alpha
  std::uint64_t frameBytes = 0;  // width x height x 4
  std::uint8_t* storage = nullptr;  // two frames, then one row of scratch
  std::uint64_t storageBytes = 0;
  FramePublicationSlot slots[kFramePublicationSlots];
  std::uint32_t readIndex = 0;
  std::uint32_t writeIndex = 0;
  std::uint32_t queued = 0;
  char artifactPath[kFramePublicationPathCapacity] = {};
  char statusPath[kFramePublicationPathCapacity] = {};  // may be empty
  std::uint64_t submitted = 0;
  std::uint64_t completed = 0;
  std::uint64_t rejected = 0;
  std::uint64_t failures = 0;
  std::uint64_t highWater = 0;
  double workerPublicationMaxMs = 0.0;  // wall time of one publication
  double workerCpuMaxMs = 0.0;          // the worker's CPU time for one publication
  // The last frame written to its own path (a user screenshot) that failed,
  // until the main thread takes it.
  std::uint8_t targetFailurePending = 0;
  char failedTargetPath[kFramePublicationPathCapacity] = {};
};

// Creates the queue in `*holder` for frames of `width` x `height`, with the
// default artifact path and status path (null or empty: none), writes the
// "ready" status and prints "[capture-publication] mode=async-bounded
// capacity=2 storageBytes=%zu synchronousEncodeWrites=0". False, with
// nothing made, for a null holder or one that holds a queue, an empty or
// over-long artifact path, a zero side, an overflowing size or a frame of
// 4,294,967,242 bytes or more.
bool framePublicationInitialize(FramePublication** holder, std::uint32_t width, std::uint32_t height,
                                std::int32_t swapRedBlue, const char* artifactPath, const char* statusPath);

// framePublicationEnqueueToPath with the queue's default paths.
bool framePublicationEnqueue(FramePublication** holder, const void* pixels, std::uint64_t byteCount,
                             std::int32_t frameNumber);

// Copies one frame into the free slot for the worker. Refused without
// counting for a missing queue or pixels, an empty or over-long artifact
// override or an over-long status override (an empty status override means no
// status file for this frame); refused and counted in `rejected` after stop,
// for a byte count other than the frame's, or with both slots busy.
bool framePublicationEnqueueToPath(FramePublication** holder, const void* pixels, std::uint64_t byteCount,
                                   std::int32_t frameNumber, const char* artifactPath, const char* statusPath);

// Counts one failure and writes the "failed" status with `detail` at the
// default paths.
void framePublicationReportFailure(FramePublication** holder, std::int32_t frameNumber, const char* detail);

// Takes the failure of a frame written to its own path (a user screenshot)
// that the worker could not publish: true once per failure, with its path
// copied into `path` (cut to `pathBytes`). False for a missing queue or when
// nothing failed since the last call.
bool framePublicationTakeTargetFailure(FramePublication** holder, char* path, std::size_t pathBytes);

// Stops the worker after it published everything queued; the queue takes
// no more frames, and its failures can still be taken before it is
// destroyed. A missing queue is ignored.
void framePublicationFinish(FramePublication** holder);

// Stops the worker after it published everything queued, prints
// "[capture-publication-final] ...", frees the queue and clears the holder.
void framePublicationDestroy(FramePublication** holder);

// Writes the status file at `statusPath` (nothing for a null or empty path or
// one that cannot be written): the lines under a temporary name, then renamed
// over the file, so that a reader sees the old file or the new one whole.
void writeStatus(const FramePublication* queue, const char* statusPath, const char* artifactPath, const char* state,
                 std::int32_t frameNumber, const char* detail);

// The 54-byte header of a top-down 32-bit BMP of `width` x `height`.
void encodeBmpHeader(std::uint8_t (&header)[kBmpHeaderBytes], std::uint32_t width, std::uint32_t height);

}  // namespace qorv_native
