/*
 * Validates sound asset paths and builds short diagnostic tags, both kept in bounded text. A
 * locator must pass the path and character rules before it is stored, whereas a tag is refused
 * only when its text cannot be written.
 */
#include "qorv_presentation/audio_text.h"

#include "veva_varu/path_text.h"
#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_presentation::audio {

std::string_view message(AudioTextError) { return "audio asset locator is not a valid relative sound path"; }

std::expected<AudioAssetLocator, AudioTextError> AudioAssetLocator::try_new(std::string_view text) {
  const auto invalid = std::unexpected(AudioTextError::InvalidAssetLocator);
  if (text.empty() || !veva_varu::utf8::is_valid(text)) return invalid;
  if (veva_varu::unicode::has_surrounding_white_space(text)) return invalid;
  if (text.front() == '/') return invalid;
  if (text.find('\0') != std::string_view::npos || text.find('\\') != std::string_view::npos) return invalid;
  if (!veva_varu::path_text::has_sound_segments(text)) return invalid;
  // Advances by the decoded length, so a multi-byte character is judged as one code point and not
  // byte by byte.
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = veva_varu::utf8::decode(text, at);
    if (!decoded || veva_varu::unicode::is_control(decoded->code_point)) return invalid;
    at += decoded->length;
  }
  // Excess length gives the same error as bad syntax, unlike AssetLocator, which reports it
  // separately.
  if (text.size() > kCapacity) return invalid;
  AudioAssetLocator locator;
  if (!locator.text_.write_str(text)) return invalid;
  return locator;
}

std::optional<AudioDiagnosticTag> AudioDiagnosticTag::try_new(std::string_view text) {
  AudioDiagnosticTag tag;
  if (!tag.text_.write_str(text)) return std::nullopt;
  return tag;
}

}  // namespace qorv_presentation::audio
