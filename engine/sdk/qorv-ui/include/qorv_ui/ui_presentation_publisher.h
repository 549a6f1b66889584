#pragma once
// UiPresentationPublisher: turns a document's toolkit paint commands into
// the flat paint list of a presentation frame: nested clips become one clip
// rectangle per command, text metrics become pixels, and every drawing
// command gets a 64-bit key that stays the same from frame to frame while the
// same node paints the same thing. Main thread only.
//
// This is the one place where the toolkit meets the presentation model, so
// it is the only qorv_ui header that names qorv_presentation types; it
// declares them forward and pulls in only the presentation's small error
// header. No other toolkit header includes this one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_presentation/presentation_error.h"
#include "qorv_ui/ui_paint.h"

namespace qorv_presentation {
class PresentationDraft;
class UiPaintList;
struct PixelRect;
struct UiPaintGeometry;
struct WorldUiPanel;
}  // namespace qorv_presentation

namespace qorv_ui {

// Node indices a key can hold (14 bits), and paints of one slot a node may
// make in one pass (8 bits of sequence).
inline constexpr std::uint64_t kUiPublishNodeLimit = 16'384;
inline constexpr std::uint32_t kUiPublishPaintsPerSlot = 256;

// The slot of a drawing paint; it enters the key.
enum class UiPaintSlot : std::uint8_t { Rectangle = 0, Text = 1, Image = 2, Line = 3 };

// One level of the clip stack.
struct ClipEntry {
  std::uint64_t kind = 0;  // 0 the root, 1 a pushed clip
  std::uint64_t node = 0;
  std::uint32_t node_generation = 0;
  UiRect rect;  // already intersected with every enclosing clip
  bool operator==(const ClipEntry&) const = default;
};

enum class UiPresentationErrorKind : std::uint8_t {
  InvalidViewport = 1,         // a negative canvas width or height
  NodeIndexLimit = 2,          // a node index of `limit` (16,384) or more
  PaintSlotOverflow = 3,       // `node` already made 256 paints of `slot` this pass
  NodeGenerationMismatch = 4,  // `node` painted with a second generation, `generation`, in one pass
  MissingClip = 5,             // a pop with only the root left
  ClipMismatch = 6,            // a pop of `request` while `innermost` is the innermost clip
  UnbalancedClip = 7,          // `open_clips` clips left open at the end
  FontFamilyTooLong = 8,       // more than 64 bytes
  InvalidImageLocator = 9,     // refused by AssetLocator::try_new
  ZeroKey = 10,
  InvalidTextSize = 11,        // font size or line height below 1 pixel
  InvalidFontWeight = 12,      // 65,536 or above
  InvalidMaxLines = 13,        // below 1
  Presentation = 14,           // the paint list refused the command: `presentation`
};

struct UiPresentationError {
  UiPresentationErrorKind kind = UiPresentationErrorKind::InvalidViewport;
  std::uint64_t limit = 0;        // NodeIndexLimit
  std::uint64_t node = 0;         // PaintSlotOverflow, NodeGenerationMismatch
  UiPaintSlot slot = UiPaintSlot::Rectangle;  // PaintSlotOverflow
  std::uint32_t generation = 0;   // NodeGenerationMismatch
  UiNodeHandle request;           // ClipMismatch: the pop's node
  UiNodeHandle innermost;         // ClipMismatch: the innermost clip's node
  std::uint64_t open_clips = 0;   // UnbalancedClip
  qorv_presentation::PresentationError presentation;  // Presentation

