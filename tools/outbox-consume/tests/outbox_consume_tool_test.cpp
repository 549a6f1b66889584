// Runs the real outbox-consume: results persisted and handed on as the
// community worker does, the start-up check, scripted schedules of the
// outbox runtime (back-off, the outstanding limit, the shutdown flush), and
// the document, time and identifier texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace outbox_consume_tool_test {
namespace {

namespace fs = std::filesystem;

// The trailing 2>&1 merges standard error into the captured text, so one comparison covers
// diagnostics as well as results. The arguments are pasted in unquoted, so a caller must add its
// own quoting, as the '' for an empty identifier does further down.
qorv_testing::CommandOutcome tool(const std::string& arguments) {
  return qorv_testing::run_command(std::string(QORV_BIN_DIR) + "/outbox-consume " + arguments + " 2>&1");
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the next tool run reads them. Binary mode keeps them unaltered, which matters where
// contents are compared exactly.
void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class OutboxConsumeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tool itself makes the outbox, so each test starts from a directory that has passed the
    // start-up check. ASSERT stops the test here, since nothing later means anything without it.
    ASSERT_EQ(tool("prepare " + outbox_).out, "ok\n");
    write_file(scratch_ / "doc", R"({"resultId":"r"})");
    // Differs from doc in content, so it can be offered under an id that is already taken to
    // provoke a conflict.
    write_file(scratch_ / "other", R"({"resultId":"other"})");
  }
  // Returns the printed text and drops the exit status; a test that needs both calls tool
  // directly.
  std::string persist(const std::string& id, const std::string& file = "doc") {
    return tool("persist " + outbox_ + " " + id + " " + (scratch_ / file)).out;
  }
  std::string schedule(const std::string& script) {
    write_file(scratch_ / "script", script);
    const auto outcome = tool("schedule " + outbox_ + " " + (scratch_ / "script"));
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // Failed writes inside a script still leave the exit status at 0; they show up in the output
    // instead.
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    return outcome.out;
  }

  // Must stay declared before outbox_, whose initialiser reads it: members are built in
  // declaration order.
  qorv_testing::ScratchDirectory scratch_;
  const std::string outbox_ = scratch_ / "results";
};

// Walks through the state numbers: 0 is a first write, 1 the same bytes still pending, 2 the same
// bytes already sent, 3 already rejected, and 4 an error, which also exits with 1.
TEST_F(OutboxConsumeTool, AResultIsWrittenOnceAndRecognisedAfterTheWorkerMovesIt) {
  EXPECT_EQ(persist("r1"), "state=0\n");
  EXPECT_EQ(persist("r1"), "state=1\n");
  EXPECT_EQ(persist("r2"), "state=0\n");
  EXPECT_EQ(persist("r3"), "state=0\n");
  // r3 is moved by name first, because the consume without an id on the next line takes everything
  // still pending and would mark r3 as sent.
  EXPECT_EQ(tool("consume " + outbox_ + " rejected r3").out, "moved r3.pending\n");
  EXPECT_EQ(tool("consume " + outbox_ + " sent").out, "moved r1.pending\nmoved r2.pending\n");
  EXPECT_EQ(persist("r1"), "state=2\n");
  EXPECT_EQ(persist("r3"), "state=3\n");
  // By now r1 exists only as r1.sent, so the content comparison has to cover results the worker
  // has moved, not just pending ones.
  const auto foreign = tool("persist " + outbox_ + " r1 " + (scratch_ / "other"));
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.out, "state=4\nerror=resultId already exists with different content\n");
  // The refused write must leave the stored bytes as they were.
  EXPECT_EQ(qorv_testing::read_text(outbox_ + "/r1.sent"), R"({"resultId":"r"})");
  // r9 is a well-formed id with nothing behind it, hence status 1; a malformed id gives 2 in the
  // next test.
  EXPECT_EQ(tool("consume " + outbox_ + " sent r9").status, 1) << "no such pending result";
}

