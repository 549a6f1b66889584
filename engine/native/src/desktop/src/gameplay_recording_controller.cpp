// The gameplay recording controller: states, the library folder, recovery,
// the clip's worker (preparation, frames, limits, stop, finalisation,
// failure) and the snapshot.
#include "qorv_native/gameplay_recording_controller.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "qorv_entry_abi/gameplay_recording_record.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

namespace fs = std::filesystem;
namespace rr = qorv_entry_abi::recording_record;
namespace vn = veva_varu::numeric;

constexpr char kQueueName[] = "qorv.native.gameplay-recording";
constexpr char kPartialSuffix[] = ".partial.mp4";
// One byte less than the record's text field, for the path below as well.
constexpr std::size_t kErrorCapacity = rr::kErrorBytes - 1;
constexpr std::size_t kPathCapacity = rr::kPathBytes - 1;
// Control tasks in flight are few (a preparation, a stop, a failure); the
// frames at most kRecordingFrameSlots.
constexpr std::size_t kTaskCapacity = 32;
constexpr double kStorageCheckSeconds = 5.0;
// The partial file's size is read at multiples of 30 submitted frames; the time limit and free
// space are looked at there too, but no sooner than 5 clip seconds after the last look.
constexpr std::uint64_t kStorageCheckFrames = 30;

// Every line of the recorder goes to standard error, flushed.
[[gnu::format(printf, 1, 2)]] void log_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

// A missing or unreadable file counts as 0 bytes, so a failed size query does not disturb the
// recording.
std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Cleanup after a cancelled or failed clip: an error here is dropped, because the clip's own
// outcome is what gets reported.
void remove_quietly(const fs::path& path) {
  if (path.empty()) return;
  std::error_code error;
  fs::remove(path, error);
}

// The first 6 characters of a fresh version-4 UUID's text without "-"
// (upper-case hex): its first three random bytes.
std::string fresh_uuid_head() {
  std::random_device device;
  std::array<unsigned, 16> bytes{};
  for (unsigned& b : bytes) b = device() & 0xFFu;
  // These version and variant bits fall in bytes 6 and 8, outside the three bytes returned, so the
  // six characters stay fully random. Bytes 0A, 1B, FF give "0A1BFF".
  bytes[6] = (bytes[6] & 0x0Fu) | 0x40u;
  bytes[8] = (bytes[8] & 0x3Fu) | 0x80u;
  char text[33] = {};
  // Each write ends with a terminator that the next one overwrites; 32 digits and the last
  // terminator fill the 33 bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) std::snprintf(text + 2 * i, 3, "%02X", bytes[i]);
  return std::string(text, 6);
}

// Unset, empty, "0" and "false" in any letter case leave recording enabled. Any other text
// disables it, "no" included.
bool disabled_text(const std::optional<std::string>& value) {
  if (!value || value->empty() || *value == "0") return false;
  std::string lower = *value;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower != "false";
}

}  // namespace

GameplayRecordingEnvironment gameplayRecordingRealEnvironment() {
  GameplayRecordingEnvironment e;
  e.now = [] { return std::time(nullptr); };
  e.free_bytes = [](const std::string& path) -> std::uint64_t {
    struct statvfs info {};
    // A failed query reads as no free space, so a start is refused and a running clip is stopped
    // at its next storage check.
    if (::statvfs(path.c_str(), &info) != 0) return 0;
    // f_bavail counts the blocks open to ordinary users, without those reserved for root, and
    // f_frsize is the unit it is counted in.
    return std::uint64_t{info.f_bavail} * std::uint64_t{info.f_frsize};
  };
  e.open_writer = [](const recording::WriterSettings& settings, std::string& error) {
    return recording::open_video_writer(settings, error);
  };
  e.read_variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  e.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
  return e;
}

// What the worker holds of the clip under way.
struct ClipObjects {
  std::unique_ptr<recording::VideoWriter> writer;
  fs::path partialPath;  // paths, so that the per-frame size check converts nothing
  fs::path finalPath;
  GameplayRecordingOutputSize output;
  GameplayRecordingConfig config;
  bool capturing = false;  // prepared and taking frames (the stream)
  bool writerStarted = false;
  bool finalizationStarted = false;
  bool videoGeometryLogged = false;
  double startTime = 0.0;
  double lastStorageCheckSeconds = 0.0;
};

