#pragma once
// What the network ramming and beam harnesses share: the choice of their
// two seats from the player-control slots, the idle input that holds the
// target still, and the writing of one harness line.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace qorv_host_api {
class LogSink;
}
namespace qorv_runtime {
class AuthoritativePlayerControlWorld;
class QorvRuntime;
}  // namespace qorv_runtime

namespace qorv_server::network_acceptance {

// The update's code when a harness fails.
inline constexpr std::uint32_t kFailureCode = 79;
// The remote owner of the target's idle input: no client session takes it.
inline constexpr std::uint64_t kIdleOwner = 0xFFFF'FFFF'FFFF'FFFFull;

struct Seats {
  std::uint8_t source = 0;
  std::uint8_t target = 0;
};

// Among the slots in use, in slot order: the source is the first bound slot
// a remote (human) pilot drives, the target the first bound slot of the
// other team. None while either is missing.
std::optional<Seats> select_seats(const qorv_runtime::AuthoritativePlayerControlWorld& controls);

// Why a harness does not stage yet.
enum class SeatWait : std::uint8_t { Waiting, Failed };

// The seats of select_seats once both ships are in play, the target held
// idle (hold_target_idle): Waiting while a seat or ship is missing or out of
// play; Failed without a player-control world or when the runtime refuses
// the hold.
std::expected<Seats, SeatWait> claim_seats(qorv_runtime::QorvRuntime& runtime);

// Hands the target's slot to the harness with neutral controls (no flight,
// no fire), so neither its bot nor a stale input moves it: whether the
// runtime took it.
bool hold_target_idle(qorv_runtime::QorvRuntime& runtime, std::uint8_t target);

// Writes `line` under `category` at level 1: false when it is no valid log
// message or the write is refused.
bool write_line(qorv_host_api::LogSink& log, std::string_view category, std::string_view line);

}  // namespace qorv_server::network_acceptance
