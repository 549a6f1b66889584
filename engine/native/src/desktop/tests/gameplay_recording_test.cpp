// The gameplay recording controller on the real file system with a fake
// clock, free space, environment and video writer: whole clips from frames
// to the saved file, the refusals and failures, recovery of partial files,
// the limits and the shutdown poll; the plain rules (request, crop, output
// size, bitrate, audio) as tables; the plain functions over the active
// controller and the host context's provider.
#include "qorv_native/gameplay_recording_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qorv_entry_abi/gameplay_recording_record.h"
#include "qorv_native/gameplay_recording.h"
#include "qorv_native/host_context.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"

namespace gameplay_recording_test {
namespace {

namespace fs = std::filesystem;
namespace rr = qorv_entry_abi::recording_record;
using namespace qorv_native;

// The smallest free space a start accepts.
constexpr std::uint64_t kGiB = 1073741824ull;
// A running clip is stopped when fewer than 256 of these are free.
constexpr std::uint64_t kMiB = 1048576ull;

// A gate a fake blocks on until the test opens it; `reached` tells the test
// the fake is waiting.
struct Gate {
  // Guards the three flags. The one condition variable serves both directions, so each change is
  // announced with notify_all.
  std::mutex mutex;
  std::condition_variable changed;
  // A gate that is not armed lets the fake straight through. Arm it before the call that leads to
  // it, or the worker may have passed already.
  bool armed = false;
  bool reached = false;
  // Nothing sets this back to false, so a gate that was released once lets later calls through
  // even though it is still armed.
  bool open = false;

