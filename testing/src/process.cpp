/*
 * Starts other programs and collects their output and exit status. run_command and run_captured
 * run a shell command to its end, the first with standard output only; ChildProcess keeps a child
 * running so that a test can talk to it. There, pump is the one place that reads the child's
 * streams, and wait_for, collect, wait and the destructor call it to make progress. Validation
 * messages found in collected output are repeated on this process's standard error.
 */
#include "qorv_testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace qorv_testing {
namespace {

// Copies the validation messages among the lines of `text` to standard
// error.
void report_validation_lines(std::string_view text) {
  bool reported = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a newline `end` is npos and the line is all that remains, so an unfinished last line
    // is examined too.
    std::string_view line = text.substr(0, end);
    // A terminal turns each newline into a carriage return and a newline.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_validation_message(line)) {
      // A string_view has no terminating null, so its length is passed as the precision.
      std::fprintf(stderr, "[child-validation] %.*s\n", static_cast<int>(line.size()), line.data());
      reported = true;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (reported) std::fflush(stderr);
}

}  // namespace

bool is_validation_message(std::string_view line) {
  for (const std::string_view kind :
       {"Validation Error: ", "Validation Warning: ", "Validation Performance Warning: ", "Validation Information: "}) {
    // The text may stand anywhere in the line, so a prefix before it does no harm.
    if (line.find(kind) != std::string_view::npos) return true;
  }
  return false;
}

CommandOutcome run_command(const std::string& command) {
  CommandOutcome result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) result.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // This is the shell's exit status, or -1 if a signal ended it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  report_validation_lines(result.out);
  return result;
}

