/*
 * Replays a list of paint commands into a presentation paint list, giving each appended item a
 * key, a clip rectangle and an opacity. `publish_paints` starts a pass by advancing a stamp and
 * pushing the viewport as the base clip, then sends each command through `publish_one`. Clip
 * commands only change the clip stack, while drawing commands ask `paint` for their geometry
 * first. Per-node counters are shared by the whole pass and tell repeated paints of one node
 * apart. `publish_world_panel` wraps a pass and takes back its commands on failure.
 */
#include "qorv_ui/ui_presentation_publisher.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_presentation/asset_locator.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_presentation/ui_paint_list.h"
#include "qorv_presentation/world_ui_panel.h"
#include "veva_varu/numeric.h"

namespace qorv_ui {
namespace {

namespace qp = qorv_presentation;
using veva_varu::numeric::f32_to_i32_saturating;
using veva_varu::numeric::i128_to_f32;
using Error = UiPresentationError;
using ErrorKind = UiPresentationErrorKind;

constexpr std::size_t kMaxFamilyBytes = 64;
// Weights below this fit the 16-bit field they are cast to.
constexpr std::uint32_t kWeightLimit = 65'536;
constexpr std::int32_t kMaxListLines = 65'535;

// Key bits, from the most significant down: publisher byte 8, node
// generation 32, node index 14, slot 2, sequence 8.
std::uint64_t paint_key(std::uint32_t publisher_byte, std::uint32_t generation, std::uint64_t index,
                        UiPaintSlot slot, std::uint32_t sequence) {
  // Publisher 1, generation 2, index 3, slot value 1 and sequence 5 give 0x0100000002000D05. The
  // masks drop high bits, so the node and per-slot limits tested in `paint` must stay within 14
  // and 8 bits or two paints could share a key. The slot has no mask and must stay below 4.
  return (static_cast<std::uint64_t>(publisher_byte & 0xFFu) << 56) | (static_cast<std::uint64_t>(generation) << 24) |
         ((index & 0x3FFFu) << 10) | (static_cast<std::uint64_t>(slot) << 8) | (sequence & 0xFFu);
}

// The overlap of `inner` with `outer`; an empty overlap keeps the larger
// origin with a width or height of 0.
UiRect intersect(UiRect inner, UiRect outer) {
  const std::int64_t x = std::max(inner.x, outer.x);
  const std::int64_t y = std::max(inner.y, outer.y);
  // The sums are done in 64 bits because an origin plus a size can pass the 32-bit range. For x 10
  // and width 100 inside x 50 and width 30, the right edge is min(110, 80) = 80, which gives x 50
  // and width 30.
  const std::int64_t right = std::min(std::int64_t{inner.x} + inner.width, std::int64_t{outer.x} + outer.width);
  const std::int64_t bottom = std::min(std::int64_t{inner.y} + inner.height, std::int64_t{outer.y} + outer.height);
  const auto size = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
  };
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), size(right - x), size(bottom - y)};
}

qp::PixelRect pixel_rect(UiRect r) { return {r.x, r.y, r.width, r.height}; }

float as_f32(std::int32_t value) { return i128_to_f32(value); }

// floor(value x a x b + 0.5) as i32, saturated (NaN gives 0).
std::int32_t scaled_pixels(float value, float a, float b) {
  // Halves round up, also below zero: 16.5 becomes 17 and -1.5 becomes -1.
  return f32_to_i32_saturating(std::floor(value * a * b + 0.5f));
}

// Wraps a failed push in this publisher's own error type, so `publish_one` can return every push
// the same way.
std::expected<void, Error> presentation(std::expected<void, qp::PresentationError> pushed) {
  if (!pushed) return std::unexpected(Error::of_presentation(pushed.error()));
  return {};
}

}  // namespace

// Value 0 has an empty name, and the order must follow the enum because its number is the index.
std::string_view name(UiPresentationErrorKind kind) {
  static constexpr std::array<std::string_view, 15> kNames = {
      "",
      "InvalidViewport",
      "NodeIndexLimit",
      "PaintSlotOverflow",
      "NodeGenerationMismatch",
      "MissingClip",
      "ClipMismatch",
      "UnbalancedClip",
      "FontFamilyTooLong",
      "InvalidImageLocator",
      "ZeroKey",
      "InvalidTextSize",
      "InvalidFontWeight",
      "InvalidMaxLines",
      "Presentation",
  };
  return kNames.at(static_cast<std::size_t>(kind));
}

