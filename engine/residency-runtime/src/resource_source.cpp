/*
 * Checks a kind and a locator before copying the text into inline storage, so that a source made
 * here has a nonzero kind and a nonempty locator of valid UTF-8.
 */
#include "qorv_residency/resource_source.h"

#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_residency {

std::optional<ResourceSource> ResourceSource::try_new(std::uint32_t kind, std::string_view locator) {
  if (kind == 0 || locator.empty() || locator.size() > kMaxLocatorBytes) return std::nullopt;
  if (!veva_varu::utf8::is_valid(locator) || veva_varu::unicode::has_surrounding_white_space(locator)) {
    return std::nullopt;
  }
  // Runs after the UTF-8 check, since it tests decoded characters.
  const auto refused = [](char32_t c) { return veva_varu::unicode::is_control(c) || c == U'\\'; };
  if (!veva_varu::utf8::none_of(locator, refused)) return std::nullopt;
  auto text = veva_varu::InlineText<kMaxLocatorBytes>::from_str(locator);
  if (!text) return std::nullopt;
  ResourceSource source;
  source.kind_ = kind;
  source.locator_ = *text;
  return source;
}

}  // namespace qorv_residency
