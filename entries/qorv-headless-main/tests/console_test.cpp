// The console in this process, with its standard input on a real
// pseudo-terminal (raw mode and the line editor) or on a pipe (whole lines):
// the key table, the history, the line limits, end of input, and what the
// editor draws.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qorv_headless/console.h"

namespace qorv_headless {
namespace console_test {
namespace {

using namespace std::chrono_literals;

// Replaces the process's standard input, lets the console poll it and compares the lines it hands
// over. In raw mode keys are written to the master end of a pseudo-terminal, and a reader thread
// collects what the editor draws on the other end. In line mode the text comes through a pipe.
// Both fixtures swap the input before they create the console and put it back after destroying it.
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kLeft = "\x1b[D";
const std::string kRight = "\x1b[C";
// Unlike the arrows this key sends a digit and a tilde; if the editor stopped at the digit, the
// tilde would end up in the line.
const std::string kDelete = "\x1b[3~";

// The poll takes a plain function and a context pointer, so handle() is static and finds its
// recorder through the pointer. It stores a copy of the text, which stays valid when the console
// reuses its buffer.
struct Recorder {
  std::vector<std::string> lines;
  static void handle(void* self, const char* line) { static_cast<Recorder*>(self)->lines.emplace_back(line); }
};

// Standard input of this process replaced for one test.
class StandardInput {
 public:
  // Descriptor 0 is duplicated before it is overwritten, since the copy is the way back to the
  // real input. The descriptor passed in remains the caller's to close.
  explicit StandardInput(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
  ~StandardInput() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// The test thread alone uses the console and the recorder. The drawn text is shared with the
// reader thread, so screen_ is touched under screen_mutex_.
class RawConsole : public testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    // Access must be granted and the terminal unlocked before its slave end can be opened.
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // What the editor draws is read as it comes, so that the terminal's
    // output never fills up and blocks the editor.
    reader_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        ::pollfd ready{master_, POLLIN, 0};
        // The 10 ms limit brings the thread back to stop_ when nothing is drawn, so the join at
        // the end of the test doesn't hang.
        if (::poll(&ready, 1, 10) <= 0) continue;
        const ::ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) continue;
        const std::lock_guard lock(screen_mutex_);
        screen_.append(buffer, static_cast<std::size_t>(n));
      }
    });
    input_.emplace(slave_);
    console_ = headlessConsoleCreate();
    ASSERT_NE(console_, nullptr);
    // A descriptor of its own, so that TearDown can close it apart from slave_.
    console_->terminal = ::dup(slave_);  // the editor draws onto the terminal
    headlessConsoleStartLineEditor(console_);
    ASSERT_EQ(console_->raw_mode, 1);
  }

  void TearDown() override {
    if (console_ != nullptr) {
      ::close(console_->terminal);
      console_->terminal = -1;  // standard output was never redirected
      headlessConsoleDestroy(console_);
    }
    // The input goes back after the console is gone, so the console is taken down on the same
    // terminal it was started on.
    input_.reset();
    // The reader must have ended before the master is closed, or it would poll a descriptor that
    // is closed or already reused.
    stop_ = true;
    reader_.join();
    ::close(slave_);
    ::close(master_);
  }

  // Types `keys` and polls once they all wait on the terminal.
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<::ssize_t>(keys.size()));
    const auto until = std::chrono::steady_clock::now() + 10s;
    int waiting = 0;
    // FIONREAD reports how many bytes wait on the slave end. Polling before they are all there
    // could split an escape sequence or leave keys for the next poll.
    while ((::ioctl(slave_, FIONREAD, &waiting) != 0 || waiting < static_cast<int>(keys.size())) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(waiting, static_cast<int>(keys.size()));
    // One poll works through all the waiting keys, so a single call may submit several lines.
    headlessConsolePoll(console_, &Recorder::handle, &recorder_, &running_);
  }

  // Whether what was drawn so far ends with `tail`, once it arrived.
  bool drawn_ends_with(const std::string& tail) {
    // Drawing arrives through the other thread, so the check is repeated for up to ten seconds.
    // The lock is let go between looks to let the reader append.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      {
        const std::lock_guard lock(screen_mutex_);
        if (screen_.ends_with(tail)) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  int master_ = -1;
  int slave_ = -1;
  std::optional<StandardInput> input_;
  HeadlessConsole* console_ = nullptr;
  Recorder recorder_;
  volatile std::sig_atomic_t running_ = 1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex screen_mutex_;
  std::string screen_;
};

