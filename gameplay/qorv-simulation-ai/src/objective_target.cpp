#include "qorv_simulation_ai/objective_target.h"

#include <array>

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

// What each record kind (0..8) names: the target's kind, whether the record's
// target is its socket, and where its hangar side comes from. Kind 4, the
// empty record and any other value name nothing.
enum class SideSource : std::uint8_t { None, Target, CutWeight };
struct KindRow {
  bool named = false;
  ObjectiveTargetKind kind = ObjectiveTargetKind::Expand;
  bool socket = false;
  SideSource side = SideSource::None;
};
constexpr std::array<KindRow, 9> kKindRows{{
    {true, ObjectiveTargetKind::Cut, true, SideSource::None},              // Cut
    {true, ObjectiveTargetKind::Cut, true, SideSource::None},              // UrgentCut
    {true, ObjectiveTargetKind::Expand, true, SideSource::None},           // Expand
    {true, ObjectiveTargetKind::DefendStructure, true, SideSource::None},  // DefendStructure
    {},                                                                    // no kind
    {true, ObjectiveTargetKind::Recover, true, SideSource::CutWeight},     // Recover
    {true, ObjectiveTargetKind::AttackHangar, false, SideSource::Target},  // AttackHangar
    {true, ObjectiveTargetKind::DefendHangar, false, SideSource::Target},  // DefendHangar
    {true, ObjectiveTargetKind::ReservePatrol, false, SideSource::Target}, // ReservePatrol
}};

// The answer of `from(*record.directive())`, read straight from the record
// by table: the directors and squads ask for it many times per bot per tick,
// and a switch over the kind costs a mispredicted indirect jump. The fields
// the kind does not use stay at their defaults, so two targets of records
// are equal exactly when all three fields are.
inline std::optional<ObjectiveTarget> target_of(const qorv_simulation::PowerGridObjective& record) {
  const auto index = static_cast<std::size_t>(record.kind);
  if (index >= kKindRows.size() || !kKindRows[index].named) return std::nullopt;
  const KindRow& row = kKindRows[index];
  const std::uint32_t side_bits = row.side == SideSource::Target      ? record.target
                                  : row.side == SideSource::CutWeight ? record.cut_weight
                                                                      : 0u;
  return ObjectiveTarget{row.kind,
                         (side_bits & 1u) == 0 ? qorv_simulation::PhysicalSide::A : qorv_simulation::PhysicalSide::B,
                         row.socket ? record.target : qorv_simulation::SocketIndex{0}};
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
  return target_of(record);
}

// Here rather than beside the director, so that the target is read inline:
// the director compares every published slot with every other.
bool same_target(const qorv_simulation::PowerGridObjective& a, const qorv_simulation::PowerGridObjective& b) {
  const auto ta = target_of(a);
  const auto tb = target_of(b);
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