std::string detail_string(const UiPresentationError& error) {
  std::string out(name(error.kind));
  const auto handle = [](UiNodeHandle h) { return std::to_string(h.index) + ":" + std::to_string(h.generation); };
  switch (error.kind) {
    case ErrorKind::NodeIndexLimit:
      out += " " + std::to_string(error.limit);
      break;
    case ErrorKind::PaintSlotOverflow:
      out += " " + std::to_string(error.node) + " " + std::to_string(static_cast<unsigned>(error.slot));
      break;
    case ErrorKind::NodeGenerationMismatch:
      out += " " + std::to_string(error.node) + " " + std::to_string(error.generation);
      break;
    case ErrorKind::ClipMismatch:
      // The handle the pop asked for comes first, then the one on top of the stack, as in
      // "ClipMismatch 4:1 2:1".
      out += " " + handle(error.request) + " " + handle(error.innermost);
      break;
    case ErrorKind::UnbalancedClip:
      out += " " + std::to_string(error.open_clips);
      break;
    case ErrorKind::Presentation:
      out += " " + qp::debug_string(error.presentation);
      break;
    default:
      break;
  }
  return out;
}

UiPresentationPublisher::UiPresentationPublisher(std::uint32_t publisher_byte, std::size_t clip_depth,
                                                 std::size_t node_entries)
    : publisher_byte_(publisher_byte) {
  // The two sizes only reserve memory. They are not limits, and both vectors can still grow past
  // them.
  clips_.reserve(clip_depth);
  nodes_.reserve(node_entries);
}

// Works only while a clip is open, so a call outside a pass ends in MissingClip. The counter
// advances before the key and clip tests, so a call that fails on those has still used up a
// sequence number.
std::expected<qp::UiPaintGeometry, UiPresentationError> UiPresentationPublisher::paint(
    std::uint64_t node_index, std::uint32_t node_generation, UiPaintSlot slot, const qp::PixelRect& bounds,
    std::uint32_t colour, float opacity) {
  if (node_index >= kUiPublishNodeLimit) return std::unexpected(Error::node_index_limit());
  // Growing comes before the reference below is taken, since a resize can move the entries.
  if (node_index >= nodes_.size()) nodes_.resize(static_cast<std::size_t>(node_index) + 1);
  NodeEntry& entry = nodes_[static_cast<std::size_t>(node_index)];
  // An entry with an older stamp belongs to an earlier pass and is reset on first use, which saves
  // clearing every node at the start of each pass. Within one pass an index must keep the same
  // generation, or two nodes would share its counters.
  if (entry.stamp != stamp_) {
    entry = NodeEntry{stamp_, {}, node_generation};
  } else if (entry.node_generation != node_generation) {
    return std::unexpected(Error::generation_mismatch(node_index, node_generation));
  }
  std::uint16_t& counter = entry.counters[static_cast<std::size_t>(slot)];
  if (counter >= kUiPublishPaintsPerSlot) return std::unexpected(Error::slot_overflow(node_index, slot));
  // The value before the increment is used, so the first paint of a slot gets sequence 0.
  const std::uint32_t sequence = counter;
  ++counter;
  const std::uint64_t key = paint_key(publisher_byte_, node_generation, node_index, slot, sequence);
  // Zero comes out only when the publisher byte, generation, index, slot and sequence are all 0.
  if (key == 0) return std::unexpected(Error::of(ErrorKind::ZeroKey));
  if (clips_.empty()) return std::unexpected(Error::of(ErrorKind::MissingClip));
  qp::UiPaintGeometry geometry;
  geometry.bounds = bounds;
  geometry.clip = pixel_rect(clips_.back().rect);
  geometry.key = key;
  geometry.colour = colour;
  geometry.opacity = opacity;
  return geometry;
}

