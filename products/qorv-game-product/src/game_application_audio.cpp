// GameApplication's audio: the game music of each frame, and the host's two
// questions between frames, how to play a sound and how a voice is doing.
#include "application_steps.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/model_residency/game_model_residency.h"

namespace qorv_game_product {
namespace {

constexpr std::uint32_t kMusicSources = 61;
constexpr std::uint32_t kMusicLine = 66;

}  // namespace

music::ResidencyReport GameApplication::audio_residency_report() {
  ArenaPresentation& presentation = *parts.arena_presentation;
  // The model residency's sounds are the report once its bootstrap has
  // finished; until then every deck waits.
  model_residency::GameModelResidency* residency =
      presentation.model_residency ? presentation.model_residency->live() : nullptr;
  music::ResidencyReport report;
  if (residency != nullptr && !residency->bootstrapping()) {
    report = [residency](std::string_view locator) { return music::residency_of(residency->audio(), locator); };
  }
  return report;
}

std::expected<void, std::uint32_t> GameApplication::finish_audio_frame(qorv_host_api::ProductHost& host) {
  RenderedPresentationRelay& relay = *parts.relay;
  if (!parts.arena_presentation->reconcile_audio(relay.audio_sources())) return fail(code::kResidency);
  if (!relay.write_music_events(host)) return fail(kMusicLine);
  return {};
}

std::expected<void, std::uint32_t> GameApplication::play_music(qorv_host_api::ProductHost& host, float delta) {
  if (!parts.relay->play_music(audio_residency_report(), update_time, delta)) return fail(kMusicSources);
  return finish_audio_frame(host);
}

std::expected<void, std::uint32_t> GameApplication::play_relay_audio(qorv_host_api::ProductHost& host, float delta) {
  if (auto r = parts.relay->play_audio(host, audio_residency_report(), update_time, delta); !r) return fail(r.error());
  return finish_audio_frame(host);
}

music::AudioSourceProfile GameApplication::audio_profile(
    const qorv_presentation::audio::AudioAssetLocator& asset) const {
  return music::audio_profile(asset, beam_audio_evidence);
}

void GameApplication::audio_playback(const qorv_presentation::audio::AudioSource& source, std::uint32_t state) {
  parts.relay->audio_playback(source, state);
}

}  // namespace qorv_game_product
