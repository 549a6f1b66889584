/*
 * Converts objectives between three forms: the directive, a flat record with a priority, and eight
 * bytes. Fields of the record change meaning with its kind: target holds a socket or a side, and
 * cut_weight holds a weight or, for Recover, a side. Because of this, make(), directive(),
 * sort_key() and decode_objective() must agree on each kind and be changed together. The buffer at
 * the end collects records up to a fixed capacity and sorts them on request.
 */
#include "qorv_simulation/power_grid_objective.h"

#include <algorithm>
#include <tuple>

namespace qorv_simulation {
namespace {

constexpr std::uint8_t kMaxCutWeight = 10;
constexpr std::uint8_t kMaxCutClass = 3;
// Larger than ordinary socket numbers, so at equal rank a hangar record sorts behind the socket
// records: DefendStructure comes before DefendHangar.
constexpr std::uint16_t kHangarSocketKey = 0xFFFF;
constexpr std::uint8_t kNoSideKey = 255;

// Lists the enumerators instead of testing a range, so a new kind is rejected by
// decode_objective() until it is added here.
bool known_kind(std::uint8_t kind) {
  switch (static_cast<ObjectiveRecordKind>(kind)) {
    case ObjectiveRecordKind::Cut:
    case ObjectiveRecordKind::UrgentCut:
    case ObjectiveRecordKind::Expand:
    case ObjectiveRecordKind::DefendStructure:
    case ObjectiveRecordKind::Recover:
    case ObjectiveRecordKind::AttackHangar:
    case ObjectiveRecordKind::DefendHangar:
    case ObjectiveRecordKind::ReservePatrol:
    case ObjectiveRecordKind::Empty: return true;
  }
  return false;
}

bool hangar_kind(ObjectiveRecordKind kind) {
  return kind == ObjectiveRecordKind::AttackHangar || kind == ObjectiveRecordKind::DefendHangar ||
         kind == ObjectiveRecordKind::ReservePatrol;
}

// (rank, socket or 0xFFFF, side or 255).
std::tuple<std::uint8_t, std::uint16_t, std::uint8_t> sort_key(const PowerGridObjective& o) {
  const std::uint8_t rank = objective_rank(o.kind);
  if (hangar_kind(o.kind)) return {rank, kHangarSocketKey, static_cast<std::uint8_t>(o.target & 1u)};
  // Recover needs both numbers: target already holds the socket, so the side comes from the low
  // bit of cut_weight.
  if (o.kind == ObjectiveRecordKind::Recover) return {rank, o.target, static_cast<std::uint8_t>(o.cut_weight & 1u)};
  return {rank, o.target, kNoSideKey};
}

// Looks at the lowest bit alone, so any number yields a side: 0 gives A and 1 gives B.
PhysicalSide side_of(std::uint32_t bits) { return (bits & 1u) == 0 ? PhysicalSide::A : PhysicalSide::B; }

}  // namespace

// Priority comes in separately because a directive has none. Fields that a kind does not use keep
// their defaults, and weight and class are copied without a range check; the limits are applied in
// decode_objective().
PowerGridObjective PowerGridObjective::make(const ObjectiveDirective& d, std::uint16_t priority) {
  PowerGridObjective o;
  o.priority = priority;
  const auto side = static_cast<std::uint16_t>(d.side);
  switch (d.kind) {
    case ObjectiveDirectiveKind::Expand:
      o.kind = ObjectiveRecordKind::Expand;
      o.target = d.socket;
      break;
    case ObjectiveDirectiveKind::DefendStructure:
      o.kind = ObjectiveRecordKind::DefendStructure;
      o.target = d.socket;
      break;
    case ObjectiveDirectiveKind::Cut:
      o.kind = d.urgent ? ObjectiveRecordKind::UrgentCut : ObjectiveRecordKind::Cut;
      o.target = d.socket;
      o.cut_weight = d.cut_weight;
      o.cut_class = d.cut_class;
      break;
    case ObjectiveDirectiveKind::Recover:
      o.kind = ObjectiveRecordKind::Recover;
      o.target = d.socket;
      // The socket occupies target, so the side travels in the weight field, where directive() and
      // sort_key() look for it.
      o.cut_weight = static_cast<std::uint8_t>(side);
      break;
    case ObjectiveDirectiveKind::AttackHangar:
      o.kind = ObjectiveRecordKind::AttackHangar;
      o.target = side;
      break;
    case ObjectiveDirectiveKind::DefendHangar:
      o.kind = ObjectiveRecordKind::DefendHangar;
      o.target = side;
      break;
    case ObjectiveDirectiveKind::ReservePatrol:
      o.kind = ObjectiveRecordKind::ReservePatrol;
      o.target = side;
      break;
  }
  return o;
}

// Reverses make() except for the priority, which is lost. An Empty record has no directive and
// gives nullopt.
std::optional<ObjectiveDirective> PowerGridObjective::directive() const {
  switch (kind) {
    case ObjectiveRecordKind::Cut:
    case ObjectiveRecordKind::UrgentCut:
      return ObjectiveDirective::cut(target, kind == ObjectiveRecordKind::UrgentCut, cut_weight, cut_class);
    case ObjectiveRecordKind::Expand: return ObjectiveDirective::expand(target);
    case ObjectiveRecordKind::DefendStructure: return ObjectiveDirective::defend_structure(target);
    case ObjectiveRecordKind::Recover: return ObjectiveDirective::recover(target, side_of(cut_weight));
    case ObjectiveRecordKind::AttackHangar: return ObjectiveDirective::attack_hangar(side_of(target));
    case ObjectiveRecordKind::DefendHangar: return ObjectiveDirective::defend_hangar(side_of(target));
    case ObjectiveRecordKind::ReservePatrol: return ObjectiveDirective::reserve_patrol(side_of(target));
    case ObjectiveRecordKind::Empty: break;
  }
  return std::nullopt;
}

// Lower ranks sort first. The two defend kinds share a rank, as do the two cuts, so within those
// pairs the socket decides; Empty gets 255 and ends up last.
std::uint8_t objective_rank(ObjectiveRecordKind kind) {
  switch (kind) {
    case ObjectiveRecordKind::Expand: return 0;
    case ObjectiveRecordKind::DefendStructure:
    case ObjectiveRecordKind::DefendHangar: return 1;
    case ObjectiveRecordKind::Cut:
    case ObjectiveRecordKind::UrgentCut: return 2;
    case ObjectiveRecordKind::Recover: return 3;
    case ObjectiveRecordKind::AttackHangar: return 4;
    case ObjectiveRecordKind::ReservePatrol: return 5;
    case ObjectiveRecordKind::Empty: break;
  }
  return 255;
}

// Tuples compare from left to right: rank, then socket, then side. Records with equal keys count
// as equivalent, so a caller should not rely on their order after sorting.
bool objective_sort_before(const PowerGridObjective& a, const PowerGridObjective& b) {
  return sort_key(a) < sort_key(b);
}

// Two-byte fields are written low byte first, whatever the machine's own order: a target of 300
// (0x012C) becomes 0x2C, 0x01. The last byte is fixed at 0, and the decoder insists on it.
std::array<std::uint8_t, kObjectiveRecordBytes> encode_objective(const PowerGridObjective& o) {
  return {static_cast<std::uint8_t>(o.priority & 0xFFu),
          static_cast<std::uint8_t>(o.priority >> 8),
          static_cast<std::uint8_t>(o.target & 0xFFu),
          static_cast<std::uint8_t>(o.target >> 8),
          o.cut_weight,
          o.cut_class,
          static_cast<std::uint8_t>(o.kind),
          0};
}

// Accepts just one byte form per record: fields that a kind does not use must be 0. Whatever
// passes therefore encodes back to the same eight bytes.
std::optional<PowerGridObjective> decode_objective(std::span<const std::uint8_t, kObjectiveRecordBytes> bytes) {
  if (!known_kind(bytes[6]) || bytes[7] != 0) return std::nullopt;
  PowerGridObjective o;
  // The bytes widen to int before the shift, so the high byte is not lost: 0x2C and 0x01 give 300
  // again.
  o.priority = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  o.target = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
  o.cut_weight = bytes[4];
  o.cut_class = bytes[5];
  o.kind = static_cast<ObjectiveRecordKind>(bytes[6]);
  bool valid = true;
  switch (o.kind) {
    case ObjectiveRecordKind::Cut:
    case ObjectiveRecordKind::UrgentCut: valid = o.cut_weight <= kMaxCutWeight && o.cut_class <= kMaxCutClass; break;
    // The weight is a side here, so it is limited to 0 or 1 instead of kMaxCutWeight.
    case ObjectiveRecordKind::Recover: valid = o.cut_weight <= 1 && o.cut_class == 0; break;
    case ObjectiveRecordKind::AttackHangar:
    case ObjectiveRecordKind::DefendHangar:
    case ObjectiveRecordKind::ReservePatrol: valid = o.target <= 1 && o.cut_weight == 0 && o.cut_class == 0; break;
    case ObjectiveRecordKind::Empty:
      valid = o.priority == 0 && o.target == 0 && o.cut_weight == 0 && o.cut_class == 0;
      break;
    // Covers Expand and DefendStructure, which use target alone; known_kind() has already turned
    // away unlisted values.
    default: valid = o.cut_weight == 0 && o.cut_class == 0; break;
  }
  if (!valid) return std::nullopt;
  return o;
}

// The meaning of first and second depends on the kind: a limit for CapacityExceeded and
// ProjectionOverflow, but entries needed and entries owned for InsufficientCapacity.
std::string message(const ObjectiveBufferError& error) {
  switch (error.kind) {
    case ObjectiveBufferErrorKind::ZeroCapacity: return "power-grid objective capacity must be positive";
    case ObjectiveBufferErrorKind::CapacityExceeded:
      return "power-grid objective capacity exceeds " + std::to_string(error.first);
    case ObjectiveBufferErrorKind::InsufficientCapacity:
      return "power-grid objective buffer needs " + std::to_string(error.first) + " entries but owns " +
             std::to_string(error.second);
    case ObjectiveBufferErrorKind::ProjectionOverflow:
      return "power-grid objective projection exceeded its proven " + std::to_string(error.first) + "-entry bound";
  }
  return "power-grid objective capacity must be positive";
}

// Valid capacities run from 1 to kMaxObjectiveCapacity inclusive; others yield an error instead of
// a buffer.
std::expected<PowerGridObjectiveBuffer, ObjectiveBufferError> PowerGridObjectiveBuffer::create(std::size_t capacity) {
  if (capacity == 0) return std::unexpected(ObjectiveBufferError{ObjectiveBufferErrorKind::ZeroCapacity});
  if (capacity > kMaxObjectiveCapacity) {
    return std::unexpected(ObjectiveBufferError{ObjectiveBufferErrorKind::CapacityExceeded, kMaxObjectiveCapacity});
  }
  return PowerGridObjectiveBuffer(capacity);
}

std::expected<void, ObjectiveBufferError> PowerGridObjectiveBuffer::push(const PowerGridObjective& objective) {
  if (!records_.push(objective)) {
    // A refused push means the list is full, so its size is the bound that the message prints.
    return std::unexpected(ObjectiveBufferError{ObjectiveBufferErrorKind::ProjectionOverflow, records_.size()});
  }
  return {};
}

// Sorts in place. Since push() only appends, call this after the last record has been added.
void PowerGridObjectiveBuffer::sort() {
  const auto records = records_.as_mut_slice();
  std::sort(records.begin(), records.end(), objective_sort_before);
}

}  // namespace qorv_simulation