TEST_F(RawConsole, EditingKeysShapeTheSubmittedLine) {
  // In "abcd" two left arrows put the cursor before the c: Ctrl-K then leaves "ab", Ctrl-U leaves
  // "cd", and Ctrl-D or the delete key leaves "abd". Some literals are split in two because a hex
  // escape swallows every hex digit after it: "\x03de" would be read as one character.
  const struct {
    const char* what;
    std::string keys;
    std::string line;
  } cases[] = {
      {"plain", "abc\r", "abc"},
      {"line feed submits too", "abc\n", "abc"},
      {"Ctrl-A", "abc\x01x\r", "xabc"},
      {"left arrow", "abc" + kLeft + kLeft + "x\r", "axbc"},
      {"right arrow stops at the end", "ab" + kLeft + kRight + kRight + "c\r", "abc"},
      {"Ctrl-B and Ctrl-F", "abc\x02\x02\x06x\r", "abxc"},
      {"Ctrl-E", "abc\x01\x05x\r", "abcx"},
      {"backspace", "abcd" + kLeft + "\x08\r", "abd"},
      {"DEL", "abcd\x7f\r", "abc"},
      {"delete key", "abcd" + kLeft + kLeft + kDelete + "\r", "abd"},
      {"Ctrl-D deletes under the cursor", "abcd" + kLeft + kLeft + "\x04\r", "abd"},
      {"Ctrl-K", "abcd" + kLeft + kLeft + "\x0b\r", "ab"},
      {"Ctrl-U", "abcd" + kLeft + kLeft + "\x15\r", "cd"},
      {"Ctrl-W takes the spaces and then the word", "one two  \x17x\r", "one x"},
      {"Ctrl-C discards the line", "abc\x03" "de\r", "de"},
      {"Ctrl-L keeps the line", "ab\x0c" "c\r", "abc"},
      {"an unknown escape drops its byte", "ab\x1bxc\r", "abc"},
      {"an unknown sequence", "ab\x1b[Zc\r", "abc"},
      {"other control bytes are ignored", "a\x07\x1d\x80" "b\r", "ab"},
      {"trailing white space", "abc   \r", "abc"},
      {"an empty line", "\r", ""},
  };
  // The cases share one console, so each must end in a submitted line to leave an empty one for
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recorder_.lines.clear();
    type(c.keys);
    ASSERT_EQ(recorder_.lines.size(), 1u);
    EXPECT_EQ(recorder_.lines[0], c.line);
  }
}

// The 89 characters beyond the limit are dropped, but the return after them still submits the
// line.
TEST_F(RawConsole, ALineHoldsAtMost511Characters) {
  type(std::string(600, 'a') + "\r");
  ASSERT_EQ(recorder_.lines.size(), 1u);
  EXPECT_EQ(recorder_.lines[0], std::string(511, 'a'));
}

TEST_F(RawConsole, HistoryBrowsesBackAndForthAndKeepsTheLiveLine) {
  type("first\rsecond\rsecond\r");
  EXPECT_EQ(console_->history_count, 2u);  // a repeat of the newest is not added
  type("partial" + kUp);
  EXPECT_STREQ(console_->line, "second");
  // The first key reaches the oldest entry and the second has nowhere to go, so browsing stops
  // there without wrapping.
  type(kUp + kUp);
  EXPECT_STREQ(console_->line, "first");
  type(kDown);
  EXPECT_STREQ(console_->line, "second");
  // The first key leaves the history and brings back the unfinished "partial", the second changes
  // nothing, and typing goes on at the end of the line.
  type(kDown + kDown + "!\r");
  EXPECT_EQ(recorder_.lines.back(), "partial!");
  type(kUp + kUp + "\r");
  EXPECT_EQ(recorder_.lines.back(), "second");  // "partial!" is now the newest entry
}

