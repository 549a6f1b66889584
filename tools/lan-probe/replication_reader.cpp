#include "replication_reader.h"

#include <algorithm>
#include <cstdio>

#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/lobby_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_protocol/projectile_events_codec.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/server_replication_packet_kind.h"
#include "qorv_protocol/strategic_codec.h"
#include "qorv_protocol/strategic_snapshot_chunk.h"
#include "qorv_protocol/world_frame_codec.h"
#include "veva_varu/int_math.h"

namespace lan_probe {

namespace {

using qorv_protocol::ServerReplicationPacketKind;

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string position_text(const std::array<std::int32_t, 3>& position) {
  return std::to_string(position[0]) + "," + std::to_string(position[1]) + "," + std::to_string(position[2]);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> DocumentAssembly::add(std::int64_t epoch, std::int64_t timeline,
                                                               std::uint8_t index, std::uint8_t count,
                                                               std::span<const std::uint8_t> payload) {
  if (epoch != epoch_ || timeline != timeline_ || count != count_) {
    epoch_ = epoch;
    timeline_ = timeline;
    count_ = count;
    held_ = 0;
    done_ = false;
  }
  const std::uint32_t bit = 1u << index;
  if (done_ || (held_ & bit) != 0) return std::nullopt;
  held_ |= bit;
  std::copy(payload.begin(), payload.end(), pieces_[index].begin());
  lengths_[index] = static_cast<std::uint16_t>(payload.size());
  if (held_ != (1u << count_) - 1u) return std::nullopt;
  done_ = true;
  std::vector<std::uint8_t> document;
  for (std::uint8_t i = 0; i < count_; ++i) {
    document.insert(document.end(), pieces_[i].begin(), pieces_[i].begin() + lengths_[i]);
  }
  return document;
}

void ReplicationReader::start(const qorv_protocol::SessionToken& token, std::optional<std::uint8_t> seat) {
  started_ = true;
  token_ = token;
  seat_ = seat;
  last_sequence_.reset();
}

void ReplicationReader::observe_configuration(std::uint32_t sequence) {
  if (started_) follow(sequence, false);
}

void ReplicationReader::follow(std::uint32_t sequence, bool starts_chunked_world) {
  if (last_sequence_) {
    const std::uint32_t next = veva_varu::next_sequence_nonzero(*last_sequence_);
    const bool chunk_skip = starts_chunked_world && sequence == veva_varu::next_sequence_nonzero(next);
    if (sequence != next && !chunk_skip) tally_.sequence_gaps = veva_varu::saturating_add(tally_.sequence_gaps, std::uint64_t{1});
  }
  last_sequence_ = sequence;
}

void ReplicationReader::refused(std::string_view kind, const std::string& reason) {
  print_("refused kind=" + std::string(kind) + " reason=" + reason);
}

bool ReplicationReader::read(std::span<const std::uint8_t> packet, double seconds,
                             std::optional<qorv_protocol::ClientControlPacket::EliminationAcknowledgement>& acknowledge) {
  const auto kind = qorv_protocol::server_replication_packet_kind::inspect(packet);
  if (!kind) return false;
  const std::string_view name = qorv_protocol::kind_text(*kind);
  if (!started_) return true;

  // Decodes with `Codec`; the header must carry the session's token.
  const auto decoded = [&]<typename Codec>(Codec) -> std::optional<typename decltype(Codec::decode(packet))::value_type> {
    auto result = Codec::decode(packet);
    if (!result) {
      refused(name, qorv_protocol::message(result.error()));
      return std::nullopt;
    }
    return std::move(*result);
  };
  const auto owned = [&](const qorv_protocol::SessionToken& token, std::uint32_t sequence, bool starts_chunked) {
    if (token != token_) {
      refused(name, "session token is not this session's");
      return false;
    }
    follow(sequence, starts_chunked);
    return true;
  };
  const auto add = [](std::uint64_t& counter) { counter = veva_varu::saturating_add(counter, std::uint64_t{1}); };

  switch (*kind) {
    case ServerReplicationPacketKind::WorldFrame: {
      const auto world = decoded(qorv_protocol::WorldFramePacketCodec{});
      if (!world || !owned(world->header.session_token, world->header.sequence, false)) break;
      add(tally_.world);
      world_frame(world->frame.tick(), world->frame.ships(), seconds);
      break;
    }
    case ServerReplicationPacketKind::WorldFrameChunk: {
      const auto chunk = decoded(qorv_protocol::WorldFrameChunkPacketCodec{});
      if (!chunk) break;
      const auto& c = chunk->chunk;
      if (!owned(chunk->header.session_token, chunk->header.sequence, c.chunk_index() == 0)) break;
      add(tally_.world_chunks);
      if (c.epoch() != world_.epoch || c.tick() != world_.tick || c.chunk_count() != world_.count) {
        world_ = WorldAssembly{c.epoch(), c.tick(), c.chunk_count(), 0, false, {}};
      }
      const std::uint32_t bit = 1u << c.chunk_index();
      if (world_.done || (world_.held & bit) != 0) break;
      world_.held |= bit;
      world_.ships.insert(world_.ships.end(), c.ships().begin(), c.ships().end());
      if (world_.held == (1u << world_.count) - 1u) {
        world_.done = true;
        std::ranges::sort(world_.ships, {}, &qorv_protocol::ReplicatedShip::player_id);
        add(tally_.world);
        world_frame(world_.tick, world_.ships, seconds);
      }
      break;
    }
    case ServerReplicationPacketKind::ProjectileFrame: {
      const auto frame = decoded(qorv_protocol::ProjectileFramePacketCodec{});
      if (frame && owned(frame->header.session_token, frame->header.sequence, false)) add(tally_.projectile_frames);
      break;
    }
    case ServerReplicationPacketKind::ProjectileEvents: {
      const auto events = decoded(qorv_protocol::ProjectileEventsPacketCodec{});
      if (events && owned(events->header.session_token, events->header.sequence, false)) add(tally_.projectile_events);
      break;
    }
    case ServerReplicationPacketKind::StrategicSnapshotChunk: {
      const auto chunk = decoded(qorv_protocol::StrategicSnapshotChunkPacketCodec{});
      if (!chunk || !owned(chunk->header.session_token, chunk->header.sequence, false)) break;
      add(tally_.strategic_chunks);
      if (const auto document = strategic_pieces_.add(chunk->chunk)) {
        if (const auto state = qorv_protocol::StrategicStateCodec::decode(*document); !state) {
          refused("strategic-state", qorv_protocol::message(state.error()));
        }
      }
      break;
    }
    case ServerReplicationPacketKind::LobbyStateChunk: {
      const auto chunk = decoded(qorv_protocol::LobbySnapshotChunkPacketCodec{});
      if (!chunk || !owned(chunk->session_token, chunk->sequence, false)) break;
      add(tally_.lobby_chunks);
      if (const auto document = lobby_pieces_.add(chunk->chunk)) lobby(*document);
      break;
    }
    case ServerReplicationPacketKind::EliminationEvents: {
      const auto events = decoded(qorv_protocol::EliminationEventsPacketCodec{});
      if (!events || !owned(events->header.session_token, events->header.sequence, false)) break;
      add(tally_.elimination_events);
      const auto& frame = events->frame;
      if (frame.epoch() != elimination_epoch_) {
        elimination_epoch_ = frame.epoch();
        elimination_printed_ = 0;
      }
      for (const auto& event : frame.events()) {
        if (event.sequence <= elimination_printed_) continue;
        elimination_printed_ = event.sequence;
        print_("elimination epoch=" + std::to_string(event.epoch) + " sequence=" + std::to_string(event.sequence) +
               " victim=" + std::to_string(event.victim_id) + " victimName=" + std::string(event.victim_name.as_str()) +
               " attacker=" + (event.attacker_id ? std::to_string(*event.attacker_id) : std::string("none")) +
               " at=" + seconds_text(seconds));
      }
      acknowledge = qorv_protocol::ClientControlPacket::EliminationAcknowledgement{frame.epoch(),
                                                                                   frame.events().back().sequence};
      break;
    }
  }
  return true;
}

void ReplicationReader::world_frame(std::int64_t tick, std::span<const qorv_protocol::ReplicatedShip> ships,
                                    double seconds) {
  if (!first_tick_) {
    first_tick_ = tick;
    first_world_seconds_ = seconds;
  }
  last_tick_ = tick;
  last_world_seconds_ = seconds;
  if (!world_printed_) {
    world_printed_ = true;
    print_("world tick=" + std::to_string(tick) + " ships=" + std::to_string(ships.size()));
    for (const auto& ship : ships) {
      print_("ship playerId=" + std::to_string(ship.player_id) + " position=" + position_text(ship.motion.position) +
             " shield=" + std::to_string(ship.shield) + " armour=" + std::to_string(ship.armour) +
             " energy=" + std::to_string(ship.energy));
    }
  }
  if (checkpoint_printed_) return;
  for (const auto& ship : ships) {
    if (!ship.owner_acknowledgement || !ship.owner_checkpoint) continue;
    checkpoint_printed_ = true;
    print_("owner-checkpoint tick=" + std::to_string(tick) + " playerId=" + std::to_string(ship.player_id) +
           " own=" + (seat_ == ship.player_id ? "true" : "false") + " u=" +
           std::to_string(*ship.owner_acknowledgement) + " uc=" + position_text(ship.owner_checkpoint->position));
    break;
  }
}

void ReplicationReader::lobby(std::span<const std::uint8_t> document) {
  const auto state = qorv_protocol::LobbyStateCodec::decode(document);
  if (!state) {
    refused("lobby-state", qorv_protocol::message(state.error()));
    return;
  }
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
