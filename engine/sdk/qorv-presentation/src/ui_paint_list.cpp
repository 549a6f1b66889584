/*
 * Collects interface drawing as a bounded list of commands, with texts and images in side tables
 * that the commands refer to by index. The push methods finish their checks before they store
 * anything, so a refused push leaves the list as it was. Keys are unique across command kinds,
 * prewarm ones included. truncate cuts the list back to an earlier mark, and clear empties it.
 */
#include "qorv_presentation/ui_paint_list.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "qorv_host_api/presentation_limits.h"
#include "veva_varu/panic.h"
#include "veva_varu/utf8.h"

namespace qorv_presentation {
namespace limits = qorv_host_api::presentation_limits;
namespace {

using Result = std::expected<void, PresentationError>;

// Keeps the float's exact bits in the low half of a 64-bit parameter, 1.0f becoming 0x3F800000;
// the _f32 accessors undo this.
std::uint64_t float_word(float value) { return std::bit_cast<std::uint32_t>(value); }

// Zero width or height is allowed; only negative sizes fail.
bool valid_rect(const PixelRect& r) { return r.width >= 0 && r.height >= 0; }

bool valid_geometry(const UiPaintGeometry& g) {
  return valid_rect(g.bounds) && valid_rect(g.clip) && std::isfinite(g.opacity) && g.opacity >= 0.0f &&
         g.opacity <= 1.0f;
}

bool non_negative(float v) { return std::isfinite(v) && v >= 0.0f; }

}  // namespace

// Meaningful only for kinds that store a float here: in a text command parameter_0 is an index.
float UiPaintCommand::parameter_0_f32() const { return std::bit_cast<float>(static_cast<std::uint32_t>(parameter_0)); }
float UiPaintCommand::parameter_1_f32() const { return std::bit_cast<float>(static_cast<std::uint32_t>(parameter_1)); }

std::expected<UiTextStyle, PresentationError> UiTextStyle::with_family(std::string_view family) {
  // The length test must precede the copy into the fixed font_family array. An empty name passes
  // here but is refused by is_valid, so the style cannot be pushed.
  if (family.size() > kMaxFontFamilyBytes || !veva_varu::utf8::is_valid(family)) {
    return std::unexpected(PresentationError::invalid());
  }
  UiTextStyle style;
  std::copy_n(family.data(), family.size(), style.font_family.data());
  style.font_family_length = family.size();
  return style;
}

bool UiTextStyle::is_valid() const {
  // The renderer's text rules: it refuses anything outside these ranges.
  if (font_family_length == 0 || font_family_length > kMaxFontFamilyBytes) return false;
  if (!veva_varu::utf8::is_valid(family())) return false;
  if (!std::isfinite(font_size) || !(font_size > 0.0f) || font_size > 1024.0f) return false;
  if (!std::isfinite(line_height) || !(line_height > 0.0f) || line_height > 4096.0f) return false;
  if (!std::isfinite(letter_spacing) || std::fabs(letter_spacing) > 1024.0f) return false;
  if (weight < 1 || weight > 1000 || max_lines == 0) return false;
  return alignment <= 2 && overflow <= 2 && italic <= 1;
}

UiPaintList::UiPaintList(std::size_t commands, std::size_t texts, std::size_t images) {
  // Too large a request panics. Zero is allowed, and makes an otherwise valid push that needs such
  // a slot fail as full.
  if (commands > limits::kPaintCommands || texts > limits::kTexts || images > limits::kImages) {
    veva_varu::panic("interface paint list capacities exceed the frame limits the host holds");
  }
  commands_ = veva_varu::BoundedVec<UiPaintCommand>::with_capacity(commands);
  texts_ = veva_varu::BoundedVec<UiTextContent>::with_capacity(texts);
  images_ = veva_varu::BoundedVec<UiImageContent>::with_capacity(images);
}

// A linear scan run on each push, so filling a list costs quadratic time in the number of
// commands.
bool UiPaintList::has_key(std::uint64_t key) const {
  for (const UiPaintCommand& c : commands_) {
    if (c.geometry.key == key) return true;
  }
  return false;
}

// Shared tail of both text pushes. It relies on the caller having checked the key, the text length
// and a free slot in both lists, because it ignores the results of its own pushes.
Result UiPaintList::push_text(UiPaintKind kind, const UiPaintGeometry& geometry, std::string_view text,
                              const UiTextStyle& style) {
  // The family name counts towards the budget too: 5 bytes of text in a family with a 4-byte name
  // use 9.
  const std::uint64_t bytes = text.size() + style.font_family_length;
  if (text_bytes_ + bytes > limits::kTextBytes) return std::unexpected(PresentationError::full(limits::kTextBytes));
  UiTextContent content;
  std::copy_n(text.data(), text.size(), content.text.data());
  content.length = text.size();
  content.style = style;
  // Read before the push, when the size equals the slot the new text will occupy.
  const std::uint64_t index = texts_.size();
  (void)texts_.push(content);
  UiPaintCommand command;
  command.kind = kind;
  command.parameter_0 = index;
  command.geometry = geometry;
  (void)commands_.push(command);
  text_bytes_ += bytes;
  return {};
}

Result UiPaintList::push_ui_text(const UiPaintGeometry& geometry, std::string_view text, const UiTextStyle& style) {
  if (!style.is_valid()) return std::unexpected(PresentationError::invalid());
  if (text.size() > kMaxUiTextBytes) return std::unexpected(PresentationError::full(kMaxUiTextBytes));
  if (!veva_varu::utf8::is_valid(text)) return std::unexpected(PresentationError::invalid());
  if (!valid_geometry(geometry)) return std::unexpected(PresentationError::invalid());
  if (has_key(geometry.key)) return std::unexpected(PresentationError::duplicate());
  if (commands_.full()) return std::unexpected(PresentationError::full(commands_.capacity()));
  if (texts_.full()) return std::unexpected(PresentationError::full(texts_.size()));
  return push_text(UiPaintKind::Text, geometry, text, style);
}

// Takes a key and a size in place of a geometry, and queues a command with opacity 0 under its own
// kind. Unlike push_ui_text, which accepts zero-sized bounds, it demands a positive width and
// height.
Result UiPaintList::push_ui_text_prewarm(std::uint64_t key, std::int32_t width, std::int32_t height,
                                         std::string_view text, const UiTextStyle& style) {
  if (width <= 0 || height <= 0 || !style.is_valid()) return std::unexpected(PresentationError::invalid());
  if (text.size() > kMaxUiTextBytes) return std::unexpected(PresentationError::full(kMaxUiTextBytes));
  if (!veva_varu::utf8::is_valid(text)) return std::unexpected(PresentationError::invalid());
  if (has_key(key)) return std::unexpected(PresentationError::duplicate());
  if (commands_.full()) return std::unexpected(PresentationError::full(commands_.capacity()));
  if (texts_.full()) return std::unexpected(PresentationError::full(texts_.size()));
  UiPaintGeometry geometry;
  geometry.bounds = {0, 0, width, height};
  geometry.clip = {};
  geometry.key = key;
  geometry.colour = 0;
  geometry.opacity = 0.0f;
  return push_text(UiPaintKind::TextPrewarm, geometry, text, style);
}

Result UiPaintList::push_ui_image_rounded(const UiPaintGeometry& geometry, const UiImageContent& image,
                                          const std::array<float, 4>& source, float radius) {
  // The source corners are fractions of the image: {0, 0, 1, 1} is the whole of it, while {0.5, 0,
  // 0.5, 1} is refused as empty.
  const auto [left, top, right, bottom] = source;
  for (const float v : source) {
    if (!std::isfinite(v)) return std::unexpected(PresentationError::invalid());
  }
  // The renderer samples only a non-empty rectangle inside the image.
  const bool ordered = left >= 0.0f && left < right && right <= 1.0f && top >= 0.0f && top < bottom && bottom <= 1.0f;
  if (!ordered || !non_negative(radius) || image.locator.empty() || !valid_geometry(geometry)) {
    return std::unexpected(PresentationError::invalid());
  }
  if (has_key(geometry.key)) return std::unexpected(PresentationError::duplicate());
  if (commands_.full()) return std::unexpected(PresentationError::full(commands_.capacity()));
  if (images_.full()) return std::unexpected(PresentationError::full(images_.size()));
  UiPaintCommand command;
  command.kind = UiPaintKind::Image;
  // The radius takes parameter_0, so the image index goes to parameter_1; push_ui_image_prewarm
  // has no radius and puts the index in parameter_0.
  command.parameter_0 = float_word(radius);
  command.parameter_1 = images_.size();
  command.payload = source;
  command.geometry = geometry;
  (void)images_.push(image);
  (void)commands_.push(command);
  return {};
}

// Needs no side table, as both parameters hold float bits. Zero is valid for either.
Result UiPaintList::push_ui_rectangle(const UiPaintGeometry& geometry, float radius, float border_width) {
  if (!non_negative(radius) || !non_negative(border_width) || !valid_geometry(geometry)) {
    return std::unexpected(PresentationError::invalid());
  }
  if (has_key(geometry.key)) return std::unexpected(PresentationError::duplicate());
  if (commands_.full()) return std::unexpected(PresentationError::full(commands_.capacity()));
  UiPaintCommand command;
  command.kind = UiPaintKind::Rectangle;
  command.parameter_0 = float_word(radius);
  command.parameter_1 = float_word(border_width);
  command.geometry = geometry;
  (void)commands_.push(command);
  return {};
}

Result UiPaintList::push_ui_line(const UiPaintGeometry& geometry, float thickness) {
  // The renderer draws lines up to 1,024 pixels thick.
  if (!std::isfinite(thickness) || !(thickness > 0.0f) || thickness > 1024.0f || !valid_geometry(geometry)) {
    return std::unexpected(PresentationError::invalid());
  }
  if (has_key(geometry.key)) return std::unexpected(PresentationError::duplicate());
  if (commands_.full()) return std::unexpected(PresentationError::full(commands_.capacity()));
  UiPaintCommand command;
  command.kind = UiPaintKind::Line;
  // Unlike a rectangle's border width, this value is above zero by now.
  command.parameter_0 = float_word(thickness);
  command.geometry = geometry;
  (void)commands_.push(command);
  return {};
}

// The command carries just a key and an image index, so there is no caller geometry to validate.
Result UiPaintList::push_ui_image_prewarm(std::uint64_t key, const UiImageContent& image) {
  if (image.locator.empty()) return std::unexpected(PresentationError::invalid());
  if (has_key(key)) return std::unexpected(PresentationError::duplicate());
  if (commands_.full()) return std::unexpected(PresentationError::full(commands_.capacity()));
  if (images_.full()) return std::unexpected(PresentationError::full(images_.size()));
  UiPaintCommand command;
  command.kind = UiPaintKind::ImagePrewarm;
  command.parameter_0 = images_.size();
  command.geometry = UiPaintGeometry{};
  command.geometry.key = key;
  command.geometry.colour = 0;
  command.geometry.opacity = 0.0f;
  (void)images_.push(image);
  (void)commands_.push(command);
  return {};
}

// Shrinks the three lists together, so that with a mark taken earlier from this list no remaining
// command points at a removed text or image.
void UiPaintList::truncate(const UiPaintListMark& mark) {
  // The counts are compared before any list is cut, so a mark from a longer state panics with the
  // list intact.
  if (mark.commands > commands_.size() || mark.texts > texts_.size() || mark.images > images_.size() ||
      mark.text_bytes > text_bytes_) {
    veva_varu::panic("interface paint list is shorter than the mark it is cut back to");
  }
  (void)commands_.try_resize(mark.commands);
  (void)texts_.try_resize(mark.texts);
  (void)images_.try_resize(mark.images);
  // Gives the bytes of the removed texts back to the budget that push_text checks.
  text_bytes_ = mark.text_bytes;
}

void UiPaintList::clear() {
  commands_.clear();
  texts_.clear();
  images_.clear();
  // Without this the budget would stay spent on texts that are gone.
  text_bytes_ = 0;
}

}  // namespace qorv_presentation
