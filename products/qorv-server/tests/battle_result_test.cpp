// The battle-result document: its golden bytes, every validation rule as a
// row over one valid document (and the order in which faults are found), the
// RFC 3339 texts against the standard library's calendar, and the stable
// identifiers.
#include "qorv_server/battle_result.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qorv_json/json.h"

namespace battle_result_test {
namespace {

namespace br = qorv_server::battle_result;
using br::BattleResultDocument;
using br::BattleResultDocumentError;
using br::BattleResultParticipant;
using br::BattleResultTeam;

constexpr std::int64_t kStart = 1'700'000'000;  // 2023-11-14T22:13:20Z
// Six hundred seconds at 60 ticks a second allow 36,000 ticks, which is just what the sample
// participants carry. A change to this length or to their ticks shifts the rows that sit one tick
// beyond that ceiling.
constexpr std::int64_t kEnd = kStart + 600;     // 2023-11-14T22:23:20Z
// The last second with a four-digit year.
constexpr std::int64_t kLastSecond = 253'402'300'799;
// Serves both as the longest counter to print, at 20 digits, and as the operand that makes a tick
// sum wrap in the participant rows.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Uses EXPECT rather than ASSERT because a function that returns a value cannot hold a fatal
// assertion. After a refusal the test is marked failed and goes on with an empty text.
std::string text_of(std::int64_t unix_seconds) {
  const auto text = br::battle_result_rfc3339(unix_seconds);
  EXPECT_TRUE(text) << unix_seconds;
  return text.value_or("");
}

// Keeps the rule that active ticks equal human plus bot ticks: 30,000 + 6,000 = 36,000. Stats and
// the disconnected flag stay at their defaults, so a test that needs them sets them afterwards.
BattleResultParticipant participant(std::string id, std::string handle, BattleResultTeam team) {
  BattleResultParticipant out;
  out.operator_id = std::move(id);
  out.operator_handle = std::move(handle);
  out.team = team;
  out.human_controlled_ticks = 30'000;
  out.bot_controlled_ticks = 6'000;
  out.active_ticks = 36'000;  // the whole round at 60 ticks a second
  out.completed = true;
  return out;
}

// A valid ten-minute round with two participants.
BattleResultDocument valid_document() {
  // Each row starts from this document, so it must satisfy every rule by itself; otherwise a row
  // could report a fault that it did not plant. Schema version and tick rate are not assigned here
  // and come from the type's defaults, which the golden bytes show as 2 and 60.
  BattleResultDocument document;
  // Has the shape of a stable identifier, a prefix, a hyphen and 48 hex digits, so 55 bytes, which
  // fits the 64-byte limit on identifiers.
  document.result_id = "result-0123456789abcdef0123456789abcdef0123456789abcdef";
  document.match_id = "match-fedcba9876543210fedcba9876543210fedcba9876543210";
  document.season_id = "season-1";
  document.started_at = text_of(kStart);
  document.ended_at = text_of(kEnd);
  document.winning_team = BattleResultTeam::Red;
  document.arena_id = "rift_crucible";
  // The four digests repeat four different letters, so two digests swapped by the encoder would
  // show up in the golden bytes.
  document.arena_hash = std::string(64, 'a');
  document.protocol_version = 19;
  document.build_id = "qorv-alpha-0.1.7-p18";
  document.ruleset_id = "power-grid";
  document.ruleset_hash = std::string(64, 'b');
  document.config_fingerprint = std::string(64, 'c');
  document.final_match_hash = std::string(64, 'd');
  document.participants.push_back(participant("op-ash", "ASH_1", BattleResultTeam::Green));
  document.participants.push_back(participant("op-birch", "BIRCH-2", BattleResultTeam::Red));
  return document;
}

// Holds a document together with the Unix times it is checked against. The validator takes those
// seconds as separate arguments and compares the document's texts with them, so a row can change
// one side and leave the other alone.
struct Round {
  BattleResultDocument document = valid_document();
  std::int64_t start = kStart;
  std::int64_t end = kEnd;
  // Moves the round to other times, with texts that match them.
  void at(std::int64_t new_start, std::int64_t new_end) {
    start = new_start;
    end = new_end;
    // Seconds outside the formatter's range, such as -1 or one past the last four-digit year, have
    // no text. The placeholder lets such a round be built anyway, so that validation gets to judge
    // the seconds themselves.
    document.started_at = br::battle_result_rfc3339(start).value_or("unformatted");
    document.ended_at = br::battle_result_rfc3339(end).value_or("unformatted");
    // The sample ticks fit a ten-minute round and would break shorter ones: a one-second round at
    // 60 ticks a second allows 60, not 36,000. Zero satisfies both tick rules at any length, so a
    // row about times fails for its times alone.
    for (auto& p : document.participants) {
      p.human_controlled_ticks = p.bot_controlled_ticks = p.active_ticks = 0;
    }
  }
  // The participant the rows usually damage, with a valid one before it, so the checks must go
  // past the first entry to find the fault. The reference must not be held across a push_back,
  // which may move the vector's storage.
  BattleResultParticipant& second() { return document.participants.at(1); }
  // More participants, each with its own id, up to `count`.
  void fill_to(std::size_t count) {
    // Numbers continue from the current size, so two participants grow by op-2, op-3 and so on,
    // which cannot repeat op-ash or op-birch. The letters around the number keep the handle at
    // three bytes or more: "P2X" is just long enough. Nothing is removed when the list is already
    // at `count`.
    while (document.participants.size() < count) {
      const std::string n = std::to_string(document.participants.size());
      document.participants.push_back(participant("op-" + n, "P" + n + "X", BattleResultTeam::Green));
    }
  }
};

TEST(BattleResultDocument, EncodesItsGoldenBytes) {
  BattleResultDocument document = valid_document();
  // Leaves just the green participant while the winning team stays red. The document is still
  // expected to encode, so a winning team needs no member in the list.
  document.participants.resize(1);
  document.participants[0].disconnected = true;
  // The values fill the stats by position, and the golden text expects 1 under relaysBuilt and 14
  // under hullDamageDealt, so reordering the members or the keys breaks the match. The last one
  // must print in full as an unsigned number, without a sign or rounding.
  document.participants[0].stats = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, kU64Max};
  const auto bytes = br::encode_battle_result_document(document, kStart, kEnd);
  // The error is read only when the assertion fails, since the streamed part is evaluated on that
  // path alone. A fatal assertion is needed because the bytes are dereferenced below.
  ASSERT_TRUE(bytes) << br::message(bytes.error());
  // Fixes key order, key spelling and the absence of whitespace as well as the values.
  // Neighbouring raw literals are joined before any `+` applies, and the digests are spliced in
  // between them.
  const std::string golden =
      R"({"schemaVersion":2,"resultId":"result-0123456789abcdef0123456789abcdef0123456789abcdef",)"
      R"("matchId":"match-fedcba9876543210fedcba9876543210fedcba9876543210","seasonId":"season-1",)"
      R"("startedAt":"2023-11-14T22:13:20Z","endedAt":"2023-11-14T22:23:20Z","tickRate":60,"winningTeam":"red",)"
      R"("arenaId":"rift_crucible","arenaHash":")" +
      std::string(64, 'a') +
      R"(","protocolVersion":19,"buildId":"qorv-alpha-0.1.7-p18","rulesetId":"power-grid","rulesetHash":")" +
      std::string(64, 'b') + R"(","configFingerprint":")" + std::string(64, 'c') + R"(","finalMatchHash":")" +
      std::string(64, 'd') +
      R"(","participants":[{"operatorId":"op-ash","operatorHandle":"ASH_1","team":"green",)"
      R"("humanControlledTicks":30000,"botControlledTicks":6000,"activeTicks":36000,"completed":true,)"
      R"("disconnected":true,"stats":{"relaysBuilt":1,"relaysDefended":2,"branchesSevered":3,)"
      R"("structuresDestroyed":4,"hangarsDisabled":5,"hangarsCaptured":6,"assists":7,"eliminations":8,"deaths":9,)"
      R"("teamKills":10,"selfDestructions":11,"disciplinePenaltyPoints":12,"shieldDamageDealt":13,)"
      R"("hullDamageDealt":14,"energySpentMilli":18446744073709551615}}]})";
  EXPECT_EQ(*bytes, golden);
}

TEST(BattleResultDocument, AFullDocumentIsOneJsonValueWellInsideTheLimit) {
  // 24 participants with the longest texts and numbers the rules allow.
  Round round;
  // The longest duration permits the largest tick counts. The formatted times are 20 bytes
  // whatever the seconds, so they do not affect the size.
  round.at(0, br::kMaxDurationSeconds);
  BattleResultDocument& document = round.document;
  document.tick_rate = br::kMaxTickRate;
  document.arena_hash = document.ruleset_hash = document.config_fingerprint = document.final_match_hash =
      std::string(br::kMaxDigestTextBytes, 'F');
  // The sample participants go before the loop, as two extra entries would exceed the maximum.
  document.participants.clear();
  for (std::size_t i = 0; i < br::kMaxParticipants; ++i) {
    // Sixty-two letters and a two-digit number make the 64-byte maximum. Starting at 10 keeps the
    // number at two digits for all 24 entries, 10 to 33, and makes the ids distinct. The handles
    // are all alike, which the rules accept: uniqueness is asked of the id.
    BattleResultParticipant p = participant(std::string(62, 'o') + std::to_string(10 + i), std::string(24, 'H'),
                                            i % 2 ? BattleResultTeam::Red : BattleResultTeam::Green);
    // Equals the longest duration times the highest tick rate, 20,736,000, so it sits exactly on
    // the ceiling. With bot ticks at zero the sum still matches the active ticks.
    p.human_controlled_ticks = p.active_ticks = 86'400ull * 240;
    p.bot_controlled_ticks = 0;
    p.stats = {kU64Max, kU64Max, kU64Max, kU64Max, kU64Max, kU64Max, kU64Max, kU64Max,
               kU64Max, kU64Max, kU64Max, kU64Max, kU64Max, kU64Max, kU64Max};
    document.participants.push_back(p);
  }
  const auto bytes = br::encode_battle_result_document(document, round.start, round.end);
  ASSERT_TRUE(bytes) << br::message(bytes.error());
  EXPECT_LE(bytes->size(), br::kMaxEncodedBytes);
  EXPECT_TRUE(qorv_json::parse(*bytes));
  // None of the values contain whitespace, so a hit here would mean the encoder put some between
  // tokens.
  EXPECT_EQ(bytes->find_first_of(" \n\t\r"), std::string::npos);
}

// One change to a fresh valid round and the field it must be blamed on. The path is a view that
// owns nothing, so it has to refer to a string literal or other storage that outlives the table.
struct Row {
  std::string name;
  std::function<void(Round&)> change;
  std::optional<std::string_view> path;  // nothing: valid
};

// The end must be strictly later than the start, and a duration of 86,400 seconds is still
// accepted. Texts must match byte for byte what the formatter gives for the seconds, so other
// valid spellings of the same instant, with a fraction or a numeric offset, are refused. An end
// past the year 9999 is reported as "timestamp", the formatter's own error, and not as "endedAt".
std::vector<Row> time_rows() {
  return {
      {"the document", [](Round&) {}, std::nullopt},
      {"exactly 86,400 s", [](Round& r) { r.at(kStart, kStart + 86'400); }, std::nullopt},
      {"86,401 s", [](Round& r) { r.at(kStart, kStart + 86'401); }, "duration"},
      {"equal times", [](Round& r) { r.at(kStart, kStart); }, "endedAt"},
      {"end before start", [](Round& r) { r.at(kStart, kStart - 1); }, "endedAt"},
      {"negative start", [](Round& r) { r.at(-1, 10); }, "startedAt"},
      {"start at Unix time 0", [](Round& r) { r.at(0, 1); }, std::nullopt},
      {"end on the last four-digit second", [](Round& r) { r.at(kLastSecond - 60, kLastSecond); }, std::nullopt},
      {"end in the year 10,000", [](Round& r) { r.at(kLastSecond - 60, kLastSecond + 1); }, "timestamp"},
      {"start text in lower case", [](Round& r) { r.document.started_at = "2023-11-14t22:13:20z"; }, "startedAt"},
      {"start text with a fraction", [](Round& r) { r.document.started_at = "2023-11-14T22:13:20.000Z"; }, "startedAt"},
      {"start text with an offset", [](Round& r) { r.document.started_at = "2023-11-14T22:13:20+00:00"; }, "startedAt"},
      {"end text a second off", [](Round& r) { r.document.ended_at = "2023-11-14T22:23:21Z"; }, "endedAt"},
      {"end text given as the start's", [](Round& r) { r.document.ended_at = r.document.started_at; }, "endedAt"},
  };
}

std::vector<Row> identity_rows() {
  // With 600 seconds, a rate of 1 allows 600 ticks against the 36,000 claimed, so the fault lands
  // on the ticks although the rate itself is legal. A rate of 240 allows 144,000 and passes, which
  // shows that active ticks may stay below the ceiling.
  std::vector<Row> rows = {
      {"schema version 1", [](Round& r) { r.document.schema_version = 1; }, "schemaVersion"},
      {"tick rate 0", [](Round& r) { r.document.tick_rate = 0; }, "tickRate"},
      {"tick rate 241", [](Round& r) { r.document.tick_rate = 241; }, "tickRate"},
      {"tick rate 240", [](Round& r) { r.document.tick_rate = 240; }, std::nullopt},
      {"tick rate 1 puts the ticks over duration x rate", [](Round& r) { r.document.tick_rate = 1; },
       "participants.activeTicks"},
      {"protocol version 0", [](Round& r) { r.document.protocol_version = 0; }, "protocolVersion"},
      {"every identifier punctuation", [](Round& r) { r.document.season_id = "a.b_c-9"; }, std::nullopt},
      {"upper-case digests",
       [](Round& r) {
         // Sixteen digits are enough: a digest may have from 8 to 128, in either case, and the
         // four need not share a length, as the next row shows.
         r.document.arena_hash = r.document.ruleset_hash = r.document.config_fingerprint = r.document.final_match_hash =
             "ABCDEF0123456789";
       },
       std::nullopt},
      {"8- and 128-digit digests",
       [](Round& r) {
         r.document.arena_hash = std::string(8, 'e');
         r.document.final_match_hash = std::string(128, 'E');
       },
       std::nullopt},
  };
  // Pairs the name used in errors with a pointer to the member, so one loop can make the same rows
  // for several fields.
  struct Text {
    std::string_view path;
    std::string BattleResultDocument::*field;
  };
  const Text identifiers[] = {
      {"resultId", &BattleResultDocument::result_id}, {"matchId", &BattleResultDocument::match_id},
      {"seasonId", &BattleResultDocument::season_id}, {"arenaId", &BattleResultDocument::arena_id},
      {"buildId", &BattleResultDocument::build_id},   {"rulesetId", &BattleResultDocument::ruleset_id}};
  for (const Text& id : identifiers) {
    // The lambdas outlive this loop and the local array, so they capture a copy of the member
    // pointer. Capturing `id` by reference would leave them dangling by the time the rows run.
    const auto field = id.field;
    // Writing to the first character relies on the valid document having no empty identifier. The
    // rest of the text stays legal, so the capital is the one fault.
    rows.push_back({std::string(id.path) + " with an upper-case letter",
                    [field](Round& r) { (r.document.*field)[0] = 'R'; }, id.path});
    rows.push_back({std::string(id.path) + " empty", [field](Round& r) { (r.document.*field).clear(); }, id.path});
    rows.push_back({std::string(id.path) + " of 65 bytes",
                    [field](Round& r) { r.document.*field = std::string(65, 'x'); }, id.path});
    rows.push_back({std::string(id.path) + " of 64 bytes",
                    [field](Round& r) { r.document.*field = std::string(64, 'x'); }, std::nullopt});
    rows.push_back({std::string(id.path) + " with a slash", [field](Round& r) { r.document.*field = "a/b"; }, id.path});
  }
  const Text digests[] = {{"arenaHash", &BattleResultDocument::arena_hash},
                          {"rulesetHash", &BattleResultDocument::ruleset_hash},
                          {"configFingerprint", &BattleResultDocument::config_fingerprint},
                          {"finalMatchHash", &BattleResultDocument::final_match_hash}};
  for (const Text& digest : digests) {
    // Copied for the same reason as in the loop above. The rows made here lie just outside the
    // length limits, at 7 and 129 digits, or change one character to 'g', the first letter past
    // the hex digits.
    const auto field = digest.field;
    rows.push_back({std::string(digest.path) + " of 7 digits",
                    [field](Round& r) { r.document.*field = std::string(7, 'a'); }, digest.path});
    rows.push_back({std::string(digest.path) + " of 129 digits",
                    [field](Round& r) { r.document.*field = std::string(129, 'a'); }, digest.path});
    rows.push_back(
        {std::string(digest.path) + " with a 'g'", [field](Round& r) { (r.document.*field)[5] = 'g'; }, digest.path});
  }
  return rows;
}

std::vector<Row> participant_rows() {
  // Handles run from 3 to 24 bytes, and the rows stand on both sides of each limit. Raising active
  // ticks alone gives 36,001, which breaks the sum and the ceiling together, so the row that
  // lowers them to 35,999 is the one that tests the sum by itself.
  return {
      {"operatorId with an upper-case letter", [](Round& r) { r.second().operator_id = "op-Birch"; },
       "participants.operatorId"},
      {"handle of 3 bytes", [](Round& r) { r.second().operator_handle = "B-2"; }, std::nullopt},
      {"handle of 24 bytes", [](Round& r) { r.second().operator_handle = std::string(24, 'B'); }, std::nullopt},
      {"handle of 2 bytes", [](Round& r) { r.second().operator_handle = "B2"; }, "participants.operatorHandle"},
      {"handle of 25 bytes", [](Round& r) { r.second().operator_handle = std::string(25, 'B'); },
       "participants.operatorHandle"},
      {"handle with a lower-case letter", [](Round& r) { r.second().operator_handle = "BIRCh"; },
       "participants.operatorHandle"},
      {"handle with a dot", [](Round& r) { r.second().operator_handle = "BIR.CH"; }, "participants.operatorHandle"},
      {"team draw", [](Round& r) { r.second().team = BattleResultTeam::Draw; }, "participants.team"},
      {"team byte 3", [](Round& r) { r.second().team = static_cast<BattleResultTeam>(3); }, "participants.team"},
      {"active ticks one over human plus bot", [](Round& r) { r.second().active_ticks += 1; },
       "participants.activeTicks"},
      {"active ticks one under human plus bot", [](Round& r) { r.second().active_ticks -= 1; },
       "participants.activeTicks"},
      {"active ticks one over duration x rate",
       [](Round& r) {
         // Raising both keeps human plus bot equal to active at 36,001, so the sum rule holds and
         // the fault can come only from the ceiling of 600 x 60 = 36,000.
         r.second().bot_controlled_ticks += 1;
         r.second().active_ticks += 1;
       },
       "participants.activeTicks"},
      {"human plus bot ticks overflow",
       [](Round& r) {
         // In 64 bits the maximum plus 2 wraps round to 1, the very value given as active ticks,
         // and 1 is also below the ceiling. A plain addition would accept this participant, so the
         // check has to notice the overflow.
         r.second().human_controlled_ticks = kU64Max;
         r.second().bot_controlled_ticks = 2;
         r.second().active_ticks = 1;
       },
       "participants.activeTicks"},
      {"a participant with no ticks",
       [](Round& r) {
         r.second().human_controlled_ticks = r.second().bot_controlled_ticks = r.second().active_ticks = 0;
       },
       std::nullopt},
      {"no participants", [](Round& r) { r.document.participants.clear(); }, "participants"},
      {"24 participants", [](Round& r) { r.fill_to(24); }, std::nullopt},
      {"25 participants", [](Round& r) { r.fill_to(25); }, "participants"},
      // The repeat is found at the second, before the third's own fault.
      {"a repeated operatorId",
       [](Round& r) {
         // The third handle is a single lower-case letter and would be faulted as operatorHandle.
         // Expecting operatorId fixes that the participants are checked one after another, with
         // repeats looked for along the way rather than after the whole list.
         r.second().operator_id = "op-ash";
         r.document.participants.push_back(participant("op-cedar", "x", BattleResultTeam::Green));
       },
       "participants.operatorId"},
  };
}

// The first fault in the order of the checks decides.
std::vector<Row> order_rows() {
  // Two faults are planted per row, and the expected path names the earlier check. Taken in turn,
  // the rows walk down the document: schema version, identifiers, times, numbers, rulesetId,
  // digests, participants. Moving a check in the validator can change which field callers see,
  // even though the same documents are refused.
  return {
      {"schema version before resultId",
       [](Round& r) {
         r.document.schema_version = 3;
         r.document.result_id.clear();
       },
       "schemaVersion"},
      {"seasonId before the times",
       [](Round& r) {
         r.document.season_id = "S";
         r.at(kStart, kStart);
       },
       "seasonId"},
      {"duration before the texts",
       [](Round& r) {
         // Ninety thousand seconds exceed the 86,400 limit. The bad text is set after the call
         // because `at` writes both texts and would overwrite it.
         r.at(kStart, kStart + 90'000);
         r.document.started_at = "x";
       },
       "duration"},
      {"tick rate before protocol version",
       [](Round& r) {
         r.document.tick_rate = 0;
         r.document.protocol_version = 0;
       },
       "tickRate"},
      {"protocol version before arenaId",
       [](Round& r) {
         r.document.protocol_version = 0;
         r.document.arena_id = "A";
       },
       "protocolVersion"},
      {"rulesetId before the digests",
       [](Round& r) {
         r.document.ruleset_id = "A";
         r.document.arena_hash.clear();
       },
       "rulesetId"},
      {"finalMatchHash before participants",
       [](Round& r) {
         r.document.final_match_hash.clear();
         r.document.participants.clear();
       },
       "finalMatchHash"},
      {"a participant's handle before its team",
       [](Round& r) {
         r.second().operator_handle = "b";
         r.second().team = BattleResultTeam::Draw;
       },
       "participants.operatorHandle"},
      {"a participant's team before its ticks",
       [](Round& r) {
         r.second().team = BattleResultTeam::Draw;
         // Disagrees with the 36,000 human plus bot ticks, so it would be reported as activeTicks
         // if the team did not come first.
         r.second().active_ticks = 1;
       },
       "participants.team"},
  };
}

// Runs validation and encoding separately on the same round, so the encoder is held to the same
// verdict and the same field as the validator and cannot write out a document that validation
// refuses.
void expect_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, so one row's damage does not reach the next.
    Round round;
    row.change(round);
    const auto checked = round.document.validate(round.start, round.end);
    const auto encoded = br::encode_battle_result_document(round.document, round.start, round.end);
    if (!row.path) {
      EXPECT_TRUE(checked) << br::message(checked.error());
      // The `&&` stops before the dereference when encoding was refused.
      EXPECT_TRUE(encoded && qorv_json::parse(*encoded));
      continue;
    }
    const BattleResultDocumentError expected = BattleResultDocumentError::field(*row.path);
    // Equality with an unexpected value holds only when the result carries that same error, so a
    // document that passes by mistake fails here, as does one blamed on another field.
    EXPECT_EQ(checked, std::unexpected(expected));
    EXPECT_EQ(encoded, std::unexpected(expected));
  }
}

TEST(BattleResultDocument, TimesAndTheirTexts) { expect_rows(time_rows()); }
TEST(BattleResultDocument, IdentifiersDigestsAndNumbers) { expect_rows(identity_rows()); }
TEST(BattleResultDocument, Participants) { expect_rows(participant_rows()); }
TEST(BattleResultDocument, TheFirstFaultInCheckOrderIsNamed) { expect_rows(order_rows()); }

TEST(BattleResultDocument, ErrorTexts) {
  EXPECT_EQ(br::message(BattleResultDocumentError::field("participants.activeTicks")),
            "invalid battle-result field: participants.activeTicks");
  // This error carries no field, so its text differs from the field errors and names none.
  EXPECT_EQ(br::message(BattleResultDocumentError::encoding()), "battle-result encoding failed");
  EXPECT_EQ(br::text(BattleResultTeam::Green), "green");
  EXPECT_EQ(br::text(BattleResultTeam::Red), "red");
  EXPECT_EQ(br::text(BattleResultTeam::Draw), "draw");
}

TEST(BattleResultRfc3339, KnownSecondsAndTheLimits) {
  struct Case {
    std::int64_t seconds;
    std::optional<std::string_view> text;
  };
  // Covers both ends of a day, the first and last second of the leap day in 2000, and the two
  // edges of the accepted range. The extreme integers check that refusal also works where
  // arithmetic on the seconds could overflow.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {86'399, "1970-01-01T23:59:59Z"},
      {951'782'400, "2000-02-29T00:00:00Z"},
      {951'868'799, "2000-02-29T23:59:59Z"},
      {1'700'000'000, "2023-11-14T22:13:20Z"},
      {4'107'542'400, "2100-03-01T00:00:00Z"},  // 2100 is not a leap year
      {kLastSecond, "9999-12-31T23:59:59Z"},
      {kLastSecond + 1, std::nullopt},
      {-1, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const auto text = br::battle_result_rfc3339(c.seconds);
    if (c.text) {
      EXPECT_EQ(text, std::string(*c.text));
    } else {
      EXPECT_EQ(text, std::unexpected(BattleResultDocumentError::field("timestamp")));
    }
  }
}

TEST(BattleResultRfc3339, EveryDayUpToTheYear10000AgreesWithTheStandardCalendar) {
  using namespace std::chrono;
  // Inclusive, so the loop covers 2,932,897 days and the last one is tested too.
  const auto last = sys_days{year{9999} / December / 31};
  char expected[32];
  for (auto day = sys_days{year{1970} / January / 1}; day <= last; day += days{1}) {
    const year_month_day date{day};
    // 12 x 3,600 + 34 x 60 + 56 = 45,296. Hour, minute and second all differ, so swapping two of
    // them would show on any day.
    const std::int64_t seconds = day.time_since_epoch().count() * 86'400 + 45'296;  // 12:34:56
    std::snprintf(expected, sizeof(expected), "%04d-%02u-%02uT12:34:56Z", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    const auto text = br::battle_result_rfc3339(seconds);
    // Compares by hand and stops at the first mismatch, because FAIL returns from the test. A
    // calendar error would otherwise be reported for a great many days. The refusal is tested
    // first, since the text may be dereferenced only when there is one.
    if (!text || *text != expected) {
      FAIL() << "day " << day.time_since_epoch().count() << ": " << text.value_or("(refused)") << " != " << expected;
    }
  }
}

TEST(BattleResultStableIdentifier, PrefixesAndMaterial) {
  const auto result = br::battle_result_stable_identifier("result", "abc");
  // SHA-256("abc") begins ba7816bf8f01cfea414140de5dae2223b00361a396177a9c.
  EXPECT_EQ(result, "result-ba7816bf8f01cfea414140de5dae2223b00361a396177a9c");
  ASSERT_TRUE(result);
  // Seven bytes of prefix and hyphen plus 48 hex digits, the first 24 bytes of the hash.
  EXPECT_EQ(result->size(), 55u);
  EXPECT_TRUE(br::is_identifier(*result));
  // The same prefix and material must give the same identifier again, which rules out a random or
  // time-based part.
  EXPECT_EQ(br::battle_result_stable_identifier("result", "abc"), result);
  EXPECT_NE(br::battle_result_stable_identifier("result", "abd"), result);

  const auto match = br::battle_result_stable_identifier("match", "");
  EXPECT_EQ(match, "match-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934c");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->size(), 54u);
  EXPECT_TRUE(br::is_identifier(*match));

  // A prefix is a lower-case letter followed by lower-case letters, digits or hyphens, and may end
  // in a hyphen. The last example has 16 bytes, the longest allowed.
  for (const std::string_view good : {"a", "a-", "z9-x", "abcdefghijklmnop"}) {
    EXPECT_TRUE(br::battle_result_stable_identifier(good, "m")) << good;
  }
  // Underscore and dot are refused here although identifiers themselves accept them, so this rule
  // is narrower than `is_identifier`. The last example, at 17 bytes, is one too long.
  for (const std::string_view bad : {"", "1a", "-a", "Ab", "aB", "a_b", "a.b", "abcdefghijklmnopq"}) {
    EXPECT_EQ(br::battle_result_stable_identifier(bad, "m"),
              std::unexpected(BattleResultDocumentError::field("identifierPrefix")))
        << bad;
  }
}

}  // namespace
}  // namespace battle_result_test
