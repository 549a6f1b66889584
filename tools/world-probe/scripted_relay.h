#pragma once
// The presentation relay world-probe hands the world presentation: the
// script's ships as the presented world frame (unless switched off), its
// owner, a live match whose roster is those ships, the owner's record of the
// latest authority frame from the frames' `sample=`, the script's projectiles
// in their slots, its effect records and eliminations queued for the next
// update, and the audio facts the presentation submits, kept for printing.
// The match is live until the script deploys it; the arena name is the
// script's last arena. No strategic state.
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/relay/rendered_presentation_relay.h"
#include "qorv_game_product/world/presented_effects.h"
#include "qorv_protocol/elimination_event.h"
#include "script.h"

namespace world_probe {

class ScriptedRelay final : public qorv_game_product::RenderedPresentationRelay {
 public:
  using WorldFrame = qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;

  void set_owner(std::uint8_t slot) { owner_ = slot; }
  // The match deploys with `countdown_ms` left, or runs (as at first).
  void set_deployment(std::uint32_t countdown_ms) {
    phase_ = qorv_game_product::world::MatchPhase::Deployment;
    countdown_ms_ = countdown_ms;
  }
  void set_live() {
    phase_ = qorv_game_product::world::MatchPhase::Live;
    countdown_ms_ = 0;
  }
  // The arena the relay names: the last one the script made active.
  void set_arena_name(std::string name) { arena_name_ = std::move(name); }
  void place(const ShipCommand& ship);
  void drop(std::uint8_t slot);
  // The owner's record of the latest authority frame; none keeps the last.
  void set_sample(const std::optional<AuthoritySample>& sample);
  // Without a world frame the relay presents none (the lobby before a match).
  void set_world_frame(bool on) { world_frame_on_ = on; }
  void place_projectile(std::uint8_t slot, const qorv_game_product::world::RelayProjectile& projectile) {
    projectiles_.insert_or_assign(slot, projectile);
  }
  void drop_projectile(std::uint8_t slot) { projectiles_.erase(slot); }
  void queue_effect(const qorv_game_product::world::EffectRecord& record) { effects_.push_back(record); }
  // An elimination of `victim`, by `attacker` when given, numbered in order.
  void queue_elimination(std::uint8_t victim, std::optional<std::uint8_t> attacker);

  // The scripted ships as the in-process authority's world that ran `ticks`
  // fixed ticks this frame.
  qorv_game_product::world::WorldPresentationState same_process_world(std::uint32_t ticks) const;

  // The facts submitted since the last take.
  std::vector<qorv_game_product::AudioFact> take_facts() { return std::exchange(facts_, {}); }

  void submit_audio_fact(const qorv_game_product::AudioFact& fact) override { facts_.push_back(fact); }
  std::optional<std::uint32_t> assigned_local_player() override { return owner_; }
  std::optional<std::string_view> arena_name() const override {
    if (!arena_name_) return std::nullopt;
    return std::string_view(*arena_name_);
  }
  const WorldFrame* presented_world_frame() const override { return world_frame_on_ ? &frame_ : nullptr; }
  void read_match_status(qorv_game_product::world::MatchStatus& out) const override;
  std::optional<qorv_game_product::relay::AuthorityFrame> latest_authority_frame() const override;
  bool read_projectile_slot(std::size_t index, qorv_game_product::world::RelayProjectile& out) const override;
  bool take_presentation_effect(qorv_game_product::world::EffectRecord& out) override;
  bool take_elimination(qorv_protocol::EliminationEvent& out) override;

  // The rest of the relay: the script feeds no packets, lobby, strategic
  // state or sound, and the probe plays no audio.
  std::expected<void, std::uint32_t> receive(qorv_host_api::ProductHost&, double, std::uint8_t) override {
    return {};
  }
  std::expected<void, std::uint32_t> present(qorv_host_api::ProductHost&, bool, double, float) override {
    return {};
  }
  void reset() override {}
  void follow_authority(qorv_game_product::RenderedServerAuthority*) override {}
  std::expected<void, std::uint32_t> play_audio(qorv_host_api::ProductHost&,
                                                const qorv_game_product::music::ResidencyReport&, double,
                                                float) override {
    return {};
  }
  void set_sample_context(const qorv_arena_data::PreparedArena*, bool) override {}
  void clear_connection_marks() override {}
  std::uint64_t session_generation() const override { return 0; }
  void set_quick_play(qorv_game_product::QuickPlayControl*) override {}
  bool lobby_live() override { return false; }
  std::optional<qorv_game_product::PresentedShip> presented_ship(std::uint32_t) override { return std::nullopt; }
  bool has_presented_world() override { return world_frame_on_; }
  std::optional<std::pair<std::int64_t, std::int64_t>> latest_presentation_tick() override { return std::nullopt; }
  const qorv_game_product::game_audio::PowerGridAudioEvidence* power_grid_audio_evidence() const override {
    return nullptr;
  }
  void enable_power_grid_audio_evidence() override {}
  void rebase_local_launches_between_poses(std::uint8_t, const std::array<float, 3>&,
                                           const std::array<float, 4>&) override {}
  void set_local_control(const qorv_game_product::relay::LocalControlRecord&) override {}
  const qorv_game_product::game_audio::CombatFeelEvidence* combat_feel_audio_evidence() const override {
    return nullptr;
  }
  void begin_combat_feel_audio() override {}
  void expect_staged_vitality(std::uint16_t, std::uint16_t) override {}
  bool rebase_world_to_latest_authority() override { return false; }
  std::optional<qorv_game_product::relay::StrategicPresentation> strategic_presentation() const override {
    return std::nullopt;
  }
  const qorv_protocol::StrategicState* latest_strategic_state() const override { return nullptr; }
  const qorv_protocol::LobbyState* lobby_state() const override { return nullptr; }
  const qorv_protocol::WorldFrame* latest_world_frame() const override { return nullptr; }
  std::uint64_t match_epoch() const override { return 0; }
  const qorv_game_product::relay::RelayAudio* relay_audio() const override { return nullptr; }

 private:
  void rebuild_frame();

  std::optional<std::uint8_t> owner_;
  qorv_game_product::world::MatchPhase phase_ = qorv_game_product::world::MatchPhase::Live;
  std::uint32_t countdown_ms_ = 0;
  std::optional<std::string> arena_name_;
  std::map<std::uint8_t, ShipCommand> ships_;
  WorldFrame frame_;
  std::optional<AuthoritySample> sample_;
  std::vector<qorv_game_product::AudioFact> facts_;
  bool world_frame_on_ = true;
  std::map<std::uint8_t, qorv_game_product::world::RelayProjectile> projectiles_;
  std::deque<qorv_game_product::world::EffectRecord> effects_;
  std::deque<qorv_protocol::EliminationEvent> eliminations_;
  std::uint64_t elimination_sequence_ = 0;
};

}  // namespace world_probe
