// The battle-result outbox on real temporary directories: the states a write
// reports, the refusals of requests, directories and planted files, the
// start-up check of the directory, eight processes racing for one result and
// writers killed at random points.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "qorv_server/battle_result_outbox.h"
#include "qorv_testing/crash_harness.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"

namespace battle_result_outbox_test {
namespace {

namespace fs = std::filesystem;
using namespace qorv_server::battle_result_outbox;
using Kind = BattleResultOutboxFailure::Kind;
using State = BattleResultOutboxState;

// The tests compare this text byte for byte with what is published, and a retry that offers the
// same bytes is what counts as the same result.
const std::string kDocument = R"({"resultId":"round-7","winner":"green"})";

// Two bare calls give equal requests, which the repeat writes need: the same id with other bytes
// would be refused as different content instead of being recognised.
BattleResultOutboxRequest request(std::string id = "round-7", std::string document = kDocument) {
  return {std::move(id), std::move(document)};
}

// Puts bytes under a name without going through the outbox, so a test can plant files the outbox
// did not make. The stream closes on return, so the next call sees the full content.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Sorted because directory iteration has no fixed order. Names with a leading dot are listed too,
// so comparing the whole list also shows that no temporary file stayed behind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Expects state 4 with `kind` (and, for System, `error`).
void expect_failure(const BattleResultOutboxCompletion& completion, Kind kind, int error = 0) {
  EXPECT_EQ(completion.state, State::Failed);
  // Ends this helper before the dereferences below when there is no failure to look at.
  ASSERT_TRUE(completion.failure.has_value());
  EXPECT_EQ(completion.failure->kind, kind) << failure_text(*completion.failure);
  // The error number is compared for System alone; for the other kinds the `error` argument has no
  // effect.
  if (kind == Kind::System) {
    EXPECT_EQ(completion.failure->system_error, error);
  }
}

// A scratch directory holding the outbox "results" (mode 0700, as start-up
// makes it); the process's file-creation mask is 022 while it lives.
class OutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mask belongs to the whole process, so the old value is kept for TearDown; otherwise
    // later tests in this binary would create their files under 022.
    previous_mask_ = ::umask(022);
    // A fatal failure here skips the test body, yet TearDown still runs and puts the mask back.
    ASSERT_TRUE(prepare_outbox_directory(outbox_));
  }
  void TearDown() override { ::umask(previous_mask_); }

  // The name a published result has while it waits for delivery; the other states differ from it
  // in the suffix alone.
  std::string pending(const std::string& id = "round-7") const { return outbox_ + "/" + id + ".pending"; }

  // Must stay declared before outbox_, whose initialiser reads it: members are built in
  // declaration order.
  qorv_testing::ScratchDirectory scratch_;
  const std::string outbox_ = scratch_ / "results";
  mode_t previous_mask_ = 0;
};

TEST_F(OutboxTest, AWriteIsPublishedOnceAndRecognisedInEachState) {
  EXPECT_EQ(persist_battle_result_to_outbox(request(), outbox_).state, State::Written);
  EXPECT_EQ(qorv_testing::read_text(pending()), kDocument);
  EXPECT_EQ(names_in(outbox_), std::vector<std::string>{"round-7.pending"}) << "no temporary file is left";
  struct stat st{};
  ASSERT_EQ(::stat(pending().c_str(), &st), 0);
  // The 07777 mask drops the file-type bits and keeps the permission, set-id and sticky bits.
  // Under the fixture's mask of 022 a plain 0666 create would come out as 0644 and fail here.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  EXPECT_EQ(persist_battle_result_to_outbox(request(), outbox_).state, State::AlreadyPending);
  // The rename stands in for delivery: the bytes stay equal and only the suffix changes, so the
  // state reported next comes from the name under which the result is found.
  fs::rename(pending(), outbox_ + "/round-7.sent");
  EXPECT_EQ(persist_battle_result_to_outbox(request(), outbox_).state, State::AlreadySent);
  fs::rename(outbox_ + "/round-7.sent", outbox_ + "/round-7.rejected");
  EXPECT_EQ(persist_battle_result_to_outbox(request(), outbox_).state, State::AlreadyRejected);
  EXPECT_EQ(names_in(outbox_), std::vector<std::string>{"round-7.rejected"}) << "a delivered result is not written again";
}

