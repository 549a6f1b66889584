#pragma once
// Runs the real programs for tests: a shell command whose output is
// collected, or a child process driven while it runs (arguments, environment,
// working directory, an optional pseudo-terminal, output waited for line by
// line with a deadline, signals and the exit status).
//
// Every line a program run here writes that is a message of the Vulkan
// validation layer ("Validation Error: ", "Validation Warning: ", ...) is
// copied to this process's standard error as it is collected, after
// "[child-validation] ". A GPU test fails on such a line in its own output
// (`qorv_gpu_test`), so a child's validation message fails it whether or not
// the test reads that child's output.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorv_testing {

struct CommandOutcome {
  int status = -1;  // exit status, or -1 when the command did not exit normally
  std::string out;  // everything written to standard output, byte for byte
};

// Whether `line` is a message of the Vulkan validation layer.
bool is_validation_message(std::string_view line);

// Runs `command` through /bin/sh and collects its standard output.
CommandOutcome run_command(const std::string& command);

struct CapturedOutcome {
  int status = -1;  // exit status, or -1 when the command did not exit normally
  int signal = 0;   // the signal that ended it, when it did not exit
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error, byte for byte
};

// Runs `command` through /bin/sh and collects standard output and standard
// error apart. A non-zero `address_space_limit` (bytes) caps the virtual memory
// of the shell and of everything it runs, as `ulimit -v` would.
CapturedOutcome run_captured(const std::string& command, std::size_t address_space_limit = 0);

// How to start a child process.
struct ProcessOptions {
  std::vector<std::string> arguments;  // the program's path first; run without a shell
  // Changes to this process's environment for the child: a value sets the
  // variable, nothing removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::string directory;        // the working directory; empty keeps this process's
  bool terminal = false;        // standard input and output on a pseudo-terminal
  bool close_output = false;    // standard output is a pipe whose reading end is already closed
};

// A windowed product started the way the GPU tests start it: every QORV_
// and TESSIVAR_ variable of this process removed, a `width` x `height`
// window and the render quality `quality` ("low": the tiers have tests of
// their own).
void use_test_window(ProcessOptions& options, unsigned width, unsigned height, std::string_view quality = "low");

// The variables that make the host export its frames: `frame` is written
// with each export (at 60 a second) and `status` tells how capture went.
std::vector<std::pair<std::string, std::optional<std::string>>> frame_export_environment(
    const std::filesystem::path& frame, const std::filesystem::path& status);

struct ExitStatus {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  int signal = 0;   // the signal that ended it
  bool timed_out = false;  // the deadline passed; the child was killed
};

// Generous bounds for a child to answer; they only keep a broken test from
// hanging and are never what a test asserts.
inline constexpr std::chrono::milliseconds kChildDeadline{30000};

// A running child. Standard error is always a pipe of its own; standard
// output is a pipe or the terminal. What the child writes is collected as it
// comes; waits search it from where the previous wait of the same stream
// stopped. The destructor kills and reaps a child still running.
class ChildProcess {
 public:
  enum class Stream { Output, Error };

  explicit ChildProcess(const ProcessOptions& options);  // throws std::runtime_error when it cannot start
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes to standard input (the terminal when there is one).
  void write(std::string_view bytes);
  // Closes standard input (a pipe; with a terminal the child sees no end).
  void close_input();
  // Waits until `text` appears in the stream after the last match; true when
  // it did, and the next wait starts after it.
  bool wait_for(Stream stream, std::string_view text, std::chrono::milliseconds deadline = kChildDeadline);
  bool wait_for_output(std::string_view text, std::chrono::milliseconds deadline = kChildDeadline) {
    return wait_for(Stream::Output, text, deadline);
  }
  bool wait_for_error(std::string_view text, std::chrono::milliseconds deadline = kChildDeadline) {
    return wait_for(Stream::Error, text, deadline);
  }
  void signal(int number);
  // Collects what the child writes for up to `timeout` without searching
  // it: a test that waits on something else keeps a chatty child from
  // blocking on a full pipe.
  void collect(std::chrono::milliseconds timeout);
  // Reads everything until the child ends and reaps it; kills it when the
  // deadline passes first.
  ExitStatus wait(std::chrono::milliseconds deadline = kChildDeadline);

  const std::string& output() const { return output_; }
  const std::string& error() const { return error_; }
  // The stream split into lines, without line feeds and carriage returns.
  static std::vector<std::string> lines(const std::string& text);

 private:
  // Reads what is waiting for at most `timeout`; false when both streams are
  // at their end.
  bool pump(std::chrono::milliseconds timeout);
  // Copies the validation messages among the lines collected since the last
  // call; `all` takes an unfinished last line as well.
  void report_validation(bool all);

  int pid_ = -1;
  int input_ = -1;
  int output_fd_ = -1;
  int error_fd_ = -1;
  bool reaped_ = false;
  ExitStatus exit_;
  std::string output_;
  std::string error_;
  std::size_t output_seen_ = 0;
  std::size_t error_seen_ = 0;
  std::size_t output_reported_ = 0;  // how much of each stream report_validation has read
  std::size_t error_reported_ = 0;
};

}  // namespace qorv_testing
