#pragma once
// UiPaintList: the interface layer of a presentation frame: flat paint
// commands in canvas pixels, in painting order, with the text and image
// payloads they refer to in two side lists. Capacities are fixed when the
// list is made; a refused push leaves all three lists as they were.
#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "qorv_presentation/asset_locator.h"
#include "qorv_presentation/presentation_error.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_presentation {

// Canvas pixels; for a line, x and y are the first end point and width and
// height the second.
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

struct UiPaintGeometry {
  PixelRect bounds;                   // width and height not negative
  PixelRect clip;                     // width and height not negative; drawn only inside it
  std::uint64_t key = 0;              // unique within the paint list
  std::uint32_t colour = 0xFFFFFFFFu; // 0xRRGGBBAA
  float opacity = 1.0f;               // within [0, 1]
};

inline constexpr std::size_t kMaxFontFamilyBytes = 64;
inline constexpr std::size_t kMaxUiTextBytes = 512;

struct UiTextStyle {
  std::array<char, kMaxFontFamilyBytes> font_family{};  // UTF-8, zero past the length
  std::uint64_t font_family_length = 0;  // 1 to 64
  float font_size = 16.0f;               // pixels, (0, 1,024]
  float line_height = 20.0f;             // pixels, (0, 4,096]
  float letter_spacing = 0.0f;           // pixels, magnitude at most 1,024
  std::uint16_t weight = 400;            // 1 to 1,000
  std::uint16_t max_lines = 1;           // at least 1
  std::uint8_t alignment = 0;            // 0 left, 1 centre, 2 right
  std::uint8_t overflow = 0;             // 0 clip, 1 end ellipsis, 2 middle ellipsis
  std::uint8_t italic = 0;               // 0 or 1

  // A style with the family `family` (refused when not UTF-8 or longer than
  // 64 bytes; the other rules are checked at push time).
  static std::expected<UiTextStyle, PresentationError> with_family(std::string_view family);
  std::string_view family() const { return {font_family.data(), static_cast<std::size_t>(font_family_length)}; }
  bool is_valid() const;
};

struct UiTextContent {
  std::array<char, kMaxUiTextBytes> text{};  // UTF-8, zero past the length
  std::uint64_t length = 0;
  UiTextStyle style;

  std::string_view as_str() const { return {text.data(), static_cast<std::size_t>(length)}; }
};

struct UiImageContent {
  AssetLocator locator;
};

enum class UiPaintKind : std::uint32_t {
  Rectangle = 0,
  Text = 1,
  TextPrewarm = 2,
  Image = 3,
  ImagePrewarm = 4,
  Line = 5,
};

// One command. The parameter words by kind: rectangle radius and border
// width (f32); text and text prewarm the text index; image the corner radius
// (f32) and the image index; image prewarm the image index; line the
// thickness (f32). Floats are stored by their bits.
struct UiPaintCommand {
  UiPaintKind kind = UiPaintKind::Rectangle;
  std::uint64_t parameter_0 = 0;
  std::uint64_t parameter_1 = 0;
  std::array<float, 4> payload{};  // image: source left, top, right, bottom
  UiPaintGeometry geometry;

  float parameter_0_f32() const;
  float parameter_1_f32() const;
};

// The lengths of a paint list's three lists and its text bytes at one moment.
struct UiPaintListMark {
  std::size_t commands = 0;
  std::size_t texts = 0;
  std::size_t images = 0;
  std::uint64_t text_bytes = 0;
};

class UiPaintList {
 public:
  // Lists of the given capacities, allocated now; stops the program when one
  // exceeds the frame limits the host holds.
  UiPaintList(std::size_t commands, std::size_t texts, std::size_t images);

  // A text run. Refusals in order: the style (Invalid), text over 512 bytes
  // (Capacity 512), the geometry (Invalid), the key (DuplicateIdentity), the
  // commands, the texts, then the list's text bytes (Capacity).
  std::expected<void, PresentationError> push_ui_text(const UiPaintGeometry& geometry, std::string_view text,
                                                      const UiTextStyle& style);
  // Asks the renderer to prepare the glyphs of `text` at `style` in a box of
  // width × height pixels (both greater than 0) without drawing them.
  std::expected<void, PresentationError> push_ui_text_prewarm(std::uint64_t key, std::int32_t width,
                                                              std::int32_t height, std::string_view text,
                                                              const UiTextStyle& style);
  // An image drawn from `source` (texture coordinates left, top, right,
  // bottom, with 0 <= left < right <= 1 and 0 <= top < bottom <= 1).
  std::expected<void, PresentationError> push_ui_image_rounded(const UiPaintGeometry& geometry,
                                                               const UiImageContent& image,
                                                               const std::array<float, 4>& source, float radius);
  // A rectangle: corner radius and border width at least 0 (border 0 fills).
  std::expected<void, PresentationError> push_ui_rectangle(const UiPaintGeometry& geometry, float radius,
                                                           float border_width);
  // A line between the bounds' two points, thickness in (0, 1,024].
  std::expected<void, PresentationError> push_ui_line(const UiPaintGeometry& geometry, float thickness);
  // Asks the renderer to load `image` ahead of its first use.
  std::expected<void, PresentationError> push_ui_image_prewarm(std::uint64_t key, const UiImageContent& image);

  // Empties the three lists, keeping their capacities.
  void clear();
  // Where the list stands now; `truncate` cuts later appends back off.
  UiPaintListMark mark() const { return {commands_.size(), texts_.size(), images_.size(), text_bytes_}; }
  // Removes every command, text and image appended since `mark` was taken.
  // Stops the program when a list is shorter than the mark (it was cleared
  // or cut in between).
  void truncate(const UiPaintListMark& mark);

  const veva_varu::BoundedVec<UiPaintCommand>& commands() const { return commands_; }
  const veva_varu::BoundedVec<UiTextContent>& texts() const { return texts_; }
  const veva_varu::BoundedVec<UiImageContent>& images() const { return images_; }
  // Bytes of text held: each text's bytes plus its family's.
  std::uint64_t text_bytes() const { return text_bytes_; }

 private:
  bool has_key(std::uint64_t key) const;
  std::expected<void, PresentationError> push_text(UiPaintKind kind, const UiPaintGeometry& geometry,
                                                   std::string_view text, const UiTextStyle& style);

  veva_varu::BoundedVec<UiPaintCommand> commands_;
  veva_varu::BoundedVec<UiTextContent> texts_;
  veva_varu::BoundedVec<UiImageContent> images_;
  std::uint64_t text_bytes_ = 0;
};

}  // namespace qorv_presentation
