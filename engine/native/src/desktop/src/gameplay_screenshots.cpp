// Screenshot naming, folder creation, the published-file test and the
// confirmation card.
#include "qorv_native/gameplay_screenshots.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "qorv_native/application_frame.h"
#include "qorv_native/debug_text_overlay.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

namespace vn = veva_varu::numeric;

constexpr std::int32_t kFamilyBytes = 2;  // "ui", one per text command
// Bytes the card adds whatever its name and label are: the two fixed strings without their
// terminators, hence the -1, and a family name for each of the three writeText calls.
constexpr std::int32_t kFixedTextBytes = static_cast<std::int32_t>(sizeof kScreenshotThumbnailImage - 1) +
                                         static_cast<std::int32_t>(sizeof kScreenshotCardTitle - 1) + 3 * kFamilyBytes;

// Red lands in the top byte and alpha in the lowest, so kTitleColor is 0x72EED3FF. Nothing is
// masked: a component above 255 would spill into its neighbour.
constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return (r << 24) | (g << 16) | (b << 8) | a;
}
constexpr std::uint32_t kImageColor = rgba(255, 255, 255, 255);
constexpr std::uint32_t kTitleColor = rgba(114, 238, 211, 255);
constexpr std::uint32_t kNameColor = rgba(243, 248, 255, 255);
constexpr std::uint32_t kLabelColor = rgba(175, 192, 206, 255);

// Bytes from 128 up pass, so UTF-8 text counts as printable.
bool control_byte(unsigned char c) { return c < 32 || c == 127; }

