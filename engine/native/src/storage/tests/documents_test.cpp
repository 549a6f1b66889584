// Documents on real files: the path check as rows, atomic writes with their
// modes, cancellation at every point before the rename, reads, grants and
// writers, the select operation over a scripted dialog, and writes killed at
// random moments.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_native/documents.h"
#include "qorv_native/file_reads.h"
#include "cancel_at.h"
#include "qorv_testing/crash_harness.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"

namespace documents_test {
namespace {

namespace b = qorv_entry_abi::bytes;
namespace d = qorv_entry_abi::documents;
namespace fs = std::filesystem;
using storage_tests::CancelAt;
using qorv_testing::read_text;
using qorv_testing::write_text;

// Fills a string with a repeating run of 23 distinct values starting at the seed: with 'a' it goes
// a, h, o, v, f and so on. Two seeds give different bytes at the same index, so a mix of two
// documents cannot pass for either one.
std::string pattern(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i * 7) % 23);
  return s;
}

// An empty string still has a non-null data pointer, so writing "" asks for an empty document and
// not for the refused null contents.
int write(const std::string& path, const std::string& bytes) {
  return qorvApplicationHostWriteDocumentAtomicV1(nullptr, path.data(), static_cast<std::uint32_t>(path.size()),
                                                  bytes.data(), bytes.size());
}

// Temporary files left in `dir`.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Matches on the middle of the name, because what surrounds the marker differs from one
    // temporary to the next.
    if (name.find(".qorv-tmp.") != std::string::npos) found.push_back(name);
  }
  return found;
}