// One thread calls in and one worker does the encoding; they meet in a task ring guarded by the
// mutex. States run from idle or failed to preparing (start), active (first frame handled),
// finishing (a stop or a limit), then idle or failed. The worker takes tasks in posting order, so
// preparation comes before the clip's frames and a requested stop after the frames already queued.
struct GameplayRecordingController::Impl {
  struct Task {
    int slot = -1;  // a frame slot, or -1 for `work`
    std::function<void()> work;
  };
  // busy is set by submitFrame and cleared by the worker once the frame is handled. The pixel
  // vector is kept between frames, so it allocates just when a frame needs more room than before.
  struct FrameSlot {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool bgra = true;
    double time = 0.0;
    float scale = 1.0f;
    bool busy = false;
  };

  Impl(std::uint32_t window, std::function<GameplayRecordingWindowSize()> size, std::string library,
       std::string file_prefix, GameplayRecordingEnvironment env)
      : windowId(window),
        windowSize(std::move(size)),
        libraryPath(std::move(library)),
        prefix(std::move(file_prefix)),
        environment(std::move(env)),
        tasks(kTaskCapacity) {}

  const std::uint32_t windowId;
  const std::function<GameplayRecordingWindowSize()> windowSize;
  const std::string libraryPath;
  const std::string prefix;
  const GameplayRecordingEnvironment environment;

  mutable std::mutex mutex;
  // Shared by three kinds of waiter: a poster waiting for room, the worker waiting for tasks, and
  // waitIdle. Hence notify_all throughout, since notify_one might wake a thread whose condition is
  // still false.
  std::condition_variable wake;
  // Under `mutex`.
  std::int32_t state = kRecordingIdle;
  std::string lastPath;
  std::string lastError;
  GameplayRecordingConfig config;
  bool stopRequested = false;
  double elapsedSeconds = 0.0;
  std::uint64_t encodedBytes = 0;
  std::uint64_t videoSubmitted = 0;
  std::uint64_t videoDropped = 0;
  std::uint64_t audioSubmitted = 0;
  std::uint64_t audioDropped = 0;
  std::array<FrameSlot, kRecordingFrameSlots> slots;
  std::vector<Task> tasks;  // a ring of kTaskCapacity
  std::size_t taskHead = 0;
  std::size_t taskCount = 0;
  // Needed beside taskCount, which drops before the task runs; without it waitIdle could return in
  // the middle of a task.
  bool workerBusy = false;
  bool quit = false;

  // The main thread's.
  double nextFrameDue = 0.0;
  bool frameClockRunning = false;

  // The worker's.
  ClipObjects clip;
  std::thread worker;

