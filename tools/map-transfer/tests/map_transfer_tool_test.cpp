// Runs the real map-transfer program: a server process on loopback and
// fetches into content stores, fresh, present, resumed, after a damaged
// stage, and refused; the server's refusals and its end on SIGINT and SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"
#include "veva_varu/hex.h"
#include "veva_varu/sha256.h"

// Drives the built map-transfer executable from outside and judges it by exit status, printed text
// and the files it leaves. A test writes a package with reproducible bytes, starts a Server child
// on it and reads the port from the child's first output line. The fetches then run as separate
// commands against that port, each with a store root under the fixture's scratch directory. A
// Server must be constructed before its port is asked for, and stopping it both ends and reaps the
// child.
extern char** environ;

namespace map_transfer_tool_test {

namespace {

namespace fs = std::filesystem;

const std::string kTool = std::string(QORV_BIN_DIR) + "/map-transfer";

// A package file named after its identity.
struct Package {
  std::vector<std::uint8_t> bytes;
  // Names the file and is passed to fetch; it is hashed from the seed, not from the contents, so
  // it stays independent of digest.
  std::string identity;
  std::string digest;
  std::string path;
};

Package write_package(const fs::path& dir, std::size_t size, std::uint32_t seed) {
  Package p;
  p.bytes.resize(size);
  std::uint32_t x = seed;
  for (auto& b : p.bytes) {
    // Unsigned arithmetic wraps modulo 2^32, so a given seed and size yield the same bytes on
    // every run.
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  p.identity = veva_varu::sha256::to_hex(veva_varu::sha256::digest("identity " + std::to_string(seed)));
  p.digest = veva_varu::sha256::to_hex(veva_varu::sha256::digest(p.bytes));
  fs::create_directories(dir);
  p.path = (dir / (p.identity + ".kelmap")).string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before any child process opens it.
  std::ofstream(p.path, std::ios::binary)
      .write(reinterpret_cast<const char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
  return p;
}

// A running `map-transfer serve`.
class Server {
 public:
  explicit Server(const std::vector<std::string>& arguments) {
    int out[2];
    ::pipe(out);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all = {kTool, "serve"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // The pointers refer into the strings of `all`, which must stay unchanged until the spawn; the
    // null entry ends the list.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::posix_spawn(&pid_, kTool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = ::fdopen(out[0], "r");
    // Blocks until the child prints a line or closes its output, so a constructed Server has
    // already announced its port. With the parent's write end closed above, a child that exits
    // silently gives end of file and first_line_ stays empty.
    char line[128] = {};
    if (std::fgets(line, sizeof line, out_) != nullptr) first_line_ = line;
  }
  ~Server() {
    if (pid_ > 0) stop(SIGKILL);
    if (out_ != nullptr) std::fclose(out_);
  }
  const std::string& first_line() const { return first_line_; }
  std::uint16_t port() const {
    // The prefix is 15 characters long, so "listening port=40123" yields 40123. Any other first
    // line yields 0, which the tests assert against.
    return first_line_.starts_with("listening port=") ? static_cast<std::uint16_t>(std::stoul(first_line_.substr(15)))
                                                      : 0;
  }
  // Sends `signal` and returns the exit status (-1 when it did not exit).
  int stop(int signal) {
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marks the child as reaped, so the destructor skips its own kill and wait; kill would take -1
    // as every process it may signal.
    pid_ = -1;
    // A child killed by the signal itself gives -1, so an expected 0 shows that the program caught
    // the signal and exited normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  std::string first_line_;
};

class MapTransferTool : public ::testing::Test {
 protected:
  qorv_testing::CapturedOutcome fetch(std::uint16_t port, const Package& p, const std::string& root,
                                      const std::string& digest = "") {
    return qorv_testing::run_captured(kTool + " fetch 127.0.0.1 " + std::to_string(port) + " " + p.identity + " " +
                                      (digest.empty() ? p.digest : digest) + " " + root);
  }
  std::string package_in(const std::string& root, const Package& p) const {
    return root + "/Packages/" + p.identity + ".kelmap";
  }

  qorv_testing::ScratchDirectory scratch_;
};

TEST_F(MapTransferTool, ServesAndFetchesIntoAStore) {
  const Package p = write_package(scratch_.path() / "served", 1500000, 1);
  Server server({p.path, "--host", "127.0.0.1"});
  ASSERT_NE(server.port(), 0) << server.first_line();
  const std::string root = scratch_ / "store";

  auto run = fetch(server.port(), p, root);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "committed bytes=1500000\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(qorv_testing::read_file(package_in(root, p)) == p.bytes);

  run = fetch(server.port(), p, root);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "present\n");

  // A stage left by an interrupted run is resumed.
  const std::string resumed = scratch_ / "resumed";
  fs::create_directories(resumed + "/Incoming");
  std::ofstream(resumed + "/Incoming/" + p.identity + "." + p.digest + ".part", std::ios::binary)
      .write(reinterpret_cast<const char*>(p.bytes.data()), 700001);
  // The stage holds a true prefix of 700001 bytes, leaving 799999 to fetch; the reported count is
  // still the whole package.
  run = fetch(server.port(), p, resumed);
  EXPECT_EQ(run.out, "committed bytes=1500000\n") << run.err;
  EXPECT_TRUE(qorv_testing::read_file(package_in(resumed, p)) == p.bytes);

  // A complete stage with damaged bytes fails its commit once and is gone;
  // the next run downloads it all again.
  const std::string damaged = scratch_ / "damaged";
  fs::create_directories(damaged + "/Incoming");
  auto wrong = p.bytes;
  // Flipping all bits of one byte guarantees a difference while the length stays complete, so only
  // a check of the contents can notice it.
  wrong[1234] ^= 0xFF;
  std::ofstream(damaged + "/Incoming/" + p.identity + "." + p.digest + ".part", std::ios::binary)
      .write(reinterpret_cast<const char*>(wrong.data()), static_cast<std::streamsize>(wrong.size()));
  run = fetch(server.port(), p, damaged);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "error=Mismatch http=200\n");
  EXPECT_EQ(run.err, "map-transfer: content store bytes do not match\n");
  run = fetch(server.port(), p, damaged);
  EXPECT_EQ(run.out, "committed bytes=1500000\n") << run.err;

  // Another digest: the host answers 412, the client sees another entity tag.
  run = fetch(server.port(), p, scratch_ / "other", std::string(64, '0'));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "error=EntityTagMismatch http=0\n");
  EXPECT_FALSE(fs::exists(scratch_ / ("other/Packages/" + p.identity + ".kelmap")));

  EXPECT_EQ(server.stop(SIGTERM), 0);
  // port() still answers after the stop because it parses the stored first line.
  run = fetch(server.port(), p, scratch_ / "late");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "error=Io http=0\n") << "nobody listens any more";
}

TEST_F(MapTransferTool, ServerRefusalsAndItsEnd) {
  const Package p = write_package(scratch_.path() / "served", 4096, 2);
  Server interrupted({p.path, "--host", "127.0.0.1", "--port", "0"});
  ASSERT_NE(interrupted.port(), 0);
  EXPECT_EQ(interrupted.stop(SIGINT), 0);

  // A well-formed digest that is not the file's is refused with status 1, whereas the malformed
  // "ABC" below counts as a usage error with status 2.
  auto run = qorv_testing::run_captured(kTool + " serve " + p.path + " --host 127.0.0.1 --digest " +
                                        std::string(64, 'e'));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "map-transfer: cannot serve: content transfer entity tag does not match\n");

