#pragma once
// LiveArenaPresentation: the application's arena presentation over the
// client's picture (`arena_presentation::ArenaPresentation`). It activates,
// publishes and resets the picture for the application's candidates, hands
// the picture the model residency the application holds, passes the camera
// and configuration on and latches the arena-staged flag once a frame's
// staged resources were all resolved. While the application runs the
// progressive verification it creates the picture's stress scene, shows it
// on the title screen and reports what it reached.
#include "qorv_game_product/arena/arena_presentation.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"

namespace qorv_game_product {

class LiveArenaPresentation final : public ArenaPresentation {
 public:
  std::expected<void, std::uint32_t> publish(qorv_host_api::ProductHost& host, const GameArenaCandidate& candidate,
                                             const PublishRequest& request) override;
  std::expected<void, std::uint32_t> activate(const GameArenaCandidate& candidate) override;
  std::expected<void, std::uint32_t> publish_startup_loading() override;
  bool reconcile_audio(std::span<const qorv_presentation::audio::AudioSource> sources) override;
  model_residency::AudioResidencyState audio_state(const qorv_presentation::audio::AudioSource& source) override;
  std::optional<std::string> celestial_environment_line() const override;
  const qorv_presentation::PresentationFrame* published_frame() const override { return &picture_.store().frame(); }
  bool set_camera(const Camera& next) override;
  void reset() override;
  void observe_presentation(bool on) override { picture_.observe_presentation(on); }
  const arena_presentation::PresentationObservation* presentation_observation() const override {
    return picture_.observation().active ? &picture_.observation() : nullptr;
  }

  const arena_presentation::ArenaPresentation* live_picture() const override { return &picture_; }
  const arena_presentation::ArenaPresentation& picture() const { return picture_; }
  arena_presentation::ArenaPresentation& picture() { return picture_; }

 private:
  void pass_on_state();
  // The title preview's ship as the model pass reads it: `ship`'s digest,
  // artifact and render resources; null without a ship.
  const model_residency::ShipView* view_of(const vevo_daza_dove::PreparedShip* ship);
  // The progressive verification's view of the stress scene after a frame
  // it published.
  void follow_stress_scene();

  arena_presentation::ArenaPresentation picture_;
  std::vector<model_residency::ShipRenderResource> ship_resources_;
  model_residency::ShipView ship_view_;
};

}  // namespace qorv_game_product
