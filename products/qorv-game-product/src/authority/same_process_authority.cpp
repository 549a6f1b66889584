// The server's in-process authority behind the client's interface.
#include "qorv_game_product/authority/same_process_authority.h"

#include <algorithm>
#include <limits>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "server_mapping.h"

namespace qorv_game_product {
namespace authority {

namespace ra = qorv_server::rendered_authority;

// The variant's name is copied into a string, so the client's error carries the kind as text and
// needs none of the server's types.
RenderedServerAuthorityError client_error(const ra::RenderedServerAuthorityError& error) {
  return {error.text, std::string(ra::variant_name(error.kind))};
}

ra::LocalSubmission server_submission(const AuthoritySubmission& submission) {
  ra::LocalSubmission out;
  out.control = submission.control;
  // Without a preference the lobby field keeps its default, so the server can tell no choice from
  // a choice.
  if (submission.team_preference) {
    out.lobby.team_preference = qorv_protocol::ProtocolText<32>::try_new(*submission.team_preference);
  }
  out.lobby.ship_selection = submission.ship_selection;
  out.lobby.ready = submission.ready;
  out.admission = submission.admission;
  if (submission.acknowledgement) {
    out.acknowledgement = ra::SnapshotAcknowledgement{submission.acknowledgement->first,
                                                      submission.acknowledgement->second};
  }
  return out;
}

namespace {

// w, x, y, z to x, y, z, w.
std::array<float, 4> w_last(const std::array<float, 4>& rotation) {
  // The identity rotation shows the order: {1, 0, 0, 0} with w first becomes {0, 0, 0, 1} with w
  // last.
  return {rotation[1], rotation[2], rotation[3], rotation[0]};
}

// Fills what the debris tables have in common. The body number and the lifetime are arguments
// because the tables keep them under different names; socket, module, slot and component keep
// their defaults until the caller sets them.
template <typename Entry>
world::AuthorityDebrisBody body_of(const Entry& entry, std::uint32_t body, std::uint16_t lifetime) {
  world::AuthorityDebrisBody out;
  out.rotation = w_last(entry.rotation);
  out.body = body;
  out.position = entry.position;
  out.velocity = entry.linear_velocity;
  out.lifetime = lifetime;
  return out;
}

// The first `count` entries of `from` through `map`, the count clamped to
// both capacities.
template <typename From, std::size_t N, std::size_t M, typename Map>
std::uint8_t copy_table(const std::array<From, N>& from, std::uint8_t count,
                        std::array<world::AuthorityDebrisBody, M>& to, Map map) {
  // A count of 200 from a table of 64 into a table of 32 copies 32 entries. The result is never
  // above `count`, so the cast back to eight bits loses nothing. Entries of `to` past the result
  // are left as they were, and readers must stop at the returned count.
  const std::size_t n = std::min<std::size_t>({count, N, M});
  for (std::size_t i = 0; i < n; ++i) to[i] = map(from[i]);
  return static_cast<std::uint8_t>(n);
}

}  // namespace

// Ships are copied by a loop of their own because the client keeps only slot, position and
// rotation for them. The four debris tables all become the same body type, so they share
// copy_table and differ in the map they pass.
void client_world(const ra::WorldPresentationState& server, world::WorldPresentationState& client) {
  const std::size_t ships = std::min<std::size_t>(server.ship_count, client.ships.size());
  for (std::size_t i = 0; i < ships; ++i) {
    const ra::ShipPresentationEntry& entry = server.ships[i];
    client.ships[i] = {entry.player_slot, entry.position, w_last(entry.rotation)};
  }
  // This is the number of ships copied, not the server's own count, so it never exceeds the
  // client's table.
  client.ship_count = static_cast<std::uint8_t>(ships);
  client.tower_fragment_count =
      copy_table(server.tower_debris, server.tower_debris_count, client.tower_fragments,
                 [](const ra::TowerDebrisEntry& e) {
                   // The host body, its socket and its destruction piece.
                   auto body = body_of(e, e.identity[0], e.destruction_value);
                   body.socket = e.identity[1];
                   body.module = e.identity[2];
                   return body;
                 });
  client.deployable_debris_count =
      copy_table(server.deployable_debris, server.deployable_debris_count, client.deployable_debris,
                 [](const ra::DeployableDebrisEntry& e) { return body_of(e, e.body, e.destruction_value); });
  client.detached_component_count =
      copy_table(server.hero_debris, server.hero_debris_count, client.detached_components,
                 [](const ra::ShipHeroDebrisEntry& e) {
                   auto body = body_of(e, e.body, e.owner_identity);
                   body.player_slot = e.owner_slot;
                   body.component = e.body_byte;
                   return body;
                 });
  client.wreck_hull_count = copy_table(server.wrecks, server.wreck_count, client.wreck_hulls,
                                       [](const ra::ShipWreckEntry& e) {
                                         // A wreck sets its owner's slot like hero debris, but no
                                         // component, which keeps its default.
                                         auto body = body_of(e, e.body, e.owner_identity);
                                         body.player_slot = e.owner_slot;
                                         return body;
                                       });
  client.tick_count = server.ticks_advanced;
}

}  // namespace authority

namespace {

namespace ra = qorv_server::rendered_authority;

// Puts a server in the same process behind the client's interface. Submissions are converted on
// the way in, errors and the presented world on the way out, and the other calls pass straight
// through.
class SameProcessAuthority final : public RenderedServerAuthority {
 public:
  // The server must not be null, since the methods use it without a test. The state buffer is
  // allocated once here and refilled for each world request.
  explicit SameProcessAuthority(std::unique_ptr<ra::RenderedServerAuthority> server)
      : server_(std::move(server)), state_(std::make_unique<ra::WorldPresentationState>()) {}

