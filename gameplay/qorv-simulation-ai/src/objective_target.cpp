#include "qorv_simulation_ai/objective_target.h"

#include "qorv_simulation_ai/team_director.h"

namespace qorv_simulation_ai {
namespace {

using qorv_simulation::ObjectiveDirectiveKind;

std::string_view name(ObjectiveTargetKind kind) {
  switch (kind) {
    case ObjectiveTargetKind::Expand: return "Expand";
    case ObjectiveTargetKind::DefendStructure: return "DefendStructure";
    case ObjectiveTargetKind::DefendHangar: return "DefendHangar";
    case ObjectiveTargetKind::Cut: return "Cut";
    case ObjectiveTargetKind::Recover: return "Recover";
    case ObjectiveTargetKind::AttackHangar: return "AttackHangar";
    case ObjectiveTargetKind::ReservePatrol: return "ReservePatrol";
  }
  return "Unknown";
}

}  // namespace

ObjectiveTarget ObjectiveTarget::from(const qorv_simulation::ObjectiveDirective& d) {
  switch (d.kind) {
    case ObjectiveDirectiveKind::Expand: return {ObjectiveTargetKind::Expand, qorv_simulation::PhysicalSide::A, d.socket};
    case ObjectiveDirectiveKind::DefendStructure:
      return {ObjectiveTargetKind::DefendStructure, qorv_simulation::PhysicalSide::A, d.socket};
    case ObjectiveDirectiveKind::Cut: return {ObjectiveTargetKind::Cut, qorv_simulation::PhysicalSide::A, d.socket};
    case ObjectiveDirectiveKind::Recover: return {ObjectiveTargetKind::Recover, d.side, d.socket};
    case ObjectiveDirectiveKind::AttackHangar: return {ObjectiveTargetKind::AttackHangar, d.side, 0};
    case ObjectiveDirectiveKind::DefendHangar: return {ObjectiveTargetKind::DefendHangar, d.side, 0};
    case ObjectiveDirectiveKind::ReservePatrol: return {ObjectiveTargetKind::ReservePatrol, d.side, 0};
  }
  return {};
}

// Read straight from the record (the answer of `from(*record.directive())`):
// the directors and squads ask for it many times per bot per tick. The
// fields the kind does not use stay at their defaults, so two targets are
// equal exactly when all three fields are.
std::optional<ObjectiveTarget> ObjectiveTarget::of(const qorv_simulation::PowerGridObjective& record) {
  using qorv_simulation::ObjectiveRecordKind;
  const auto side = [](std::uint32_t bits) {
    return (bits & 1u) == 0 ? qorv_simulation::PhysicalSide::A : qorv_simulation::PhysicalSide::B;
  };
  switch (record.kind) {
    case ObjectiveRecordKind::Cut:
    case ObjectiveRecordKind::UrgentCut:
      return ObjectiveTarget{ObjectiveTargetKind::Cut, qorv_simulation::PhysicalSide::A, record.target};
    case ObjectiveRecordKind::Expand:
      return ObjectiveTarget{ObjectiveTargetKind::Expand, qorv_simulation::PhysicalSide::A, record.target};
    case ObjectiveRecordKind::DefendStructure:
      return ObjectiveTarget{ObjectiveTargetKind::DefendStructure, qorv_simulation::PhysicalSide::A, record.target};
    case ObjectiveRecordKind::Recover:
      return ObjectiveTarget{ObjectiveTargetKind::Recover, side(record.cut_weight), record.target};
    case ObjectiveRecordKind::AttackHangar: return ObjectiveTarget{ObjectiveTargetKind::AttackHangar, side(record.target), 0};
    case ObjectiveRecordKind::DefendHangar: return ObjectiveTarget{ObjectiveTargetKind::DefendHangar, side(record.target), 0};
    case ObjectiveRecordKind::ReservePatrol:
      return ObjectiveTarget{ObjectiveTargetKind::ReservePatrol, side(record.target), 0};
    case ObjectiveRecordKind::Empty: break;
  }
  return std::nullopt;
}

// Here rather than beside the director, so that `of` is inlined: the
// director compares every published slot with every other.
bool same_target(const qorv_simulation::PowerGridObjective& a, const qorv_simulation::PowerGridObjective& b) {
  const auto ta = ObjectiveTarget::of(a);
  const auto tb = ObjectiveTarget::of(b);
  if (!ta || !tb) return !ta && !tb;
  return ta->kind == tb->kind && ta->side == tb->side && ta->socket == tb->socket;
}

bool ObjectiveTarget::has_socket() const {
  return kind == ObjectiveTargetKind::Expand || kind == ObjectiveTargetKind::DefendStructure ||
         kind == ObjectiveTargetKind::Cut || kind == ObjectiveTargetKind::Recover;
}

bool ObjectiveTarget::has_side() const {
  return kind == ObjectiveTargetKind::Recover || kind == ObjectiveTargetKind::AttackHangar ||
         kind == ObjectiveTargetKind::DefendHangar || kind == ObjectiveTargetKind::ReservePatrol;
}

bool ObjectiveTarget::operator==(const ObjectiveTarget& other) const {
  if (kind != other.kind) return false;
  if (has_socket() && socket != other.socket) return false;
  return !has_side() || side == other.side;
}

std::string debug_string(const ObjectiveTarget& target) {
  const std::string side(qorv_simulation::side_letter(target.side));
  std::string out(name(target.kind));
  if (target.kind == ObjectiveTargetKind::Recover) {
    return out + " { socket: " + std::to_string(target.socket) + ", hangar: " + side + " }";
  }
  return out + "(" + (target.has_socket() ? std::to_string(target.socket) : side) + ")";
}

}  // namespace qorv_simulation_ai
