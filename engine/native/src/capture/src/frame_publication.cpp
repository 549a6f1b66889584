// The frame publication queue and its worker.
#include "qorv_native/frame_publication.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>

#include "qorv_native/platform_thread.h"

namespace qorv_native {
namespace {

// Fits the longest accepted path with its suffix: 1,023 bytes plus ".tmp" and the terminator make
// 1,028. writeStatus adds 64 bytes for its longer suffix.
constexpr std::size_t kTemporaryArtifactCapacity = 1100;
constexpr std::size_t kDetailCapacity = 256;
constexpr const char* kWorkerName = "qorv-frame-publication";

// Temporary status files of this process never share a name, even when the
// worker and the main thread write the same status file at once.
std::atomic<std::uint64_t> g_status_sequence{0};

void store_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Stores byte by byte, lowest first, so the result depends neither on the host's byte order nor on
// alignment: the header has 32-bit fields at offsets such as 2 and 10.
void store_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

double milliseconds_between(const timespec& a, const timespec& b) {
  // The nanosecond difference may be negative, so both parts are signed: from 1 s 900,000,000 ns
  // to 2 s 100,000,000 ns gives 1,000,000,000 - 800,000,000 = 200,000,000 ns, or 200 ms.
  const std::int64_t nanoseconds =
      (static_cast<std::int64_t>(b.tv_sec) - a.tv_sec) * 1000000000 + (static_cast<std::int64_t>(b.tv_nsec) - a.tv_nsec);
  return static_cast<double>(nanoseconds) / 1e6;
}

// Null and an over-long text both leave `out` empty; only the return value tells them apart.
// Callers that ignore it have checked the length with path_fits first.
bool copy_path(char (&out)[kFramePublicationPathCapacity], const char* text) {
  out[0] = '\0';
  if (text == nullptr) return true;
  const std::size_t length = std::strlen(text);
  if (length >= kFramePublicationPathCapacity) return false;
  std::memcpy(out, text, length + 1);
  return true;
}

bool path_fits(const char* text) { return text == nullptr || std::strlen(text) < kFramePublicationPathCapacity; }

// One publication of the slot the worker owns; true when the artifact and
// its status are in place.
bool publish(FramePublication* q, const FramePublicationSlot& slot) {
  // The slot's artifact path selects both paths together, so an override with an empty status path
  // writes no status file instead of falling back to the queue's default one.
  const bool userTarget = slot.artifactPath[0] != '\0';
  const char* artifact = userTarget ? slot.artifactPath : q->artifactPath;
  const char* status = userTarget ? slot.statusPath : q->statusPath;

  char temporary[kTemporaryArtifactCapacity];
  // The temporary file sits beside its target, so the rename stays within one directory and
  // replaces the old file in one step.
  const int length = std::snprintf(temporary, sizeof temporary, "%s.tmp", artifact);
  std::FILE* file = length > 0 && static_cast<std::size_t>(length) < sizeof temporary ? std::fopen(temporary, "wb")
                                                                                      : nullptr;
  if (file == nullptr) {
    char detail[kDetailCapacity];
    std::snprintf(detail, sizeof detail, "failed to open frame artifact: %s", std::strerror(errno));
    writeStatus(q, status, artifact, "failed", slot.frameNumber, detail);
    return false;
  }

  std::uint8_t header[kBmpHeaderBytes];
  encodeBmpHeader(header, q->width, q->height);
  bool written = std::fwrite(header, 1, sizeof header, file) == sizeof header;
  if (written && q->swapRedBlue == 0) {
    written = std::fwrite(slot.pixels, 1, q->frameBytes, file) == q->frameBytes;
  } else if (written) {
    const std::size_t rowBytes = std::size_t{q->width} * 4;
    // The scratch row follows the two frames in the storage. Only the worker uses it, so it needs
    // no lock, and the slot's pixels stay unchanged.
    std::uint8_t* scratch = q->storage + 2 * q->frameBytes;
    for (std::uint32_t row = 0; row < q->height && written; ++row) {
      const std::uint8_t* source = slot.pixels + rowBytes * row;
      for (std::size_t i = 0; i < rowBytes; i += 4) {
        // Bytes 0 and 2 trade places while green and alpha stay: 10, 20, 30, 255 becomes 30, 20,
        // 10, 255, the order the BMP rows need.
        scratch[i] = source[i + 2];
        scratch[i + 1] = source[i + 1];
        scratch[i + 2] = source[i];
        scratch[i + 3] = source[i + 3];
      }
      written = std::fwrite(scratch, 1, rowBytes, file) == rowBytes;
    }
  }
  // Closing flushes what is still buffered, so a full disk may show up only here; the result
  // counts as much as the writes do. After a failure the previous artifact is left in place.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary, artifact) != 0) {
    std::remove(temporary);
    writeStatus(q, status, artifact, "failed", slot.frameNumber, "failed to publish frame artifact");
    return false;
  }
  // Written after the rename, so a reader that sees "passed" finds the new artifact already under
  // its final name.
  writeStatus(q, status, artifact, "passed", slot.frameNumber, "latest frame exported from Vulkan swapchain");
  if (userTarget) {
    std::printf("[gameplay-screenshot] saved path=\"%s\" frame=%d size=%ux%u format=bmp\n", artifact, slot.frameNumber,
                q->width, q->height);
    std::fflush(stdout);
  }
  return true;
}

void publicationWorker(FramePublication* q) {
  nameCurrentThread(kWorkerName);
  lowerCurrentThreadToBackground();
  while (true) {
    std::uint32_t index = 0;
    {
      std::unique_lock lock(q->mutex);
      q->wake.wait(lock, [q] { return q->queued != 0 || q->stop != 0; });
      // With an empty queue the wait ends only on stop. A stop with frames still queued carries on
      // below, which is how shutdown drains the queue.
      if (q->queued == 0) return;
      // The slot stays counted in `queued` while it is published, so the producer cannot reuse it.
      // That lets publish read its pixels and paths without the mutex.
      index = q->readIndex;
    }
    timespec wallStart{};
    timespec cpuStart{};
    clock_gettime(CLOCK_MONOTONIC, &wallStart);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
    const bool ok = publish(q, q->slots[index]);
    timespec wallEnd{};
    timespec cpuEnd{};
    clock_gettime(CLOCK_MONOTONIC, &wallEnd);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
    std::lock_guard lock(q->mutex);
    if (ok) {
      ++q->completed;
    } else {
      ++q->failures;
      const FramePublicationSlot& slot = q->slots[index];
      if (slot.artifactPath[0] != '\0') {
        // The path is copied before `queued` drops, while the slot still belongs to the worker;
        // afterwards an enqueue may overwrite it.
        std::memcpy(q->failedTargetPath, slot.artifactPath, sizeof q->failedTargetPath);
        q->targetFailurePending = 1;
      }
    }
    const double wall = milliseconds_between(wallStart, wallEnd);
    const double cpu = milliseconds_between(cpuStart, cpuEnd);
    if (wall > q->workerPublicationMaxMs) q->workerPublicationMaxMs = wall;
    if (cpu > q->workerCpuMaxMs) q->workerCpuMaxMs = cpu;
    // Flipping between 0 and 1 works for exactly two slots. Another slot count would also need
    // changes to `writeIndex`, the storage size and the scratch offset.
    q->readIndex ^= 1;
    --q->queued;
  }
}

}  // namespace

