// Game, the desktop client: GameApplication behind the desktop host, with
// Game's descriptor ("qorv-game", "Vortanis", capabilities 0x7ffff1, a
// windowed client), its render composition and its callback tables. The host
// presents the frame the application last published (the loading frame, then
// the arena, or the asset preview's own) and plays the audio frame of its game
// music: the application answers how each sound is played and where it
// stands in its audio residency, and hears how each voice is doing. The
// process status is the host's result when it is below 256, else 1.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_entry_abi/presentation_callbacks.h"
#include "qorv_entry_abi/presentation_tables.h"
#include "qorv_entry_abi/render_composition_record.h"
#include "qorv_game_product/game_application.h"
#include "qorv_native/desktop_host.h"
#include "qorv_presentation/presentation_frame.h"

namespace {

// The entry builds its application in place: this holds the game's
// application, made with every neighbour's first implementation, and
// offers the host its published frame.
class GameEntryApplication final : public qorv_host_api::ProductApplication,
                                   public qorv_entry_abi::ProductPresentation {
 public:
  GameEntryApplication() : game_(qorv_game_product::GameApplication::create()) {}

  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost& host) override {
    return game_->initialize(host);
  }
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double time_seconds,
                                            float delta_seconds) override {
    return game_->update(host, time_seconds, delta_seconds);
  }
  void shutdown(qorv_host_api::ProductHost& host) override { game_->shutdown(host); }

  const qorv_presentation::PresentationFrame* published_presentation() const override {
    return game_->presented_frame();
  }
  const qorv_presentation::audio::AudioFrame* published_audio() const override {
    return &game_->parts.relay->audio_frame();
  }
  std::optional<qorv_entry_abi::AudioProfile> audio_profile(std::string_view locator) override {
    const auto asset = qorv_presentation::audio::AudioAssetLocator::try_new(locator);
    if (!asset) return std::nullopt;
    // The tag's text lives in this last answer until the next question.
    last_profile_ = game_->audio_profile(*asset);
    qorv_entry_abi::AudioProfile profile;
    profile.flags[0] = last_profile_.music ? 1 : 0;  // streamed
    profile.flags[1] = last_profile_.world ? 1 : 0;  // reverb send
    profile.flags[2] = last_profile_.engine ? 1 : 0;
    profile.level = last_profile_.air_absorption;
    if (last_profile_.diagnostic_tag) profile.tag = last_profile_.diagnostic_tag->as_str();
    return profile;
  }
  void audio_playback(const qorv_presentation::audio::AudioSource& source, std::uint32_t state) override {
    game_->audio_playback(source, state);
  }
  qorv_entry_abi::AudioResidency audio_residency(const qorv_presentation::audio::AudioSource& source) override {
    const auto state = game_->parts.arena_presentation->audio_state(source);
    qorv_entry_abi::AudioResidency answer;
    answer.state = static_cast<std::uint32_t>(state.standing);
    if (state.lease) {
      answer.identifier = state.lease->scope;
      answer.slot = state.lease->slot;
      answer.generation = state.lease->generation;
    }
    return answer;
  }

 private:
  std::unique_ptr<qorv_game_product::GameApplication> game_;
  qorv_game_product::music::AudioSourceProfile last_profile_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const auto presentation = qorv_entry_abi::PresentationCallbacksV1::presenting<GameEntryApplication>(
      &qorv_entry_abi::render_composition::game_composition_callback);
  const auto audio = qorv_entry_abi::AudioCallbacksV1::presenting<GameEntryApplication>();
  qorv_entry_abi::EntryConstructor constructor;
  return qorv_entry_abi::run_product_entry<GameEntryApplication>(arguments, qorv_entry_abi::kGameDescriptor,
                                                                 constructor, presentation.data(), audio.data(),
                                                                 &qorvRunGameDesktopV1);
}