CapturedOutcome run_captured(const std::string& command, std::size_t address_space_limit) {
  CapturedOutcome result;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0) return result;
  if (::pipe(err_pipe) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }
  const ::pid_t child = ::fork();
  if (child == 0) {
    // Set in the child, the limit survives exec and binds the command but not this process. Zero
    // means no limit.
    if (address_space_limit != 0) {
      const ::rlimit limit{address_space_limit, address_space_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // The copies on descriptors 1 and 2 remain. Spare write ends would keep a stream open after
    // the command had closed its own output.
    for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (child < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }

  // Both streams are drained together, so neither can fill up and stall the child.
  std::array<::pollfd, 2> streams{::pollfd{out_pipe[0], POLLIN, 0}, ::pollfd{err_pipe[0], POLLIN, 0}};
  std::string* const sinks[2] = {&result.out, &result.err};
  std::array<char, 4096> buffer{};
  int open_streams = 2;
  // A stream ends only when every write end is closed, which is why the parent gave up its own
  // before reading.
  while (open_streams > 0) {
    if (::poll(streams.data(), streams.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      // Any event counts, not just POLLIN, because a closed pipe may report only a hang-up.
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      const ::ssize_t got = ::read(streams[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(streams[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        streams[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (const auto& stream : streams) {
    if (stream.fd >= 0) ::close(stream.fd);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  report_validation_lines(result.out);
  report_validation_lines(result.err);
  return result;
}

namespace {

using Clock = std::chrono::steady_clock;

// Resetting the variable makes a second call harmless; the number may by then belong to another
// file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// This process's environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const auto& [name, value] : changes) {
    const std::string prefix = name + "=";
    // The equals sign is part of the prefix, so changing HOME leaves HOMEPAGE alone. Old entries
    // go first, so the last change to a name wins.
    std::erase_if(entries, [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
    if (value) entries.push_back(prefix + *value);
  }
  return entries;
}

// The pointers lead into the strings themselves, so `texts` must stay alive and unchanged while
// they are used. The closing null is what execve needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ChildProcess::ChildProcess(const ProcessOptions& options) {
  if (options.arguments.empty()) throw std::runtime_error("a child process needs a program");
  // All texts are prepared before the fork: in the child another thread's allocator lock could
  // stay held for ever.
  std::vector<std::string> arguments = options.arguments;
  std::vector<std::string> environment = child_environment(options.environment);
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);

  // -1 marks what is not open yet, so `fail` can be called after any step.
  int error_pipe[2] = {-1, -1};
  int input_pipe[2] = {-1, -1};
  int output_pipe[2] = {-1, -1};
  int master = -1;
  std::string slave_path;
  // Closes everything by hand, as no destructor runs for an object whose constructor throws. It
  // never returns.
  const auto fail = [&](const char* what) {
    for (int* fd : {&error_pipe[0], &error_pipe[1], &input_pipe[0], &input_pipe[1], &output_pipe[0], &output_pipe[1],
                    &master}) {
      close_fd(*fd);
    }
    throw std::runtime_error(what);
  };
  // Close-on-exec keeps these descriptors out of started programs; the copies dup2 makes in the
  // child do not carry the flag.
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) fail("cannot make a pipe");
  if (options.terminal) {
    // O_NOCTTY keeps the terminal from becoming this process's controlling one.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) fail("cannot open a pseudo-terminal");
    const char* name = ::ptsname(master);
    if (name == nullptr) fail("cannot name the pseudo-terminal");
    slave_path = name;
  } else if (::pipe2(input_pipe, O_CLOEXEC) != 0 || ::pipe2(output_pipe, O_CLOEXEC) != 0) {
    fail("cannot make a pipe");
  }

  const ::pid_t child = ::fork();
  if (child < 0) fail("cannot fork");
  if (child == 0) {
    // Only the leader of a new session can take a controlling terminal, hence setsid before
    // TIOCSCTTY. Standard error stays a pipe even then, so the two streams can be told apart.
    if (options.terminal) {
      ::setsid();
      const int slave = ::open(slave_path.c_str(), O_RDWR);
      if (slave < 0) ::_exit(127);
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, STDIN_FILENO);
      ::dup2(slave, STDOUT_FILENO);
      if (slave > STDERR_FILENO) ::close(slave);
    } else {
      ::dup2(input_pipe[0], STDIN_FILENO);
      ::dup2(output_pipe[1], STDOUT_FILENO);
    }
    ::dup2(error_pipe[1], STDERR_FILENO);
    // Ignored signals and the signal mask pass through exec, so without this reset the child could
    // miss signals a test sends.
    for (const int number : {SIGINT, SIGTERM, SIGPIPE}) ::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A relative program path is looked up from this directory, because the change comes before
    // execve, which does not search PATH.
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  pid_ = child;
  close_fd(error_pipe[1]);
  error_fd_ = error_pipe[0];
  if (options.terminal) {
    output_fd_ = master;
    // A second descriptor for the same terminal lets input and output be closed independently.
    input_ = ::dup(master);
  } else {
    close_fd(input_pipe[0]);
    close_fd(output_pipe[1]);
    input_ = input_pipe[1];
    output_fd_ = output_pipe[0];
    // With no reader left, the child's writes to standard output fail or raise SIGPIPE.
    if (options.close_output) close_fd(output_fd_);
  }
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // What it wrote and nobody collected still waits in the streams: its
    // validation messages are reported too.
    for (;;) {
      const std::size_t before = output_.size() + error_.size();
      // Stops once a pass brings nothing new: a process the child started may still hold the
      // streams open.
      if (!pump(std::chrono::milliseconds(0)) || output_.size() + error_.size() == before) break;
    }
  }
  report_validation(true);
  close_fd(input_);
  close_fd(output_fd_);
  close_fd(error_fd_);
}

void ChildProcess::write(std::string_view bytes) {
  while (!bytes.empty() && input_ >= 0) {
    const ::ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted write is tried again; after another error the remaining bytes are dropped.
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ChildProcess::close_input() { close_fd(input_); }

void ChildProcess::signal(int number) {
  // Once the child is reaped its number may belong to another process.
  if (!reaped_ && pid_ > 0) ::kill(pid_, number);
}

// Waits for output once and reads at most one buffer from each stream. False means that both
// streams have ended; a timeout still gives true, so callers keep their own deadlines.
bool ChildProcess::pump(std::chrono::milliseconds timeout) {
  std::array<::pollfd, 2> streams{::pollfd{output_fd_, POLLIN, 0}, ::pollfd{error_fd_, POLLIN, 0}};
  if (output_fd_ < 0 && error_fd_ < 0) return false;
  const int ready = ::poll(streams.data(), streams.size(), static_cast<int>(timeout.count()));
  if (ready <= 0) return true;
  std::string* const sinks[2] = {&output_, &error_};
  int* const fds[2] = {&output_fd_, &error_fd_};
  std::array<char, 4096> buffer{};
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].fd < 0 || streams[i].revents == 0) continue;
    const ::ssize_t got = ::read(streams[i].fd, buffer.data(), buffer.size());
    if (got > 0) {
      sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      close_fd(*fds[i]);  // the end, or a terminal whose other side is gone
    }
  }
  report_validation(false);
  return output_fd_ >= 0 || error_fd_ >= 0;
}

void ChildProcess::report_validation(const bool all) {
  const std::pair<const std::string*, std::size_t*> streams[] = {{&output_, &output_reported_},
                                                                {&error_, &error_reported_}};
  for (const auto& [text, reported] : streams) {
    std::size_t end = text->size();
    // Until the end, only complete lines are examined: of "ab\ncd" the first three characters are,
    // and "cd" waits for its newline.
    if (!all) {
      const std::size_t last = text->rfind('\n');
      end = last == std::string::npos ? 0 : last + 1;
    }
    if (end <= *reported) continue;
    report_validation_lines(std::string_view(*text).substr(*reported, end - *reported));
    *reported = end;
  }
}

// Keeps reading for the whole timeout, and returns early only when both streams have ended.
void ChildProcess::collect(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    if (!pump(std::chrono::duration_cast<std::chrono::milliseconds>(until - now))) return;
  }
}

bool ChildProcess::wait_for(Stream stream, std::string_view text, std::chrono::milliseconds deadline) {
  const std::string& collected = stream == Stream::Output ? output_ : error_;
  std::size_t& seen = stream == Stream::Output ? output_seen_ : error_seen_;
  const auto until = Clock::now() + deadline;
  for (;;) {
    // The search starts behind the previous match, so in "ok ok" two waits for "ok" match at 0 and
    // 3 and a third waits for more. It comes before the time check, so text already collected is
    // found even with a deadline of zero.
    if (const std::size_t at = collected.find(text, seen); at != std::string::npos) {
      seen = at + text.size();
      return true;
    }
    const auto now = Clock::now();
    if (now >= until) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    // When both streams have ended no text can follow, so the rest of the deadline is not waited
    // out.
    if (!pump(std::min(left, std::chrono::milliseconds(100))) && collected.find(text, seen) == std::string::npos) {
      return false;
    }
  }
}

ExitStatus ChildProcess::wait(std::chrono::milliseconds deadline) {
  // A child can be reaped only once, so later calls return the stored result.
  if (reaped_) return exit_;
  const auto until = Clock::now() + deadline;
  int status = 0;
  for (;;) {
    // Reading while waiting matters: a child blocked on a full pipe would never end.
    const bool open = pump(std::chrono::milliseconds(20));
    const ::pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (Clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      // The exit signal is normally SIGKILL as well, so timed_out tells this case from a child
      // killed by others.
      exit_.timed_out = true;
      break;
    }
    // With both streams closed pump returns at once, and without a pause this loop would spin.
    if (!open) ::usleep(1000);
  }
  reaped_ = true;
  // What the child wrote before it ended is still waiting in the streams;
  // they end with it (unless something it started holds them).
  const auto drained = Clock::now() + std::chrono::milliseconds(2000);
  while (pump(std::chrono::milliseconds(10)) && Clock::now() < drained) {
  }
  if (WIFEXITED(status)) exit_.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit_.signal = WTERMSIG(status);
  return exit_;
}

// Splits at newlines and drops carriage returns. "a\r\n\nb\n" gives "a", an empty line and "b";
// the final newline adds no further line.
std::vector<std::string> ChildProcess::lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    std::erase(line, '\r');
    result.push_back(std::move(line));
    start = end + 1;
  }
  return result;
}

void use_test_window(ProcessOptions& options, const unsigned width, const unsigned height,
                     const std::string_view quality) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    if (name.starts_with("QORV_") || name.starts_with("TESSIVAR_")) {
      // An entry without a value removes the inherited variable. Changes apply in order, so the
      // three set below survive, and a test's own settings belong after this call.
      options.environment.emplace_back(std::string(name), std::nullopt);
    }
  }
  options.environment.emplace_back("QORV_WINDOW_WIDTH", std::to_string(width));
  options.environment.emplace_back("QORV_WINDOW_HEIGHT", std::to_string(height));
  options.environment.emplace_back("QORV_RENDER_QUALITY", std::string(quality));
}

// The result has the form of ProcessOptions::environment. Append it after use_test_window, whose
// removals could otherwise cancel these entries.
std::vector<std::pair<std::string, std::optional<std::string>>> frame_export_environment(
    const std::filesystem::path& frame, const std::filesystem::path& status) {
  return {{"TESSIVAR_FRAME_EXPORT", "1"},
          {"TESSIVAR_CAPTURE_PATH", frame.string()},
          {"TESSIVAR_CAPTURE_STATUS_PATH", status.string()},
          {"TESSIVAR_CAPTURE_FPS", "60"}};
}

}  // namespace qorv_testing