// The mask drops the file type bits and keeps permissions with the set-id and sticky bits. If stat
// fails the zeroed record gives 0, which no caller expects, so a missing file shows up as a
// mismatch.
mode_t mode_of(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Runs each path through the write, the read, the read grant and the write grant, which must agree
// on whether it is acceptable. The write goes first because the read of an accepted path needs the
// file to exist.
TEST(Documents, PathCheckRows) {
  qorv_testing::ScratchDirectory dir;
  const std::string base = dir.path().string();
  struct Row {
    const char* name;
    std::string path;
    bool accepted;
  };
  // The length row is one slash plus 4,096 letters, so 4,097 bytes: the smallest path over the
  // limit.
  const Row rows[] = {
      {"absolute", base + "/plain.arena.json", true},
      {"dot segment", base + "/./dot.arena.json", true},
      {"backslashes become slashes", [&] {
         // Turns every separator around, the leading one included, so the row also shows that a
         // path starting with a backslash counts as absolute.
         std::string p = base + "/back.arena.json";
         for (char& c : p) c = c == '/' ? '\\' : c;
         return p;
       }(), true},
      {"relative", "relative.arena.json", false},
      {"drive prefix is relative here", "C:/x.arena.json", false},
      {"dot-dot segment", base + "/../escape.json", false},
      {"dot-dot at the end", base + "/..", false},
      {"line feed", base + "/a\nb.json", false},
      {"delete byte", base + "/a\x7f.json", false},
      {"empty", "", false},
      {"longer than 4,096 bytes", "/" + std::string(4096, 'x'), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto length = static_cast<std::uint32_t>(row.path.size());
    EXPECT_EQ(write(row.path, "{}") == d::kDone, row.accepted);
    std::uint64_t size = 99;
    // A null buffer with capacity 0 is a size query, so an accepted path succeeds without its
    // contents being copied.
    const int read = qorvApplicationHostReadDocumentV1(nullptr, row.path.data(), length, nullptr, 0, &size);
    EXPECT_EQ(read == d::kDone, row.accepted);
    // Zeroed afresh for each row; otherwise a refused grant could not be told from one that left
    // bytes of an earlier record behind.
    alignas(8) std::array<std::uint8_t, 32> record{};
    const int granted = qorvApplicationHostGrantDocumentReadV1(nullptr, row.path.data(), length, record.data());
    EXPECT_EQ(granted == d::kDone, row.accepted);
    if (granted == d::kDone) {
      // Offset 24 holds the destroy function and offset 8 the context it takes. Each granted
      // record owns its context, so it must be destroyed before the same storage is filled again
      // below.
      b::load_function<d::writer::DestroyFunction>(record.data(), 24)(b::load_pointer(record.data(), 8));
    } else {
      EXPECT_EQ(granted, d::kInvalid);
      EXPECT_EQ(record, (std::array<std::uint8_t, 32>{})) << "a refused grant leaves the record zero";
    }
    const int writer = qorvApplicationHostGrantDocumentWriteV1(nullptr, row.path.data(), length, record.data());
    EXPECT_EQ(writer == d::kDone, row.accepted);
    if (writer == d::kDone) {
      b::load_function<d::writer::DestroyFunction>(record.data(), 24)(b::load_pointer(record.data(), 8));
    }
  }
  // A backslash is a legal character in a Linux file name, so finding the file under its plain
  // name proves that the path was converted and not merely accepted.
  EXPECT_TRUE(fs::exists(dir / "back.arena.json"));
}

TEST(Documents, AtomicWriteReadBackModesAndSizes) {
  qorv_testing::ScratchDirectory dir;
  const std::string path = dir / "ship.json";
  // 200,000 bytes are three full pieces of 65,536 and a rest of 3,392, so the write loop has to
  // handle a short last piece.
  const std::string bytes = pattern(200000, 'a');  // several 64 KiB pieces
  ASSERT_EQ(write(path, bytes), d::kDone);
  EXPECT_EQ(read_text(path), bytes);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_TRUE(temporaries(dir.path()).empty());

  const auto length = static_cast<std::uint32_t>(path.size());
  std::uint64_t size = 0;
  ASSERT_EQ(qorvApplicationHostReadDocumentV1(nullptr, path.data(), length, nullptr, 0, &size), d::kDone);
  EXPECT_EQ(size, bytes.size()) << "a null buffer asks for the size";
  std::vector<char> buffer(bytes.size());
  // Reset so that the next check proves the failing call itself reported the size, rather than
  // seeing the value left by the query above.
  size = 0;
  EXPECT_EQ(qorvApplicationHostReadDocumentV1(nullptr, path.data(), length, buffer.data(), 1000, &size), d::kTooSmall);
  EXPECT_EQ(size, bytes.size()) << "the size comes with a buffer that is too small";
  ASSERT_EQ(qorvApplicationHostReadDocumentV1(nullptr, path.data(), length, buffer.data(), buffer.size(), &size),
            d::kDone);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), bytes);
  // Null is a size query only together with capacity 0; null with capacity 8 is a contradiction
  // and is refused.
  EXPECT_EQ(qorvApplicationHostReadDocumentV1(nullptr, path.data(), length, nullptr, 8, &size), d::kInvalid);
  const std::string missing = dir / "missing.json";
  EXPECT_EQ(qorvApplicationHostReadDocumentV1(nullptr, missing.data(), static_cast<std::uint32_t>(missing.size()),
                                              nullptr, 0, &size),
            d::kInputOutput);

  // Replaces the 200,000-byte file, so a size of 0 also shows that nothing of the old contents
  // stays.
  ASSERT_EQ(write(path, ""), d::kDone) << "an empty document is an empty file";
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(qorvApplicationHostWriteDocumentAtomicV1(nullptr, path.data(), length, nullptr, 3), d::kInvalid);
  const std::string in_missing_directory = dir / "no-such-directory/x.json";
  EXPECT_EQ(write(in_missing_directory, "{}"), d::kInputOutput);
}


TEST(Documents, AWriteCancelledBeforeItsRenameLeavesTheOldFileAndNoTemporary) {
  qorv_testing::ScratchDirectory dir;
  const std::string path = dir / "arena.json";
  write_text(path, "old document");
  // Three full pieces and one of 17 bytes, 196,625 bytes in all.
  const std::string bytes = pattern(3 * 65536 + 17, 'k');  // four pieces
  // Asked before the file is made, before each of the four pieces and once
  // more before the rename: six questions.
  for (int at = 1; at <= 6; ++at) {
    // Stopping at 1 comes before the temporary exists, 2 to 5 fall before the pieces, and 6 finds
    // the temporary complete but not renamed. The old text must survive each of them.
    SCOPED_TRACE(at);
    CancelAt cancel{at};
    EXPECT_EQ(writeSelectedPath(path.c_str(), bytes.data(), bytes.size(), &cancel, &CancelAt::answer), d::kCancelled);
    EXPECT_EQ(read_text(path), "old document");
    EXPECT_TRUE(temporaries(dir.path()).empty());
  }
  // Set one past the last question, so the write completes. The count of 6 also guards the loop
  // above: if the write asks more often, this fails and the loop's bound has to grow with it.
  CancelAt never{7};
  EXPECT_EQ(writeSelectedPath(path.c_str(), bytes.data(), bytes.size(), &never, &CancelAt::answer), d::kDone);
  EXPECT_EQ(never.asked, 6);
  EXPECT_EQ(read_text(path), bytes);
}

