#include "replication_reader.h"

#include <algorithm>
#include <cstdio>

#include "qorv_client_network/replication/receiver.h"
#include "qorv_protocol/server_replication_packet_kind.h"
#include "veva_varu/int_math.h"

namespace lan_probe {

namespace {

using qorv_client_network::replication::AcceptedKind;
using qorv_client_network::replication::ReplicationRefusal;
using qorv_protocol::ServerReplicationPacketKind;
namespace outcome = qorv_client_network::replication::outcome;

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string position_text(const std::array<std::int32_t, 3>& position) {
  return std::to_string(position[0]) + "," + std::to_string(position[1]) + "," + std::to_string(position[2]);
}

std::string reason(const ReplicationRefusal& refusal) {
  switch (refusal.code) {
    case ReplicationRefusal::Code::Decoding: return qorv_protocol::message(refusal.decoding);
    case ReplicationRefusal::Code::EliminationConfiguration: return "the configuration's elimination position is invalid";
    case ReplicationRefusal::Code::ForeignSession: return "session token is not this session's";
    case ReplicationRefusal::Code::StaleSequence: return "sequence is repeated or too old";
    case ReplicationRefusal::Code::StrategicTickMismatch: return "strategic state tick is not its chunks' tick";
  }
  return "refused";
}

void add(std::uint64_t& counter) { counter = veva_varu::saturating_add(counter, std::uint64_t{1}); }

}  // namespace

ReplicationReader::ReplicationReader(Print print)
    : print_(std::move(print)),
      receiver_(std::make_unique<qorv_client_network::replication::OfficialSnapshotReceiver>()) {}

ReplicationReader::~ReplicationReader() = default;

void ReplicationReader::start(const qorv_protocol::ServerConfig& configuration) {
  receiver_->reset();
  window_ = {};
  world_printed_ = false;  // each admission shows its first world frame
  configuration_ = configuration;
  window_.accept(configuration.fields().sequence);
}

void ReplicationReader::observe_configuration(const qorv_protocol::ServerConfig& configuration) {
  if (!configuration_) return;
  configuration_ = configuration;
  const std::uint32_t before = window_.highest();
  if (window_.accept(configuration.fields().sequence)) {
    follow(before, false);
  } else {
    add(tally_.sequence_gaps);
  }
}

void ReplicationReader::follow(std::uint32_t highest_before, bool starts_chunked_world) {
  const std::uint32_t highest = window_.highest();
  const std::uint32_t next = veva_varu::next_sequence_nonzero(highest_before);
  const bool chunk_skip = starts_chunked_world && highest == veva_varu::next_sequence_nonzero(next);
  // An older number accepted late leaves the highest where it was.
  if (highest == highest_before || (highest != next && !chunk_skip)) add(tally_.sequence_gaps);
}

bool ReplicationReader::read(std::span<const std::uint8_t> packet, double seconds,
                             std::optional<qorv_protocol::ClientControlPacket::EliminationAcknowledgement>& acknowledge) {
  const auto kind = qorv_protocol::server_replication_packet_kind::inspect(packet);
  if (!kind) return false;
  if (!configuration_) return true;

  const std::uint32_t before = window_.highest();
  const bool was_assembling = receiver_->world().assembling();
  const auto result = receiver_->accept_trusted(*configuration_, window_, packet);
  if (!result) {
    if (result.error().code == ReplicationRefusal::Code::StaleSequence) add(tally_.sequence_gaps);
    print_("refused kind=" + std::string(qorv_protocol::kind_text(*kind)) + " reason=" + reason(result.error()));
    receiver_->release_forwarded_event_buffers();
    return true;
  }
  const bool starts_chunked_world = *kind == ServerReplicationPacketKind::WorldFrameChunk && !was_assembling &&
                                    receiver_->world().assembling();
  follow(before, starts_chunked_world);

  switch (*kind) {
    case ServerReplicationPacketKind::WorldFrame: break;
    case ServerReplicationPacketKind::WorldFrameChunk: add(tally_.world_chunks); break;
    case ServerReplicationPacketKind::ProjectileFrame: add(tally_.projectile_frames); break;
    case ServerReplicationPacketKind::ProjectileEvents: add(tally_.projectile_events); break;
    case ServerReplicationPacketKind::StrategicSnapshotChunk: add(tally_.strategic_chunks); break;
    case ServerReplicationPacketKind::LobbyStateChunk: add(tally_.lobby_chunks); break;
    case ServerReplicationPacketKind::EliminationEvents: add(tally_.elimination_events); break;
  }
  const auto& accepted = *result;
  if (accepted.kind == AcceptedKind::WorldFrame && accepted.outcome == outcome::kPublished) {
    add(tally_.world);
    world_frame(seconds);
  }
  if (accepted.kind == AcceptedKind::LobbyChunk && accepted.outcome == outcome::kPublished) lobby();
  if (accepted.kind == AcceptedKind::EliminationEvents) {
    if (accepted.elimination) {
      eliminations(accepted.elimination->new_events, seconds);
      const auto& receiver = receiver_->eliminations();
      acknowledge = qorv_protocol::ClientControlPacket::EliminationAcknowledgement{
          static_cast<std::uint64_t>(receiver.epoch()), static_cast<std::uint64_t>(receiver.acknowledged_sequence())};
    } else {
      print_("refused kind=elimination-events reason=the elimination receiver refused the frame (" +
             std::to_string(accepted.elimination.error()) + ")");
    }
  }
  // The probe has shown what it received: the receiver's event rings are
  // emptied for the next packet.
  receiver_->release_forwarded_event_buffers();
  return true;
}

void ReplicationReader::world_frame(double seconds) {
  const auto& frame = receiver_->world().published_frame();
  if (!frame) return;
  const auto ships = frame->ships();
  if (!first_tick_) {
    first_tick_ = frame->tick();
    first_world_seconds_ = seconds;
  }
  last_tick_ = frame->tick();
  last_world_seconds_ = seconds;
  if (!world_printed_) {
    world_printed_ = true;
    print_("world tick=" + std::to_string(frame->tick()) + " ships=" + std::to_string(ships.size()));
    for (const auto& ship : ships) {
      print_("ship playerId=" + std::to_string(ship.player_id) + " position=" + position_text(ship.motion.position) +
             " shield=" + std::to_string(ship.shield) + " armour=" + std::to_string(ship.armour) +
             " energy=" + std::to_string(ship.energy));
    }
  }
  if (checkpoint_printed_) return;
  const auto seat = configuration_->fields().assigned_player_id;
  for (const auto& ship : ships) {
    if (!ship.owner_acknowledgement || !ship.owner_checkpoint) continue;
    checkpoint_printed_ = true;
    print_("owner-checkpoint tick=" + std::to_string(frame->tick()) + " playerId=" + std::to_string(ship.player_id) +
           " own=" + (seat == ship.player_id ? "true" : "false") + " u=" +
           std::to_string(*ship.owner_acknowledgement) + " uc=" + position_text(ship.owner_checkpoint->position));
    break;
  }
}

void ReplicationReader::lobby() {
  const auto& state = receiver_->lobby_state();
  if (!state) return;
  const auto slots = state->slots();
  if (printed_roster_ && std::ranges::equal(*printed_roster_, slots)) return;
  printed_roster_.emplace(slots.begin(), slots.end());
  print_("lobby phase=" + std::string(qorv_protocol::wire_name(state->phase())) +
         " arenaId=" + std::string(state->arena_id().as_str()) + " slots=" + std::to_string(slots.size()));
  for (const auto& slot : slots) {
    print_("slot playerId=" + std::to_string(slot.player_id) +
           " team=" + std::string(qorv_protocol::lobby_team_name(slot.team)) +
           " controller=" + std::string(qorv_protocol::wire_name(slot.controller)) +
           " ready=" + (slot.ready ? "true" : "false") + " name=" + std::string(slot.display_name.as_str()));
  }
}

void ReplicationReader::eliminations(std::uint8_t fresh, double seconds) {
  const auto& receiver = receiver_->eliminations();
  const std::size_t count = receiver.pending_count();
  for (std::size_t i = count - std::min<std::size_t>(fresh, count); i < count; ++i) {
    const auto& event = receiver.pending(i).event;
    if (!event) continue;
    print_("elimination epoch=" + std::to_string(event->epoch) + " sequence=" + std::to_string(event->sequence) +
           " victim=" + std::to_string(event->victim_id) + " victimName=" + std::string(event->victim_name.as_str()) +
           " attacker=" + (event->attacker_id ? std::to_string(*event->attacker_id) : std::string("none")) +
           " at=" + seconds_text(seconds));
  }
}

std::vector<std::string> ReplicationReader::summary(double seconds) const {
  std::vector<std::string> lines;
  if (first_tick_) {
    lines.push_back("world-ticks first=" + std::to_string(*first_tick_) + " last=" + std::to_string(last_tick_) +
                    " span=" + seconds_text(last_world_seconds_ - first_world_seconds_));
  }
  const auto& t = tally_;
  lines.push_back("received world=" + std::to_string(t.world) + " worldChunks=" + std::to_string(t.world_chunks) +
                  " projectileFrames=" + std::to_string(t.projectile_frames) +
                  " projectileEvents=" + std::to_string(t.projectile_events) +
                  " strategicChunks=" + std::to_string(t.strategic_chunks) +
                  " lobbyChunks=" + std::to_string(t.lobby_chunks) +
                  " eliminationEvents=" + std::to_string(t.elimination_events) +
                  " sequenceGaps=" + std::to_string(t.sequence_gaps) + " seconds=" + seconds_text(seconds));
  return lines;
}

}  // namespace lan_probe
