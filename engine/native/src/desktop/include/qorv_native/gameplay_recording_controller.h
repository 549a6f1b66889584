#pragma once
// The gameplay recording controller behind the plain functions of
// qorv_native/gameplay_recording.h: one clip at a time from the game
// window's read-back frames into "<prefix>_<yyyy-MM-dd_HH-mm-ss>_<6 hex>.mp4"
// in the recordings library folder, written as ".partial.mp4" while it
// records. Start, stop, snapshot, actions and shutdown run on the main
// thread; preparation, frames, limits, stopping, finalisation and failure
// run in order on the controller's own worker thread
// ("qorv.native.gameplay-recording"). State, last error and last path are
// shared under the controller's mutex.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "qorv_native/gameplay_recording.h"
#include "qorv_native/recording_writer.h"

namespace qorv_native {

// The six words of a start request, in this order.
struct GameplayRecordingConfig {
  std::uint32_t resolution = 1;  // 0 720p (box 1280 x 720), 1 1080p (1920 x 1080), 2 native (3840 x 2160)
  std::uint32_t fps = 60;        // 30 or 60
  std::uint32_t quality = 1;     // 0 or 1 (the higher bitrates)
  std::uint32_t audio = 1;       // 0 or 1; kept, no audio track is written
  std::uint32_t cursor = 0;      // 0 or 1; kept
  std::uint32_t maxMinutes = 60;  // 15, 30, 60 or 120
};

// The six words at `words` (null: nothing).
std::optional<GameplayRecordingConfig> gameplayRecordingConfigFromWords(const std::uint32_t* words);
// Resolution at most 2, fps 30 or 60, quality, audio and cursor 0 or 1,
// maxMinutes 15, 30, 60 or 120; a null config is invalid.
bool gameplayRecordingConfigIsValid(const GameplayRecordingConfig* config);

enum GameplayRecordingState : std::int32_t {
  kRecordingUnsupported = 0,  // only in snapshots
  kRecordingIdle = 1,
  kRecordingPreparing = 2,
  kRecordingActive = 3,
  kRecordingFinishing = 4,
  kRecordingFailed = 5,
};

// Free space a start needs (at least 1 GiB) and below which a clip stops
// (256 MiB), in bytes.
inline constexpr std::uint64_t kRecordingStartFreeBytes = 1073741824ull;
inline constexpr std::uint64_t kRecordingStopFreeBytes = 268435456ull;
// Partial files smaller than this are deleted at the next start, larger
// ones recovered.
inline constexpr std::uint64_t kRecordingRecoverableBytes = 65536;
// Frames that may wait for the worker; more are dropped and counted.
inline constexpr std::size_t kRecordingFrameSlots = 3;
// Shutdown polls the state this many times, this far apart.
inline constexpr int kRecordingShutdownPolls = 100;
inline constexpr double kRecordingShutdownPollSeconds = 0.05;

// The game window's size in points and its framebuffer pixels per point.
struct GameplayRecordingWindowSize {
  double width = 0.0;
  double height = 0.0;
  double scale = 1.0;
};

// What the controller reads of the machine; the real one by default, fakes
// in tests.
struct GameplayRecordingEnvironment {
  // The wall clock of file names (read as local time).
  std::function<std::time_t()> now;
  // Free bytes of the file system holding a path; 0 on error.
  std::function<std::uint64_t(const std::string& path)> free_bytes;
  // Opens the clip's writer: null with the failure's message.
  std::function<std::unique_ptr<recording::VideoWriter>(const recording::WriterSettings&, std::string& error)>
      open_writer;
  // An environment variable's value; nothing when unset.
  std::function<std::optional<std::string>(const char* name)> read_variable;
  // Blocks the calling thread (the shutdown poll).
  std::function<void(double seconds)> sleep;
};

// The process's clock, statvfs, recording::open_video_writer, getenv and a
// real sleep.
GameplayRecordingEnvironment gameplayRecordingRealEnvironment();

// A content rectangle in points, as the frame's metadata gives it.
struct GameplayRecordingRect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

// One crop candidate of `rect` at point-to-pixel `scale` for output aspect
// `aspect` (width / height) inside a `width` x `height` image: even offsets
// and sizes, adjusted to the aspect (the bottom edge or the left edge
// stays); nothing when it is invalid (outside the image, under 2 x 2, or
// covering less than half of the image).
std::optional<recording::CropRect> contentRectCandidate(const GameplayRecordingRect& rect, std::size_t width,
                                                        std::size_t height, double scale, double aspect);
// The crop of a frame: the candidate at `scale` when it is valid and larger
// than the one at scale 1, else that one; false (the frame is dropped) when
// neither is valid or the image is under 2 x 2.
bool gameplayRecordingResolveContentRect(const GameplayRecordingRect& rect, std::size_t width, std::size_t height,
                                         recording::CropRect* out, double scale, double aspect);

struct GameplayRecordingOutputSize {
  std::uint32_t width = 2;
  std::uint32_t height = 2;
};
// The clip's size for a window of `window` points: its pixels (at least
// 2 x 2) fitted into the resolution's box, never enlarged, even.
GameplayRecordingOutputSize gameplayRecordingOutputSize(const GameplayRecordingWindowSize& window,
                                                        std::uint32_t resolution);
// Bits per second for an output of `width` x `height` under `config`.
std::uint64_t gameplayRecordingBitrate(std::uint32_t width, std::uint32_t height,
                                       const GameplayRecordingConfig& config);

// Game audio treatment: each sample x becomes c * tanh(g * x / c) with
// g = 5.623413 (+15 dB) and c = 0.8912509 (-1 dBFS), a non-finite sample 0.
// Returns the largest absolute result (0 for null).
float gameplayRecordingNormalizeFloatAudio(float* samples, std::size_t count);

// The layout of one audio buffer list.
struct GameplayRecordingPcmLayout {
  bool linear_pcm = false;
  bool is_float = false;
  std::uint32_t bits_per_channel = 0;
  std::uint32_t channels = 0;
  std::uint32_t buffers = 0;
};
struct GameplayRecordingPcmBuffer {
  void* data = nullptr;
  std::size_t bytes = 0;
};
// Linear PCM, float, 32 bits, 1 or 2 channels in 1 or 2 buffers.
bool gameplayRecordingPcmLayoutIsSupported(const GameplayRecordingPcmLayout& layout);
// Normalises every buffer in place and sets `peak` to the largest absolute
// sample; false, touching nothing, for an unsupported layout, a buffer
// count that differs from the layout's, or a buffer whose byte size is not
// a multiple of 4.
bool gameplayRecordingNormalizePcmBuffers(const GameplayRecordingPcmLayout& layout,
                                          std::span<const GameplayRecordingPcmBuffer> buffers, float& peak);

// A line feed or carriage return becomes a blank; cut to at most
// `capacity` bytes, never inside a UTF-8 sequence.
std::string gameplayRecordingSanitized(const std::string& text, std::size_t capacity);

class GameplayRecordingController {
 public:
  // `windowId` 0 makes an unsupported controller. `window_size` is read on
  // the main thread at each start; empty means no window (2 x 2).
  GameplayRecordingController(std::uint32_t windowId, std::function<GameplayRecordingWindowSize()> window_size,
                              std::string libraryPath, std::string prefix,
                              GameplayRecordingEnvironment environment = gameplayRecordingRealEnvironment());
  ~GameplayRecordingController();
  GameplayRecordingController(const GameplayRecordingController&) = delete;
  GameplayRecordingController& operator=(const GameplayRecordingController&) = delete;