TEST(Documents, WriterAndReadGrantRecords) {
  qorv_testing::ScratchDirectory dir;
  const std::string path = dir / "structure.json";
  alignas(8) std::array<std::uint8_t, 32> writer{};
  ASSERT_EQ(qorvApplicationHostGrantDocumentWriteV1(nullptr, path.data(), static_cast<std::uint32_t>(path.size()),
                                                    writer.data()),
            d::kDone);
  EXPECT_EQ(b::load_u32(writer.data(), 0), d::writer::kVersion);
  EXPECT_EQ(b::load_u32(writer.data(), 4), d::writer::kSize);
  // The context has to be read out of the record once and handed back to both the write and the
  // destroy function.
  void* const context = b::load_pointer(writer.data(), d::writer::kContext);
  const auto write_fn = b::load_function<d::writer::WriteFunction>(writer.data(), d::writer::kWrite);
  // The context is itself the terminated path text, which is why it can be compared as a string.
  // Being a copy, it does not depend on the caller's path staying alive.
  EXPECT_EQ(std::string(static_cast<const char*>(context)), path) << "the writer owns a copy of the path";
  EXPECT_EQ(write_fn(context, "{\"a\":1}", 7, nullptr, nullptr), d::kDone);
  EXPECT_EQ(write_fn(nullptr, "{}", 2, nullptr, nullptr), d::kInvalid);
  // Releases the context, so no call through this writer may follow; the document it wrote stays
  // on disk.
  b::load_function<d::writer::DestroyFunction>(writer.data(), d::writer::kDestroy)(context);
  EXPECT_EQ(read_text(path), "{\"a\":1}");

  alignas(8) std::array<std::uint8_t, 32> grant{};
  ASSERT_EQ(qorvApplicationHostGrantDocumentReadV1(nullptr, path.data(), static_cast<std::uint32_t>(path.size()),
                                                   grant.data()),
            d::kDone);
  char buffer[16] = {};
  std::uint64_t size = 0;
  namespace fg = qorv_native::file_grant;
  void* const grant_context = b::load_pointer(grant.data(), fg::kContext);
  // The buffer holds 16 bytes and the document 7, so the read fits and size must come back as 7,
  // which bounds the comparison below.
  EXPECT_EQ(b::load_function<fg::ReadFunction>(grant.data(), fg::kRead)(grant_context, buffer, sizeof buffer, &size,
                                                                        nullptr, nullptr),
            fg::kOk);
  EXPECT_EQ(std::string(buffer, size), "{\"a\":1}");
  b::load_function<fg::DestroyFunction>(grant.data(), fg::kDestroy)(grant_context);
  // The record pointer is null here, so there is nowhere to put a grant and the call must be
  // refused.
  EXPECT_EQ(qorvApplicationHostGrantDocumentReadV1(nullptr, path.data(), 3, nullptr), d::kInvalid);
  EXPECT_EQ(qorvApplicationHostGrantDocumentWriteV1(nullptr, path.data(), 3, nullptr), d::kInvalid);
}

// What the scripted dialog saw and answers.
struct Dialog {
  // Defaults to a choice being made, so a test that sets only the chosen path gets a successful
  // dialog.
  int answer = qorv_native::documents::kDialogChosen;
  std::string chosen;
  int calls = 0;
  std::uint32_t mode = 0;
  std::string title, initial, label, suffix;

  // Matches the plain function pointer that select_document takes; the context argument carries
  // the Dialog object back in. It records the arguments for the test to check, then plays the
  // scripted answer.
  static int run(void* context, std::uint32_t mode, const char* title, const char* initial, const char* label,
                 const char* suffix, char* out, std::uint64_t capacity, std::uint64_t* length) {
    auto* self = static_cast<Dialog*>(context);
    ++self->calls;
    self->mode = mode;
    // Assigning to std::string needs non-null, terminated text. The caller therefore has to pass
    // an empty string when there is no initial path or suffix, even though select itself is given
    // null.
    self->title = title;
    self->initial = initial;
    self->label = label;
    self->suffix = suffix;
    *length = self->chosen.size();
    // Copies only if the terminator fits as well. A longer path leaves the buffer alone while its
    // full length is still reported, which is how the caller can tell that it did not fit.
    if (self->chosen.size() < capacity) std::memcpy(out, self->chosen.c_str(), self->chosen.size() + 1);
    return self->answer;
  }
};

struct Selected {
  int status = 0;
  std::string path;
};

