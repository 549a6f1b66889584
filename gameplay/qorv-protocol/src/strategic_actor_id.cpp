/*
 * Holds an actor identity as checked text in a fixed buffer and sorts it into a player or a
 * deployable target by its prefix. names_player rests on target_identity, so both apply the same
 * rule.
 */
#include "qorv_protocol/strategic_actor_id.h"

#include <cstring>
#include <limits>

#include "qorv_protocol/protocol_text.h"

namespace qorv_protocol {

namespace {

constexpr std::string_view kDeployablePrefix = "deployable-";

// The decimal value of `digits` when it is a non-empty run of ASCII digits
// without a leading 0 and at most 2^63 - 1.
std::optional<std::uint64_t> deployable_number(std::string_view digits) {
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  constexpr std::uint64_t kHighest = std::numeric_limits<std::int64_t>::max();
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the result cannot pass 2^63 - 1: after 922337203685477580 a
    // digit 7 is taken, a digit 8 refused.
    if (value > (kHighest - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<StrategicActorId> StrategicActorId::try_new(std::string_view text) {
  if (!is_protocol_text(text, kMaxBytes)) return std::nullopt;
  StrategicActorId id;
  std::memcpy(id.bytes_.data(), text.data(), text.size());
  id.length_ = static_cast<std::uint8_t>(text.size());
  return id;
}

std::optional<StrategicTargetIdentity> StrategicActorId::target_identity() const {
  const std::string_view text = as_str();
  if (text.empty()) return std::nullopt;
  if (!text.starts_with(kDeployablePrefix)) {
    return StrategicTargetIdentity{StrategicTargetIdentity::Kind::Player, text, 0};
  }
  const auto number = deployable_number(text.substr(kDeployablePrefix.size()));
  // The prefix alone decides the kind: "deployable-7" gives number 7, while "deployable-07" or
  // "deployable-" gives no identity and does not fall back to a player.
  if (!number) return std::nullopt;
  return StrategicTargetIdentity{StrategicTargetIdentity::Kind::Deployable, {}, *number};
}

bool StrategicActorId::names_player() const {
  const auto identity = target_identity();
  return identity && identity->kind == StrategicTargetIdentity::Kind::Player;
}

}  // namespace qorv_protocol
