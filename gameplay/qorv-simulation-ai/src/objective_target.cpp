#include "qorv_simulation_ai/objective_target.h"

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

std::optional<ObjectiveTarget> ObjectiveTarget::of(const qorv_simulation::PowerGridObjective& record) {
  const auto directive = record.directive();
  if (!directive) return std::nullopt;
  return from(*directive);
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
