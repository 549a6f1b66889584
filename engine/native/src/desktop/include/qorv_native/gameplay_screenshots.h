#pragma once
// Gameplay screenshots on F12: the key's press edge, the target path in the
// screenshots folder ("<folder>/<prefix>-<YYYY-mm-dd_HH-MM-SS>-<NNN>.bmp",
// numbered from 1 each run), the check that the publication worker's file
// exists, and the confirmation card (a thumbnail, "SCREENSHOT SAVED", the
// file's name and the folder's label) appended to the frame's interface
// snapshot for 4.25 s after each confirmation. The frame loop carries one
// request at a time across frames: prepared (F12), requested (the frame
// export accepted it), thumbnail handed, confirmed (the file exists).
// Main thread only.
#include <cstddef>
#include <cstdint>

namespace qorv_native {

struct ApplicationFrame;

// The time text in a screenshot's name, "%Y-%m-%d_%H-%M-%S".
inline constexpr std::size_t kScreenshotTimeTextBytes = 19;
// The longest folder a path is prepared in.
inline constexpr std::size_t kScreenshotFolderMaxBytes = 4095;
// The longest file name the card shows.
inline constexpr std::size_t kScreenshotCardNameMaxBytes = 127;
// Seconds the card stays after a confirmation.
inline constexpr double kScreenshotCardSeconds = 4.25;
// Commands one visible card appends.
inline constexpr int kScreenshotCardCommands = 7;
// The card's title.
inline constexpr const char kScreenshotCardTitle[] = "SCREENSHOT SAVED";
// The interface renderer's image that holds the latest thumbnail.
inline constexpr const char kScreenshotThumbnailImage[] = "host/screenshot-thumbnail";

struct GameplayScreenshotState {
  bool keyDown = false;         // the key was down at the previous observation
  std::uint32_t nextNumber = 1;  // the next file's number; after 4,294,967,295 comes 1
};

struct GameplayScreenshotFeedback {
  char fileName[kScreenshotCardNameMaxBytes + 1] = {};  // the confirmed file, without folders
  double expiresAt = 0.0;                                // window-system seconds; visible while below
  std::uint64_t confirmation = 1;                        // advanced at every confirmation, never 0
  std::uint64_t revision = 0;                            // the interface revision of the last stamp
  // The inputs of the last stamp.
  std::uint64_t seenSnapshotRevision = 0;
  std::uint64_t seenConfirmation = 0;
  std::int32_t seenFramebufferWidth = 0;
  std::int32_t seenFramebufferHeight = 0;
  std::int32_t seenWindowWidth = 0;
  std::int32_t seenWindowHeight = 0;
  bool active = false;   // a confirmation exists
  bool visible = false;  // the card was visible at the last stamp
  bool stamped = false;  // the inputs above are valid
};

// Clears the state; the first number is 1. Null is ignored.
void gameplayScreenshotInitialize(GameplayScreenshotState* state);

// True exactly on a press edge (down now, up at the previous call); stores
// the key's state. False for a null state.
bool gameplayScreenshotObserveKey(GameplayScreenshotState* state, bool keyDown);

// Composes the next path under `folder` with `prefix` and the local time
// into `output`, creating the folder and its ancestors (mode 0755). False,
// with the number not consumed, for a missing argument, an empty prefix or
// one holding a control byte, "/", "\" or ":", an empty folder or one holding
// a control byte or longer than 4,095 bytes, a folder that cannot be made, an
// unusable local time or a name that does not fit. An existing file of the
// same name is not looked for: its publication replaces it.
bool gameplayScreenshotPreparePath(GameplayScreenshotState* state, const char* folder, const char* prefix,
                                   char* output, std::size_t outputBytes);

// Writes "<folder>/<prefix>-<time>-<number, at least 3 digits>.bmp" (no
// second separator when the folder ends in "/" or "\"). False for a missing
// argument, number 0, a time text that is not 19 digits, "_" and "-", or a
// name that does not fit `outputBytes` with its terminator.
bool gameplayScreenshotComposePath(char* output, std::size_t outputBytes, const char* folder, const char* prefix,
                                   const char* timeText, std::uint32_t number);

// True when `path` (non-empty, no control bytes) names a regular file of at
// least 54 bytes, a BMP header's worth.
bool gameplayScreenshotFileIsPublished(const char* path);

// Clears the feedback: no card, confirmation 1. Null is ignored.
void gameplayScreenshotFeedbackInitialize(GameplayScreenshotFeedback* feedback);

// Shows the card for the file at `path` (its part after the last "/" or "\",
// 1 to 127 bytes) until `nowSeconds` + 4.25. False for a missing or empty
// path, one with a control byte, a non-finite time or an unusable name.
bool gameplayScreenshotFeedbackConfirm(GameplayScreenshotFeedback* feedback, const char* path, double nowSeconds);

// Stamps the frame's interface revision (a new revision only when the
// incoming revision, the confirmation, the card's visibility or a size
// changed) and, while the card is visible, appends its seven commands and
// their text, scaled to the framebuffer (pixels) over the window (screen
// units). A framebuffer too small for the card draws nothing. False when a
// visible card does not fit the snapshot's commands or text, or the
// framebuffer is not positive.
bool appendGameplayScreenshotFeedback(GameplayScreenshotFeedback* feedback, const char* label, ApplicationFrame* frame,
                                      int framebufferWidth, int framebufferHeight, int windowWidth, double nowSeconds,
                                      int windowHeight);

}  // namespace qorv_native