  // Blocks while the ring is full, and takes the mutex itself, so call it without the lock. The
  // worker must not wait here, since it is the one thread that makes room.
  void post(Task task) {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return taskCount < tasks.size(); });
    // The ring wraps: with 32 places, head 30 and 3 tasks held, the new one goes to 33 % 32 = 1.
    tasks[(taskHead + taskCount) % tasks.size()] = std::move(task);
    ++taskCount;
    wake.notify_all();
  }
  void post(std::function<void()> work) { post(Task{-1, std::move(work)}); }

  // The worker's loop. The lock is held while choosing a task and given up while running it, so
  // state queries and frame submission do not wait for the encoder.
  void run() {
    char name[16] = {};
    // Linux limits a thread name to 15 characters and a terminator, and a longer name is refused.
    // The copy keeps "qorv.native.gam".
    std::memcpy(name, kQueueName, sizeof name - 1);
    pthread_setname_np(pthread_self(), name);
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return quit || taskCount > 0; });
      // Reached with an empty ring when quit is set. Tasks queued before the quit are still run,
      // so a pending stop can finish its file.
      if (taskCount == 0) return;
      Task task = std::move(tasks[taskHead]);
      // Empties the place so the ring does not keep the work's captured strings until it is
      // reused.
      tasks[taskHead] = Task{};
      taskHead = (taskHead + 1) % tasks.size();
      --taskCount;
      workerBusy = true;
      wake.notify_all();
      lock.unlock();
      if (task.slot >= 0) {
        handleFrame(task.slot);
      } else if (task.work) {
        task.work();
      }
      const int finished_slot = task.slot;
      // Destroys the task's captures before the mutex is taken again.
      task = Task{};
      lock.lock();
      if (finished_slot >= 0) slots[static_cast<std::size_t>(finished_slot)].busy = false;
      workerBusy = false;
      wake.notify_all();
    }
  }

  // The caller holds the mutex; setState is the form for callers that do not. Passing an empty
  // text clears the last error.
  void setStateLocked(std::int32_t next, const std::string& error) {
    state = next;
    lastError = gameplayRecordingSanitized(error, kErrorCapacity);
  }
  void setState(std::int32_t next, const std::string& error) {
    std::lock_guard lock(mutex);
    setStateLocked(next, error);
  }
  std::int32_t currentState() const {
    std::lock_guard lock(mutex);
    return state;
  }

  // The variable is read anew at each call. No lock is taken, which lets snapshot call this while
  // holding the mutex.
  bool isSupported() const {
    return windowId != 0 && !libraryPath.empty() && !prefix.empty() &&
           !disabled_text(environment.read_variable("QORV_RECORDING_DISABLED"));
  }

  // The folder and any missing parents are made with 0700.
  bool ensureLibrary(std::string& error) const {
    fs::path made;
    for (const fs::path& part : fs::path(libraryPath)) {
      made /= part;
      // An existing entry is fine here, but EEXIST is also the answer for a plain file, which is
      // why the result is checked to be a directory below.
      if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
        error = std::strerror(errno);
        return false;
      }
    }
    std::error_code code;
    if (!fs::is_directory(libraryPath, code)) {
      error = code ? code.message() : std::strerror(ENOTDIR);
      return false;
    }
    // mkdir's mode is narrowed by the umask and does not affect a folder that was already there,
    // so the mode is set outright. Existing parents keep theirs.
    if (::chmod(libraryPath.c_str(), 0700) != 0) {
      error = std::strerror(errno);
      return false;
    }
    return true;
  }

  // Finds the newest finished clip by modification time, so the last path is known before this run
  // records anything. With no clip, or an unreadable folder, lastPath is left alone.
  void refreshLatestClip() {
    std::error_code code;
    fs::directory_iterator it(libraryPath, code);
    if (code) return;
    std::optional<fs::file_time_type> latest;
    std::string latestPath;
    for (const fs::directory_entry& entry : it) {
      const std::string name = entry.path().filename().string();
      std::string extension = entry.path().extension().string();
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // An unfinished "x.partial.mp4" also has the extension .mp4, so the name has to be tested as
      // well.
      if (extension != ".mp4" || name.find(".partial.") != std::string::npos) continue;
      std::error_code time_error;
      const fs::file_time_type when = entry.last_write_time(time_error);
      if (time_error) continue;
      if (!latest || when > *latest) {
        latest = when;
        latestPath = entry.path().string();
      }
    }
    if (!latest) return;
    std::lock_guard lock(mutex);
    lastPath = latestPath;
  }

  // Called from start, which goes on just from idle or failed, so these files belong to earlier
  // clips and not to one being written. Names are collected first because renaming while a
  // directory is being read may or may not show up in the iteration.
  void recoverPartials() {
    std::error_code code;
    std::vector<fs::path> partials;
    for (fs::directory_iterator it(libraryPath, code), end; !code && it != end; it.increment(code)) {
      const std::string name = it->path().filename().string();
      if (name.size() >= sizeof kPartialSuffix - 1 && name.ends_with(kPartialSuffix)) partials.push_back(it->path());
    }
    for (const fs::path& partial : partials) {
      std::error_code error;
      const std::uint64_t bytes = fs::file_size(partial, error);
      if (error) continue;
      // Too small to be worth keeping, so it is deleted instead of recovered.
      if (bytes < kRecordingRecoverableBytes) {
        fs::remove(partial, error);
        continue;
      }
      std::string recovered = partial.string();
      // sizeof counts the terminator, so 12 characters are cut: "a.partial.mp4" becomes
      // "a-Recovered.mp4".
      recovered.resize(recovered.size() - (sizeof kPartialSuffix - 1));
      recovered += "-Recovered.mp4";
      // A POSIX rename replaces its target, so an existing recovered clip, or one that cannot be
      // checked, leaves the partial file where it is.
      if (fs::exists(recovered, error) || error) continue;
      fs::rename(partial, recovered, error);
      if (error) continue;
      {
        std::lock_guard lock(mutex);
        lastPath = recovered;
      }
      log_line("[recording] event=partial_recovered bytes=%llu\n", static_cast<unsigned long long>(bytes));
    }
  }

  // Gives prefix, local date and time, and six random hex digits, which keep clips started within
  // the same second apart.
  std::string timestampBaseName() const {
    const std::time_t now = environment.now();
    std::tm local{};
    localtime_r(&now, &local);
    char when[32] = {};
    std::strftime(when, sizeof when, "%Y-%m-%d_%H-%M-%S", &local);
    return prefix + "_" + when + "_" + fresh_uuid_head();
  }

  // A failure of the start itself, on the main thread: no worker task of
  // this clip exists yet, so the state is set before start answers.
  void failStart(const std::string& message) {
    const std::string text = gameplayRecordingSanitized(message, kErrorCapacity);
    setState(kRecordingFailed, text);
    log_line("[recording] event=failed detail=%s\n", text.c_str());
  }

  // True means that preparation was queued, not that the writer opened; a later failure shows up
  // as the failed state. False leaves the state alone for an unsupported or invalid request or a
  // clip under way, but folder and disk-space errors set failed.
  bool start(const GameplayRecordingConfig& request) {
    if (!isSupported() || !gameplayRecordingConfigIsValid(&request)) return false;
    {
      std::lock_guard lock(mutex);
      if (state != kRecordingIdle && state != kRecordingFailed) return false;
      // Claimed under the lock before the slow disk work, so another start is refused meanwhile.
      setStateLocked(kRecordingPreparing, "");
      config = request;
      stopRequested = false;
      elapsedSeconds = 0.0;
      encodedBytes = 0;
      videoSubmitted = videoDropped = audioSubmitted = audioDropped = 0;
    }
    // Makes the clip's first wantsFrame call answer true, whatever schedule the last clip left
    // behind.
    frameClockRunning = false;
    std::string error;
    if (!ensureLibrary(error)) {
      failStart("Cannot create recording library: " + (error.empty() ? std::string("unknown error") : error));
      return false;
    }
    recoverPartials();
    if (environment.free_bytes(libraryPath) < kRecordingStartFreeBytes) {
      failStart("Recording needs at least 1 GiB of free disk space.");
      return false;
    }
    const std::string base = (fs::path(libraryPath) / timestampBaseName()).string();
    log_line("[recording] event=start_requested resolution=%d fps=%d quality=%d audio=%d maxMinutes=%d\n",
             static_cast<int>(request.resolution), static_cast<int>(request.fps), static_cast<int>(request.quality),
             static_cast<int>(request.audio), static_cast<int>(request.maxMinutes));
    GameplayRecordingWindowSize window{};
    // Read here and not in the task, because the window may be queried on the calling thread but
    // not on the worker.
    if (windowSize) window = windowSize();
    // The strings are captured by value, since they must outlive this call.
    post([this, window, partial = base + kPartialSuffix, final_path = base + ".mp4", request] {
      prepare(window, partial, final_path, request);
    });
    return true;
  }

  // The new state turns further frames away at once, while the frames posted earlier are still
  // encoded ahead of the stop task. False means there was nothing to stop. The clip is saved
  // later, when the worker gets to the task.
  bool stop() {
    {
      std::lock_guard lock(mutex);
      if (state != kRecordingPreparing && state != kRecordingActive) return false;
      state = kRecordingFinishing;
      stopRequested = true;
    }
    post([this] { stopOnWorker(); });
    return true;
  }

  // Thins the caller's frames to the configured rate. With a period of 0.020, a frame taken at
  // 1.000 sets the next due time to 1.020; one at 1.025 is taken and the due time moves to 1.040,
  // not 1.045, so small delays do not lower the average rate. A call at 1.070 is a whole period
  // late and restarts the schedule at 1.090.
  bool wantsFrame(double now) {
    std::uint32_t fps = 0;
    {
      std::lock_guard lock(mutex);
      if (state != kRecordingPreparing && state != kRecordingActive) return false;
      fps = config.fps;
    }
    const double period = 1.0 / vn::usize_to_f64(fps);
    if (!frameClockRunning || now - nextFrameDue >= period || now < nextFrameDue - period) {
      // The first frame, or after a stall (or a clock step back): due from now.
      frameClockRunning = true;
      nextFrameDue = now + period;
      return true;
    }
    if (now < nextFrameDue) return false;
    nextFrameDue += period;
    return true;
  }

  // Copies the image, so the caller may reuse its buffer on return. With no free slot the frame is
  // dropped and counted, so a slow encoder costs frames instead of stalling the caller.
  void submitFrame(const GameplayRecordingFrame& frame) {
    std::size_t index = kRecordingFrameSlots;
    {
      std::lock_guard lock(mutex);
      if (state != kRecordingPreparing && state != kRecordingActive) return;
      // Pixels take 4 bytes: a width of 1920 needs at least 7680 bytes per row, and longer, padded
      // rows are accepted.
      const bool usable = frame.complete && frame.pixels != nullptr && frame.width != 0 && frame.height != 0 &&
                          frame.row_bytes >= std::size_t{frame.width} * 4;
      if (!usable) {
        ++videoDropped;
        return;
      }
      for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].busy) {
          index = i;
          break;
        }
      }
      if (index == kRecordingFrameSlots) {
        ++videoDropped;
        return;
      }
      // Claims the slot, so the large copy below can be made without holding the mutex.
      slots[index].busy = true;
    }
    // The slot is this thread's until it is posted.
    FrameSlot& slot = slots[index];
    const std::size_t row = std::size_t{frame.width} * 4;
    slot.pixels.resize(row * frame.height);
    for (std::uint32_t y = 0; y < frame.height; ++y) {
      // Copied row by row to drop the source's padding; handleFrame relies on rows of exactly
      // width * 4 bytes.
      std::memcpy(slot.pixels.data() + row * y, frame.pixels + frame.row_bytes * y, row);
    }
    slot.width = frame.width;
    slot.height = frame.height;
    slot.bgra = frame.bgra;
    slot.time = frame.time;
    slot.scale = frame.scale;
    post(Task{static_cast<int>(index), {}});
  }

  // Worker side.

  void prepare(GameplayRecordingWindowSize window, const std::string& partial, const std::string& final_path,
               const GameplayRecordingConfig& request) {
    // Clears what the last clip left, such as its storage check time.
    clip = ClipObjects{};
    {
      std::lock_guard lock(mutex);
      // A stop can arrive before this task runs. The clip then ends here in idle, before a file is
      // opened, and the queued stop task finds nothing to do.
      if (stopRequested) {
        if (state == kRecordingFinishing) setStateLocked(kRecordingIdle, "");
        return;
      }
    }
    clip.config = request;
    clip.partialPath = partial;
    clip.finalPath = final_path;
    clip.output = gameplayRecordingOutputSize(window, request.resolution);
    recording::WriterSettings settings;
    settings.path = partial;
    settings.width = clip.output.width;
    settings.height = clip.output.height;
    settings.fps = request.fps;
    settings.bitrate = gameplayRecordingBitrate(clip.output.width, clip.output.height, request);
    std::string error;
    clip.writer = environment.open_writer(settings, error);
    if (clip.writer == nullptr) {
      failOnWorker(error.empty() ? "Cannot create MP4 writer: unknown error" : error);
      return;
    }
    // The shared state stays at preparing until the first frame has started the writer.
    clip.capturing = true;
  }

  void handleFrame(int index) {
    FrameSlot& slot = slots[static_cast<std::size_t>(index)];
    // Frames still queued after a failure or a stop come through here and are let go without being
    // counted.
    if (!clip.capturing || clip.finalizationStarted) return;
    // The writer starts with the first frame, whose time becomes zero for the clip, so time spent
    // preparing does not open the video with a gap.
    if (!clip.writerStarted) {
      std::string error;
      if (!clip.writer->start(error)) {
        failOnWorker("MP4 writer failed to start: " + (error.empty() ? std::string("unknown error") : error));
        return;
      }
      clip.writerStarted = true;
      clip.startTime = slot.time;
      {
        std::lock_guard lock(mutex);
        // A stop may have set finishing in the meantime, and that must not be turned back to
        // active.
        if (state == kRecordingPreparing) state = kRecordingActive;
      }
      log_line("[recording] event=recording_started path=%s\n", clip.partialPath.c_str());
    }
    // An unusable scale counts as 1, which avoids a division by zero. At scale 2, 3840 pixels are
    // 1920 points.
    const double scale = std::isfinite(slot.scale) && slot.scale > 0.0f ? double{slot.scale} : 1.0;
    // The whole image is the content, in points.
    const GameplayRecordingRect content{0.0, 0.0, vn::usize_to_f64(slot.width) / scale,
                                        vn::usize_to_f64(slot.height) / scale};
    const double aspect = vn::usize_to_f64(clip.output.width) / vn::usize_to_f64(clip.output.height);
    recording::CropRect crop;
    bool taken = false;
    if (gameplayRecordingResolveContentRect(content, slot.width, slot.height, &crop, scale, aspect)) {
      const recording::SourceImage image{slot.pixels.data(), slot.width, slot.height, std::size_t{slot.width} * 4,
                                         slot.bgra};
      taken = clip.writer->append(image, crop, slot.time - clip.startTime);
      if (taken && !clip.videoGeometryLogged) {
        clip.videoGeometryLogged = true;
        log_line(
            "[recording] event=video_geometry source=%zux%zu metadata=%.2f,%.2f,%.2f,%.2f pointPixelScale=%.3f "
            "contentScale=%.3f contentAspect=%.6f aperture=%.0f,%.0f,%.0f,%.0f output=%zux%zu fit=%s\n",
            std::size_t{slot.width}, std::size_t{slot.height}, content.x, content.y, content.width, content.height,
            scale, 1.0, aspect, vn::usize_to_f64(crop.x), vn::usize_to_f64(crop.y), vn::usize_to_f64(crop.width),
            vn::usize_to_f64(crop.height), std::size_t{clip.output.width}, std::size_t{clip.output.height},
            clip.writer->fit_name());
      }
    }
    const double elapsed = slot.time - clip.startTime;
    std::uint64_t submitted = 0;
    {
      std::lock_guard lock(mutex);
      // A frame without a usable crop and one the writer turned down both count as dropped.
      ++(taken ? videoSubmitted : videoDropped);
      if (std::isfinite(elapsed) && elapsed >= 0.0) elapsedSeconds = elapsed;
      submitted = videoSubmitted;
    }
    // 0 is a multiple of 30 too, so the check also runs for each frame until the first one is
    // taken.
    if (submitted % kStorageCheckFrames == 0) updateStorageAndLimits();
  }

  void updateStorageAndLimits() {
    const std::uint64_t bytes = file_size_or_zero(clip.partialPath);
    double elapsed = 0.0;
    {
      std::lock_guard lock(mutex);
      encodedBytes = bytes;
      elapsed = elapsedSeconds;
    }
    // Measured in clip time, so the first look at the limits comes no earlier than 5 seconds into
    // the clip.
    if (elapsed - clip.lastStorageCheckSeconds < kStorageCheckSeconds) return;
    clip.lastStorageCheckSeconds = elapsed;
    // A setting of 10 minutes stops at 600 seconds or at the first check after that, so a clip can
    // run slightly over.
    const bool time_up = elapsed >= vn::usize_to_f64(std::size_t{clip.config.maxMinutes} * 60);
    const bool disk_low = environment.free_bytes(libraryPath) < kRecordingStopFreeBytes;
    if (!time_up && !disk_low) return;
    {
      std::lock_guard lock(mutex);
      state = kRecordingFinishing;
      stopRequested = true;
    }
    // Called directly, as this is already the worker; posting could wait for room in a full ring
    // that nobody else empties.
    stopOnWorker();
  }

  // Safe to reach twice, for example after a limit and a user's stop: once the clip is cleared
  // there is no writer, and the state test leaves idle and failed alone.
  void stopOnWorker() {
    if (clip.finalizationStarted) return;
    if (clip.capturing) {
      clip.finalizationStarted = true;
      clip.capturing = false;
      finalizeOnWorker();
      return;
    }
    if (clip.writer == nullptr) {
      // Stopped before preparation made anything (a failure keeps its state).
      std::lock_guard lock(mutex);
      if (state == kRecordingFinishing) setStateLocked(kRecordingIdle, "");
    }
  }

  void finalizeOnWorker() {
    // No frame was ever written, so there is no clip to save; this ends in idle and is not an
    // error.
    if (!clip.writerStarted) {
      clip.writer->cancel();
      remove_quietly(clip.partialPath);
      clearActiveObjects();
      setState(kRecordingIdle, "");
      return;
    }
    std::string error;
    if (!clip.writer->finish(error)) {
      failOnWorker("MP4 finalization failed: " + (error.empty() ? std::string("unknown error") : error));
      return;
    }
    std::error_code moved;
    // The final name appears once the file is complete, so a ".mp4" without ".partial" is a
    // finished clip. Both names are in one folder, which makes this a plain rename.
    fs::rename(clip.partialPath, clip.finalPath, moved);
    if (moved) {
      failOnWorker("MP4 finalization failed: " + moved.message());
      return;
    }
    const std::uint64_t bytes = file_size_or_zero(clip.finalPath);
    double elapsed = 0.0;
    std::uint64_t counts[4] = {};
    {
      std::lock_guard lock(mutex);
      // Size, path and idle state change under one lock, so a snapshot that shows idle also shows
      // the new clip.
      encodedBytes = bytes;
      lastPath = clip.finalPath.string();
      setStateLocked(kRecordingIdle, "");
      elapsed = elapsedSeconds;
      counts[0] = videoSubmitted;
      counts[1] = videoDropped;
      counts[2] = audioSubmitted;
      counts[3] = audioDropped;
    }
    // No audio track is written, so its peak is 0.
    const double peak_db = -INFINITY;
    log_line(
        "[recording] event=clip_saved duration=%.3f bytes=%llu videoSubmitted=%llu videoDropped=%llu "
        "audioSubmitted=%llu audioDropped=%llu audioGainDb=15.0 audioCeilingDbfs=-1.0 "
        "normalizedAudioPeakDbfs=%.2f file=%s\n",
        elapsed, static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(counts[0]),
        static_cast<unsigned long long>(counts[1]), static_cast<unsigned long long>(counts[2]),
        static_cast<unsigned long long>(counts[3]), peak_db, clip.finalPath.c_str());
    clearActiveObjects();
  }

  void failOnWorker(const std::string& message) {
    const std::string text = gameplayRecordingSanitized(message, kErrorCapacity);
    clip.capturing = false;
    // The writer is cancelled before its file is removed, so it is done with the path first.
    if (clip.writer != nullptr) clip.writer->cancel();
    remove_quietly(clip.partialPath);
    clearActiveObjects();
    // Set after the cleanup, because from this moment start accepts a new clip and would scan the
    // folder for partial files.
    setState(kRecordingFailed, text);
    log_line("[recording] event=failed detail=%s\n", text.c_str());
  }

  // Takes the mutex at its end, so callers must not hold it. The clip's config and check time stay
  // until prepare resets the whole object.
  void clearActiveObjects() {
    clip.writer.reset();
    clip.partialPath.clear();
    clip.finalPath.clear();
    clip.capturing = false;
    clip.writerStarted = false;
    clip.finalizationStarted = false;
    clip.output = GameplayRecordingOutputSize{};
    std::lock_guard lock(mutex);
    stopRequested = false;
  }

  // Reads all values under one lock so that they belong together, then encodes without it. out
  // must have room for rr::kSize bytes. An unsupported recorder reports state 0 whatever the real
  // one is.
  void snapshot(void* out) const {
    rr::GameplayRecordingRecord record;
    {
      std::lock_guard lock(mutex);
      const bool supported = isSupported();
      record.supported = supported ? 1 : 0;
      record.state = supported ? static_cast<std::uint32_t>(state) : 0;
      record.elapsed_seconds = elapsedSeconds;
      record.encoded_bytes = encodedBytes;
      record.video_frames_submitted = videoSubmitted;
      record.video_frames_dropped = videoDropped;
      record.audio_buffers_submitted = audioSubmitted;
      record.audio_buffers_dropped = audioDropped;
      rr::GameplayRecordingRecord::set_text(record.latest_clip_path, gameplayRecordingSanitized(lastPath, kPathCapacity));
      rr::GameplayRecordingRecord::set_text(record.library_path, gameplayRecordingSanitized(libraryPath, kPathCapacity));
      rr::GameplayRecordingRecord::set_text(record.last_error, gameplayRecordingSanitized(lastError, kErrorCapacity));
    }
    rr::encode(record, std::span<std::uint8_t, rr::kSize>(static_cast<std::uint8_t*>(out), rr::kSize));
  }

  // Answers false for every action, as none can be shown to the user here; action 1 still creates
  // the library folder.
  bool performAction(std::uint32_t action) {
    if (action == 1) {
      // The folder is made, but there is no file viewer to open it in.
      std::string error;
      ensureLibrary(error);
      return false;
    }
    if (action == 0 || action == 2) {
      std::string path;
      {
        std::lock_guard lock(mutex);
        path = lastPath;
      }
      std::error_code error;
      if (path.empty() || !fs::exists(path, error)) return false;
      return false;  // no file viewer or share sheet here
    }
    return false;  // 3: no privacy pane here; others: nothing
  }

  // Asks for a stop if a clip is running, then polls until the state is idle or failed. False
  // means the time ran out with the worker perhaps still writing, so the controller has to be kept
  // alive.
  bool shutdown() {
    const std::int32_t now = currentState();
    if (now == kRecordingPreparing || now == kRecordingActive) stop();
    std::int32_t seen = now;
    for (int poll = 0; poll < kRecordingShutdownPolls; ++poll) {
      seen = currentState();
      if (seen < kRecordingPreparing || seen > kRecordingFinishing) return true;
      environment.sleep(kRecordingShutdownPollSeconds);
    }
    log_line("[recording] event=shutdown_timeout state=%d\n", static_cast<int>(currentState()));
    return false;
  }

  // Returns when the ring is empty and no task is running, a moment that later posts can end.
  void waitIdle() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return taskCount == 0 && !workerBusy; });
  }
};

