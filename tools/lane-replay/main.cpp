// lane-replay: replays a script through the server lanes' own source
// admission limiter or lobby lifecycle and prints what each line did.
//
//   lane-replay limiter FILE    lines "<now_ns> <address> <port>"; prints per
//                               line "admit" or "refuse <reason>"
//   lane-replay lifecycle FILE  lines "<admitted> <ready> <hold 0|1>" (one
//                               fixed tick each) or "end" (the running round
//                               ends: intermission); prints per line
//                               "result=R phase=P readiness=S countdown_ms=M"
//                               or "error=<text>"
//   lane-replay parties N FILE  N players per team (1 to 12); lines
//                               "seat REVISION PLACEMENT PARTY SIZE EXPIRES
//                               OPERATOR" (a fresh admission of that ticket)
//                               print "seated team=<a|b> slot=<n>" or
//                               "refused <reason>"; lines "gone OPERATOR" (that
//                               member's session left) print "freed" when its
//                               party's reservation became vacant, else "kept"
//
// Blank lines are skipped. A line that does not parse refuses the whole file
// (exit 1) before anything is printed.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qorv_community_contract/join_ticket.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/session/party_reservations.h"
#include "qorv_server/source_admission.h"
#include "qorv_tool/tool_io.h"

namespace {

namespace admission = qorv_server::source_admission;
namespace lifecycle = qorv_server::lobby_lifecycle;
namespace parties = qorv_server::session;
namespace join_ticket = qorv_community_contract::join_ticket;

// Turns a script into typed rows, then runs them in file order through one state object that lives
// for the whole replay, so a line's result can depend on the lines before it. main checks the
// arguments, reads the file and picks a replay function. That function parses the text through
// parse_lines with its own row parser and stops there on a malformed line. Results gather in a
// string that is written once the last row has run.
constexpr std::string_view kTool = "lane-replay";
constexpr std::string_view kSynopsis =
    "lane-replay limiter FILE\n       lane-replay lifecycle FILE\n       lane-replay parties N FILE";
// 64 MiB, the bound given to read_bounded_text for the script.
constexpr std::size_t kInputLimit = 64u << 20;

// Accepts text only if the number fills it completely and fits T. As std::uint8_t, "12" gives 12,
// while "", "12x", " 12", "+12", "-1" and "300" give nothing. The range limits of the row parsers
// rest on this, such as a port of at most 65535.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits on spaces, tabs and carriage returns, so files with CRLF line ends parse the same. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
    // Trailing separators leave start at the end of the line, and without this test they would add
    // an empty field and upset the parsers' field counts.
    if (at > start) out.push_back(line.substr(start, at - start));
  }
  return out;
}

// Calls `parse` on every non-blank line with its number; the first refusal
// ends the file with exit 1.
template <typename Row, typename Parse>
std::optional<std::vector<Row>> parse_lines(std::string_view text, Parse parse) {
  std::vector<Row> rows;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline must end the loop here: npos + 1 wraps to 0, and substr(0)
    // would hand back the same text for ever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Counted before blank lines are skipped, so the number reported is the line's place in the
    // file.
    ++number;
    const auto parts = fields(line);
    if (parts.empty()) continue;
    auto row = parse(parts);
    if (!row) {
      qorv_tool::fail(kTool, "line " + std::to_string(number) + " is malformed", qorv_tool::kExitRefused);
      return std::nullopt;
    }
    rows.push_back(*row);
  }
  return rows;
}

struct Datagram {
  std::uint64_t now = 0;
  admission::DatagramSourceKey source;
};

