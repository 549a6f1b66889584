#pragma once
// Replicated eliminations. The server keeps every ship destruction in a
// journal (an epoch per arena, a sequence per elimination) and sends each
// peer, at most four at a time, the eliminations after the sequence that peer
// acknowledged, with the bounds of what the journal still holds, until they
// are acknowledged. Events and frames are fixed-size values.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_protocol/protocol_text.h"

namespace qorv_protocol {

// Who destroyed the ship, relative to the victim.
enum class EliminationRelation : std::uint8_t {
  Unattributed = 0,   // no attacker
  Enemy = 1,
  Team = 2,
  SelfInflicted = 3,  // the attacker is the victim
};

enum class EliminationWeapon : std::uint8_t {
  Plasma = 1,
  KineticRocket = 2,
  EmpRocket = 3,
  ShieldBeam = 4,
  Ramming = 5,
  Explosion = 6,
};

// Where and how the ship was struck.
struct DestructionImpact {
  std::array<std::int32_t, 3> position{};  // centimetres
  std::uint32_t speed = 0;  // centimetres per second, not 0
  // A unit direction in thousandths: each component within -1000..=1000 and
  // x² + y² + z² within 900,000..=1,100,000.
  std::array<std::int16_t, 3> direction{};

  // Speed not 0 and the direction a unit vector in thousandths, as above.
  bool is_valid() const;
  bool operator==(const DestructionImpact&) const = default;
};

enum class EliminationEventError : std::uint8_t {
  Sequence,           // "elimination event sequence is invalid"
  ServerTick,         // "elimination event server tick is invalid"
  DestructionImpact,  // "elimination destruction impact is invalid"
  AttackerIdentity,   // "elimination attacker identity is incomplete"
  Relation,           // "elimination relation conflicts with its identities"
};

enum class EliminationFrameError : std::uint8_t {
  RetainedWindow,  // "elimination retained window is invalid"
  EventCount,      // "elimination frame event count is invalid"
  Epoch,           // "elimination frame contains a different epoch"
  SequenceGap,     // "elimination frame sequence is not contiguous"
};

std::string_view message(EliminationEventError error);
std::string_view message(EliminationFrameError error);

// One elimination; fields in wire order, each naming its key.
struct EliminationEvent {
  std::uint64_t epoch = 1;  // "e": journal epoch, at least 1
  std::uint64_t sequence = 1;  // "q": journal sequence, unique within the epoch, at least 1
  std::int64_t server_tick = 0;  // "t": tick of the destruction, >= 0
  std::uint32_t destruction_seed = 0;  // "s": seed of the destruction effect; 0 is not written
  std::optional<DestructionImpact> impact{};  // "i"
  EliminationRelation relation = EliminationRelation::Unattributed;  // "r"
  EliminationWeapon weapon = EliminationWeapon::Plasma;  // "w"
  std::optional<std::uint8_t> attacker_id{};  // "ai", 0..=23, exactly with the name
  std::optional<ProtocolText<64>> attacker_name{};  // "an"
  std::uint8_t victim_id = 0;  // "vi", 0..=23
  ProtocolText<64> victim_name;  // "vn"

  // The event unchanged, or the first failure of: sequence 0; tick
  // negative; an impact with speed 0 or a direction that is not a unit
  // vector in thousandths; an attacker id without a name or the reverse; a
  // relation that does not match (no attacker: Unattributed; an attacker:
  // not Unattributed, and SelfInflicted exactly when it is the victim).
  static std::expected<EliminationEvent, EliminationEventError> try_new(const EliminationEvent& fields);

  bool operator==(const EliminationEvent&) const = default;
};

// The events one packet carries: 1..=4 consecutive sequences of one epoch,
// with the journal's retained window.
class EliminationEventFrame {
 public:
  static constexpr std::size_t kMaxEvents = 4;

  // Checks, first failure wins: first retained 0 or above newest + 1
  // RetainedWindow; not 1..=4 events EventCount; first event below first
  // retained RetainedWindow; first event of another epoch Epoch, above
  // newest SequenceGap; each later event of another epoch Epoch, not the
  // next sequence or above newest SequenceGap.
  static std::expected<EliminationEventFrame, EliminationFrameError> try_new(std::uint64_t epoch,
                                                                             std::uint64_t first_retained,
                                                                             std::uint64_t newest, bool history_lost,
                                                                             std::span<const EliminationEvent> events);

  // "e": the journal epoch.
  std::uint64_t epoch() const { return epoch_; }
  // "f": the oldest sequence the journal still holds (the next one to be
  // recorded when it holds none).
  std::uint64_t first_retained() const { return first_retained_; }
  // "w": the newest sequence recorded in this epoch, 0 when none.
  std::uint64_t newest() const { return newest_; }
  // "r": the receiver's acknowledged sequence lies more than one below the
  // first retained sequence, so the eliminations in between are gone.
  bool history_lost() const { return history_lost_; }
  // "v": in sequence order.
  std::span<const EliminationEvent> events() const { return {events_.data(), count_}; }

  friend bool operator==(const EliminationEventFrame& a, const EliminationEventFrame& b);

 private:
  // Slots past the count hold copies of the first event.
  explicit EliminationEventFrame(const EliminationEvent& first) : events_{first, first, first, first} {}
  std::array<EliminationEvent, kMaxEvents> events_;
  std::uint64_t epoch_ = 1;
  std::uint64_t first_retained_ = 1;
  std::uint64_t newest_ = 0;
  bool history_lost_ = false;
  std::uint8_t count_ = 0;
};

}  // namespace qorv_protocol