TEST_F(OutboxConsumeTool, ConsumeMovesOnlyPendingResultsOfTheOutboxItself) {
  // A victim beside the outbox, and odd names inside it: a name given that
  // is no result id is refused before anything moves, and a listing moves
  // only "<result id>.pending" files, never a temporary.
  const fs::path victim = scratch_.path() / "victim.pending";
  write_file(victim, "keep");
  // Gives the id "../deeper/victim" a real file to hit. With the outbox at results, "../victim"
  // likewise resolves to the victim.pending beside it, so a missing check would move a file rather
  // than merely fail to find one.
  fs::create_directory(scratch_ / "deeper");
  write_file(scratch_.path() / "deeper" / "victim.pending", "keep");
  // This name ends in .pending, so a listing that looked at the suffix alone would pick it up.
  write_file(outbox_ + "/.r5.123.0.tmp.pending", "temporary");
  write_file(outbox_ + "/Upper.pending", "not an id");
  EXPECT_EQ(persist("r4"), "state=0\n");
  // Covers relative climbs, an absolute path, a capital letter, a leading dot, a path that leads
  // back to a valid id, and the empty id, quoted so that it still arrives as an argument.
  for (const std::string id : {"../victim", "../../victim", "../deeper/victim", "/tmp/victim", "Upper", ".r5.123.0.tmp",
                               "r4/../r4", "''"}) {
    const auto outcome = tool("consume " + outbox_ + " sent " + id);
    EXPECT_EQ(outcome.status, 2) << id;
    EXPECT_NE(outcome.out.find("not a result id"), std::string::npos) << outcome.out;
  }
  EXPECT_EQ(qorv_testing::read_text(victim), "keep");
  EXPECT_EQ(qorv_testing::read_text(scratch_.path() / "deeper" / "victim.pending"), "keep");
  EXPECT_FALSE(fs::exists(scratch_.path() / "victim.sent"));
  // Exactly one line is expected: r4 survived all the refused calls, and the two odd names are
  // passed over without stopping the listing.
  EXPECT_EQ(tool("consume " + outbox_ + " sent").out, "moved r4.pending\n");
  EXPECT_TRUE(fs::exists(outbox_ + "/.r5.123.0.tmp.pending"));
  EXPECT_TRUE(fs::exists(outbox_ + "/Upper.pending"));
}

TEST_F(OutboxConsumeTool, TheStartUpCheckMakesAPrivateDirectoryAndRefusesAnyOther) {
  struct stat st{};
  ASSERT_EQ(::stat(outbox_.c_str(), &st), 0);
  // The mask drops the file-type bits but keeps setuid, setgid and sticky, so none of those may be
  // set either.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  fs::create_directory(scratch_ / "open");
  // Permissions are set in a separate step because the umask can trim the mode a new directory
  // gets.
  fs::permissions(scratch_ / "open", fs::perms::all);
  fs::create_directory(scratch_ / "team");
  fs::permissions(scratch_ / "team", fs::perms::owner_all | fs::perms::group_all);
  // The directory "open" is writable by both its group and others, yet the expected message names
  // others, so that check is reported first. The "team" directory, mode 0770, isolates the group
  // check.
  const struct {
    std::string path;
    std::string out;
  } rows[] = {
      {"results", "error=battle-result outbox path must be absolute\n"},
      {scratch_ / "open", "error=battle-result outbox must not be writable by others\n"},
      {scratch_ / "team", "error=battle-result outbox must not be writable by its group\n"},
      {scratch_ / "doc", "error=battle-result outbox must be a real directory\n"},
  };
  for (const auto& row : rows) {
    const auto outcome = tool("prepare " + row.path);
    EXPECT_EQ(outcome.status, 1) << row.path;
    EXPECT_EQ(outcome.out, row.out);
  }
}

TEST_F(OutboxConsumeTool, TheStartUpCheckRefusesAnOutboxAnotherUserMade) {
  // Creating files under a different owner needs root, so an ordinary run skips instead of
  // failing.
  if (!qorv_testing::can_act_as_another_user()) GTEST_SKIP() << "needs root to act as another user";
  const fs::path foreign = scratch_.path() / "shared" / "results";
  fs::create_directory(foreign.parent_path());
  // The helper reports success as an empty string; anything else is shown as the failure.
  ASSERT_EQ(qorv_testing::make_directory_as_another_user(foreign, {{"r1.pending", "{}"}}), "");
  const auto outcome = tool("prepare " + foreign.string());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "error=battle-result outbox must be owned by the server's user\n");
  // Persist has to repeat the ownership check and not rely on an earlier prepare. Root could write
  // into this directory regardless, so without that check r2.pending would appear.
  const auto persisted = tool("persist " + foreign.string() + " r2 " + (scratch_ / "doc"));
  EXPECT_EQ(persisted.out, "state=4\nerror=battle-result outbox must be owned by the server's user\n");
  EXPECT_FALSE(fs::exists(foreign / "r2.pending"));
}