  static UiPresentationError of(UiPresentationErrorKind kind) {
    UiPresentationError e;
    e.kind = kind;
    return e;
  }
  static UiPresentationError node_index_limit() {
    UiPresentationError e = of(UiPresentationErrorKind::NodeIndexLimit);
    e.limit = kUiPublishNodeLimit;
    return e;
  }
  static UiPresentationError slot_overflow(std::uint64_t node, UiPaintSlot slot) {
    UiPresentationError e = of(UiPresentationErrorKind::PaintSlotOverflow);
    e.node = node;
    e.slot = slot;
    return e;
  }
  static UiPresentationError generation_mismatch(std::uint64_t node, std::uint32_t generation) {
    UiPresentationError e = of(UiPresentationErrorKind::NodeGenerationMismatch);
    e.node = node;
    e.generation = generation;
    return e;
  }
  static UiPresentationError clip_mismatch(UiNodeHandle request, UiNodeHandle innermost) {
    UiPresentationError e = of(UiPresentationErrorKind::ClipMismatch);
    e.request = request;
    e.innermost = innermost;
    return e;
  }
  static UiPresentationError unbalanced(std::uint64_t open_clips) {
    UiPresentationError e = of(UiPresentationErrorKind::UnbalancedClip);
    e.open_clips = open_clips;
    return e;
  }
  static UiPresentationError of_presentation(qorv_presentation::PresentationError error) {
    UiPresentationError e = of(UiPresentationErrorKind::Presentation);
    e.presentation = error;
    return e;
  }
  std::uint8_t code() const { return static_cast<std::uint8_t>(kind); }
  bool operator==(const UiPresentationError&) const = default;
};

// "NodeIndexLimit", "Presentation", ...
std::string_view name(UiPresentationErrorKind kind);
// The name and its payload: "NodeIndexLimit 16384", "PaintSlotOverflow 3 0",
// "NodeGenerationMismatch 3 2", "ClipMismatch 4:1 2:1", "UnbalancedClip 1",
// "Presentation Capacity(4)", "MissingClip".
std::string detail_string(const UiPresentationError& error);

// What a successful publication did.
struct UiPublishStats {
  std::uint64_t read = 0;       // toolkit paints read
  std::uint64_t appended = 0;   // drawing commands appended
  std::uint64_t max_depth = 0;  // greatest clip depth, the root counting 1
  bool operator==(const UiPublishStats&) const = default;
};

class UiPresentationPublisher {
 public:
  // `publisher_byte`'s low 8 bits enter every key; publishers that write
  // into one paint list need different bytes.
  explicit UiPresentationPublisher(std::uint32_t publisher_byte) : publisher_byte_(publisher_byte) {}
  // The same with room made up front for `clip_depth` clip levels and
  // `node_entries` node indices; both lists still grow past it when a
  // document needs more.
  UiPresentationPublisher(std::uint32_t publisher_byte, std::size_t clip_depth, std::size_t node_entries);

  // Appends `paints` (one document's, in painting order, read in place) to
  // `list` for a canvas of width × height pixels, text sizes scaled by
  // density × text_scale and letter spacing by density. A zero width or
  // height publishes nothing. An error stops at once; commands appended
  // before it stay in the list.
  std::expected<UiPublishStats, UiPresentationError> publish_paints(std::span<const UiPaintCommand> paints,
                                                                    std::int32_t width, std::int32_t height,
                                                                    qorv_presentation::UiPaintList& list,
                                                                    float density, float text_scale);
  // Publishes `paints` on `panel`'s canvas into the draft's world-space
  // paint list and appends the panel with its span of commands. The draft
  // needs a camera and world-space panels. On an error the world-space list
  // is left as it was and no panel is added.
  std::expected<UiPublishStats, UiPresentationError> publish_world_panel(std::span<const UiPaintCommand> paints,
                                                                         const qorv_presentation::WorldUiPanel& panel,
                                                                         qorv_presentation::PresentationDraft& draft,
                                                                         float density, float text_scale);
  // The common step of every drawing paint during a pass: counts the paint
  // in its node's slot and returns the geometry with the innermost clip and
  // the paint's key. For a line, `bounds` holds the two end points.
  std::expected<qorv_presentation::UiPaintGeometry, UiPresentationError> paint(
      std::uint64_t node_index, std::uint32_t node_generation, UiPaintSlot slot,
      const qorv_presentation::PixelRect& bounds, std::uint32_t colour, float opacity);

  std::uint32_t publisher_byte() const { return publisher_byte_; }

 private:
  struct NodeEntry {
    std::uint64_t stamp = 0;
    std::array<std::uint16_t, 4> counters{};  // paints per slot this pass
    std::uint32_t node_generation = 0;
  };

  std::expected<void, UiPresentationError> publish_one(const UiPaintCommand& command,
                                                       qorv_presentation::UiPaintList& list, float density,
                                                       float text_scale);

  std::vector<ClipEntry> clips_;    // reused between passes
  std::vector<NodeEntry> nodes_;    // one per node index seen
  std::uint64_t stamp_ = 0;         // the current pass
  std::uint32_t publisher_byte_ = 0;
};

}  // namespace qorv_ui