GameplayRecordingController::GameplayRecordingController(std::uint32_t windowId,
                                                         std::function<GameplayRecordingWindowSize()> window_size,
                                                         std::string libraryPath, std::string prefix,
                                                         GameplayRecordingEnvironment environment)
    : impl_(std::make_unique<Impl>(windowId, std::move(window_size), std::move(libraryPath), std::move(prefix),
                                   std::move(environment))) {
  // Started in the body, when Impl is complete. The raw pointer stays good because the destructor
  // joins the thread before impl_ goes away.
  impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
  if (impl_->isSupported()) impl_->refreshLatestClip();
}

GameplayRecordingController::~GameplayRecordingController() {
  {
    // Set under the lock, so the worker cannot miss it between testing its condition and going to
    // sleep.
    std::lock_guard lock(impl_->mutex);
    impl_->quit = true;
  }
  impl_->wake.notify_all();
  // Waits for all queued tasks as well, which can include finishing a file.
  impl_->worker.join();
}

bool GameplayRecordingController::isSupported() const { return impl_->isSupported(); }
bool GameplayRecordingController::start(const GameplayRecordingConfig& config) { return impl_->start(config); }
bool GameplayRecordingController::stop() { return impl_->stop(); }
void GameplayRecordingController::snapshot(void* out) const { impl_->snapshot(out); }
bool GameplayRecordingController::performAction(std::uint32_t action) { return impl_->performAction(action); }
bool GameplayRecordingController::shutdown() { return impl_->shutdown(); }
bool GameplayRecordingController::wantsFrame(double now) { return impl_->wantsFrame(now); }
void GameplayRecordingController::submitFrame(const GameplayRecordingFrame& frame) { impl_->submitFrame(frame); }
void GameplayRecordingController::waitIdle() { impl_->waitIdle(); }
std::int32_t GameplayRecordingController::state() const { return impl_->currentState(); }
// Returns a copy made under the lock, since the worker can replace the string at any time;
// lastError does the same.
std::string GameplayRecordingController::lastPath() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lastPath;
}
std::string GameplayRecordingController::lastError() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lastError;
}
// A reference is enough here, as the string is const for the controller's whole life.
const std::string& GameplayRecordingController::libraryPath() const { return impl_->libraryPath; }

}  // namespace qorv_native