// A write started in one tick is reported done in the next, and the wait counts from that report.
// The first failure is reported at tick 1, so the retry is due at 1 + 60 = 61; the second at 62
// gives 62 + 120 = 182; the third at 183 gives 183 + 240 = 423.
TEST_F(OutboxConsumeTool, FailuresBackOffUntilADeliveryAndTheNextFailureWaits60Again) {
  // The system's text for ENOENT, which each write gives between "break" and "mend".
  const std::string error = " error=No such file or directory\n";
  const std::string doc = " " + (scratch_ / "doc") + "\n";
  // Ticks 60, 181, 422 and 484 sit one before a due tick and must print nothing. The delivery of
  // "a" clears the failure count, so when "b" fails at tick 425 it waits 60, not 480, and starts
  // again at 485.
  EXPECT_EQ(schedule("queue a" + doc +
                     "break\n"
                     "tick 0\ntick 1\ntick 60\ntick 61\ntick 62\ntick 181\ntick 182\ntick 183\ntick 422\n"
                     "mend\ntick 423\nqueue b" + doc + "break\ntick 424\n"  // "a" is written before the break
                     "tick 425\nmend\ntick 484\ntick 485\ntick 486\n"),
            "queue id=a outcome=queued\n"
            "start id=a tick=0\n"
            "[battle-result] persist-failed result=a failures=1 retryTicks=60" + error +
            "done id=a state=4 tick=1\n"
            "start id=a tick=61\n"
            "[battle-result] persist-failed result=a failures=2 retryTicks=120" + error +
            "done id=a state=4 tick=62\n"
            "start id=a tick=182\n"
            "[battle-result] persist-failed result=a failures=3 retryTicks=240" + error +
            "done id=a state=4 tick=183\n"
            "start id=a tick=423\n"
            "queue id=b outcome=queued\n"
            "done id=a state=0 tick=424\n"
            "start id=b tick=424\n"
            "[battle-result] persist-failed result=b failures=1 retryTicks=60" + error +
            "done id=b state=4 tick=425\n"
            "start id=b tick=485\n"
            "done id=b state=0 tick=486\n");
}

// A result counts as outstanding from being queued until its write is reported done, so starting
// r0 at tick 0 frees no place; its completion at tick 1 does.
TEST_F(OutboxConsumeTool, TwentyFourOutstandingRefuseTheNextUntilOneCompletes) {
  std::string script;
  for (int i = 0; i < 24; ++i) script += "queue r" + std::to_string(i) + " " + (scratch_ / "doc") + "\n";
  // The third "late" is accepted because r0 has gone and 23 remain, which brings the count back to
  // 24. Then r5, already waiting, is answered "outstanding" and not "full", so the duplicate check
  // comes before the limit.
  script += "queue late " + (scratch_ / "doc") + "\ntick 0\nqueue late " + (scratch_ / "doc") + "\ntick 1\nqueue late " +
            (scratch_ / "doc") + "\nqueue r5 " + (scratch_ / "doc") + "\n";
  const std::string out = schedule(script);
  // A search, not an equality, leaves out the repetitive queue lines for r0 to r22; the part
  // searched for must still be contiguous and in order.
  EXPECT_NE(out.find("queue id=r23 outcome=queued\nqueue id=late outcome=full\nstart id=r0 tick=0\n"
                     "queue id=late outcome=full\ndone id=r0 state=0 tick=1\nstart id=r1 tick=1\n"
                     "queue id=late outcome=queued\nqueue id=r5 outcome=outstanding\n"),
            std::string::npos)
      << out;
}

TEST_F(OutboxConsumeTool, TheFlushWritesWhatIsLeftOrSaysWhatItDrops) {
  const std::string queue = "queue a " + (scratch_ / "doc") + "\nqueue b " + (scratch_ / "doc") + "\nqueue c " +
                            (scratch_ / "doc") + "\n";
  // "a" was started at tick 0 but no later tick reported it, so the flush accounts for it along
  // with the two never started, in queue order.
  EXPECT_EQ(schedule(queue + "tick 0\nflush\n"),
            "queue id=a outcome=queued\nqueue id=b outcome=queued\nqueue id=c outcome=queued\nstart id=a tick=0\n"
            "[battle-result] flushed result=a state=0\n"
            "[battle-result] flushed result=b state=0\n"
            "[battle-result] flushed result=c state=0\n");
  // The first half left a, b and c in the outbox. A fresh directory is needed for the final
  // emptiness check to prove anything.
  fs::remove_all(outbox_);
  ASSERT_EQ(tool("prepare " + outbox_).out, "ok\n");
  // "mend" follows the flush to show that a drop is final: nothing is written even once writes
  // could succeed again.
  EXPECT_EQ(schedule(queue + "break\ntick 0\nflush\nmend\n"),
            "queue id=a outcome=queued\nqueue id=b outcome=queued\nqueue id=c outcome=queued\nstart id=a tick=0\n"
            "[battle-result] dropped result=a error=No such file or directory\n"
            "[battle-result] dropped result=b error=No such file or directory\n"
            "[battle-result] dropped result=c error=No such file or directory\n");
  EXPECT_TRUE(fs::is_empty(outbox_));
}