void encodeBmpHeader(std::uint8_t (&header)[kBmpHeaderBytes], std::uint32_t width, std::uint32_t height) {
  // Cannot wrap for a queue's frame: framePublicationInitialize keeps the size below
  // 4,294,967,242, and that bound plus the 54 header bytes is exactly 2^32.
  const std::uint32_t pixelBytes = width * height * 4;
  // Fields not stored below stay zero, among them the compression field, where zero means
  // uncompressed.
  std::memset(header, 0, sizeof header);
  header[0] = 'B';
  header[1] = 'M';
  store_u32(header + 2, pixelBytes + kBmpHeaderBytes);
  store_u32(header + 10, kBmpHeaderBytes);
  store_u32(header + 14, 40);
  store_u32(header + 18, width);
  // Unsigned wrap-around gives the two's complement: a height of 360 is stored as 0xFFFFFE98,
  // which reads back as -360.
  store_u32(header + 22, 0u - height);  // negative: rows run top to bottom
  store_u16(header + 26, 1);
  // At 32 bits a row is always a multiple of four bytes, so rows need no padding and pixels can be
  // written straight through.
  store_u16(header + 28, 32);
  store_u32(header + 34, pixelBytes);
  store_u32(header + 38, 2835);
  store_u32(header + 42, 2835);
}

