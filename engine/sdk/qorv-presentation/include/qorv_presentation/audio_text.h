#pragma once
// The validated texts of the audio model: which sound file a source plays,
// and a short label for audio diagnostics.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "veva_varu/inline_text.h"

namespace qorv_presentation::audio {

enum class AudioTextError : std::uint8_t { InvalidAssetLocator };

std::string_view message(AudioTextError error);

// A relative path of a sound asset, up to 256 bytes of UTF-8, held inline.
class AudioAssetLocator {
 public:
  static constexpr std::size_t kCapacity = 256;

  // Refuses an empty path, surrounding white space, a leading '/', NUL or
  // backslash, an empty, "." or ".." segment (a trailing '/' included),
  // control characters, and more than 256 bytes.
  static std::expected<AudioAssetLocator, AudioTextError> try_new(std::string_view text);

  std::string_view as_str() const { return text_.as_str(); }

  friend bool operator==(const AudioAssetLocator&, const AudioAssetLocator&) = default;

 private:
  veva_varu::InlineText<kCapacity> text_;
};

// A label of at most 64 bytes of UTF-8 used in audio diagnostics.
class AudioDiagnosticTag {
 public:
  static constexpr std::size_t kCapacity = 64;

  // The label, or none when it is longer than 64 bytes or not UTF-8.
  static std::optional<AudioDiagnosticTag> try_new(std::string_view text);

  std::string_view as_str() const { return text_.as_str(); }

 private:
  veva_varu::InlineText<kCapacity> text_;
};

}  // namespace qorv_presentation::audio
