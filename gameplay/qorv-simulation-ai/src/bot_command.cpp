/*
 * Gives control channels and command authorities printable names and builds the text of executor
 * errors from them. The switches have no default case, so a compiler can warn when an enumerator
 * is added without a name; a value outside the enumeration falls through to the text after the
 * switch.
 */
#include "qorv_simulation_ai/bot_command.h"

#include "qorv_simulation_ai/bot_executor_error.h"

namespace qorv_simulation_ai {

std::string_view debug_name(ControlChannel channel) {
  switch (channel) {
    case ControlChannel::Translation: return "Translation";
    case ControlChannel::Yaw: return "Yaw";
    case ControlChannel::Target: return "Target";
    case ControlChannel::PrimaryWeapon: return "PrimaryWeapon";
    case ControlChannel::Auxiliary: return "Auxiliary";
    case ControlChannel::Mission: return "Mission";
    case ControlChannel::Cannon: return "Cannon";
  }
  // An unknown value takes the first channel's name, so that name in a log is no proof of a valid
  // channel.
  return "Translation";
}

std::string_view debug_name(BotCommandAuthority authority) {
  switch (authority) {
    case BotCommandAuthority::StrategicMission: return "StrategicMission";
    case BotCommandAuthority::TacticalCombat: return "TacticalCombat";
    case BotCommandAuthority::EnergyRecovery: return "EnergyRecovery";
    case BotCommandAuthority::ProjectileEvasion: return "ProjectileEvasion";
    case BotCommandAuthority::CollisionRecovery: return "CollisionRecovery";
    case BotCommandAuthority::LaunchSafety: return "LaunchSafety";
    case BotCommandAuthority::Countermeasure: return "Countermeasure";
    case BotCommandAuthority::LifecycleSafety: return "LifecycleSafety";
  }
  return "StrategicMission";
}

std::string message(const BotExecutorError& error) {
  switch (error.kind) {
    case BotExecutorErrorKind::SequenceOverflow: return "bot command frame sequence overflow";
    // Uses both the channel and the authority, so the error must carry the two that clashed.
    case BotExecutorErrorKind::Conflict:
      return "conflicting " + std::string(debug_name(error.channel)) + " commands from equal " +
             std::string(debug_name(error.authority)) + " authority";
    // Names just the authority; the channel stored with this error is not shown.
    case BotExecutorErrorKind::ExclusiveSafety:
      return std::string(debug_name(error.authority)) + " cannot claim the exclusive safety command surface";
    case BotExecutorErrorKind::ReleaseWithoutHold: return "primary weapon cannot release without a retained hold";
  }
  return "bot command frame sequence overflow";
}

}  // namespace qorv_simulation_ai