  // A window, a library path and a prefix, and QORV_RECORDING_DISABLED unset,
  // empty, "0" or "false" in any letter case.
  bool isSupported() const;
  // True when the clip was accepted (from idle or failed, a valid config).
  bool start(const GameplayRecordingConfig& config);
  // From preparing or recording: finishing, true.
  bool stop();
  // Fills the 2,360-byte record at `out` (zero-filled first).
  void snapshot(void* out) const;
  // All false here (no file viewer, share sheet or privacy pane); 1 still
  // creates the library folder.
  bool performAction(std::uint32_t action);
  // Stops a clip in progress and polls until it is neither preparing,
  // recording nor finishing; false after the last poll.
  bool shutdown();

  // While preparing or recording, at most once per 1 / fps of `now`.
  bool wantsFrame(double now);
  // Copies the frame into a free slot for the worker; counts it dropped
  // when it is incomplete or no slot is free.
  void submitFrame(const GameplayRecordingFrame& frame);

  // Blocks until the worker has run everything posted so far.
  void waitIdle();

  std::int32_t state() const;
  std::string lastPath() const;
  std::string lastError() const;
  const std::string& libraryPath() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The configure rule once the game window has been looked up: `window` null
// when there is no window; its number 0 when it has no platform window.
// Replaces the process-wide active controller, made with `environment`.
struct GameplayRecordingWindow {
  std::uint32_t number = 0;
  std::function<GameplayRecordingWindowSize()> size;
};
bool gameplayRecordingConfigureWith(const GameplayRecordingWindow* window, const char* libraryPath,
                                    const char* prefix, GameplayRecordingEnvironment environment);
// The process-wide active controller (null without one); main thread.
GameplayRecordingController* gameplayRecordingActiveController();

}  // namespace qorv_native