int replay_limiter(std::string_view text) {
  const auto rows = parse_lines<Datagram>(text, [](const std::vector<std::string_view>& parts) -> std::optional<Datagram> {
    // An address of more than 63 characters makes the line malformed, as does a wrong field count.
    // The address text is not otherwise examined here.
    if (parts.size() != 3 || parts[1].size() > 63) return std::nullopt;
    const auto now = parse_number<std::uint64_t>(parts[0]);
    const auto port = parse_number<std::uint16_t>(parts[2]);
    if (!now || !port) return std::nullopt;
    return Datagram{*now, admission::DatagramSourceKey::of(parts[1], *port)};
  });
  if (!rows) return qorv_tool::kExitRefused;
  // One limiter takes the rows in turn with the times written in the script. The times are neither
  // sorted nor checked for going backwards.
  admission::SourceAdmissionLimiter limiter;
  std::string out;
  for (const Datagram& row : *rows) {
    // The optional holds a refusal reason, so an empty one means the datagram was admitted.
    const auto refused = limiter.admit(row.source, row.now);
    out += refused ? "refuse " + std::string(admission::name(*refused)) + "\n" : "admit\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return qorv_tool::kExitOk;
}

struct Tick {
  std::uint8_t admitted = 0;
  std::uint8_t ready = 0;
  bool hold = false;
};
// Carries no data; its place in the variant is what tells the replay to end the round.
struct RoundEnd {};
using LifecycleRow = std::variant<Tick, RoundEnd>;

int replay_lifecycle(std::string_view text) {
  const auto rows =
      parse_lines<LifecycleRow>(text, [](const std::vector<std::string_view>& parts) -> std::optional<LifecycleRow> {
        if (parts.size() == 1 && parts[0] == "end") return RoundEnd{};
        // The hold flag must be exactly "0" or "1"; "true" or "01" makes the line malformed.
        if (parts.size() != 3 || (parts[2] != "0" && parts[2] != "1")) return std::nullopt;
        // Each count may be 0 to 255. A ready count above the admitted one still parses, and the
        // lifecycle gets it as written.
        const auto admitted = parse_number<std::uint8_t>(parts[0]);
        const auto ready = parse_number<std::uint8_t>(parts[1]);
        if (!admitted || !ready) return std::nullopt;
        return Tick{*admitted, *ready, parts[2] == "1"};
      });
  if (!rows) return qorv_tool::kExitRefused;
  lifecycle::OfficialLobbyLifecycle state;
  std::string out;
  for (const LifecycleRow& row : *rows) {
    // An "end" line that succeeds has no transition value of its own and prints this one.
    std::uint8_t result = lifecycle::transition::kNone;
    std::optional<lifecycle::OfficialLobbyLifecycleError> error;
    if (const auto* tick = std::get_if<Tick>(&row)) {
      const auto advanced = state.advance_fixed_tick(tick->admitted, tick->ready, tick->hold);
      if (advanced) result = *advanced;
      else error = advanced.error();
    } else if (auto ended = state.enter_intermission(); !ended) {
      error = ended.error();
    }
    if (error) {
      out += "error=" + std::string(lifecycle::message(*error)) + "\n";
      // A failed line prints just its error. The replay goes on with the same state object, and
      // the exit code stays that of success.
      continue;
    }
    out += "result=" + std::to_string(result) + " phase=" + std::to_string(state.phase) +
           " readiness=" + std::to_string(state.readiness) +
           " countdown_ms=" + std::to_string(lifecycle::lobby_countdown_millis(nullptr, state)) + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return qorv_tool::kExitOk;
}

struct SeatRow {
  parties::PartyTicket ticket;
};
struct GoneRow {
  join_ticket::OperatorId operator_id;
};
using PartyRow = std::variant<SeatRow, GoneRow>;

// Tells the two line kinds apart by field count and first word together, so "gone" with an extra
// field falls through to the seat check and is refused there.
std::optional<PartyRow> parse_party_row(const std::vector<std::string_view>& parts) {
  if (parts.size() == 2 && parts[0] == "gone") {
    const auto op = join_ticket::operator_id(parts[1]);
    if (!op) return std::nullopt;
    return GoneRow{*op};
  }
  if (parts.size() != 7 || parts[0] != "seat") return std::nullopt;
  const auto revision = parse_number<std::uint64_t>(parts[1]);
  const auto placement = join_ticket::placement_id(parts[2]);
  const auto party = join_ticket::party_id(parts[3]);
  const auto size = parse_number<std::uint8_t>(parts[4]);
  const auto expires = parse_number<std::int64_t>(parts[5]);
  const auto op = join_ticket::operator_id(parts[6]);
  // The size is dereferenced only after it is known to be present, so the order of these tests
  // matters. A size of 0 or above kMaxPartyMembers makes the line malformed.
  if (!revision || !placement || !party || !size || *size < 1 || *size > parties::kMaxPartyMembers || !expires ||
      !op) {
    return std::nullopt;
  }
  // The expiry travels inside the ticket. No clock is read or passed on in this replay.
  return SeatRow{parties::PartyTicket{parties::PartyIdentity{*revision, *placement, *party}, *size, *expires, *op}};
}

// The sessions are modelled as the operators holding one, each with the party
// it was seated in; the reservations are the lane's own.
int replay_parties(std::uint8_t players_per_team, std::string_view text) {
  const auto rows = parse_lines<PartyRow>(text, parse_party_row);
  if (!rows) return qorv_tool::kExitRefused;
  // Built after the rows are parsed, so a malformed file is reported ahead of a team size for
  // which there is no inventory.
  const auto inventory = parties::PartySlotInventory::for_players_per_team(players_per_team);
  if (!inventory) return qorv_tool::usage(kSynopsis);
  parties::PartyReservations reservations{};
  struct Session {
    join_ticket::OperatorId operator_id;
    parties::PartyIdentity party;
  };
  std::vector<Session> sessions;
  // An operator has at most one entry, because a second seat line is refused while the first is
  // present. The iterator returned must not be used after sessions is changed.
  const auto session_of = [&](const join_ticket::OperatorId& op) {
    return std::ranges::find_if(sessions, [&](const Session& s) { return s.operator_id == op; });
  };
  std::string out;
  for (const PartyRow& row : *rows) {
    if (const auto* seat = std::get_if<SeatRow>(&row)) {
      // The session table refuses an operator who already holds a session
      // before it looks at parties.
      if (session_of(seat->ticket.operator_id) != sessions.end()) {
        out += "refused operator-session-active\n";
        continue;
      }
      const auto seating = parties::seat_party(*inventory, reservations, seat->ticket);
      if (!seating) {
        out += "refused " + std::string(parties::party_refusal_name(seating.error())) + "\n";
        continue;
      }
      // The seating takes hold in this replay by being written back here, for later seat lines to
      // meet. The session entry below must go with it, since the release step looks there to see
      // whether the party is still held.
      reservations[seating->reservation_index] = seating->reservation;
      sessions.push_back({seat->ticket.operator_id, seat->ticket.identity});
      out += std::string("seated team=") + (seating->side == parties::PartySide::TeamA ? "a" : "b") +
             " slot=" + std::to_string(seating->player_slot) + "\n";
      continue;
    }
    const auto& gone = std::get<GoneRow>(row);
    const auto session = session_of(gone.operator_id);
    // An operator who was not seated, or has already gone, prints "absent" and changes nothing.
    if (session == sessions.end()) {
      out += "absent\n";
      continue;
    }
    // Copied out first, because erase invalidates the iterator it would be read through.
    const parties::PartyIdentity party = session->party;
    sessions.erase(session);
    // Asked after the erase, so the member leaving does not count as a holder. With two members
    // seated, the first to go finds the other still holding the party; the second finds nobody,
    // and the reservation can be freed.
    const bool still_held = std::ranges::any_of(sessions, [&](const Session& s) { return s.party == party; });
    const auto released = parties::release_party_if_unheld(reservations, party, still_held);
    out += released == parties::PartyRelease::Freed ? "freed\n" : "kept\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // The lambda's return value is the exit code of whichever path was taken.
  return qorv_tool::run_guarded(kTool, [&] {
    if (argc < 2) return qorv_tool::usage(kSynopsis);
    const std::string_view command = argv[1];
    // Handled ahead of the other commands because it takes one more argument, the team size before
    // the file.
    if (command == "parties") {
      if (argc != 4) return qorv_tool::usage(kSynopsis);
      const auto players_per_team = parse_number<std::uint8_t>(argv[2]);
      // A value too large for std::uint8_t, such as 300, has already failed to parse, so it cannot
      // wrap into the permitted range.
      if (!players_per_team || *players_per_team < 1 || *players_per_team > parties::kMaxPartyTeamSlots) {
        return qorv_tool::usage(kSynopsis);
      }
      const auto text = qorv_tool::read_bounded_text(argv[3], kInputLimit);
      if (!text) return qorv_tool::report(kTool, text.error());
      return replay_parties(*players_per_team, *text);
    }
    // An unknown command is turned away before the file is opened. It also leaves two possible
    // names, so the last line can treat anything but "limiter" as "lifecycle".
    if (argc != 3 || (command != "limiter" && command != "lifecycle")) return qorv_tool::usage(kSynopsis);
    const auto text = qorv_tool::read_bounded_text(argv[2], kInputLimit);
    if (!text) return qorv_tool::report(kTool, text.error());
    return command == "limiter" ? replay_limiter(*text) : replay_lifecycle(*text);
  });
}