// A ten-minute round from 2023-11-14T22:13:20Z, compact and in the
// document's key order: the encoder writes exactly these bytes.
std::string round_document(const std::string& started_at = "2023-11-14T22:13:20Z",
                           const std::string& handle = "ASH_1") {
  // Every counter has its own value, 1 to 15, so two swapped fields would change the output.
  const std::string stats =
      R"({"relaysBuilt":1,"relaysDefended":2,"branchesSevered":3,"structuresDestroyed":4,"hangarsDisabled":5,)"
      R"("hangarsCaptured":6,"assists":7,"eliminations":8,"deaths":9,"teamKills":10,"selfDestructions":11,)"
      R"("disciplinePenaltyPoints":12,"shieldDamageDealt":13,"hullDamageDealt":14,"energySpentMilli":15})";
  // The figures agree with each other: 600 seconds at 60 ticks is 36000 active ticks, split 30000
  // human and 6000 bot. One hash is upper-case, so the exact comparison also requires the encoder
  // to keep letter case.
  return R"({"schemaVersion":2,"resultId":"result-1","matchId":"match-1","seasonId":"season-1","startedAt":")" +
         started_at + R"(","endedAt":"2023-11-14T22:23:20Z","tickRate":60,"winningTeam":"green",)"
         R"("arenaId":"rift_crucible","arenaHash":")" + std::string(64, 'a') +
         R"(","protocolVersion":19,"buildId":"qorv-alpha","rulesetId":"power-grid","rulesetHash":")" +
         std::string(64, 'B') + R"(","configFingerprint":")" + std::string(64, 'c') + R"(","finalMatchHash":")" +
         std::string(64, 'd') + R"(","participants":[{"operatorId":"op-ash","operatorHandle":")" + handle +
         R"(","team":"green","humanControlledTicks":30000,"botControlledTicks":6000,"activeTicks":36000,)"
         R"("completed":true,"disconnected":false,"stats":)" + stats + "}]}";
}

// The tool's input: the document with the round's times added.
std::string with_times(const std::string& document, long long start, long long end) {
  // Cuts the closing brace and appends the two times before a new one, so the document must be a
  // non-empty object ending in "}" with nothing after it.
  return document.substr(0, document.size() - 1) + ",\"startUnix\":" + std::to_string(start) +
         ",\"endUnix\":" + std::to_string(end) + "}";
}

TEST_F(OutboxConsumeTool, AnEncodedDocumentGoesThroughTheOutboxAsIs) {
  write_file(scratch_ / "round.json", with_times(round_document(), 1'700'000'000, 1'700'000'600));
  const auto encoded = tool("document " + (scratch_ / "round.json"));
  ASSERT_EQ(encoded.status, 0) << encoded.out;
  // Equality means no trailing newline and no trace of startUnix or endUnix, so the output can be
  // stored as the result file directly.
  EXPECT_EQ(encoded.out, round_document());
  write_file(scratch_ / "encoded", encoded.out);
  EXPECT_EQ(persist("result-1", "encoded"), "state=0\n");
  EXPECT_EQ(tool("consume " + outbox_ + " sent").out, "moved result-1.pending\n");
  EXPECT_EQ(persist("result-1", "encoded"), "state=2\n");
  EXPECT_EQ(qorv_testing::read_text(outbox_ + "/result-1.sent"), round_document());
}