TEST_F(RawConsole, TheSixtyFifthDistinctCommandDropsTheOldest) {
  std::string keys;
  for (int i = 0; i < 65; ++i) keys += "command " + std::to_string(i) + "\r";
  type(keys);
  ASSERT_EQ(console_->history_count, 64u);
  // Numbers 0 to 64 were entered; 0 is gone and the others moved down, so index 0 is the oldest
  // entry kept.
  EXPECT_STREQ(console_->history[0], "command 1");
  EXPECT_STREQ(console_->history[63], "command 64");
  std::string back;
  // 70 keys for 64 entries, to run past the oldest one.
  for (int i = 0; i < 70; ++i) back += kUp;
  type(back + "\r");
  EXPECT_EQ(recorder_.lines.back(), "command 1");
}

TEST_F(RawConsole, CtrlDOnAnEmptyLineStopsTheServerAndReadsNoFurther) {
  // All the keys are waiting at the same poll, so an empty recorder shows that it stopped at
  // Ctrl-D and did not go on to "quit".
  type("\x04quit\r");
  EXPECT_EQ(running_, 0);
  EXPECT_TRUE(recorder_.lines.empty());
}

TEST_F(RawConsole, DrawsThePromptTheLineAndTheCursor) {
  type("abc");
  EXPECT_TRUE(drawn_ends_with("\r\033[K> abc"));
  type(kLeft);
  // A redraw returns to column one, clears the line and prints it whole, then moves the cursor
  // back by its distance from the end, here one column.
  EXPECT_TRUE(drawn_ends_with("\r\033[K> abc\033[1D"));
  type("\x03");
  EXPECT_TRUE(drawn_ends_with("^C\r\n\r\033[K> "));
  // At more than 27 characters from the end the terminal cursor stays put.
  type(std::string(40, 'z') + "\x01");
  EXPECT_TRUE(drawn_ends_with("\r\033[K> " + std::string(40, 'z')));
  EXPECT_EQ(console_->cursor, 0u);
}

// A pipe is no terminal, so raw mode stays off and the console reads whole lines.
class LineConsole : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(ends_), 0);
    input_.emplace(ends_[0]);
    console_ = headlessConsoleCreate();
    headlessConsoleStartLineEditor(console_);
    ASSERT_EQ(console_->raw_mode, 0);
  }
  void TearDown() override {
    headlessConsoleDestroy(console_);
    input_.reset();
    ::close(ends_[0]);
    // A test that closed the write end itself sets it to -1; closing the number again could hit a
    // descriptor opened since.
    if (ends_[1] >= 0) ::close(ends_[1]);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(ends_[1], bytes.data(), bytes.size()), static_cast<::ssize_t>(bytes.size()));
  }
  void poll() { headlessConsolePoll(console_, &Recorder::handle, &recorder_, &running_); }

  int ends_[2] = {-1, -1};
  std::optional<StandardInput> input_;
  HeadlessConsole* console_ = nullptr;
  Recorder recorder_;
  volatile std::sig_atomic_t running_ = 1;
};

TEST_F(LineConsole, ReadsOneWholeLinePerPoll) {
  // Both lines are in the pipe before the first poll, so two polls are needed to get them. The
  // spaces, tab and carriage return at the end of the second are trimmed.
  send("status\nquit  \t\r\n");
  poll();
  poll();
  EXPECT_EQ(recorder_.lines, (std::vector<std::string>{"status", "quit"}));
}

TEST_F(LineConsole, TheRestOfALineOver255CharactersIsDiscarded) {
  // The "quit" beyond the limit must not come back as a command of its own; the second poll goes
  // on with the next real line.
  send(std::string(255, 's') + "quit\nstatus\n");
  poll();
  poll();
  EXPECT_EQ(recorder_.lines, (std::vector<std::string>{std::string(255, 's'), "status"}));
}

TEST_F(LineConsole, NothingMoreIsReadAfterTheEndOfInput) {
  send("last");
  ::close(ends_[1]);
  ends_[1] = -1;
  // "last" has no line feed, yet it is handed over once the input ends; the further polls add no
  // empty or repeated line.
  poll();
  poll();
  poll();
  EXPECT_EQ(recorder_.lines, std::vector<std::string>{"last"});
  EXPECT_EQ(console_->input_closed, 1);
}

}  // namespace
}  // namespace console_test
}  // namespace qorv_headless