// Non-null, non-empty text of printable bytes.
bool printable(const char* text) {
  if (text == nullptr || text[0] == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (control_byte(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

bool separator(char c) { return c == '/' || c == '\\'; }

// `path` is a directory, made with mode 0755 when missing.
bool ensure_directory(const char* path) {
  // Creating first and reading errno afterwards needs no separate existence check, so another
  // process making the same directory in between does no harm.
  if (::mkdir(path, 0755) == 0) return true;
  // EEXIST is also what a plain file of that name gives, so stat decides below; it follows links,
  // and a link to a directory is accepted.
  if (errno != EEXIST) return false;
  struct stat status {};
  return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// The folder and every ancestor named before one of its separators (past
// the first byte, and not the one after a drive prefix "X:").
bool ensure_folder(const char* folder, std::size_t length) {
  // The caller must have checked length against kScreenshotFolderMaxBytes, because the copies
  // below rely on this buffer being large enough.
  char part[kScreenshotFolderMaxBytes + 1];
  // Starting at 1 keeps a leading root separator from yielding an empty name. For "/a/b" the loop
  // makes "/a", and the final call makes "/a/b".
  for (std::size_t i = 1; i < length; ++i) {
    if (!separator(folder[i])) continue;
    if (i == 2 && folder[1] == ':') continue;
    std::memcpy(part, folder, i);
    part[i] = '\0';
    if (!ensure_directory(part)) return false;
  }
  return ensure_directory(folder);
}

// Tests only the length and the character set, not where the separators stand.
bool time_text_valid(const char* text) {
  if (text == nullptr || std::strlen(text) != kScreenshotTimeTextBytes) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!((*p >= '0' && *p <= '9') || *p == '_' || *p == '-')) return false;
  }
  return true;
}

// v rounded to the nearest integer, halves away from zero.
std::int32_t nearest(double v) { return vn::f64_to_i32_saturating(std::round(v)); }

// The card's scale over a window of W x H screen units and a framebuffer
// of FW x FH pixels: the window's share of 1920 x 1080 or the pixel
// density, whichever is larger, at least 1 for the density, at most 2.
double card_scale(int framebufferWidth, int framebufferHeight, int windowWidth, int windowHeight) {
  // Guards the divisions below against a window without a size.
  if (windowWidth < 1 || windowHeight < 1) return 1.0;
  const double fw = framebufferWidth;
  const double fh = framebufferHeight;
  const double w = windowWidth;
  const double h = windowHeight;
  // A 1280 x 720 window over 2560 x 1440 pixels has share 0.67 and density 2, giving 2. A 2560 x
  // 1440 window over as many pixels has share 1.33 and density 1, giving 1.33.
  return std::min(std::max(std::min(w / 1920.0, h / 1080.0), std::max(std::min(fw / w, fh / h), 1.0)), 2.0);
}

// The card's inputs of this call; true when they equal the last stamp's.
bool same_stamp(const GameplayScreenshotFeedback& f, std::uint64_t snapshotRevision, bool visible,
                int framebufferWidth, int framebufferHeight, int windowWidth, int windowHeight) {
  // Until a first stamp is recorded the answer is false, whatever the other fields hold.
  return f.stamped && f.seenSnapshotRevision == snapshotRevision && f.seenConfirmation == f.confirmation &&
         f.visible == visible && f.seenFramebufferWidth == framebufferWidth &&
         f.seenFramebufferHeight == framebufferHeight && f.seenWindowWidth == windowWidth &&
         f.seenWindowHeight == windowHeight;
}

}  // namespace

void gameplayScreenshotInitialize(GameplayScreenshotState* state) {
  if (state != nullptr) *state = GameplayScreenshotState{};
}

// True only on the change from up to down: down, down, up, down gives true, false, false, true.
// Releases must be reported too, or the next press is taken for a held key.
bool gameplayScreenshotObserveKey(GameplayScreenshotState* state, bool keyDown) {
  if (state == nullptr) return false;
  const bool edge = keyDown && !state->keyDown;
  state->keyDown = keyDown;
  return edge;
}

// Joins folder, prefix, time text and number into a file name. Bad arguments leave output
// untouched, while a path that does not fit leaves it empty, so a truncated path is never handed
// back.
bool gameplayScreenshotComposePath(char* output, std::size_t outputBytes, const char* folder, const char* prefix,
                                   const char* timeText, std::uint32_t number) {
  if (output == nullptr || outputBytes == 0 || folder == nullptr || prefix == nullptr || number == 0 ||
      !time_text_valid(timeText)) {
    return false;
  }
  const std::size_t folderBytes = std::strlen(folder);
  const bool separated = folderBytes > 0 && separator(folder[folderBytes - 1]);
  // Folder "shots/", prefix "arena" and number 7 give "shots/arena-", the time text, then
  // "-007.bmp". Three digits are a minimum width, so number 1000 is written in full.
  const int written = std::snprintf(output, outputBytes, separated ? "%s%s-%s-%03u.bmp" : "%s/%s-%s-%03u.bmp",
                                    folder, prefix, timeText, number);
  // snprintf returns the length it wanted without the terminator, so a result equal to outputBytes
  // is already cut short.
  if (written <= 0 || static_cast<std::size_t>(written) >= outputBytes) {
    output[0] = '\0';
    return false;
  }
  return true;
}

// Makes the folder, takes the local time and composes the next path. A prefix with a separator or
// colon is refused, which keeps the file directly inside the folder. Folders already made stay
// when a later step fails.
bool gameplayScreenshotPreparePath(GameplayScreenshotState* state, const char* folder, const char* prefix,
                                   char* output, std::size_t outputBytes) {
  if (state == nullptr || output == nullptr || outputBytes == 0 || !printable(prefix) ||
      std::strpbrk(prefix, "/\\:") != nullptr || !printable(folder)) {
    return false;
  }
  const std::size_t folderBytes = std::strlen(folder);
  // The length test has to come first, since ensure_folder copies into a fixed buffer.
  if (folderBytes > kScreenshotFolderMaxBytes || !ensure_folder(folder, folderBytes)) return false;

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char timeText[32];
  // strftime returns the length it wrote, or 0 when the text does not fit, so one comparison
  // covers both failure and an unusual year length.
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr ||
      std::strftime(timeText, sizeof timeText, "%Y-%m-%d_%H-%M-%S", &local) != kScreenshotTimeTextBytes) {
    return false;
  }
  if (!gameplayScreenshotComposePath(output, outputBytes, folder, prefix, timeText, state->nextNumber)) return false;
  // The number advances only after a path was composed, which keeps two shots within one second
  // apart. It wraps to 1 because gameplayScreenshotComposePath refuses 0.
  state->nextNumber = state->nextNumber == UINT32_MAX ? 1 : state->nextNumber + 1;
  return true;
}

bool gameplayScreenshotFileIsPublished(const char* path) {
  if (!printable(path)) return false;
  struct stat status {};
  // Only the file's type and size are looked at, not its contents; a regular file under 54 bytes
  // does not count as published.
  return ::stat(path, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 54;
}

void gameplayScreenshotFeedbackInitialize(GameplayScreenshotFeedback* feedback) {
  if (feedback != nullptr) *feedback = GameplayScreenshotFeedback{};
}

// Starts or restarts the card for a saved file. nowSeconds must come from the same clock as the
// value given to appendGameplayScreenshotFeedback, which compares it with expiresAt. A refused
// call leaves a card already showing as it was.
bool gameplayScreenshotFeedbackConfirm(GameplayScreenshotFeedback* feedback, const char* path, double nowSeconds) {
  if (feedback == nullptr || !printable(path) || !std::isfinite(nowSeconds)) return false;
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    // Ends just past the last separator; a path that ends in one leaves an empty name, refused
    // below.
    if (separator(*p)) name = p + 1;
  }
  const std::size_t nameBytes = std::strlen(name);
  if (nameBytes < 1 || nameBytes > kScreenshotCardNameMaxBytes) return false;
  std::memcpy(feedback->fileName, name, nameBytes + 1);
  feedback->expiresAt = nowSeconds + kScreenshotCardSeconds;
  feedback->active = true;
  // Counts confirmations so that saving the same name again still changes the stamp; 0 is skipped
  // on wrap.
  if (++feedback->confirmation == 0) feedback->confirmation = 1;
  return true;
}

// Stamps the frame's interface revision, then adds the card if it is still showing. True also
// covers having nothing to draw; false means a missing argument, no room in the frame or a failed
// text command. windowHeight comes last, after nowSeconds, so take care with the argument order.
bool appendGameplayScreenshotFeedback(GameplayScreenshotFeedback* feedback, const char* label, ApplicationFrame* frame,
                                      int framebufferWidth, int framebufferHeight, int windowWidth, double nowSeconds,
                                      int windowHeight) {
  if (feedback == nullptr || frame == nullptr) return false;
  GameplayScreenshotFeedback& f = *feedback;

  // The interface renderer rebuilds only when the revision changes: a new
  // one when anything the card shows, or the snapshot under it, changed.
  const bool visible = f.active && std::isfinite(nowSeconds) && nowSeconds < f.expiresAt;
  // Read before the frame's value is overwritten below; it tells whether the snapshot under the
  // card changed.
  const std::uint64_t incoming = frame->uiGeneration;
  // Expiry flips visible, so the first frame after it also gets a new revision.
  if (!same_stamp(f, incoming, visible, framebufferWidth, framebufferHeight, windowWidth, windowHeight)) {
    if (++f.revision == 0) f.revision = 1;
    f.seenSnapshotRevision = incoming;
    f.seenConfirmation = f.confirmation;
    f.visible = visible;
    f.seenFramebufferWidth = framebufferWidth;
    f.seenFramebufferHeight = framebufferHeight;
    f.seenWindowWidth = windowWidth;
    f.seenWindowHeight = windowHeight;
    f.stamped = true;
  }
  // Done before the visibility test, so frames without a card carry this same numbering instead of
  // mixing in the snapshot's own.
  frame->uiGeneration = f.revision;
  if (!visible) return true;

  const char* shownLabel = label != nullptr ? label : "";
  ApplicationFrameView<UiCommand>& commands = frame->uiCommands;
  ApplicationFrameView<char>& text = frame->uiText;
  const std::int64_t textBytes =
      std::int64_t{kFixedTextBytes} + static_cast<std::int64_t>(std::strlen(f.fileName) + std::strlen(shownLabel));
  // All room is checked before anything is written. Subtracting from the capacity avoids overflow
  // in count plus card commands, and the text sum is taken in 64 bits.
  if (framebufferWidth <= 0 || framebufferHeight <= 0 || commands.data == nullptr || text.data == nullptr ||
      commands.count < 0 || commands.count > commands.capacity - kScreenshotCardCommands || text.required < 0 ||
      text.required > text.capacity || std::int64_t{text.capacity} - text.required < textBytes) {
    return false;
  }

  const double s = card_scale(framebufferWidth, framebufferHeight, windowWidth, windowHeight);
  const std::int32_t margin = nearest(20.0 * s);
  // Leaves a margin on both sides. At scale 1 and 1280 pixels across, the margin is 20 and the
  // width min(1240, 432) = 432.
  const std::int32_t cardWidth = std::min(framebufferWidth - 2 * margin, nearest(432.0 * s));
  const std::int32_t cardHeight = std::min(framebufferHeight - 2 * margin, nearest(118.0 * s));
  // A framebuffer too small for a readable card is not an error. At scale 1, 390 pixels leave 350,
  // under 360, and no command is added.
  if (cardWidth < nearest(360.0 * s) || cardHeight < nearest(108.0 * s)) return true;
  const std::int32_t inset = nearest(14.0 * s);
  const std::int32_t thumbWidth = nearest(144.0 * s);
  const std::int32_t thumbHeight = nearest(81.0 * s);
  const std::int32_t gap = nearest(16.0 * s);
  const std::int32_t textX = margin + inset + thumbWidth + gap;
  // At scale 1 the text starts at 20 + 14 + 144 + 16 = 194 and is 432 - 28 - 16 - 144 = 244 wide,
  // ending at 438, one inset short of the card's right edge.
  const std::int32_t textWidth = cardWidth - 2 * inset - gap - thumbWidth;
  // Text sizes are scaled without rounding, unlike the rectangles, which sit on whole pixels.
  const auto fs = [s](double v) { return vn::f64_to_f32(v * s); };
  const auto corner = static_cast<float>(inset);
  const std::int32_t fw = framebufferWidth;
  const std::int32_t fh = framebufferHeight;

  const std::int32_t first = commands.count;
  // The commands are written beyond the current count and stay outside the list until count is
  // raised at the end.
  UiCommand* slot = commands.data + first;
  slot[0] = overlayRectangle(margin, margin, cardWidth, cardHeight, kOverlayCardColor, 0.98f, corner, 0.0f, fw, fh);
  slot[1] = overlayRectangle(margin, margin, cardWidth, cardHeight, kOverlayOutlineColor, 0.96f, corner,
                             static_cast<float>(nearest(s)), fw, fh);
  slot[2] = overlayRectangle(margin + inset, margin, cardWidth - 2 * inset, nearest(3.0 * s), kOverlayAccentColor,
                             0.95f, 0.0f, 0.0f, fw, fh);

  // The thumbnail, through the interface renderer's image of that name.
  const std::int32_t imageOffset = text.required;
  constexpr auto kImageBytes = static_cast<std::int32_t>(sizeof kScreenshotThumbnailImage - 1);
  // Stored without a terminator; the image command finds it by offset and length.
  std::memcpy(text.data + imageOffset, kScreenshotThumbnailImage, kImageBytes);
  // Moves the write position past the name before the writeText calls add their own bytes.
  text.required += kImageBytes;
  text.count += kImageBytes;
  // Centred vertically: at scale 1 the top is 20 + (118 - 81) / 2 = 38, with the half pixel
  // dropped.
  UiCommand image = overlayRectangle(margin + inset, margin + (cardHeight - thumbHeight) / 2, thumbWidth,
                                     thumbHeight, kImageColor, 1.0f, static_cast<float>(nearest(8.0 * s)), 0.0f, fw, fh);
  // The rectangle supplies place and colour; the fields set here turn it into an image command
  // whose text range holds the image's name.
  image.kind = 3;
  image.imageRect[0] = 0.0f;
  image.imageRect[1] = 0.0f;
  image.imageRect[2] = 1.0f;
  image.imageRect[3] = 1.0f;
  image.textOffset = static_cast<std::uint32_t>(imageOffset);
  image.textLength = static_cast<std::uint32_t>(kImageBytes);
  slot[3] = image;

  const OverlayTextStyle title{fs(11.0), fs(16.0), fs(0.75), kTitleColor, 750};
  const OverlayTextStyle name{fs(14.0), fs(20.0), 0.0f, kNameColor, 650};
  const OverlayTextStyle where{fs(10.5), fs(15.0), 0.0f, kLabelColor, 500};
  // The three rows are offsets from the card's top: at scale 1 they start at 37, 63 and 95, and
  // the last ends at 117, inside even the smallest card. A failure returns before count is raised,
  // so no partial card is listed.
  if (!writeText(&slot[4], frame, kScreenshotCardTitle, textX, margin + nearest(17.0 * s), textWidth,
                 nearest(18.0 * s), title, fw, fh) ||
      !writeText(&slot[5], frame, f.fileName, textX, margin + nearest(43.0 * s), textWidth, nearest(24.0 * s), name,
                 fw, fh) ||
      !writeText(&slot[6], frame, shownLabel, textX, margin + nearest(75.0 * s), textWidth, nearest(22.0 * s), where,
                 fw, fh)) {
    return false;
  }
  // Raised last, once all the slots are filled.
  commands.count += kScreenshotCardCommands;
  commands.required += kScreenshotCardCommands;
  return true;
}

}  // namespace qorv_native