void writeStatus(const FramePublication* queue, const char* statusPath, const char* artifactPath, const char* state,
                 std::int32_t frameNumber, const char* detail) {
  // No lock is taken here: of the queue only the width and height are read, and they are fixed
  // before the worker starts. The worker and the main thread may therefore both call this.
  if (queue == nullptr || statusPath == nullptr || statusPath[0] == '\0') return;
  char temporary[kTemporaryArtifactCapacity + 64];
  const int length = std::snprintf(temporary, sizeof temporary, "%s.tmp.%ld.%llu", statusPath,
                                   static_cast<long>(::getpid()),
                                   static_cast<unsigned long long>(g_status_sequence.fetch_add(1)));
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof temporary) return;
  std::FILE* file = std::fopen(temporary, "w");
  if (file == nullptr) return;
  char when[32] = "unknown";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &utc) == nullptr ||
      std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
    // strftime leaves the buffer's contents unspecified when it returns 0, so the fallback text is
    // put back.
    std::strcpy(when, "unknown");
  }
  std::fprintf(file, "capture %s\n", state);
  std::fprintf(file, "captured at: %s\n", when);
  std::fprintf(file, "capture mode: gpu_frame_export_async_bounded\n");
  std::fprintf(file, "frame number: %d\n", frameNumber);
  std::fprintf(file, "frame size: %ux%u\n", queue->width, queue->height);
  std::fprintf(file, "artifact content type: image/bmp\n");
  std::fprintf(file, "capture artifact path: %s\n", artifactPath != nullptr ? artifactPath : "");
  if (detail != nullptr && detail[0] != '\0') std::fprintf(file, "detail: %s\n", detail);
  // The stream's error flag is sticky, so one check covers all the prints above; it must come
  // before the stream is closed.
  const bool written = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !written || std::rename(temporary, statusPath) != 0) std::remove(temporary);
}

bool framePublicationInitialize(FramePublication** holder, std::uint32_t width, std::uint32_t height,
                                std::int32_t swapRedBlue, const char* artifactPath, const char* statusPath) {
  if (holder == nullptr || *holder != nullptr || artifactPath == nullptr || artifactPath[0] == '\0' ||
      !path_fits(artifactPath) || !path_fits(statusPath) || width == 0 || height == 0) {
    return false;
  }
  // The product is taken in 128 bits and kept below 2^62, so that multiplying by 4 cannot overflow
  // 64 bits.
  const unsigned __int128 pixels = static_cast<unsigned __int128>(width) * height;
  if (pixels >= (static_cast<unsigned __int128>(1) << 62)) return false;
  const std::uint64_t frameBytes = static_cast<std::uint64_t>(pixels) * 4;
  if (frameBytes >= kMaxPublishedFrameBytes) return false;

  auto* q = new (std::nothrow) FramePublication();
  if (q == nullptr) return false;
  q->width = width;
  q->height = height;
  q->swapRedBlue = swapRedBlue;
  q->frameBytes = frameBytes;
  // For 640 x 360 a frame is 921,600 bytes, so the storage is 1,843,200 + 2,560 = 1,845,760 bytes.
  q->storageBytes = frameBytes * 2 + std::uint64_t{width} * 4;
  q->storage = static_cast<std::uint8_t*>(std::malloc(q->storageBytes));
  if (q->storage == nullptr) {
    delete q;
    return false;
  }
  for (std::uint32_t i = 0; i < kFramePublicationSlots; ++i) q->slots[i].pixels = q->storage + frameBytes * i;
  copy_path(q->artifactPath, artifactPath);
  copy_path(q->statusPath, statusPath);
  try {
    // Started last, once the sizes, slots and paths the worker reads are set. If it fails,
    // `*holder` is still null and the caller has nothing to release.
    q->worker = std::thread(&publicationWorker, q);
  } catch (const std::system_error&) {
    std::free(q->storage);
    delete q;
    return false;
  }
  q->started = 1;
  *holder = q;
  // Written before the caller can enqueue, so "ready" cannot replace the status of a published
  // frame.
  writeStatus(q, q->statusPath, q->artifactPath, "ready", 0, "waiting for first rendered frame");
  std::printf("[capture-publication] mode=async-bounded capacity=%u storageBytes=%zu synchronousEncodeWrites=0\n",
              kFramePublicationSlots, static_cast<std::size_t>(q->storageBytes));
  std::fflush(stdout);
  return true;
}

bool framePublicationEnqueue(FramePublication** holder, const void* pixels, std::uint64_t byteCount,
                             std::int32_t frameNumber) {
  return framePublicationEnqueueToPath(holder, pixels, byteCount, frameNumber, nullptr, nullptr);
}