// A stored result read back: its participants' counters as the round
// recorded them; what is no result is bad input.
TEST_F(OutboxConsumeTool, AStoredResultPrintsEachParticipantsCounters) {
  write_file(scratch_ / "round.json", with_times(round_document(), 1'700'000'000, 1'700'000'600));
  write_file(scratch_ / "encoded", tool("document " + (scratch_ / "round.json")).out);
  ASSERT_EQ(persist("result-1", "encoded"), "state=0\n");
  // Takes the path of a stored file, not an outbox and an id.
  const auto shown = tool("stats " + outbox_ + "/result-1.pending");
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_EQ(shown.out,
            "result id=result-1 match=match-1 winner=green\n"
            "participant operator=op-ash handle=ASH_1 team=green humanTicks=30000 botTicks=6000 relaysBuilt=1 "
            "relaysDefended=2 branchesSevered=3 structuresDestroyed=4 hangarsDisabled=5 hangarsCaptured=6 assists=7 "
            "eliminations=8 deaths=9 teamKills=10 selfDestructions=11 disciplinePenaltyPoints=12 "
            "shieldDamageDealt=13 hullDamageDealt=14 energySpentMilli=15\n");
  // The small document is valid JSON with a resultId, so being parseable is not enough to count as
  // a result.
  EXPECT_EQ(tool("stats " + (scratch_ / "doc")).status, 2) << "no participants";
  EXPECT_EQ(tool("stats " + (scratch_ / "missing")).status, 2);
  EXPECT_EQ(tool("stats").status, 2);
}

TEST_F(OutboxConsumeTool, RefusedDocumentsTimesAndIdentifiersNameTheirField) {
  // The first row lasts 86401 seconds, one more than a day; the second ends the moment it starts.
  // The next two name the right instant in another spelling, a fraction and a small "t", and are
  // still refused. The handle "AB" fails where "ASH_1" passes.
  const struct {
    std::string input;
    std::string out;
  } rows[] = {
      {with_times(round_document(), 1'700'000'000, 1'700'086'401), "invalid path=duration\n"},
      {with_times(round_document(), 1'700'000'000, 1'700'000'000), "invalid path=endedAt\n"},
      {with_times(round_document("2023-11-14T22:13:20.0Z"), 1'700'000'000, 1'700'000'600), "invalid path=startedAt\n"},
      {with_times(round_document("2023-11-14t22:13:20Z"), 1'700'000'000, 1'700'000'600), "invalid path=startedAt\n"},
      {with_times(round_document("2023-11-14T22:13:20Z", "AB"), 1'700'000'000, 1'700'000'600),
       "invalid path=participants.operatorHandle\n"},
  };
  for (const auto& row : rows) {
    write_file(scratch_ / "round.json", row.input);
    const auto outcome = tool("document " + (scratch_ / "round.json"));
    EXPECT_EQ(outcome.status, 1) << row.out;
    EXPECT_EQ(outcome.out, row.out);
  }
  // Without the added times the input itself is incomplete, which is status 2, while a refused
  // value above is status 1.
  write_file(scratch_ / "round.json", round_document());
  EXPECT_EQ(tool("document " + (scratch_ / "round.json")).status, 2) << "startUnix and endUnix are required";

  // The range runs from the epoch to the last second of year 9999; one second more would need a
  // five-digit year. The prefixes fail for a capital letter and for being empty.
  const struct {
    std::string arguments;
    int status;
    std::string out;
  } texts[] = {
      {"rfc3339 0", 0, "1970-01-01T00:00:00Z\n"},
      {"rfc3339 -1", 1, "invalid path=timestamp\n"},
      {"rfc3339 253402300799", 0, "9999-12-31T23:59:59Z\n"},
      {"rfc3339 253402300800", 1, "invalid path=timestamp\n"},
      {"identifier Ab material", 1, "invalid path=identifierPrefix\n"},
      {"identifier '' material", 1, "invalid path=identifierPrefix\n"},
  };
  for (const auto& row : texts) {
    const auto outcome = tool(row.arguments);
    EXPECT_EQ(outcome.status, row.status) << row.arguments;
    EXPECT_EQ(outcome.out, row.out) << row.arguments;
  }
  const auto identifier = tool("identifier result match-1");
  // 55 characters plus the newline: "result-" takes 7 and leaves 48 for the part after it.
  EXPECT_EQ(identifier.out.size(), 55u + 1u);
  // A second process must give the same text, so neither time nor randomness may enter the
  // identifier.
  EXPECT_EQ(identifier.out, tool("identifier result match-1").out) << "the same material, the same identifier";
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(identifier.out.rfind("result-", 0), 0u);
}

}  // namespace
}  // namespace outbox_consume_tool_test