TEST_F(OutboxTest, RequestsOutsideTheLimitsAreRefusedAndTheLimitsAccepted) {
  struct Row {
    std::string id;
    std::size_t document_bytes;
    bool valid;
  };
  // The rows sit on both sides of the limits: ids of 64 and 65 bytes, documents of 0, 1, the
  // maximum and one byte more. "a-b.c_9" shows the accepted punctuation, while a slash would turn
  // the id into a path below the outbox.
  const Row rows[] = {
      {std::string(64, 'a'), 1, true},           {std::string(65, 'a'), 10, false},
      {"", 10, false},                           {"Round-7", 10, false},
      {"round/7", 10, false},                    {"a-b.c_9", kMaxDocumentBytes, true},
      {"round-8", 0, false},                     {"round-9", kMaxDocumentBytes + 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id + " " + std::to_string(row.document_bytes));
    // A run of 'x' is not JSON, so the accepted rows also show that the outbox limits the size of
    // a document and does not parse it.
    const auto completion = persist_battle_result_to_outbox(request(row.id, std::string(row.document_bytes, 'x')), outbox_);
    if (row.valid) {
      EXPECT_EQ(completion.state, State::Written);
    } else {
      expect_failure(completion, Kind::InvalidRequest);
    }
  }
  EXPECT_EQ(failure_text({Kind::InvalidRequest}), "invalid battle-result outbox request");
}

TEST_F(OutboxTest, ForeignBytesUnderTheResultIdAreRefusedAndLeftUntouched) {
  // A result id is taken whichever of the three suffixes holds it, so the content is compared in
  // each state and not just for a pending file.
  for (const std::string word : {"pending", "sent", "rejected"}) {
    SCOPED_TRACE(word);
    const std::string id = "foreign-" + word;
    write_file(outbox_ + "/" + id + "." + word, "planted");
    const auto completion = persist_battle_result_to_outbox(request(id), outbox_);
    expect_failure(completion, Kind::DifferentContent);
    EXPECT_EQ(failure_text(*completion.failure), "resultId already exists with different content");
    EXPECT_EQ(qorv_testing::read_text(outbox_ + "/" + id + "." + word), "planted");
    // For "pending" the planted file itself has this name, so the check counts for "sent" and
    // "rejected", where a new pending file would be a second copy of the id.
    EXPECT_FALSE(fs::exists(pending(id)) && word != "pending") << "nothing is published beside it";
  }
}

TEST_F(OutboxTest, APendingNameThatIsNotOneBoundedRegularFileIsRefused) {
  // Identical bytes behind a link are refused all the same: the worker must
  // never be handed a file someone else controls.
  write_file(scratch_ / "elsewhere", kDocument);
  fs::create_symlink(scratch_ / "elsewhere", pending("linked"));
  // These two are regular files just outside the size bounds: zero bytes, and one byte over the
  // maximum.
  write_file(pending("empty"), "");
  write_file(pending("large"), std::string(kMaxDocumentBytes + 1, 'x'));
  fs::create_directory(pending("directory"));
  // A blocking open of a FIFO for reading waits for a writer, and none comes here, so this entry
  // also requires that the check returns at all.
  ASSERT_EQ(::mkfifo(pending("fifo").c_str(), 0600), 0);
  for (const std::string id : {"linked", "empty", "large", "directory", "fifo"}) {
    SCOPED_TRACE(id);
    const auto completion = persist_battle_result_to_outbox(request(id), outbox_);
    expect_failure(completion, Kind::NotBoundedRegular);
    EXPECT_EQ(failure_text(*completion.failure), "battle-result evidence is not one bounded regular file");
  }
  // The refusal must not have written through the link either.
  EXPECT_EQ(qorv_testing::read_text(scratch_ / "elsewhere"), kDocument);
}

