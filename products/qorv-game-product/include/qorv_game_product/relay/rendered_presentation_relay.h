#pragma once
// RenderedPresentationRelay: turns the server's packets into the presented
// world and audio frame. This is the interface the core drives and its null:
// nothing received, no local player, no presented world.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_host_api/product_host.h"
#include "qorv_presentation/audio_frame.h"

namespace qorv_game_product {

// The presented entry of one ship: eliminated mark, the 16-bit life-state
// word and the tick count beside it.
struct PresentedShip {
  bool eliminated = false;
  std::uint16_t life_state = 0;
  std::uint16_t life_ticks = 0;
};

using AcceptanceBlock = std::array<std::uint32_t, 16>;

class RenderedPresentationRelay {
 public:
  virtual ~RenderedPresentationRelay() = default;
  virtual std::expected<void, std::uint32_t> pump(qorv_host_api::ProductHost&, double, float) { return {}; }
  virtual void reset() {}
  // Applies the audio and music fields of an encoded player profile.
  virtual void accept_audio_settings(std::string_view) {}
  // 0 next, 1 previous, 2 replay, 3 now playing.
  virtual void submit_music_command(std::uint8_t) {}
  virtual std::array<std::uint32_t, 3> music_now_playing() { return {}; }
  // The game music over the loading screen, one frame: marks the music
  // driven, runs the soundtrack gate, empties the audio frame and fills it
  // with the music's sources. False when the sources could not be added.
  virtual bool play_loading_music(qorv_host_api::ProductHost&, float) { return true; }
  // The audio frame's sources, in source id order.
  virtual std::span<const qorv_presentation::audio::AudioSource> audio_sources() const { return {}; }
  // Writes the game music's queued event lines (category "music"); false
  // when one is not written (the rest are dropped).
  virtual bool write_music_events(qorv_host_api::LogSink&) { return true; }
  // Forgets the key of the last client-connected line and the last lobby
  // display-name generation.
  virtual void clear_connection_marks() {}
  // The player id that the stored server configuration assigns, if any.
  virtual std::optional<std::uint32_t> assigned_local_player() { return std::nullopt; }
  // A lobby state with its live mark set is held.
  virtual bool lobby_live() { return false; }
  // The presented entry of `player` among at most 24.
  virtual std::optional<PresentedShip> presented_ship(std::uint32_t) { return std::nullopt; }
  virtual bool has_presented_world() { return false; }
  // The latest local presentation tick and its value, when positive.
  virtual std::optional<std::pair<std::int64_t, std::int64_t>> latest_presentation_tick() { return std::nullopt; }
  virtual std::optional<AcceptanceBlock> acceptance_block() { return std::nullopt; }
  // Creates the acceptance block with its defaults when it does not exist.
  virtual void ensure_acceptance_block() {}
};

}  // namespace qorv_game_product