// Handles one command. Drawing commands get their geometry before their other values are checked,
// so a text with a bad size has already taken a sequence number.
std::expected<void, UiPresentationError> UiPresentationPublisher::publish_one(const UiPaintCommand& command,
                                                                               qp::UiPaintList& list,
                                                                               float density, float text_scale) {
  if (const auto* push = std::get_if<UiPaintPushClip>(&command)) {
    if (clips_.empty()) return std::unexpected(Error::of(ErrorKind::MissingClip));
    // The new clip is cut to the one below it, so nesting can only shrink the visible area. Kind 1
    // marks a pushed clip and kind 0 the viewport.
    clips_.push_back({1, push->node.index, push->node.generation, intersect(push->rect, clips_.back().rect)});
    return {};
  }
  if (const auto* pop = std::get_if<UiPaintPopClip>(&command)) {
    // The viewport entry has kind 0 and can't be popped, so the stack keeps at least one entry
    // during a pass.
    if (clips_.empty() || clips_.back().kind == 0) return std::unexpected(Error::of(ErrorKind::MissingClip));
    const ClipEntry& innermost = clips_.back();
    // Pops must come in the reverse order of the pushes and name the same node and generation.
    if (innermost.node != pop->node.index || innermost.node_generation != pop->node.generation) {
      return std::unexpected(Error::clip_mismatch(pop->node, {innermost.node, innermost.node_generation}));
    }
    clips_.pop_back();
    return {};
  }
  if (const auto* rect = std::get_if<UiPaintRectangle>(&command)) {
    const auto geometry = paint(rect->node.index, rect->node.generation, UiPaintSlot::Rectangle,
                                pixel_rect(rect->rect), rect->colour, rect->opacity);
    if (!geometry) return std::unexpected(geometry.error());
    return presentation(list.push_ui_rectangle(*geometry, as_f32(rect->radius), as_f32(rect->border_width)));
  }
  if (const auto* text = std::get_if<UiPaintText>(&command)) {
    const auto geometry = paint(text->node.index, text->node.generation, UiPaintSlot::Text, pixel_rect(text->rect),
                                text->style.colour, text->opacity);
    if (!geometry) return std::unexpected(geometry.error());
    // Size and line height follow both density and text scale: 14 at density 2 and scale 1.5
    // becomes 42. A result that rounds to 0 is refused just below.
    const std::int32_t size = scaled_pixels(text->style.size, density, text_scale);
    const std::int32_t line_height = scaled_pixels(text->style.line_height, density, text_scale);
    if (size < 1 || line_height < 1) return std::unexpected(Error::of(ErrorKind::InvalidTextSize));
    if (text->max_lines < 1) return std::unexpected(Error::of(ErrorKind::InvalidMaxLines));
    const std::string_view family = text->style.family.as_str();
    // Tested ahead of `with_family`, so a long name gets its own error kind and not a general
    // presentation error.
    if (family.size() > kMaxFamilyBytes) return std::unexpected(Error::of(ErrorKind::FontFamilyTooLong));
    if (text->style.weight >= kWeightLimit) return std::unexpected(Error::of(ErrorKind::InvalidFontWeight));
    // Letter spacing follows density but not the text scale. It may be zero or negative, as no
    // lower limit is applied.
    const std::int32_t spacing = scaled_pixels(text->style.letter_spacing, density, 1.0f);
    auto style = qp::UiTextStyle::with_family(family);
    if (!style) return std::unexpected(Error::of_presentation(style.error()));
    style->font_size = as_f32(size);
    style->line_height = as_f32(line_height);
    style->letter_spacing = as_f32(spacing);
    style->weight = static_cast<std::uint16_t>(text->style.weight);
    // Larger line counts are cut to 65535, the most the 16-bit field can hold, and are not
    // refused.
    style->max_lines = static_cast<std::uint16_t>(std::min(text->max_lines, kMaxListLines));
    style->alignment = text->style.alignment;
    style->overflow = static_cast<std::uint8_t>(text->overflow);
    style->italic = text->style.italic;
    return presentation(list.push_ui_text(*geometry, text->text.as_str(), *style));
  }
  if (const auto* image = std::get_if<UiPaintImage>(&command)) {
    const auto geometry = paint(image->node.index, image->node.generation, UiPaintSlot::Image,
                                pixel_rect(image->rect), image->tint, image->opacity);
    if (!geometry) return std::unexpected(geometry.error());
    const auto locator = qp::AssetLocator::try_new(image->locator.as_str());
    if (!locator) return std::unexpected(Error::of(ErrorKind::InvalidImageLocator));
    return presentation(
        list.push_ui_image_rounded(*geometry, qp::UiImageContent{*locator}, image->source, as_f32(image->radius)));
  }
  // The last alternative is taken without a test; a new command type that isn't handled above
  // would make `std::get` throw.
  const auto& line = std::get<UiPaintLine>(command);
  const auto geometry = paint(line.node.index, line.node.generation, UiPaintSlot::Line,
                              {line.start.x, line.start.y, line.end.x, line.end.y}, line.colour, line.opacity);
  if (!geometry) return std::unexpected(geometry.error());
  return presentation(list.push_ui_line(*geometry, as_f32(line.thickness)));
}