TEST_F(OutboxTest, DirectoriesThatAreNotTheOutboxAreRefused) {
  // The link leads to the outbox that SetUp prepared, so nothing but the link itself can be the
  // reason for the refusal.
  fs::create_directory_symlink(outbox_, scratch_ / "link");
  write_file(scratch_ / "file", "x");
  fs::create_directory(scratch_ / "open");
  // Set in a second step because create_directory is subject to the mask of 022, which would clear
  // the very write bits this test needs.
  fs::permissions(scratch_ / "open", fs::perms::all);
  fs::create_directory(scratch_ / "group");
  fs::permissions(scratch_ / "group", fs::perms::owner_all | fs::perms::group_all);
  struct Row {
    std::string directory;
    Kind kind;
    int error;
    std::string text;
  };
  // "link/" is a case of its own because a trailing slash makes path lookup follow the link, and a
  // check of the final name would then see a real directory. "open" is 0777, writable by group and
  // others at once, and the row fixes that others are reported first.
  const Row rows[] = {
      {"results", Kind::PathNotAbsolute, 0, "battle-result outbox path must be absolute"},
      {"", Kind::PathNotAbsolute, 0, "battle-result outbox path must be absolute"},
      {scratch_ / "link", Kind::NotRealDirectory, 0, "battle-result outbox must be a real directory"},
      {scratch_ / "link" + "/", Kind::NotRealDirectory, 0, "battle-result outbox must be a real directory"},
      {scratch_ / "file", Kind::NotRealDirectory, 0, "battle-result outbox must be a real directory"},
      {scratch_ / "open", Kind::WritableByOthers, 0, "battle-result outbox must not be writable by others"},
      {scratch_ / "group", Kind::WritableByGroup, 0, "battle-result outbox must not be writable by its group"},
      {scratch_ / "missing", Kind::System, ENOENT, "No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.directory);
    const auto completion = persist_battle_result_to_outbox(request(), row.directory);
    expect_failure(completion, row.kind, row.error);
    EXPECT_EQ(failure_text(*completion.failure), row.text);
  }
  // outbox_ is the target of the link and this test writes nothing to it directly, so any name
  // found here would have come through the link.
  EXPECT_EQ(names_in(outbox_), std::vector<std::string>{}) << "nothing was written through the link";
  EXPECT_EQ(names_in(scratch_ / "open"), std::vector<std::string>{});
  EXPECT_EQ(names_in(scratch_ / "group"), std::vector<std::string>{});
}

TEST_F(OutboxTest, AnOutboxAnotherUserMadeIsRefusedWithWhatThatUserPlantedInIt) {
  // Another user makes the directory and plants a pending result: the
  // outbox is not the server's, so neither the start-up check nor a write
  // uses it, whatever its mode; the planted file stays as it was.
  if (!qorv_testing::can_act_as_another_user()) GTEST_SKIP() << "needs root to act as another user";
  const fs::path foreign = scratch_.path() / "shared" / "results";
  fs::create_directory(foreign.parent_path());
  ASSERT_EQ(qorv_testing::make_directory_as_another_user(foreign, {{"round-7.pending", "{\"forged\":true}"}}), "");
  struct stat status {};
  ASSERT_EQ(::stat(foreign.c_str(), &status), 0);
  ASSERT_EQ(status.st_uid, qorv_testing::kAnotherUser);
  // Mode 0755 gives neither group nor others write access, so the refusal below can rest only on
  // the owner.
  ASSERT_EQ(status.st_mode & 07777, 0755u);
  const auto prepared = prepare_outbox_directory(foreign.string());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().kind, Kind::NotOwned);
  EXPECT_EQ(failure_text(prepared.error()), "battle-result outbox must be owned by the server's user");
  expect_failure(persist_battle_result_to_outbox(request(), foreign.string()), Kind::NotOwned);
  EXPECT_EQ(names_in(foreign), std::vector<std::string>{"round-7.pending"});
  EXPECT_EQ(qorv_testing::read_text(foreign / "round-7.pending"), "{\"forged\":true}");
}