  std::expected<void, RenderedServerAuthorityError> reconfigure(qorv_host_api::ProductHost& host,
                                                                const RenderedServerSetup& server_setup) override {
    if (auto r = server_->reconfigure(host, server_setup); !r) {
      return std::unexpected(authority::client_error(r.error()));
    }
    return {};
  }
  bool stopped() const override { return server_->stopped(); }
  void shutdown(qorv_host_api::ProductHost& host) override { server_->shutdown(host); }
  std::expected<void, RenderedServerAuthorityError> submit(qorv_host_api::ProductHost& host,
                                                           const AuthoritySubmission& submission) override {
    // The converted submission is a temporary that lives until the call returns.
    if (auto r = server_->submit(host, authority::server_submission(submission)); !r) {
      return std::unexpected(authority::client_error(r.error()));
    }
    return {};
  }
  std::expected<void, RenderedServerAuthorityError> update(qorv_host_api::ProductHost& host, float delta) override {
    if (auto r = server_->update(host, delta); !r) return std::unexpected(authority::client_error(r.error()));
    return {};
  }
  std::expected<void, RenderedServerAuthorityError> update_map_acquisition(qorv_host_api::ProductHost& host,
                                                                          const MapTransferTerms& terms) override {
    if (auto r = server_->update_map_acquisition(host, terms); !r) {
      return std::unexpected(authority::client_error(r.error()));
    }
    return {};
  }
  // Shows the oldest event without removing it: repeated calls see the same one until pop_event()
  // drops it. The empty test has to come before at(0).
  std::optional<AuthorityEvent> next_event() override {
    const ra::RenderedServerEventQueue& queue = server_->events();
    if (queue.empty()) return std::nullopt;
    const ra::RenderedServerEvent& event = queue.at(0);
    return AuthorityEvent{event.kind, event.bytes()};
  }
  // Call it once for each event that next_event() returned and the caller has handled; without it
  // the queue never moves on.
  void pop_event() override { server_->events().pop_front(); }
  std::expected<world::WorldPresentationState, RenderedServerAuthorityError> world_presentation_state() override {
    if (auto r = server_->fill_world_presentation_state(*state_); !r) {
      return std::unexpected(authority::client_error(r.error()));
    }
    // A fresh value for each call, so entries past the counts hold nothing from an earlier frame.
    world::WorldPresentationState out;
    authority::client_world(*state_, out);
    return out;
  }
  std::optional<std::uint8_t> local_player_slot() const override { return server_->local_player_slot(); }
  // The relay-construction record of the slot: its result code is the
  // status; the runtime keeps refusals as results, so no record holds an
  // error in place of a status.
  std::expected<std::int32_t, std::uint32_t> player_status(std::uint8_t slot) const override {
    const auto& records = server_->runtime().relay_construction().records;
    // A slot without a record reads as status 0, the same as a record whose code is 0. Callers
    // that must tell the two apart can use relay_attempt(), which returns nothing for such a slot.
    if (slot >= records.size()) return 0;
    const std::int64_t code = records[slot].result_code;
    // The code has 64 bits and the status 32, so it is clamped before the cast: 5000000000 becomes
    // 2147483647, where a bare cast would give 705032704.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(code, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  }
  std::optional<qorv_runtime::RelayConstructionRecord> relay_attempt(std::uint8_t slot) const override {
    const auto& records = server_->runtime().relay_construction().records;
    if (slot >= records.size()) return std::nullopt;
    return records[slot];
  }
  // The object is made only after the server was prepared, so what remains to ask is whether it
  // has stopped since.
  bool relay_built() const override { return !server_->stopped(); }
  bool has_power_grid_publisher() const override { return server_->power_grid_ai().has_value(); }
  bool full_match_recording() const override { return server_->full_match(); }
  void deliver_power_grid_ledgers(const std::optional<PowerGridAiAudioLedger>& audio,
                                  const std::optional<PowerGridAiPresentationLedger>& presentation) override {
    server_->deliver_power_grid_ai_ledgers(audio, presentation);
  }
  // Lends the server without giving it up; the pointer is good only as long as this object lives.
  ra::RenderedServerAuthority* server() override { return server_.get(); }

 private:
  std::unique_ptr<ra::RenderedServerAuthority> server_;
  // The server's state of the frame, kept so that a frame allocates nothing.
  std::unique_ptr<ra::WorldPresentationState> state_;
};

}  // namespace

// The wrapper is built only around a server that was prepared; a failure is converted and
// returned, and no authority exists.
std::expected<std::unique_ptr<RenderedServerAuthority>, RenderedServerAuthorityError>
SameProcessAuthorityFactory::prepare(qorv_host_api::ProductHost& host, const RenderedServerSetup& server_setup) {
  auto prepared = ra::RenderedServerAuthority::prepare(host, server_setup);
  if (!prepared) return std::unexpected(authority::client_error(prepared.error()));
  return std::make_unique<SameProcessAuthority>(std::move(*prepared));
}

}  // namespace qorv_game_product
