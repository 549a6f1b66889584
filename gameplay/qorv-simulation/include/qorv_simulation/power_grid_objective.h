#pragma once
// Objectives: what the match tells a team is worth doing next. The match
// projects them (PowerGridMatch::project_objectives) as fixed 8-byte records
// into a caller-owned buffer and sorts them; the bots' team director plans
// from the sorted list and the strategic snapshot carries it to clients
// (docs/objectives.md).
//
// Three numberings meet here and stay apart: the record's kind byte
// (ObjectiveRecordKind), the order of the directive's variants
// (ObjectiveDirectiveKind) and the rank that orders records (objective_rank).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qorv_simulation/power_grid_topology.h"
#include "qorv_simulation/team.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_simulation {

inline constexpr std::size_t kObjectiveRecordBytes = 8;
// The largest objective buffer: 65,536 sockets and two records per hangar.
inline constexpr std::size_t kMaxObjectiveCapacity = 65540;

// Byte 6 of a record. 4 is not used; 0xFF marks an empty record.
enum class ObjectiveRecordKind : std::uint8_t {
  Cut = 0,
  UrgentCut = 1,
  Expand = 2,
  DefendStructure = 3,
  Recover = 5,
  AttackHangar = 6,
  DefendHangar = 7,
  ReservePatrol = 8,
  Empty = 0xFF,
};

// The variants of a directive, in this order.
enum class ObjectiveDirectiveKind : std::uint8_t {
  Expand = 0,
  DefendStructure = 1,
  Cut = 2,
  Recover = 3,
  AttackHangar = 4,
  DefendHangar = 5,
  ReservePatrol = 6,
};

// Cut classes of a structure to cut.
inline constexpr std::uint8_t kCutClassPowerCore = 0;
inline constexpr std::uint8_t kCutClassUnpoweredRelay = 1;
inline constexpr std::uint8_t kCutClassPoweredRelay = 2;   // powered, without a shield
inline constexpr std::uint8_t kCutClassShieldedRelay = 3;  // under a relay shield

// What a record means. A kind reads only its own fields: the socket for
// Expand, DefendStructure, Cut and Recover; the hangar side for Recover and
// the hangar kinds; urgency, weight (0..10) and class (0..3) for Cut.
struct ObjectiveDirective {
  ObjectiveDirectiveKind kind = ObjectiveDirectiveKind::Expand;
  SocketIndex socket = 0;
  PhysicalSide side = PhysicalSide::A;
  bool urgent = false;
  std::uint8_t cut_weight = 0;
  std::uint8_t cut_class = 0;

  static constexpr ObjectiveDirective expand(SocketIndex socket) { return {ObjectiveDirectiveKind::Expand, socket}; }
  static constexpr ObjectiveDirective defend_structure(SocketIndex socket) {
    return {ObjectiveDirectiveKind::DefendStructure, socket};
  }
  static constexpr ObjectiveDirective cut(SocketIndex socket, bool urgent, std::uint8_t weight, std::uint8_t cut_class) {
    return {ObjectiveDirectiveKind::Cut, socket, PhysicalSide::A, urgent, weight, cut_class};
  }
  static constexpr ObjectiveDirective recover(SocketIndex socket, PhysicalSide side) {
    return {ObjectiveDirectiveKind::Recover, socket, side};
  }
  static constexpr ObjectiveDirective attack_hangar(PhysicalSide side) {
    return {ObjectiveDirectiveKind::AttackHangar, 0, side};
  }
  static constexpr ObjectiveDirective defend_hangar(PhysicalSide side) {
    return {ObjectiveDirectiveKind::DefendHangar, 0, side};
  }
  static constexpr ObjectiveDirective reserve_patrol(PhysicalSide side) {
    return {ObjectiveDirectiveKind::ReservePatrol, 0, side};
  }
  bool operator==(const ObjectiveDirective&) const = default;
};

// One objective as the 8-byte little-endian record: priority (bytes 0..1),
// target (2..3: the socket, or the hangar side for the hangar kinds),
// cut_weight (4: Cut weight, Recover's hangar side in bit 0), cut_class (5),
// kind (6), zero (7).
struct PowerGridObjective {
  std::uint16_t priority = 0;  // larger is more important
  std::uint16_t target = 0;
  std::uint8_t cut_weight = 0;
  std::uint8_t cut_class = 0;
  ObjectiveRecordKind kind = ObjectiveRecordKind::Empty;

  // The record of `directive` with `priority`.
  static PowerGridObjective make(const ObjectiveDirective& directive, std::uint16_t priority);
  // What the record means; none for an empty record.
  std::optional<ObjectiveDirective> directive() const;
  bool empty() const { return kind == ObjectiveRecordKind::Empty; }
  bool is_cut() const { return kind == ObjectiveRecordKind::Cut || kind == ObjectiveRecordKind::UrgentCut; }
  bool operator==(const PowerGridObjective&) const = default;
};

// Ordering rank of a kind: Expand 0, DefendStructure and DefendHangar 1, Cut
// (urgent or not) 2, Recover 3, AttackHangar 4, ReservePatrol 5; 255 for an
// empty record.
std::uint8_t objective_rank(ObjectiveRecordKind kind);

// Whether a is ordered before b by (rank, socket or 0xFFFF for the hangar
// kinds, hangar side or 255 for the kinds without one); priority plays no
// part.
bool objective_sort_before(const PowerGridObjective& a, const PowerGridObjective& b);

// The 8 bytes of `objective`, field by field.
std::array<std::uint8_t, kObjectiveRecordBytes> encode_objective(const PowerGridObjective& objective);

// The record of 8 bytes, or none when they are not a record the match could
// write: an unknown kind, a non-zero byte 7, a hangar side above 1, a Cut
// weight above 10 or class above 3, or a byte its kind does not use that is
// not zero (an empty record is all zero but its kind).
std::optional<PowerGridObjective> decode_objective(std::span<const std::uint8_t, kObjectiveRecordBytes> bytes);

enum class ObjectiveBufferErrorKind : std::uint8_t {
  ZeroCapacity = 0,
  CapacityExceeded = 1,      // first: the maximum
  InsufficientCapacity = 2,  // first: required, second: the buffer's capacity
  ProjectionOverflow = 3,    // first: the entries reached
};

struct ObjectiveBufferError {
  ObjectiveBufferErrorKind kind = ObjectiveBufferErrorKind::ZeroCapacity;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  bool operator==(const ObjectiveBufferError&) const = default;
};

// e.g. "power-grid objective buffer needs 21 entries but owns 20".
std::string message(const ObjectiveBufferError& error);

// A list of objective records with a capacity fixed at creation; storage is
// reserved then (a copy keeps it), so filling and sorting allocate nothing.
class PowerGridObjectiveBuffer {
 public:
  // Capacity 1..65,540.
  static std::expected<PowerGridObjectiveBuffer, ObjectiveBufferError> create(std::size_t capacity);

  // Appends one record; ProjectionOverflow (naming the entries reached) when
  // the buffer is full.
  std::expected<void, ObjectiveBufferError> push(const PowerGridObjective& objective);
  void clear() { records_.clear(); }
  // Orders the records by objective_sort_before (records with equal keys keep
  // no particular order).
  void sort();

  std::span<const PowerGridObjective> records() const { return records_.as_slice(); }
  std::size_t capacity() const { return records_.capacity(); }

 private:
  explicit PowerGridObjectiveBuffer(std::size_t capacity)
      : records_(veva_varu::BoundedVec<PowerGridObjective>::with_capacity(capacity)) {}

  veva_varu::BoundedVec<PowerGridObjective> records_;
};

}  // namespace qorv_simulation
