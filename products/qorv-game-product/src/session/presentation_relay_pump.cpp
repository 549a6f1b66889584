// The presentation relay's frame as the application runs it: the relay
// takes what the server sent, the application keeps the arena in step with
// the offered map, and the relay samples the presented world knowing
// whether that arena is the admitted map.
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/relay/relay_prediction.h"

namespace qorv_game_product {

std::expected<void, std::uint32_t> GameApplication::pump_presentation_relay(qorv_host_api::ProductHost& host,
                                                                            double time, float delta) {
  RenderedPresentationRelay& relay = *parts.relay;
  // The same-process authority's queue when one runs the match, else the
  // client network's.
  relay.follow_authority(authority.get());
  if (auto r = relay.receive(host, time, network_mode); !r) return r;
  if (auto r = admit_offered_map(host); !r) return r;
  // The owner's prediction steps with the pilot's controls and records each
  // input frame the endpoint started; a frame number is handed only once.
  ClientApplication& client = *parts.client;
  relay.set_local_control({client.local_control(), client.take_local_input_frame()});
  relay.set_sample_context(arena.owner.current ? &arena.owner.current->prepared : nullptr,
                           client.sonic_boom_request());
  // The owner's first acknowledgement confirms a quick play's control.
  relay.set_quick_play(&quick_play);
  if (auto r = relay.present(host, map_admission_ready(), time, delta); !r) return r;
  // The frame's audio: sound effects, the soundtrack gate, the music
  // situation and the sources, then the audio residency's reconciliation
  // and the music's event lines.
  return play_relay_audio(host, delta);
}

bool GameApplication::map_admission_ready() {
  if (authority) return false;
  if (network_mode != qorv_client_network::mode::kTrusted && network_mode != qorv_client_network::mode::kOfficial) {
    return false;
  }
  if (parts.arena_presentation->activated == nullptr || !arena.owner.current) return false;
  ClientApplication& client = *parts.client;
  const auto status = client.map_status();
  return status && client.offered_map_matches_arena(*arena.owner.current, *status);
}

}  // namespace qorv_game_product
