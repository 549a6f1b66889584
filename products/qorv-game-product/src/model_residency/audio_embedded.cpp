// The declaration over the audio catalogue compiled into the client.
#include <cstdlib>

#include "qorv_game_product/model_residency/audio.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::model_residency {

std::string_view audio::embedded_catalogue() {
  const auto bytes = embedded_catalogue_bytes();
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::expected<AudioDemand, std::uint8_t> AudioDemand::declare(std::vector<qorv_residency::ResourceSpec>& specifications) {
  // An unset variable and a value that is not valid UTF-8 look the same to disabled_by: both leave
  // text empty. The view points straight into the process environment, so it has to be used before
  // anything changes that variable.
  const char* value = std::getenv("QORV_AUDIO_DISABLED");
  std::optional<std::string_view> text;
  if (value != nullptr && veva_varu::utf8::is_valid(value)) text = std::string_view(value);
  return declare_from(audio::embedded_catalogue(), specifications, audio::disabled_by(text));
}

}  // namespace qorv_game_product::model_residency