// Items appended before a failure stay in `list`, so the caller has to mark the list and cut it
// back, as `publish_world_panel` does.
std::expected<UiPublishStats, UiPresentationError> UiPresentationPublisher::publish_paints(
    std::span<const UiPaintCommand> paints, std::int32_t width, std::int32_t height, qp::UiPaintList& list,
    float density, float text_scale) {
  UiPublishStats stats;
  stats.read = paints.size();
  // An empty viewport is a success that reads everything and appends nothing. The stamp doesn't
  // move and the commands are not checked.
  if (width == 0 || height == 0) return stats;
  // Before the stamp could wrap and match an old entry, all entries are reset and counting
  // restarts at 1.
  if (stamp_ == std::numeric_limits<std::uint64_t>::max()) {
    std::fill(nodes_.begin(), nodes_.end(), NodeEntry{});
    stamp_ = 1;
  } else {
    ++stamp_;
  }
  if (width < 0 || height < 0) return std::unexpected(Error::of(ErrorKind::InvalidViewport));
  clips_.clear();
  // The base clip covers the whole viewport from 0, 0 and is what the first pushed clip is cut to.
  clips_.push_back({0, 0, 0, {0, 0, width, height}});
  for (const UiPaintCommand& command : paints) {
    if (const auto done = publish_one(command, list, density, text_scale); !done) {
      // A standalone `paint` after a failed pass must not see its clips.
      clips_.clear();
      return std::unexpected(done.error());
    }
    // The depth includes the viewport entry, so one pushed clip gives 2.
    stats.max_depth = std::max<std::uint64_t>(stats.max_depth, clips_.size());
    // Counts on push and pop being the first two alternatives of the command variant, so
    // reordering it would break the count.
    if (command.index() >= 2) ++stats.appended;
  }
  // Can't go below zero, because the viewport entry is never popped inside the loop.
  const std::uint64_t open = clips_.size() - 1;
  clips_.clear();
  if (open > 0) return std::unexpected(Error::unbalanced(open));
  return stats;
}

// Adds a panel and its commands together or not at all. The camera, panel, duplicate and room
// checks run before anything is painted.
std::expected<UiPublishStats, UiPresentationError> UiPresentationPublisher::publish_world_panel(
    std::span<const UiPaintCommand> paints, const qp::WorldUiPanel& panel, qp::PresentationDraft& draft, float density,
    float text_scale) {
  constexpr std::uint32_t kLargestCanvas = std::numeric_limits<std::int32_t>::max();
  // Keeps the casts to signed 32-bit below from turning a large canvas into a negative size.
  if (panel.canvas_width > kLargestCanvas || panel.canvas_height > kLargestCanvas) {
    return std::unexpected(Error::of(ErrorKind::InvalidViewport));
  }
  qp::WorldUiFrame* world = draft.world_ui();
  if (!draft.frame().camera || world == nullptr || !panel.is_valid()) {
    return std::unexpected(Error::of_presentation(qp::PresentationError::invalid()));
  }
  for (const qp::WorldUiPanel& held : world->panels) {
    if (held.id == panel.id) return std::unexpected(Error::of_presentation(qp::PresentationError::duplicate()));
  }
  if (world->panels.full()) {
    return std::unexpected(Error::of_presentation(qp::PresentationError::full(world->panels.capacity())));
  }
  // Remembers the list's length so the panel can point at its own range and a failure can be
  // undone.
  const qp::UiPaintListMark mark = world->ui.mark();
  auto stats = publish_paints(paints, static_cast<std::int32_t>(panel.canvas_width),
                              static_cast<std::int32_t>(panel.canvas_height), world->ui, density, text_scale);
  if (stats) {
    qp::WorldUiPanel placed = panel;
    placed.first_command = mark.commands;
    // With 40 commands before the pass and 52 after, the panel starts at 40 and covers 12.
    placed.command_count = world->ui.commands().size() - mark.commands;
    if (const auto pushed = world->push_panel(placed); !pushed) stats = std::unexpected(Error::of_presentation(pushed.error()));
  }
  // Covers a failed pass and a failed panel push alike, so no commands stay behind without a panel
  // that owns them.
  if (!stats) world->ui.truncate(mark);
  return stats;
}

}  // namespace qorv_ui