bool framePublicationEnqueueToPath(FramePublication** holder, const void* pixels, std::uint64_t byteCount,
                                   std::int32_t frameNumber, const char* artifactPath, const char* statusPath) {
  if (holder == nullptr || *holder == nullptr || pixels == nullptr) return false;
  if (artifactPath != nullptr && (artifactPath[0] == '\0' || !path_fits(artifactPath))) return false;
  if (!path_fits(statusPath)) return false;
  FramePublication* q = *holder;
  {
    std::lock_guard lock(q->mutex);
    // `queued` includes the frame being written, so one in progress and one waiting already fill
    // the queue.
    if (q->stop != 0 || byteCount != q->frameBytes || q->queued >= kFramePublicationSlots) {
      ++q->rejected;
      return false;
    }
    FramePublicationSlot& slot = q->slots[q->writeIndex];
    // The caller may reuse its pixels once this returns. The worker holds the mutex only for
    // indices and counters, not during file writes, so the copy does not wait for the disk.
    std::memcpy(slot.pixels, pixels, q->frameBytes);
    slot.frameNumber = frameNumber;
    // A null path stores an empty string, which clears the target left by the slot's previous
    // frame; otherwise a default frame would go to an old screenshot's path.
    copy_path(slot.artifactPath, artifactPath);
    copy_path(slot.statusPath, artifactPath != nullptr ? statusPath : nullptr);
    q->writeIndex ^= 1;
    ++q->queued;
    ++q->submitted;
    if (q->queued > q->highWater) q->highWater = q->queued;
  }
  q->wake.notify_one();
  return true;
}

void framePublicationReportFailure(FramePublication** holder, std::int32_t frameNumber, const char* detail) {
  if (holder == nullptr || *holder == nullptr) return;
  FramePublication* q = *holder;
  {
    std::lock_guard lock(q->mutex);
    ++q->failures;
  }
  // Outside the lock, so that this file write does not hold up the worker's bookkeeping.
  writeStatus(q, q->statusPath, q->artifactPath, "failed", frameNumber, detail);
}

bool framePublicationTakeTargetFailure(FramePublication** holder, char* path, std::size_t pathBytes) {
  if (holder == nullptr || *holder == nullptr) return false;
  FramePublication* q = *holder;
  std::lock_guard lock(q->mutex);
  if (q->targetFailurePending == 0) return false;
  q->targetFailurePending = 0;
  // The failure counts as taken even when no path buffer is given.
  if (path != nullptr && pathBytes > 0) std::snprintf(path, pathBytes, "%s", q->failedTargetPath);
  return true;
}

void framePublicationFinish(FramePublication** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  FramePublication* q = *holder;
  {
    std::lock_guard lock(q->mutex);
    // Set under the mutex, so the worker cannot test its wait condition, miss the flag and then
    // sleep through the notification.
    q->stop = 1;
  }
  q->wake.notify_one();
  // Blocks until the queued frames are written. After the join the thread is no longer joinable,
  // so a second call, such as the one from framePublicationDestroy, does nothing here.
  if (q->started != 0 && q->worker.joinable()) q->worker.join();
}

void framePublicationDestroy(FramePublication** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  // The worker uses the queue and its storage until it is joined, so this must come before
  // anything is freed.
  framePublicationFinish(holder);
  FramePublication* q = *holder;
  std::uint64_t submitted = 0;
  std::uint64_t completed = 0;
  std::uint64_t rejected = 0;
  std::uint64_t failures = 0;
  std::uint64_t highWater = 0;
  double publicationMax = 0.0;
  double cpuMax = 0.0;
  {
    std::lock_guard lock(q->mutex);
    submitted = q->submitted;
    completed = q->completed;
    rejected = q->rejected;
    failures = q->failures;
    highWater = q->highWater;
    publicationMax = q->workerPublicationMaxMs;
    cpuMax = q->workerCpuMaxMs;
  }
  std::printf(
      "[capture-publication-final] mode=async-bounded capacity=%u storageBytes=%zu submitted=%llu completed=%llu "
      "rejected=%llu failures=%llu highWater=%zu workerPublicationMaxMs=%.3f workerCpuMaxMs=%.3f "
      "synchronousEncodeWrites=0\n",
      kFramePublicationSlots, static_cast<std::size_t>(q->storageBytes), static_cast<unsigned long long>(submitted),
      static_cast<unsigned long long>(completed), static_cast<unsigned long long>(rejected),
      static_cast<unsigned long long>(failures), static_cast<std::size_t>(highWater), publicationMax, cpuMax);
  std::fflush(stdout);
  std::free(q->storage);
  delete q;
  *holder = nullptr;
}

}  // namespace qorv_native