TEST_F(OutboxTest, EveryAttemptTakesATemporaryNameOfItsOwn) {
  // A name planted where the next attempt would write makes that attempt
  // fail (create-new); the next attempt takes the following number, also
  // across the counter's wrap.
  const std::string pid = std::to_string(::getpid());
  // The last start is the largest 64-bit value: the planted attempt uses it, the counter wraps,
  // and the next attempt uses 0.
  for (const std::uint64_t start : {std::uint64_t{0}, std::uint64_t{41}, std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE(start);
    // The remainder keeps the id short: 0, 41 and, for the largest value, 615.
    const std::string id = "seq-" + std::to_string(start % 1000);
    // Setting the counter makes the next temporary name predictable; with the process id and the
    // result id it forms the whole name planted below.
    TEMPORARY_SEQUENCE.store(start);
    const std::string planted = outbox_ + "/." + id + "." + pid + "." + std::to_string(start) + ".tmp";
    write_file(planted, "planted");
    // The failed attempt still uses up its number. Without that, the retry below would meet the
    // same planted name again.
    expect_failure(persist_battle_result_to_outbox(request(id), outbox_), Kind::System, EEXIST);
    EXPECT_FALSE(fs::exists(pending(id)));
    EXPECT_EQ(persist_battle_result_to_outbox(request(id), outbox_).state, State::Written);
    // One number for the failed attempt and one for the successful one. Unsigned addition wraps
    // like the counter, so from the largest value both sides give 1.
    EXPECT_EQ(TEMPORARY_SEQUENCE.load(), start + 2);
    EXPECT_EQ(qorv_testing::read_text(planted), "planted") << "a name that exists is never reused or removed";
    fs::remove(planted);
  }
}

TEST(ReadRegularFile, ReadsOneBoundedFileAndNothingWhenAbsent) {
  qorv_testing::ScratchDirectory scratch;
  write_file(scratch / "doc", kDocument);
  const auto read = read_regular_file(scratch / "doc");
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ(**read, kDocument);
  // The result has two layers: the outer one tells whether the read failed, the inner one whether
  // there was a file. An absent file is therefore a success without content.
  const auto absent = read_regular_file(scratch / "absent");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  // Exactly the maximum is still accepted; the refusal of one byte more is covered by the
  // pending-name test.
  write_file(scratch / "whole", std::string(kMaxDocumentBytes, 'y'));
  const auto whole = read_regular_file(scratch / "whole");
  ASSERT_TRUE(whole && whole->has_value());
  EXPECT_EQ((*whole)->size(), kMaxDocumentBytes);
}

TEST(PrepareOutboxDirectory, CreatesAPrivateDirectoryAndRefusesAnyOther) {
  qorv_testing::ScratchDirectory scratch;
  // With no mask at all the directory must still be private.
  const mode_t previous = ::umask(0);
  const std::string made = scratch / "made";
  const auto created = prepare_outbox_directory(made);
  ::umask(previous);
  ASSERT_TRUE(created) << failure_text(created.error());
  struct stat st{};
  // lstat does not follow links, so a link to a directory would not pass the S_ISDIR check.
  ASSERT_EQ(::lstat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // With a mask of 0 no bit was cleared on creation, so 0700 has to be the mode that was asked
  // for, or set afterwards.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(prepare_outbox_directory(made)) << "an existing private directory is kept";

  fs::create_directory(scratch / "shared");
  // Gives 0744: group and others may read but not write.
  fs::permissions(scratch / "shared", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(prepare_outbox_directory(scratch / "shared")) << "readable by others is allowed";
  // Adds one bit to the directory that was accepted just above, so that bit is the sole reason for
  // its refusal in the rows.
  fs::permissions(scratch / "shared", fs::perms::others_write, fs::perm_options::add);
  fs::create_directory_symlink(made, scratch / "link");
  write_file(scratch / "file", "x");
  fs::create_directory(scratch / "team");
  fs::permissions(scratch / "team", fs::perms::owner_all | fs::perms::group_all);
  struct Row {
    std::string path;
    Kind kind;
    int error;
  };
  // The rows cover the path, the kind of file, the mode and the system call in turn. The doubled
  // slash after the link is refused like the bare link.
  const Row rows[] = {
      {"", Kind::PathNotAbsolute, 0},
      {"relative/results", Kind::PathNotAbsolute, 0},
      {scratch / "link", Kind::NotRealDirectory, 0},
      {scratch / "link" + "//", Kind::NotRealDirectory, 0},
      {scratch / "file", Kind::NotRealDirectory, 0},
      {scratch / "shared", Kind::WritableByOthers, 0},
      {scratch / "team", Kind::WritableByGroup, 0},
      {scratch / "no-parent/results", Kind::System, ENOENT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto prepared = prepare_outbox_directory(row.path);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().kind, row.kind);
    EXPECT_EQ(prepared.error().system_error, row.error);
  }
  EXPECT_FALSE(fs::exists(scratch / "no-parent")) << "missing parents are not created";
}

// Forks `count` children that wait at one gate, then each persist `request`
// and exit with the state byte.
std::vector<int> race(int count, const BattleResultOutboxRequest& request, const std::string& outbox) {
  // A read on an empty pipe blocks while any write end is open. Each child therefore closes its
  // inherited write end first, and the children are released together once the parent closes the
  // last one after the forks.
  std::array<int, 2> gate{};
  if (::pipe(gate.data()) != 0) return {};
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(gate[1]);
      char byte = 0;
      (void)::read(gate[0], &byte, 1);  // the end of the pipe opens the gate for all at once
      // _exit leaves without running the parent's exit handlers or flushing its copied buffers,
      // which would repeat test output. The state fits in the exit status, so no other channel is
      // needed.
      _exit(static_cast<int>(persist_battle_result_to_outbox(request, outbox).state));
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<int> states;
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that did not exit normally counts as -1, which sorts to the front and cannot match
    // an expected list of states.
    states.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  // Which child wins is up to the scheduler; sorting makes the answer independent of it.
  std::sort(states.begin(), states.end());
  return states;
}

TEST_F(OutboxTest, EightProcessesWritingOneResultPublishItOnce) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string id = "race-" + std::to_string(round);
    // The length changes with the round, from 4096 to 4115 bytes, so a file read under the wrong
    // id would not compare equal.
    const std::string document = std::string(4096 + round, 'd');
    // Sorted, the eight answers are one writer that published and seven that found the result
    // already pending with the same content.
    EXPECT_EQ(race(8, request(id, document), outbox_), (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(qorv_testing::read_text(pending(id)), document);
  }
  // The ids begin with "race-" and temporary names with a dot, so the first letter is enough to
  // tell them apart.
  for (const auto& name : names_in(outbox_)) EXPECT_EQ(name.front(), 'r') << name << ": no temporary file is left";
}

TEST_F(OutboxTest, KilledWritersNeverPublishAPartOfADocument) {
  // A kill is not a power loss, so the flushes cost nothing where the
  // system offers memory-backed files; what is checked is the order of
  // create, write, link and unlink.
  qorv_testing::ScopedEnvironment env;
  // Has to come before `shm` is constructed, or the variable could not influence where that
  // directory is made.
  if (fs::is_directory("/dev/shm")) env.set("TMPDIR", "/dev/shm");
  qorv_testing::ScratchDirectory shm;
  const std::string outbox = shm / "results";
  ASSERT_TRUE(prepare_outbox_directory(outbox));
  constexpr int kResultsPerWriter = 8;
  // The timing writer uses round -1, giving ids such as "r-1-0" that cannot collide with "r0-0"
  // from the crash rounds.
  const auto id_of = [](int round, int i) { return "r" + std::to_string(round) + "-" + std::to_string(i); };
  const auto document_of = [](int round, int i) {
    // Neighbouring results differ in both length and letter: round 3, result 2 is the maximum less
    // 2 bytes of 'f'. Sizes near the maximum make a write long enough for a kill to land inside
    // it.
    return std::string(kMaxDocumentBytes - static_cast<std::size_t>(i), static_cast<char>('a' + (round + i) % 26));
  };
  // Kills are drawn over the first third of one whole writer's time (its
  // first results already published): a writer timed on a loaded machine
  // can take much longer than the later ones, and kills drawn over its whole
  // time would mostly come after they finished.
  const auto began = std::chrono::steady_clock::now();
  const pid_t timing = ::fork();
  if (timing == 0) {
    for (int i = 0; i < kResultsPerWriter; ++i) {
      (void)persist_battle_result_to_outbox(request(id_of(-1, i), document_of(-1, i)), outbox);
    }
    _exit(0);
  }
  ASSERT_GT(timing, 0);
  ASSERT_EQ(::waitpid(timing, nullptr, 0), timing);
  const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);

  // `killed` and `part_way` count rounds, while `published` and `left_temporaries` count files.
  // The checking callback updates them and the stop condition reads them.
  int killed = 0;
  int published = 0;
  int left_temporaries = 0;
  int part_way = 0;
  // The first callback says when enough has been seen, the second is the writer's work, and the
  // third inspects what that round left.
  qorv_testing::run_crash_rounds_until(
      {.rounds = 200, .max_rounds = 1200, .seed = 20261215, .max_delay = whole_run / 3},
      // Kills fall where the machine's load puts them: the rounds go on
      // until one has also landed between two of a writer's results.
      [&] { return killed >= 200 && published > 0 && part_way > 0; },
      [&](int round) {
        for (int i = 0; i < kResultsPerWriter; ++i) {
          (void)persist_battle_result_to_outbox(request(id_of(round, i), document_of(round, i)), outbox);
        }
      },
      [&](const qorv_testing::CrashRound& round) {
        SCOPED_TRACE(round.round);
        if (round.killed) ++killed;
        int published_now = 0;
        for (const auto& name : names_in(outbox)) {
          // A kill between creating and unlinking can leave a temporary file, so one is not an
          // error here. It is removed so that the next round counts only its own.
          if (name.front() == '.') {
            ++left_temporaries;
            fs::remove(fs::path(outbox) / name);
          }
        }
        for (int i = 0; i < kResultsPerWriter; ++i) {
          const std::string id = id_of(round.round, i);
          const std::string document = document_of(round.round, i);
          // Must be read before the retry below, because the retry publishes whatever is missing
          // and would hide how far the writer had got.
          const auto before = read_regular_file(outbox + "/" + id + ".pending");
          ASSERT_TRUE(before);
          if (before->has_value()) {
            ASSERT_EQ(**before, document) << "a published file holds the whole document";
            ++published;
            ++published_now;
          }
          // The retry must succeed whatever the kill left behind: a published result is
          // recognised, and a missing one is written even though an attempt was broken off.
          const auto retry = persist_battle_result_to_outbox(request(id, document), outbox);
          ASSERT_EQ(retry.state, before->has_value() ? State::AlreadyPending : State::Written);
        }
        // Between 1 and 7 of the 8 results means that the writer stopped after one publication and
        // before the last.
        if (published_now > 0 && published_now < kResultsPerWriter) ++part_way;
      });
  // Checked again because the rounds can also end at max_rounds without the stop condition being
  // met.
  EXPECT_GE(killed, 200);
  EXPECT_GT(published, 0);
  EXPECT_GT(part_way, 0) << "kills land between the writes";
  // Recorded in the test report and not asserted, as the number depends on where the kills
  // happened to fall.
  RecordProperty("left_temporaries", left_temporaries);
  RecordProperty("part_way", part_way);
}

}  // namespace
}  // namespace battle_result_outbox_test