  // Called on the fake's side. It reports its arrival first and then blocks; waiting on the
  // condition variable gives up the mutex, which lets release() in.
  void pass() {
    std::unique_lock lock(mutex);
    if (!armed) return;
    reached = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  // Called by the test. It has no time limit, so it belongs after an action that is sure to bring
  // the worker to an armed gate.
  void wait_reached() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return reached; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// What the fake writers saw and how they answer; shared with the test.
struct WriterLog {
  // Guards the lists and counts that a worker may write. refuse_open, refuse_start and
  // refuse_append are read without it, so change them while the worker is idle.
  std::mutex mutex;
  // Holds refused openings too, since the settings are stored before the answer is given.
  std::vector<recording::WriterSettings> opened;
  std::vector<recording::CropRect> crops;
  // Runs parallel to crops: entry i of both belongs to the i-th frame that was accepted.
  std::vector<double> times;
  int cancels = 0;
  int finishes = 0;
  // Optional rather than a plain string, so that a refusal with an empty message can be told from
  // no refusal.
  std::optional<std::string> refuse_open;  // open fails with it
  std::string refuse_start;  // non-empty: start fails with it
  std::string refuse_finish;
  bool refuse_append = false;
  Gate open_gate;
  Gate append_gate;
  Gate finish_gate;
};

// Writes a stand-in file the size of what it was given, as an encoder
// would, so that sizes, renames and deletions are real.
class FakeWriter final : public recording::VideoWriter {
 public:
  // Keeps a reference to the log, so the FakeMachine that owns it must outlive the writer.
  FakeWriter(std::string path, WriterLog& log) : path_(std::move(path)), log_(log) {}
  bool start(std::string& error) override {
    if (!log_.refuse_start.empty()) {
      error = log_.refuse_start;
      return false;
    }
    // Appends to the file the opening left, which already holds 4 bytes. The temporary stream
    // closes at the end of the statement, so the size on disk is right when start returns.
    std::ofstream(path_, std::ios::binary | std::ios::app) << std::string(100, 'h');
    return true;
  }
  bool append(const recording::SourceImage& image, const recording::CropRect& crop, double seconds) override {
    // The gate comes before the lock. A worker held here with the mutex taken would block
    // everything else that uses the log.
    log_.append_gate.pass();
    // Leaves before anything is recorded, so a refused frame adds no crop, no time and no bytes.
    if (log_.refuse_append) return false;
    std::lock_guard lock(log_.mutex);
    log_.crops.push_back(crop);
    log_.times.push_back(seconds);
    // One byte for each column of the source image. Ninety frames 640 wide give 4 + 100 + 57,600 =
    // 57,704 bytes.
    std::ofstream(path_, std::ios::binary | std::ios::app) << std::string(image.width, 'f');
    return true;
  }
  // The call is counted whether it succeeds or not, and an empty message means success. The file
  // keeps its name: moving or deleting it is left to the controller.
  bool finish(std::string& error) override {
    log_.finish_gate.pass();
    std::lock_guard lock(log_.mutex);
    ++log_.finishes;
    error = log_.refuse_finish;
    return error.empty();
  }
  // Leaves the file in place, so a test that finds the folder empty after a cancel shows the
  // controller deleting it.
  void cancel() override {
    std::lock_guard lock(log_.mutex);
    ++log_.cancels;
  }
  // Appears as fit= in the logged video_geometry line.
  const char* fit_name() const override { return "swscale-crop"; }

 private:
  std::string path_;
  WriterLog& log_;
};

struct FakeMachine {
  // Atomic because tests change it while a controller with its own worker is running.
  std::atomic<std::uint64_t> free_bytes{64 * kGiB};
  // A name missing here reads as unset, which differs from one mapped to an empty string.
  std::map<std::string, std::string> variables;
  std::atomic<int> sleeps{0};
  // The sum of the seconds asked for, not of real time.
  double slept = 0.0;
  WriterLog writers;
  std::time_t now = 1780000000;  // a fixed wall clock

  // The callbacks capture this object and read its members when called. A test can therefore
  // change the machine after the controller is built, and the machine must outlive the controller.
  GameplayRecordingEnvironment environment() {
    GameplayRecordingEnvironment e;
    e.now = [this] { return now; };
    e.free_bytes = [this](const std::string&) { return free_bytes.load(); };
    e.open_writer = [this](const recording::WriterSettings& settings,
                           std::string& error) -> std::unique_ptr<recording::VideoWriter> {
      {
        // The lock covers the list alone and is given up before the gate, so a held opening leaves
        // the log free.
        std::lock_guard lock(writers.mutex);
        writers.opened.push_back(settings);
      }
      // Like an encoder that creates its file before it can refuse.
      std::ofstream(settings.path, std::ios::binary) << "ftyp";
      // Placed after the file is created, so a stop that arrives while the opening is held has a
      // partial file to clean up.
      writers.open_gate.pass();
      if (writers.refuse_open) {
        error = *writers.refuse_open;
        return nullptr;
      }
      return std::make_unique<FakeWriter>(settings.path, writers);
    };
    e.read_variable = [this](const char* name) -> std::optional<std::string> {
      const auto it = variables.find(name);
      if (it == variables.end()) return std::nullopt;
      return it->second;
    };
    // A short real pause, so that the worker moves on meanwhile.
    e.sleep = [this](double seconds) {
      // Counts the polls. Time is added up rather than spent: 100 sleeps of 0.05 s sum to 5 s but
      // pause for about 1 ms apiece.
      ++sleeps;
      slept += seconds;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    return e;
  }
};

// Fills the fourth and fifth fields with the accepted values 1 and 0, which the tests for invalid
// requests change by hand.
GameplayRecordingConfig config(std::uint32_t resolution, std::uint32_t fps, std::uint32_t quality,
                               std::uint32_t maxMinutes = 60) {
  return GameplayRecordingConfig{resolution, fps, quality, 1, 0, maxMinutes};
}

// Uses the forms that report through an error code, so a folder that does not exist gives an empty
// list instead of an exception. Sorted because directory order is not defined.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The record as the logic reads it; throws when the decoder refuses it.
qorv_host_api::GameplayRecordingSnapshot read_record(const std::uint8_t* bytes) {
  return rr::decode(std::span<const std::uint8_t, rr::kSize>(bytes, rr::kSize)).value();
}

// The record's own numbering, as the tests meet it: 0 unsupported, 1 idle, 2 preparing and 5
// failed.
int state_of(const qorv_host_api::GameplayRecordingSnapshot& s) { return static_cast<int>(s.state); }

// A grey read-back of `width` x `height` at window time `time`.
struct Frame {
  // Owns the pixels that view points to. A copied Frame would have a view into the buffer of the
  // original, so keep the object that was submitted.
  std::vector<std::uint8_t> pixels;
  GameplayRecordingFrame view;
  Frame(std::uint32_t width, std::uint32_t height, double time, float scale = 1.0f) {
    // Four bytes per pixel. The width is widened first so that the product is not computed in 32
    // bits.
    pixels.assign(std::size_t{width} * height * 4, 0x80);
    view.pixels = pixels.data();
    view.width = width;
    view.height = height;
    view.row_bytes = std::size_t{width} * 4;
    view.time = time;
    view.scale = scale;
  }
};

class RecordingTest : public testing::Test {
 protected:
  // Two parent folders are missing as well, so the first start has to make the whole chain.
  void SetUp() override { library = dir.path() / "Videos" / "Vortanis" / "Recordings"; }

  // The defaults give a source of 640 x 360 pixels and a window number that is not 0, which
  // support requires.
  std::unique_ptr<GameplayRecordingController> make(GameplayRecordingWindowSize window = {640, 360, 1.0},
                                                    std::uint32_t windowId = 7) {
    // The window is captured by value because the function is called after make() has returned.
    return std::make_unique<GameplayRecordingController>(
        windowId, [window] { return window; }, library.string(), "Vortanis", machine.environment());
  }

  // Frames at `fps` from `first`, `count` of them, each waited for.
  static void feed(GameplayRecordingController& c, int count, double fps = 30.0, double first = 100.0,
                   std::uint32_t width = 640, std::uint32_t height = 360) {
    // Waiting after every frame keeps the worker's queue empty, so none of these frames is dropped
    // for lack of room and the counts are exact.
    for (int i = 0; i < count; ++i) {
      // Times are first + i / fps: 90 frames at 30 fps run from 100.0 to about 102.967.
      Frame f(width, height, first + i / fps);
      c.submitFrame(f.view);
      c.waitIdle();
    }
  }

  qorv_testing::ScratchDirectory dir;
  fs::path library;
  // Controllers are locals of the test body, so they are destroyed before this machine their
  // callbacks refer to.
  FakeMachine machine;
};

// --- Whole clips ---------------------------------------------------------

TEST_F(RecordingTest, AClipFromFramesToItsSavedFile) {
  auto c = make({640, 360, 1.0});
  // Capture begins before the start, which logs the first line, and ends after waitIdle, since the
  // last line comes once the clip is finished.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(c->start(config(1, 30, 1)));
  EXPECT_EQ(c->state(), kRecordingPreparing);
  c->waitIdle();
  EXPECT_EQ(c->state(), kRecordingPreparing) << "preparing until the first complete frame";
  feed(*c, 90);
  EXPECT_EQ(c->state(), kRecordingActive);
  ASSERT_TRUE(c->stop());
  c->waitIdle();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c->state(), kRecordingIdle);

  const auto names = names_in(library);
  ASSERT_EQ(names.size(), 1u);
  // The prefix, the local date and time, and six upper-case hexadecimal digits.
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(Vortanis_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_[0-9A-F]{6}\.mp4)")))
      << names[0];
  std::tm local{};
  // The expected text is worked out from the same fixed time, because the local result depends on
  // the machine's time zone.
  localtime_r(&machine.now, &local);
  char when[32] = {};
  std::strftime(when, sizeof when, "_%Y-%m-%d_%H-%M-%S_", &local);
  EXPECT_NE(names[0].find(when), std::string::npos) << "named by the local time";
  const std::string clip = (library / names[0]).string();
  EXPECT_EQ(c->lastPath(), clip);
  for (const fs::path& folder : {library, library.parent_path()}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder << ": made with its parents, private";
  }

  ASSERT_EQ(machine.writers.opened.size(), 1u);
  const recording::WriterSettings& s = machine.writers.opened[0];
  // The last four characters, .mp4, become .partial.mp4. The writer works under that name, and the
  // file gets its final name once it is finished.
  EXPECT_EQ(s.path, (library / names[0]).string().replace(clip.size() - 4, 4, ".partial.mp4"));
  EXPECT_EQ(s.width, 640u);
  EXPECT_EQ(s.height, 360u);
  EXPECT_EQ(s.fps, 30u);
  EXPECT_EQ(s.bitrate, 7000000u);
  ASSERT_EQ(machine.writers.times.size(), 90u);
  EXPECT_EQ(machine.writers.times[0], 0.0) << "times count from the first frame";
  // The 90th frame is 89 periods after the first, so the clip lasts 2.967 s, not 3.0. The log and
  // the record give the same duration.
  EXPECT_NEAR(machine.writers.times[89], 89.0 / 30.0, 1e-9);
  EXPECT_EQ(machine.writers.crops[0].width, 640u);
  EXPECT_EQ(machine.writers.crops[0].height, 360u);

  const std::uint64_t bytes = fs::file_size(clip);
  // The whole log is compared, so an additional line would fail too. The geometry line comes after
  // recording_started, and contentAspect is 640 / 360.
  const std::string expected =
      "[recording] event=start_requested resolution=1 fps=30 quality=1 audio=1 maxMinutes=60\n"
      "[recording] event=recording_started path=" + s.path + "\n"
      "[recording] event=video_geometry source=640x360 metadata=0.00,0.00,640.00,360.00 pointPixelScale=1.000 "
      "contentScale=1.000 contentAspect=1.777778 aperture=0,0,640,360 output=640x360 fit=swscale-crop\n" +
      "[recording] event=clip_saved duration=2.967 bytes=" + std::to_string(bytes) +
      " videoSubmitted=90 videoDropped=0 audioSubmitted=0 audioDropped=0 audioGainDb=15.0 audioCeilingDbfs=-1.0 "
      "normalizedAudioPeakDbfs=-inf file=" + clip + "\n";
  EXPECT_EQ(log, expected);

  alignas(8) std::uint8_t record[rr::kSize];
  // Filled with a non-zero pattern so that a byte the snapshot leaves unwritten does not pass for
  // a zero.
  std::memset(record, 0xAB, sizeof record);
  c->snapshot(record);
  const auto decoded = rr::decode(std::span<const std::uint8_t, rr::kSize>(record, rr::kSize));
  ASSERT_TRUE(decoded.has_value());
  const auto r = read_record(record);
  EXPECT_TRUE(r.supported);
  EXPECT_EQ(state_of(r), 1);
  EXPECT_NEAR(r.elapsed_seconds, 89.0 / 30.0, 1e-9);
  EXPECT_EQ(r.encoded_bytes, bytes);
  EXPECT_EQ(r.video_frames_submitted, 90u);
  EXPECT_EQ(std::string(r.latest_clip_path), clip);
  EXPECT_EQ(std::string(r.library_path), library.string());
  EXPECT_EQ(std::string(r.last_error), "");

  // A new controller on the same folder finds the clip as the latest.
  EXPECT_EQ(make()->lastPath(), clip);
}

TEST_F(RecordingTest, OutputSizeAndBitrateReachTheWriter) {
  struct Case {
    const char* name;
    GameplayRecordingWindowSize window;
    GameplayRecordingConfig config;
    std::uint32_t width, height;
    std::uint64_t bitrate;
  };
  // Window size times scale gives the source: 1600 x 900 at 2 is 3200 x 1800, reduced to 1920 x
  // 1080 for resolution 1 and kept for resolution 2. 7680 x 4320 comes down to 3840 x 2160, and
  // 1001 x 563 is rounded down to even sides. The 2 x 2 clip has the same bitrate as the 1000 x
  // 562 one, so at these sizes the rate does not shrink with the output.
  const Case cases[] = {
      {"1080p of a 1600 x 900 window at scale 2", {1600, 900, 2.0}, config(1, 60, 1), 1920, 1080, 18000000},
      {"native of the same window", {1600, 900, 2.0}, config(2, 60, 1), 3200, 1800, 50000000},
      {"720p at quality 0 and 30 fps", {1280, 720, 1.0}, config(0, 30, 0), 1280, 720, 4000000},
      {"never enlarged", {640, 360, 1.0}, config(2, 60, 0), 640, 360, 6000000},
      {"native clamps at 4 x", {3840, 2160, 2.0}, config(2, 30, 1), 3840, 2160, 48000000},
      {"odd pixels made even", {1001, 563, 1.0}, config(1, 30, 1), 1000, 562, 7000000},
      {"no window is 2 x 2", {0, 0, 1.0}, config(1, 30, 1), 2, 2, 7000000},
  };
  for (const Case& k : cases) {
    auto c = make(k.window);
    ASSERT_TRUE(c->start(k.config)) << k.name;
    // No frame is needed: the writer is opened by the start alone, so its settings can be read
    // once the worker is idle.
    c->waitIdle();
    ASSERT_TRUE(c->stop()) << k.name;
    c->waitIdle();
    ASSERT_FALSE(machine.writers.opened.empty());
    // The machine is shared by all the cases, so the newest entry belongs to this one.
    const auto& s = machine.writers.opened.back();
    EXPECT_EQ(s.width, k.width) << k.name;
    EXPECT_EQ(s.height, k.height) << k.name;
    EXPECT_EQ(s.bitrate, k.bitrate) << k.name;
    EXPECT_EQ(s.fps, k.config.fps) << k.name;
  }
}

// --- Refusals -------------------------------------------------------------

TEST_F(RecordingTest, InvalidRequestsAreRefusedBeforeAnyStateChange) {
  auto c = make();
  // Each entry breaks one field: fps 45, resolution 3, 10 minutes, quality 2, and then 2 in the
  // fourth and in the fifth field.
  GameplayRecordingConfig bad[] = {config(1, 45, 1), config(3, 60, 1), config(1, 60, 1, 10), config(1, 60, 2),
                                   {1, 60, 1, 2, 0, 60},  {1, 60, 1, 1, 2, 60}};
  testing::internal::CaptureStderr();
  for (const auto& k : bad) {
    EXPECT_FALSE(c->start(k));
    // An invalid request leaves the state idle. It does not count as a failed recording and logs
    // nothing.
    EXPECT_EQ(c->state(), kRecordingIdle);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(library)) << "nothing was done";
  EXPECT_FALSE(gameplayRecordingConfigIsValid(nullptr));
  for (std::uint32_t minutes : {15u, 30u, 60u, 120u}) {
    const auto good = config(2, 30, 0, minutes);
    EXPECT_TRUE(gameplayRecordingConfigIsValid(&good)) << minutes;
  }
}

TEST_F(RecordingTest, StartIsRefusedWhileAClipRunsAndAcceptedAfterAFailure) {
  auto c = make();
  ASSERT_TRUE(c->start(config(1, 30, 1)));
  feed(*c, 3);
  // Valid settings, refused because of the state alone. The running clip is not disturbed and no
  // second writer is opened.
  EXPECT_FALSE(c->start(config(0, 60, 0)));
  EXPECT_EQ(c->state(), kRecordingActive) << "the clip runs on";
  // Starts at 101.0 so that the times go on rising after the first three frames.
  feed(*c, 3, 30.0, 101.0);
  EXPECT_EQ(machine.writers.opened.size(), 1u);

  machine.writers.refuse_finish = "moov atom write error";
  machine.writers.finish_gate.armed = true;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(c->stop());
  // Waits until the worker is inside finish(), so the start below surely meets the finishing
  // state.
  machine.writers.finish_gate.wait_reached();
  EXPECT_FALSE(c->start(config(1, 30, 1))) << "refused while finishing";
  machine.writers.finish_gate.release();
  c->waitIdle();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[recording] event=failed detail=MP4 finalization failed: moov atom write error\n");
  // The message of the writer gets a prefix, and the same text goes to the log and to lastError().
  EXPECT_EQ(c->state(), kRecordingFailed);
  EXPECT_EQ(c->lastError(), "MP4 finalization failed: moov atom write error");
  EXPECT_TRUE(names_in(library).empty()) << "a failure deletes its partial file";

  machine.writers.refuse_finish.clear();
  ASSERT_TRUE(c->start(config(1, 30, 1)));
  EXPECT_EQ(c->lastError(), "") << "a start clears the last error";
  feed(*c, 2);
  // The finish gate is still armed but was opened above, so this clip finishes without a hold.
  ASSERT_TRUE(c->stop());
  c->waitIdle();
  EXPECT_EQ(c->state(), kRecordingIdle);
  EXPECT_EQ(names_in(library).size(), 1u);
}

TEST_F(RecordingTest, FreeSpaceBelowOneGibibyteFailsTheStart) {
  auto c = make();
  // One byte under the limit.
  machine.free_bytes = kGiB - 1;
  testing::internal::CaptureStderr();
  // Unlike an invalid request, lack of space moves the state to failed and keeps a message, though
  // start() returns false in both cases.
  EXPECT_FALSE(c->start(config(1, 60, 1)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[recording] event=failed detail=Recording needs at least 1 GiB of free disk space.\n");
  alignas(8) std::uint8_t record[rr::kSize];
  c->snapshot(record);
  const auto r = read_record(record);
  EXPECT_EQ(state_of(r), 5);
  EXPECT_EQ(r.last_error, "Recording needs at least 1 GiB of free disk space.");
  EXPECT_TRUE(machine.writers.opened.empty());

  // Follows directly on the failure, so it also shows that a failed controller can start again.
  machine.free_bytes = kGiB;
  EXPECT_TRUE(c->start(config(1, 60, 1))) << "exactly 1 GiB is enough";
}

TEST_F(RecordingTest, ALibraryThatCannotBeMadeFailsTheStart) {
  fs::create_directories(library.parent_path());
  // A plain file under the folder's name makes the creation fail whatever the user's permissions
  // are.
  qorv_testing::write_text(library, "a file in the folder's place");
  auto c = make();
  EXPECT_FALSE(c->start(config(1, 60, 1)));
  EXPECT_EQ(c->state(), kRecordingFailed);
  // Only the beginning is compared, since the rest is the system's own wording.
  EXPECT_TRUE(c->lastError().starts_with("Cannot create recording library: ")) << c->lastError();
}

// --- Failures of the clip ------------------------------------------------

TEST_F(RecordingTest, WriterFailuresEndInFailedWithTheirMessageAndNoPartialFile) {
  struct Case {
    const char* name;
    std::optional<std::string> open;
    std::string start;
    bool append_fails;
    std::string expected;
  };
  // The third case separates an empty refusal from none: the controller then supplies unknown
  // error itself.
  const Case cases[] = {
      {"encoder refused", "The hardware video encoder rejected this recording preset.", "", false,
       "The hardware video encoder rejected this recording preset."},
      {"no scaler", "The bounded video fit stage is unavailable.", "", false,
       "The bounded video fit stage is unavailable."},
      {"refused without a reason", "", "", false, "Cannot create MP4 writer: unknown error"},
      {"header not written", std::nullopt, "No space left on device", false,
       "MP4 writer failed to start: No space left on device"},
  };
  for (const Case& k : cases) {
    // A fresh machine per case keeps refusals from carrying over. It is declared before the
    // controller so that it is destroyed after it.
    FakeMachine fresh;
    auto c = std::make_unique<GameplayRecordingController>(
        7, [] { return GameplayRecordingWindowSize{640, 360, 1.0}; }, library.string(), "Vortanis",
        fresh.environment());
    // Set before the start, because the worker may open the writer as soon as start() returns.
    fresh.writers.refuse_open = k.open;
    fresh.writers.refuse_start = k.start;
    testing::internal::CaptureStderr();
    // The start succeeds even so: the writer is opened on the worker, and its failure shows later
    // in the state.
    ASSERT_TRUE(c->start(config(1, 60, 1))) << k.name;
    // The frames arrive at a recorder that has failed or is about to. They must neither revive it
    // nor change the message.
    feed(*c, 2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c->state(), kRecordingFailed) << k.name;
    EXPECT_EQ(c->lastError(), k.expected) << k.name;
    EXPECT_NE(log.find("[recording] event=failed detail=" + k.expected + "\n"), std::string::npos) << log;
    // recording_started is logged once the writer has started, so a refused opening or header must
    // not produce it.
    EXPECT_EQ(log.find("recording_started"), std::string::npos) << k.name;
    EXPECT_TRUE(names_in(library).empty()) << k.name << ": the partial file is deleted";
    EXPECT_FALSE(c->stop()) << "nothing to stop after a failure";
  }
}

TEST_F(RecordingTest, FramesTheWriterRefusesOrCannotTakeAreDroppedAndCounted) {
  auto c = make();
  ASSERT_TRUE(c->start(config(1, 30, 1)));
  feed(*c, 2);
  Frame failed(640, 360, 100.2);
  // A read-back that failed: the frame has a time but no pixels, and it counts as dropped.
  failed.view.complete = false;
  failed.view.pixels = nullptr;
  c->submitFrame(failed.view);
  // The clip goes on after a refused append, since later frames are still accepted.
  machine.writers.refuse_append = true;
  feed(*c, 1, 30.0, 100.3);
  machine.writers.refuse_append = false;
  // A tiny image has no crop.
  feed(*c, 1, 30.0, 100.4, 1, 1);

  // The worker holds one frame in the writer; two more wait; the rest drop.
  machine.writers.append_gate.armed = true;
  Frame held(640, 360, 100.5);
  c->submitFrame(held.view);
  // The held frame must have left the queue before more are sent. Otherwise it would take one of
  // the two waiting places and three of the four would be dropped.
  machine.writers.append_gate.wait_reached();
  for (int i = 0; i < 4; ++i) {
    Frame f(640, 360, 100.6 + i * 0.01);
    c->submitFrame(f.view);
  }
  machine.writers.append_gate.release();
  c->waitIdle();
  alignas(8) std::uint8_t record[rr::kSize];
  c->snapshot(record);
  const auto r = read_record(record);
  // Submitted: two fed at first, the held one and the two that waited. Dropped: the incomplete
  // one, the refused one, the one without a crop, and the last two of the four.
  EXPECT_EQ(r.video_frames_submitted, 2u + 1u + 2u);
  EXPECT_EQ(r.video_frames_dropped, 3u + 2u);
}

TEST_F(RecordingTest, AStopWhilePreparingEndsIdleWithNoFile) {
  // Before the worker prepared anything.
  {
    auto c = make();
    machine.writers.open_gate.armed = true;
    ASSERT_TRUE(c->start(config(1, 60, 1)));
    // The worker is now inside the opening call and the partial file exists, so the stop arrives
    // in the middle of preparing.
    machine.writers.open_gate.wait_reached();
    ASSERT_TRUE(c->stop());
    machine.writers.open_gate.release();
    c->waitIdle();
    EXPECT_EQ(c->state(), kRecordingIdle);
    EXPECT_EQ(c->lastError(), "");
    // The writer that comes back after the stop is cancelled, not finished.
    EXPECT_EQ(machine.writers.cancels, 1);
    EXPECT_TRUE(names_in(library).empty());
  }
  // The writer is ready but no frame has come.
  auto c = make();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(c->start(config(1, 60, 1)));
  // Unlike above, the writer has been opened and started before the stop, but without a frame
  // there is nothing worth saving.
  c->waitIdle();
  ASSERT_TRUE(c->stop());
  c->waitIdle();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c->state(), kRecordingIdle);
  EXPECT_TRUE(names_in(library).empty());
  EXPECT_EQ(log.find("clip_saved"), std::string::npos);
  EXPECT_FALSE(c->stop()) << "idle again";
}

// --- Limits ----------------------------------------------------------------

TEST_F(RecordingTest, TheTimeLimitAndLowDiskSpaceStopTheClip) {
  {
    auto c = make();
    ASSERT_TRUE(c->start(config(0, 30, 0, 15)));
    // 60 frames at a second apart: the check runs at the 30th and 60th.
    feed(*c, 30, 1.0 / 30.0);
    // An fps of 1 / 30 puts the frames 30 s apart, so the 30th is 29 x 30 = 870 s after the first,
    // under the limit of 900 s.
    EXPECT_EQ(c->state(), kRecordingActive) << "under 15 minutes";
    // The first of these is already at 900 s, but the limit is checked at the 60th frame, 1,770 s
    // in.
    feed(*c, 30, 1.0 / 30.0, 100.0 + 30.0 * 30.0);
    EXPECT_EQ(c->state(), kRecordingIdle) << "15 minutes reached: stopped and saved";
    EXPECT_EQ(names_in(library).size(), 1u);
  }
  // Removes the clip of the first part, so that the count at the end covers the second alone.
  fs::remove_all(library);
  auto c = make();
  ASSERT_TRUE(c->start(config(0, 30, 0)));
  feed(*c, 30, 1.0);
  machine.free_bytes = 256 * kMiB;
  feed(*c, 30, 1.0, 130.0);
  EXPECT_EQ(c->state(), kRecordingActive) << "256 MiB is still enough";
  machine.free_bytes = 256 * kMiB - 1;
  // Frames 61 to 89 fall between two checks, so the missing byte goes unnoticed until the 90th.
  feed(*c, 29, 1.0, 160.0);
  EXPECT_EQ(c->state(), kRecordingActive) << "checked on every 30th frame only";
  feed(*c, 1, 1.0, 189.0);
  EXPECT_EQ(c->state(), kRecordingIdle);
  const auto names = names_in(library);
  ASSERT_EQ(names.size(), 1u);
  // Low space ends the clip like a normal stop: the file has its final name.
  EXPECT_FALSE(names[0].ends_with(".partial.mp4"));
}

TEST_F(RecordingTest, FramesAreWantedAtMostOncePerPeriodWhilePreparingOrRecording) {
  auto c = make();
  EXPECT_FALSE(c->wantsFrame(1.0)) << "idle";
  ASSERT_TRUE(c->start(config(1, 30, 1)));
  // The first question after a start is answered yes and sets the schedule: at 30 fps the next
  // frames are due at 10.0333 and 10.0667.
  EXPECT_TRUE(c->wantsFrame(10.0));
  EXPECT_FALSE(c->wantsFrame(10.02));
  EXPECT_TRUE(c->wantsFrame(10.034));
  EXPECT_FALSE(c->wantsFrame(10.05));
  // Counted from the last yes at 10.034, the next frame would be due at 10.0673 and this one
  // refused. Keeping to the schedule stops small delays from adding up.
  EXPECT_TRUE(c->wantsFrame(10.0668)) << "due on the schedule, not from the last answer";
  EXPECT_TRUE(c->wantsFrame(20.0)) << "after a stall";
  // The slots missed during the stall are not made up for: one frame is taken and the next waits a
  // full period again.
  EXPECT_FALSE(c->wantsFrame(20.01));
  ASSERT_TRUE(c->stop());
  EXPECT_FALSE(c->wantsFrame(30.0)) << "finishing";
  c->waitIdle();
}

// --- Recovery --------------------------------------------------------------

TEST_F(RecordingTest, PartialFilesAreDeletedOrRecoveredAtTheNextStart) {
  fs::create_directories(library);
  const auto write = [&](const std::string& name, std::size_t bytes) {
    qorv_testing::write_text(library / name, std::string(bytes, 'p'));
  };
  // 65,536 bytes is the smallest partial file worth recovering. One byte less is deleted, and the
  // 70,000-byte one is large enough but its recovery name is taken.
  write("Vortanis_2026-01-01_10-00-00_AAAAAA.partial.mp4", 65535);
  write("Vortanis_2026-01-01_11-00-00_BBBBBB.partial.mp4", 65536);
  write("Vortanis_2026-01-01_12-00-00_CCCCCC.partial.mp4", 70000);
  write("Vortanis_2026-01-01_12-00-00_CCCCCC-Recovered.mp4", 1);
  auto c = make();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(c->start(config(1, 60, 1)));
  // Read as soon as start() returns, so the recovery must be done and logged by then.
  const std::string log = testing::internal::GetCapturedStderr();
  c->waitIdle();
  EXPECT_NE(log.find("[recording] event=partial_recovered bytes=65536\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("bytes=70000"), std::string::npos) << "an existing recovery name leaves it";
  const std::string recovered = (library / "Vortanis_2026-01-01_11-00-00_BBBBBB-Recovered.mp4").string();
  // The recovered file becomes the latest clip until the new one is saved.
  EXPECT_EQ(c->lastPath(), recovered);
  EXPECT_EQ(fs::file_size(recovered), 65536u);
  const auto names = names_in(library);
  // Looks for single names, because the folder now also holds the partial file of the clip just
  // started.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Vortanis_2026-01-01_10-00-00_AAAAAA.partial.mp4"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Vortanis_2026-01-01_12-00-00_CCCCCC.partial.mp4"), 1);
  ASSERT_TRUE(c->stop());
  c->waitIdle();
}

// --- Shutdown --------------------------------------------------------------

TEST_F(RecordingTest, ShutdownGivesUpAfterOneHundredPollsWhileFinishing) {
  auto c = make();
  ASSERT_TRUE(c->start(config(1, 30, 1)));
  feed(*c, 3);
  machine.writers.finish_gate.armed = true;
  ASSERT_TRUE(c->stop());
  // Makes sure the clip is stuck in finish(), a state that polling cannot end.
  machine.writers.finish_gate.wait_reached();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(c->shutdown());
  // State 4 is finishing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[recording] event=shutdown_timeout state=4\n");
  EXPECT_EQ(machine.sleeps.load(), 100);
  // 100 polls of 0.05 s make 5 s of waiting.
  EXPECT_NEAR(machine.slept, 5.0, 1e-9);
  machine.writers.finish_gate.release();
  c->waitIdle();
  // Giving up loses nothing: once the writer is done, the clip is saved and a second shutdown
  // succeeds.
  EXPECT_TRUE(c->shutdown());
  EXPECT_EQ(machine.sleeps.load(), 100) << "done at the first poll";
  EXPECT_EQ(names_in(library).size(), 1u);
}

TEST_F(RecordingTest, ShutdownStopsAClipInProgressAndSavesIt) {
  auto c = make();
  ASSERT_TRUE(c->start(config(1, 30, 1)));
  feed(*c, 5);
  // shutdown() makes the stop request itself and polls until the worker has saved the clip.
  EXPECT_TRUE(c->shutdown());
  EXPECT_EQ(c->state(), kRecordingIdle);
  EXPECT_EQ(names_in(library).size(), 1u);
}

// --- Support, snapshot, actions -----------------------------------------

TEST_F(RecordingTest, SupportFollowsTheWindowTheNamesAndTheDisablingVariable) {
  struct Case {
    std::optional<std::string> value;
    bool supported;
  };
  // Unset, empty, 0 and false in three spellings leave recording on. The other values turn it off,
  // including 00, so the value is compared as text and not as a number.
  const Case cases[] = {{std::nullopt, true}, {"", true},     {"0", true},    {"false", true}, {"False", true},
                        {"FALSE", true},      {"1", false},   {"yes", false}, {"00", false},   {"true", false}};
  for (const Case& k : cases) {
    FakeMachine m;
    if (k.value) m.variables["QORV_RECORDING_DISABLED"] = *k.value;
    // The empty window function is enough here: support depends on the window number, the library
    // and the variable.
    GameplayRecordingController c(7, {}, library.string(), "Vortanis", m.environment());
    EXPECT_EQ(c.isSupported(), k.supported) << k.value.value_or("<unset>");
    EXPECT_EQ(c.start(config(1, 60, 1)), k.supported);
    alignas(8) std::uint8_t record[rr::kSize];
    c.snapshot(record);
    const auto r = read_record(record);
    EXPECT_EQ(r.supported, k.supported);
    // 2 is preparing, since the start succeeded and no frame has come.
    EXPECT_EQ(state_of(r), k.supported ? 2 : 0) << "an unsupported recorder reports state 0";
    c.stop();
    c.waitIdle();
  }
  EXPECT_FALSE(make({}, 0)->isSupported()) << "no window number";
  GameplayRecordingController no_library(7, {}, "", "Vortanis", machine.environment());
  EXPECT_FALSE(no_library.isSupported());
}

TEST_F(RecordingTest, SnapshotTextsAreCutWithoutSplittingACharacter) {
  // A library path longer than the field, with a two-byte character across
  // byte 1,023.
  std::string deep = (dir.path() / "").string();
  while (deep.size() < 1022) deep += "d";
  // Exactly 1,022 bytes, so the two-byte character fills bytes 1,023 and 1,024. A cut after 1,023
  // would keep half of it; the whole character goes instead.
  deep.resize(1022);
  deep += "\xC3\xA9/Recordings";
  GameplayRecordingController c(7, {}, deep, "Vortanis", machine.environment());
  alignas(8) std::uint8_t record[rr::kSize];
  c.snapshot(record);
  ASSERT_TRUE(rr::decode(std::span<const std::uint8_t, rr::kSize>(record, rr::kSize)).has_value())
      << "the record stays readable";
  EXPECT_EQ(std::string(read_record(record).library_path), deep.substr(0, 1022));

  // A line break becomes a space, which keeps a message on a single log line.
  EXPECT_EQ(gameplayRecordingSanitized("line\none\rtwo", 255), "line one two");
  EXPECT_EQ(gameplayRecordingSanitized(std::string(300, 'e'), 255).size(), 255u);
  // The arrow takes three bytes, so the text is five long. With a limit of 4 it is left out whole;
  // with 5 it fits.
  EXPECT_EQ(gameplayRecordingSanitized("ab\xE2\x86\x92", 4), "ab");
  EXPECT_EQ(gameplayRecordingSanitized("ab\xE2\x86\x92", 5), "ab\xE2\x86\x92");
}

TEST_F(RecordingTest, ActionsAnswerFalseAndOpeningTheFolderStillMakesIt) {
  auto c = make();
  // Every action fails here, but these four must also leave the disk alone.
  for (std::uint32_t action : {0u, 2u, 3u, 4u}) EXPECT_FALSE(c->performAction(action)) << action;
  EXPECT_FALSE(fs::exists(library));
  // Action 1 makes the library before it tries to open it, so the folder exists although the
  // answer is false.
  EXPECT_FALSE(c->performAction(1)) << "no file viewer to open it in";
  struct stat info {};
  ASSERT_EQ(::stat(library.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(RecordingTest, AnExistingLibraryIsSetTo0700) {
  fs::create_directories(library);
  ::chmod(library.c_str(), 0755);
  auto c = make();
  // The start tightens a folder that was there before, not just one it creates itself.
  ASSERT_TRUE(c->start(config(1, 60, 1)));
  c->waitIdle();
  struct stat info {};
  ASSERT_EQ(::stat(library.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  c->stop();
  c->waitIdle();
}

// --- The crop --------------------------------------------------------------

TEST(GameplayRecordingCrop, CandidatesAndTheResolvedRectangle) {
  struct Case {
    const char* name;
    GameplayRecordingRect rect;
    std::size_t width, height;
    double scale, aspect;
    // No value means that the rectangle must be refused.
    std::optional<recording::CropRect> expected;
  };
  using R = recording::CropRect;
  const double wide = 16.0 / 9.0;
  // Origin and size are each rounded down to even: 1, 3, 639, 359 become 0, 2, 638, 358. With a
  // title bar, 640 / (16 / 9) = 360 rows are kept and the top 40 cut; a rectangle too wide loses
  // its right side. 641 x 360 is 0.16 % off the aspect, so it is not cut to fit, just made even.
  const Case cases[] = {
      {"the whole image in points at scale 2", {0, 0, 800, 450}, 1600, 900, 2.0, wide, R{0, 0, 1600, 900}},
      {"the whole image at scale 1", {0, 0, 640, 360}, 640, 360, 1.0, wide, R{0, 0, 640, 360}},
      {"pixel rectangle with a scale the image cannot hold", {0, 0, 1600, 900}, 1600, 900, 2.0, wide,
       R{0, 0, 1600, 900}},
      {"odd edges made even", {1, 3, 639, 359}, 640, 362, 1.0, 639.0 / 359.0, R{0, 2, 638, 358}},
      {"a title bar above: the bottom edge stays", {0, 0, 640, 400}, 640, 400, 1.0, wide, R{0, 40, 640, 360}},
      {"wider than the output: the left edge stays", {0, 0, 800, 360}, 800, 360, 1.0, wide, R{0, 0, 640, 360}},
      {"within 0.2 % of the aspect is kept", {0, 0, 641, 360}, 642, 360, 1.0, wide, R{0, 0, 640, 360}},
      {"less than half of the image", {0, 0, 320, 180}, 640, 360, 1.0, wide, std::nullopt},
      {"outside the image", {400, 0, 640, 360}, 640, 360, 1.0, wide, std::nullopt},
      {"negative origin", {-2, 0, 640, 360}, 640, 360, 1.0, wide, std::nullopt},
      {"an image under 2 x 2", {0, 0, 1, 1}, 1, 1, 1.0, 1.0, std::nullopt},
      {"no height", {0, 0, 640, 0}, 640, 360, 1.0, wide, std::nullopt},
      {"non-finite rectangle", {0, 0, std::numeric_limits<double>::infinity(), 360}, 640, 360, 1.0, wide, std::nullopt},
      {"no aspect", {0, 0, 640, 360}, 640, 360, 1.0, 0.0, std::nullopt},
  };
  for (const Case& k : cases) {
    // Filled with 9 so that a field the call leaves unset does not match by chance.
    recording::CropRect out{9, 9, 9, 9};
    const bool found = gameplayRecordingResolveContentRect(k.rect, k.width, k.height, &out, k.scale, k.aspect);
    ASSERT_EQ(found, k.expected.has_value()) << k.name;
    if (!found) continue;
    EXPECT_EQ(out.x, k.expected->x) << k.name;
    EXPECT_EQ(out.y, k.expected->y) << k.name;
    EXPECT_EQ(out.width, k.expected->width) << k.name;
    EXPECT_EQ(out.height, k.expected->height) << k.name;
  }
  // The scaled candidate wins only when it is larger.
  const auto plain = contentRectCandidate({0, 0, 800, 450}, 1600, 900, 1.0, wide);
  // Scale 1 leaves 800 x 450 of 1600 x 900, under the required half. The first row of the table
  // gives the same rectangle at scale 2, where it covers the image.
  EXPECT_FALSE(plain.has_value()) << "a quarter of the image";
  EXPECT_FALSE(contentRectCandidate({0, 0, 640, 360}, 640, 360, std::nan(""), wide).has_value());
  EXPECT_FALSE(contentRectCandidate({0, 0, 640, 360}, 640, 360, -1.0, wide).has_value());
  EXPECT_FALSE(gameplayRecordingResolveContentRect({0, 0, 640, 360}, 640, 360, nullptr, 1.0, wide));
}

// --- Audio -----------------------------------------------------------------

TEST(GameplayRecordingAudio, SamplesAreLiftedAndSoftLimitedBelowTheCeiling) {
  float samples[] = {0.0f, 0.01f, -0.01f, 1.0f, -4.0f, std::numeric_limits<float>::quiet_NaN(),
                     std::numeric_limits<float>::infinity()};
  const float peak = gameplayRecordingNormalizeFloatAudio(samples, std::size(samples));
  EXPECT_EQ(samples[0], 0.0f);
  // The rule is ceiling x tanh(gain x sample / ceiling), with a gain of 5.623413 for +15 dB and a
  // ceiling of 0.8912509 for -1 dBFS. For 0.01 this gives about 0.0562, where the curve is still
  // almost straight.
  EXPECT_NEAR(samples[1], 0.8912509f * std::tanh(5.623413f * 0.01f / 0.8912509f), 1e-7f);
  EXPECT_NEAR(samples[1], 0.0562f, 1e-3f) << "+15 dB on quiet sounds";
  EXPECT_EQ(samples[2], -samples[1]);
  EXPECT_LT(samples[3], 0.8912509f);
  EXPECT_GT(samples[3], 0.89f);
  // Far beyond the limit tanh rounds to 1 in float, so the sample may equal the ceiling. That is
  // why this is not a strict comparison.
  EXPECT_GE(samples[4], -0.8912509f) << "never beyond the ceiling";
  // NaN and infinity become silence, so they do not reach the encoder or the peak.
  EXPECT_EQ(samples[5], 0.0f);
  EXPECT_EQ(samples[6], 0.0f);
  // The peak is the largest magnitude after limiting, not that of the input.
  EXPECT_EQ(peak, std::fabs(samples[4]));
  EXPECT_EQ(gameplayRecordingNormalizeFloatAudio(nullptr, 4), 0.0f);
}

TEST(GameplayRecordingAudio, OnlyFloat32PcmOfOneOrTwoChannelsIsNormalised) {
  // In order: linear PCM, float samples, bits per sample, channels, buffers. Stereo passes as one
  // interleaved buffer or as two planar ones.
  const GameplayRecordingPcmLayout stereo{true, true, 32, 2, 1};
  struct Case {
    const char* name;
    GameplayRecordingPcmLayout layout;
    bool supported;
  };
  const Case cases[] = {
      {"interleaved stereo", stereo, true},
      {"planar stereo", {true, true, 32, 2, 2}, true},
      {"mono", {true, true, 32, 1, 1}, true},
      {"not linear PCM", {false, true, 32, 2, 1}, false},
      {"integer samples", {true, false, 32, 2, 1}, false},
      {"16 bits", {true, true, 16, 2, 1}, false},
      {"three channels", {true, true, 32, 3, 1}, false},
      {"no channel", {true, true, 32, 0, 1}, false},
      {"three buffers", {true, true, 32, 2, 3}, false},
  };
  for (const Case& k : cases) EXPECT_EQ(gameplayRecordingPcmLayoutIsSupported(k.layout), k.supported) << k.name;

  float left[] = {0.5f, -0.5f};
  float right[] = {0.1f, 0.2f};
  // Starts at a value no peak can have, so the comparison below shows that the call wrote it.
  float peak = -1.0f;
  const GameplayRecordingPcmBuffer planar[] = {{left, sizeof left}, {right, sizeof right}};
  ASSERT_TRUE(gameplayRecordingNormalizePcmBuffers({true, true, 32, 2, 2}, planar, peak));
  // One peak covers both channels; the left one is louder.
  EXPECT_EQ(peak, std::fabs(left[0]));
  EXPECT_LT(right[0], right[1]);

  float untouched[] = {0.5f, 0.25f};
  const GameplayRecordingPcmBuffer ragged[] = {{untouched, 7}};
  // Sizes are checked before a sample is changed, so a refusal does not leave the audio half
  // processed.
  EXPECT_FALSE(gameplayRecordingNormalizePcmBuffers(stereo, ragged, peak)) << "a byte size not a multiple of 4";
  EXPECT_EQ(untouched[0], 0.5f) << "a refused list is left as received";
  const GameplayRecordingPcmBuffer one[] = {{untouched, sizeof untouched}};
  // The layout promises two buffers and the list has one.
  EXPECT_FALSE(gameplayRecordingNormalizePcmBuffers({true, true, 32, 2, 2}, one, peak)) << "fewer buffers";
  EXPECT_FALSE(gameplayRecordingNormalizePcmBuffers({true, false, 32, 2, 1}, one, peak));
}

// --- The plain functions and the provider -------------------------------

class RecordingFunctionsTest : public RecordingTest {
 protected:
  // The plain functions keep their controller beyond the test body, and its callbacks point into
  // the fixture's machine. It has to be shut down before the members are destroyed.
  void TearDown() override { EXPECT_TRUE(gameplayRecordingShutdown()); }
  bool configure(std::uint32_t number, const char* prefix) {
    const GameplayRecordingWindow window{number, [] { return GameplayRecordingWindowSize{640, 360, 1.0}; }};
    return gameplayRecordingConfigureWith(&window, library.c_str(), prefix, machine.environment());
  }
};

TEST_F(RecordingFunctionsTest, ConfigureRefusesBadPrefixesAndMakesNoControllerWithoutAWindow) {
  // Path separators are refused because the prefix becomes part of a file name.
  for (const char* bad : {"a/b", "a\\b", ""}) EXPECT_FALSE(configure(7, bad)) << bad;
  const GameplayRecordingWindow bare{7, {}};
  EXPECT_FALSE(gameplayRecordingConfigureWith(&bare, library.c_str(), nullptr, machine.environment()));
  EXPECT_EQ(gameplayRecordingActiveController(), nullptr);

  // Having no window is an accepted setup, not an error: configure answers true and recording
  // stays unsupported.
  EXPECT_TRUE(configure(0, "Vortanis")) << "no platform window";
  EXPECT_EQ(gameplayRecordingActiveController(), nullptr);
  // The same prefix was refused above, so a missing window is decided before the prefix is looked
  // at.
  EXPECT_TRUE(gameplayRecordingConfigureWith(nullptr, library.c_str(), "a/b", machine.environment()))
      << "no window at all";
  EXPECT_TRUE(gameplayRecordingConfigure(nullptr, library.c_str(), "Vortanis"));
  EXPECT_TRUE(gameplayRecordingConfigureWith(&bare, "", "Vortanis", machine.environment())) << "no library";
  EXPECT_EQ(gameplayRecordingActiveController(), nullptr);
  EXPECT_FALSE(gameplayRecordingIsSupported());

  // Without a controller: everything answers 0, the snapshot 1 with zeros.
  const std::uint32_t request[6] = {1, 60, 1, 1, 0, 60};
  EXPECT_FALSE(gameplayRecordingStart(request));
  EXPECT_FALSE(gameplayRecordingStop());
  EXPECT_FALSE(gameplayRecordingPerformAction(1));
  EXPECT_FALSE(gameplayRecordingWantsFrame(1.0));
  std::uint8_t record[rr::kSize];
  // Non-zero bytes, so that the zeros checked below must have been written by the call.
  std::memset(record, 0xCD, sizeof record);
  EXPECT_TRUE(gameplayRecordingSnapshot(record));
  EXPECT_TRUE(std::all_of(std::begin(record), std::end(record), [](std::uint8_t b) { return b == 0; }));
  EXPECT_FALSE(gameplayRecordingSnapshot(nullptr));
}

TEST_F(RecordingFunctionsTest, TheProviderDrivesTheActiveControllerThroughAClip) {
  ASSERT_TRUE(configure(7, "Vortanis"));
  ASSERT_NE(gameplayRecordingActiveController(), nullptr);
  EXPECT_TRUE(gameplayRecordingIsSupported());
  GameplayRecorderProvider provider;
  gameplayRecordingFillProvider(provider);
  ASSERT_NE(provider.start, nullptr);

  // The same six fields in the same order as GameplayRecordingConfig, here with an fps that is not
  // allowed.
  const std::uint32_t bad[6] = {1, 45, 1, 1, 0, 60};
  // The provider answers 1 or 0 as integers. A refused or null request leaves the recorder ready
  // for the good one below.
  EXPECT_EQ(provider.start(provider.context, bad), 0u);
  EXPECT_EQ(provider.start(provider.context, nullptr), 0u);
  const std::uint32_t request[6] = {0, 30, 0, 1, 0, 15};
  ASSERT_EQ(provider.start(provider.context, request), 1u);
  for (int i = 0; i < 10; ++i) {
    const double now = 50.0 + i / 30.0;
    // The times step by exactly one period, so every frame is due, and asking is what moves the
    // schedule on.
    ASSERT_TRUE(gameplayRecordingWantsFrame(now));
    Frame f(640, 360, now);
    gameplayRecordingSubmitFrame(f.view);
    gameplayRecordingActiveController()->waitIdle();
  }
  EXPECT_EQ(provider.stop(provider.context), 1u);
  gameplayRecordingActiveController()->waitIdle();
  EXPECT_EQ(provider.perform_action(provider.context, 0), 0u);
  alignas(8) std::uint8_t record[rr::kSize];
  ASSERT_EQ(provider.snapshot(provider.context, record), 1u);
  const auto r = read_record(record);
  EXPECT_EQ(state_of(r), 1);
  EXPECT_EQ(r.video_frames_submitted, 10u);
  EXPECT_TRUE(std::string(r.latest_clip_path).ends_with(".mp4"));
  // Resolution 0 at 30 fps and quality 0 gives the same rate as the 1280 x 720 case, though this
  // clip is 640 x 360.
  EXPECT_EQ(machine.writers.opened.at(0).bitrate, 4000000u);

  // A new configure replaces the controller after shutting it down.
  ASSERT_TRUE(configure(8, "Other"));
  // The clip carries the prefix Vortanis and the new controller has Other, so the search for the
  // latest clip is not limited to its own prefix.
  EXPECT_EQ(gameplayRecordingActiveController()->lastPath(), std::string(r.latest_clip_path))
      << "the new controller finds the latest clip";
}

TEST_F(RecordingFunctionsTest, AConfigureWaitingOnAStuckClipKeepsIt) {
  ASSERT_TRUE(configure(7, "Vortanis"));
  ASSERT_TRUE(gameplayRecordingActiveController()->start(config(1, 30, 1)));
  feed(*gameplayRecordingActiveController(), 2);
  machine.writers.finish_gate.armed = true;
  ASSERT_TRUE(gameplayRecordingStop());
  machine.writers.finish_gate.wait_reached();
  // Kept to compare with afterwards and to wait on once the gate is open.
  GameplayRecordingController* stuck = gameplayRecordingActiveController();
  testing::internal::CaptureStderr();
  // Replacing needs a completed shutdown of the old controller. That gives up after its polls, so
  // the old one stays active and the clip is not cut off.
  EXPECT_FALSE(configure(8, "Vortanis"));
  EXPECT_FALSE(gameplayRecordingShutdown());
  // Ends the capture and discards the timeout lines, which another test checks.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(gameplayRecordingActiveController(), stuck);
  // Has to happen before TearDown, which expects the last shutdown to succeed.
  machine.writers.finish_gate.release();
  stuck->waitIdle();
}

}  // namespace
}  // namespace gameplay_recording_test