// Calls select_document with defaults that succeed, so each test names just the argument it
// varies. A null dialog also passes a null function, which stands for a host without dialogs.
Selected select(Dialog* dialog, std::uint32_t kind = 1, std::string_view title = "Open Arena",
                std::uint32_t mode = d::kModeOpen, std::uint64_t capacity = 4096,
                qorv_native::content_bindings::DocumentFilterFunction filter = &qorvDocumentFilter,
                const char* initial = nullptr, std::uint32_t initial_length = 0) {
  // One byte more than the stated capacity leaves room for a terminator after a path that fills
  // the capacity exactly.
  std::vector<char> out(capacity + 1, '\0');
  // An arbitrary start value: after a failure the length must be either this, untouched, or 0, so
  // a length reported along with an error is caught.
  std::uint64_t length = 77;
  Selected s;
  s.status = qorv_native::documents::select_document(
      filter, nullptr, dialog ? &Dialog::run : nullptr, dialog, mode, kind, title.data(),
      static_cast<std::uint32_t>(title.size()), initial, initial_length, out.data(), capacity, &length);
  if (s.status == d::kDone) s.path.assign(out.data(), length);
  else EXPECT_TRUE(length == 0 || length == 77) << "nothing reported";
  return s;
}

// Answers 0 and leaves both buffers unwritten, so the selection must stop at the answer without
// reading them.
int refusing_filter(void*, std::uint32_t, char*, std::uint64_t, char*, std::uint64_t) { return 0; }
// Claims success with a suffix that contains a separator, so the refusal has to come from checking
// the suffix and not from the filter's answer.
int slashed_filter(void*, std::uint32_t, char* label, std::uint64_t, char* suffix, std::uint64_t) {
  std::strcpy(label, "Sneaky");
  std::strcpy(suffix, "../x.json");
  return 1;
}

TEST(Documents, SelectAsksTheDialogWithTheKindsLabelAndSuffix) {
  Dialog dialog;
  dialog.chosen = "/home/pilot/maps/rift.arena.json";
  const std::string initial = "/home/pilot/maps/old.arena.json";
  const Selected s = select(&dialog, 1, "Open Arena", d::kModeSave, 4096, &qorvDocumentFilter, initial.data(),
                            static_cast<std::uint32_t>(initial.size()));
  ASSERT_EQ(s.status, d::kDone);
  EXPECT_EQ(s.path, dialog.chosen);
  EXPECT_EQ(dialog.mode, d::kModeSave);
  EXPECT_EQ(dialog.title, "Open Arena");
  EXPECT_EQ(dialog.initial, initial);
  EXPECT_EQ(dialog.label, "Vortanis Arena");
  EXPECT_EQ(dialog.suffix, "arena.json") << "the arena kind offers only its JSON files";

  // Without a filter kind 9 is accepted and a general label is used. The drive path comes back
  // converted but not refused, although the document calls reject such a path as relative.
  Dialog unfiltered;
  unfiltered.chosen = "C:\\Maps\\rift.arena.json";
  const Selected plain = select(&unfiltered, 9, "Open", d::kModeOpen, 4096, nullptr);
  ASSERT_EQ(plain.status, d::kDone);
  EXPECT_EQ(plain.path, "C:/Maps/rift.arena.json") << "backslashes become slashes; the logic judges the path";
  EXPECT_EQ(unfiltered.label, "Documents");
  EXPECT_EQ(unfiltered.suffix, "");
}

