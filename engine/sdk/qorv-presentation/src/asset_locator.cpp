/*
 * Admits text as a relative asset path and hands it back later as a view. try_new applies the
 * path, length and UTF-8 rules in turn and copies the bytes inline only when they all pass.
 * shader_locator then reads the stored text through as_str to recognise shader files.
 */
#include "qorv_presentation/asset_locator.h"

#include "veva_varu/panic.h"
#include "veva_varu/path_text.h"
#include "veva_varu/utf8.h"

namespace qorv_presentation {

std::string_view message(const AssetLocatorError& error) {
  switch (error.kind) {
    case AssetLocatorErrorKind::Invalid: return "asset locator is not a valid relative asset path";
    case AssetLocatorErrorKind::Capacity: return "asset locator is longer than 240 bytes";
  }
  return "asset locator is not a valid relative asset path";
}

std::expected<AssetLocator, AssetLocatorError> AssetLocator::try_new(std::string_view text) {
  const auto invalid = std::unexpected(AssetLocatorError{AssetLocatorErrorKind::Invalid, 0});
  if (text.empty() || text.front() == '/' || text.back() == '/') return invalid;
  // Refuses the prefix only as a whole segment: "assets/a.spv" fails here, while "assets2/a.spv"
  // passes on to the next tests.
  if (text == "assets" || text.starts_with("assets/")) return invalid;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == '\\' || b == 0x7F) return invalid;
  }
  if (!veva_varu::path_text::has_sound_segments(text)) return invalid;
  // Because the path rules run first, text that is both malformed and too long reports Invalid.
  // This test must stay ahead of the copy into inline storage.
  if (text.size() > kCapacity) {
    return std::unexpected(AssetLocatorError{AssetLocatorErrorKind::Capacity, kCapacity});
  }
  if (!veva_varu::utf8::is_valid(text)) return invalid;
  AssetLocator locator;
  veva_varu::utf8::copy_bytes(locator.bytes_.data(), text.data(), text.size());
  locator.length_ = text.size();
  return locator;
}

std::string_view AssetLocator::as_str() const {
  const std::string_view view(bytes_.data(), static_cast<std::size_t>(length_));
  // Each read validates the bytes again and panics on damage rather than returning broken text.
  if (!veva_varu::utf8::is_valid(view)) veva_varu::panic("InlineText stores only validated UTF-8");
  return view;
}

bool shader_locator(const AssetLocator& locator) {
  const std::string_view text = locator.as_str();
  const std::size_t dot = text.rfind('.');
  // A name must stand before the extension: ".spv" alone names no file.
  return dot != std::string_view::npos && text.size() > 4 && text.substr(dot) == ".spv";
}

}  // namespace qorv_presentation