  const std::string misnamed = scratch_ / "served/package.kelmap";
  // The copy has identical bytes, so only its name can cause the refusal.
  fs::copy_file(p.path, misnamed);
  run = qorv_testing::run_captured(kTool + " serve " + misnamed);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "map-transfer: " + misnamed + ": must be named <64 lower-case hex digits>.kelmap\n");

  // Each entry breaks the command line in its own way: 65536, for instance, is one above the
  // largest 16-bit port, and one fetch lacks its store root.
  for (const std::string& arguments : std::vector<std::string>{
           "", "serve", "copy x", "serve " + p.path + " --port 65536", "serve " + p.path + " --digest ABC",
        "serve " + p.path + " --port", "serve " + p.path + " --colour blue", "fetch 127.0.0.1 0 a b c",
        "fetch 127.0.0.1 80 " + p.identity + " " + p.digest, "fetch 127.0.0.1 80 " + p.identity + " xyz /tmp/r",
        "fetch \"a b\" 80 " + p.identity + " " + p.digest + " /tmp/r"}) {
    SCOPED_TRACE(arguments);
    run = qorv_testing::run_captured(kTool + " " + arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("map-transfer: ") || run.err.starts_with("usage: ")) << run.err;
  }
}

}  // namespace

}  // namespace map_transfer_tool_test