TEST(Documents, SelectRefusalsOpenNoDialog) {
  Dialog dialog;
  // A usable choice, so a refusal that failed to happen would end as done instead of hiding behind
  // another error.
  dialog.chosen = "/x.json";
  // 129 bytes, the length that the title row below expects to be refused.
  const std::string long_title(129, 't');
  struct Row {
    const char* name;
    Selected selected;
  };
  const std::string initial = "/a";
  // The selections run while this table is being built; the loop below just compares their stored
  // results. They share one dialog, so its call count covers the whole table.
  const Row rows[] = {
      {"kind 0", select(&dialog, 0)},
      {"a filter answer other than 1", select(&dialog, 1, "Open", d::kModeOpen, 4096, &refusing_filter)},
      {"a kind the filter does not know", select(&dialog, 5)},
      {"a suffix with a separator", select(&dialog, 1, "Open", d::kModeOpen, 4096, &slashed_filter)},
      {"an empty title", select(&dialog, 1, "")},
      {"a title of 129 bytes", select(&dialog, 1, long_title)},
      {"a title with a line feed", select(&dialog, 1, "Open\nArena")},
      {"an initial path without its length", select(&dialog, 1, "Open", d::kModeOpen, 4096, &qorvDocumentFilter,
                                                    initial.data(), 0)},
      {"a length without an initial path", select(&dialog, 1, "Open", d::kModeOpen, 4096, &qorvDocumentFilter,
                                                  nullptr, 2)},
      {"mode 3", select(&dialog, 1, "Open", 3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.selected.status, d::kInvalid);
  }
  // Invalid status alone could also come after the dialog had been shown; zero calls proves that
  // the arguments were checked first.
  EXPECT_EQ(dialog.calls, 0);
}

TEST(Documents, ChosenPathsUpToFourKilobytesComeBackWhole) {
  // The last length equals the default capacity of 4,096. The scripted dialog copies only when the
  // path is shorter than the capacity it receives, so select_document must offer it at least 4,097
  // bytes for this one to come back whole.
  for (const std::size_t length : {std::size_t{1023}, std::size_t{1024}, std::size_t{2048}, std::size_t{4096}}) {
    SCOPED_TRACE(length);
    Dialog dialog;
    dialog.chosen = "/" + std::string(length - 1, 'p');
    const Selected s = select(&dialog);
    ASSERT_EQ(s.status, d::kDone) << "a long path is a path, not a cancellation";
    EXPECT_EQ(s.path, dialog.chosen);
  }
  Dialog too_long;
  // 4,097 bytes with the slash, one more than the default capacity.
  too_long.chosen = "/" + std::string(4096, 'p');
  EXPECT_EQ(select(&too_long).status, d::kTooSmall);
  Dialog small;
  // 100 bytes against a capacity of 99: short for a path, but one byte too many for this caller.
  small.chosen = "/" + std::string(99, 'p');
  EXPECT_EQ(select(&small, 1, "Open", d::kModeOpen, 99).status, d::kTooSmall) << "the caller's capacity";
  // The dialog says a path was chosen but gives none; that counts as an unusable length, not as a
  // cancellation.
  Dialog empty;
  EXPECT_EQ(select(&empty).status, d::kTooSmall);
  Dialog cancelled;
  // The chosen path is empty here as well, so the different status shows that the dialog's answer
  // is judged before the length.
  cancelled.answer = qorv_native::documents::kDialogNothing;
  EXPECT_EQ(select(&cancelled).status, d::kCancelled);
  EXPECT_EQ(select(nullptr).status, d::kUnsupported) << "no dialog: the headless host";
}

TEST(Documents, TheLinuxDialogChoosesNothing) {
  std::vector<char> out(4097, 'x');
  // Starts at 9 so that the final check proves the cancelled call set it to 0. The select helper
  // is looser and also accepts an untouched length.
  std::uint64_t length = 9;
  EXPECT_EQ(qorv_native::documents::select_document(&qorvDocumentFilter, nullptr, &linuxDocumentDialog, nullptr,
                                                    d::kModeOpen, 2, "Open Ship", 9, nullptr, 0, out.data(), 4096,
                                                    &length),
            d::kCancelled);
  EXPECT_EQ(length, 0u);
}

// A crash at any moment of an atomic write leaves the whole old document or
// the whole new one.
TEST(Documents, WritesKilledAtRandomMomentsLeaveOneWholeVersion) {
  qorv_testing::ScratchDirectory dir;
  const std::string path = dir / "celestial.json";
  const std::string first = pattern(300000, 'a');
  const std::string second = pattern(200000, 'K');
  // Puts a whole document in place before the first round, so a kill that comes before any rename
  // still has a valid old version to find.
  ASSERT_EQ(write(path, first), d::kDone);
  const int killed = qorv_testing::run_crash_rounds(
      120, 0xd0c5, std::chrono::microseconds(6000),
      [&](int round) {
        // Writes without end, so a round finishes only by being killed. The two versions
        // alternate, starting with the second in even rounds and the first in odd ones, so
        // successive renames replace one version with the other.
        for (long i = round;; ++i) write(path, i % 2 == 0 ? second : first);
      },
      [&](const qorv_testing::CrashRound& round) {
        SCOPED_TRACE(round.round);
        const std::string now = read_text(path);
        // The versions differ in length and in content at each shared index, so a cut-off or mixed
        // file equals neither. Temporaries are not checked here, since a kill before the rename
        // can leave one behind.
        EXPECT_TRUE(now == first || now == second) << "a document of " << now.size() << " bytes";
        EXPECT_EQ(mode_of(path), 0600u);
      });
  // Fewer kills than rounds would mean that some writer ended by itself and its round tested no
  // crash.
  EXPECT_EQ(killed, 120);
}

}  // namespace

}  // namespace documents_test
