#pragma once
// The presentation relay world-probe hands the world presentation: the
// script's ships as the presented world frame, its owner, a live match whose
// roster is those ships, the owner's latest authority record from the
// frame's `sample=`, and the audio facts the presentation submits, kept for
// printing.
#include <map>
#include <optional>
#include <vector>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/relay/rendered_presentation_relay.h"
#include "script.h"

namespace world_probe {

class ScriptedRelay final : public qorv_game_product::RenderedPresentationRelay {
 public:
  using ShipFrame = qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
  using WorldFrame = qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;

  void set_owner(std::uint8_t slot) { owner_ = slot; }
  void place(const ShipCommand& ship);
  void drop(std::uint8_t slot) { ships_.erase(slot); }
  // The owner's record of the latest authority frame; none keeps the last.
  void set_sample(const std::optional<AuthoritySample>& sample);

  // The scripted ships in ascending slot.
  WorldFrame world() const;
  std::optional<std::uint8_t> owner() const { return owner_; }
  // The team of each scripted ship, by slot.
  std::uint8_t team(std::uint8_t slot) const;

  // The facts submitted since the last take.
  std::vector<qorv_game_product::AudioFact> take_facts() { return std::exchange(facts_, {}); }
  void submit_audio_fact(const qorv_game_product::AudioFact& fact) override { facts_.push_back(fact); }

 private:
  std::optional<std::uint8_t> owner_;
  std::map<std::uint8_t, ShipCommand> ships_;
  std::optional<AuthoritySample> sample_;
  std::vector<qorv_game_product::AudioFact> facts_;
};

}  // namespace world_probe
