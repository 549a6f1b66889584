// Game, the desktop client: GameApplication behind the desktop host, with
// Game's descriptor ("qorv-game", "Vortanis", capabilities 0x7ffff1, a
// windowed client), its render composition and its callback tables. The host
// presents the frame the application's arena presentation last published
// (the loading frame, then the arena); there is no audio frame yet. The
// process status is the host's result when it is below 256, else 1.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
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
    return game_->parts.arena_presentation->published_frame();
  }
  const qorv_presentation::audio::AudioFrame* published_audio() const override { return nullptr; }

 private:
  std::unique_ptr<qorv_game_product::GameApplication> game_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const auto presentation = qorv_entry_abi::PresentationCallbacksV1::presenting<GameEntryApplication>(
      &qorv_entry_abi::render_composition::game_composition_callback);
  const qorv_entry_abi::AudioCallbacksV1 audio;
  qorv_entry_abi::EntryConstructor constructor;
  return qorv_entry_abi::run_product_entry<GameEntryApplication>(arguments, qorv_entry_abi::kGameDescriptor,
                                                                 constructor, presentation.data(), audio.data(),
                                                                 &qorvRunGameDesktopV1);
}
