// The shared library's outside: the names it exports, and programs finding it
// through RUNPATH $ORIGIN/lib.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace exports_test {
namespace {

namespace fs = std::filesystem;

// The status is the command's exit code, or -1 when it could not be started or did not end by a
// normal exit.
struct CommandResult {
  int status;
  std::string output;
};

// Runs the command through the shell and collects its standard output only. A caller that wants
// error messages as well must add 2>&1 to the command.
CommandResult run(const std::string& command) {
  CommandResult result{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  std::size_t read = 0;
  while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), read);
  // The output is read to its end first, so a command that prints a lot cannot be stuck on a full
  // pipe while pclose waits for it.
  const int status = pclose(pipe);
  // pclose returns a wait status and not the exit code itself; a command killed by a signal has no
  // exit code and gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Single quotes keep the shell from splitting the path at spaces or expanding a dollar sign in it.
std::string shell_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Every function of the plain interface, by its unmangled name.
const std::set<std::string> kPlainExports = {
    "initPhysics",
    "destroyPhysics",
    "setOnRigidBodyUpdatedFunction",
    "setCollisionCallbackFunction",
    "stepPhysicsSimulation",
    "checkKinematicRigidBodyCollisions",
    "getLivePhysicsWorldCount",
    "getPeakPhysicsWorldCount",
    "createPhysicsRigidBodyFromAABBs",
    "createPhysicsRigidBodyFromHeightfield",
    "deletePhysicsRigidBody",
    "updatePhysicsRigidBodyTransform",
    "setPhysicsRigidBodyAngularVelocity",
    "setPhysicsRigidBodyDamping",
    "setPhysicsActive",
    "setPhysicsWorldBodyActive",
    "setPhysicsNoContactResponse",
    "getLivePhysicsRigidBodyCount",
    "getPeakPhysicsRigidBodyCount",
    "getPhysicsCollisionShapeBuildCount",
    "preparePhysicsBodyVariant",
    "selectPhysicsBodyVariant",
    "destroyPhysicsBodyVariants",
    "getLivePhysicsBodyVariantBankCount",
    "getLivePhysicsBodyVariantShapeCount",
    "generatePhysicsDebugLines",
    "clearPhysicsDebugLines",
    "getPhysicsDebugDrawStats",
    "getPhysicsDebugVertexData",
    "getPhysicsDebugVertexCount",
};

// The four exported with their C++ signatures over Bullet types.
const std::set<std::string> kTypedExports = {
    "_Z17buildPhysicsShapePK4AABBi",
    "_Z31notifyRigidBodyTransformUpdatedP14PhysicsContextP11btRigidBodyPv",
    "_Z32selectPreparedPhysicsBodyVariantP11btRigidBodyP21HalvexBodyVariantBanki",
    "_ZNK19PhysicsShapeDeleterclEP16btCollisionShape",
};

TEST(Exports, TheLibraryExportsExactlyItsInterface) {
  // -D lists the dynamic symbols, the ones other programs can link to, and --defined-only leaves
  // out those the library imports.
  const CommandResult nm = run("nm -D --defined-only " + shell_quoted(HALVEX_LIBRARY_PATH));
  ASSERT_EQ(nm.status, 0) << nm.output;
  std::set<std::string> defined;
  std::istringstream lines(nm.output);
  std::string line;
  while (std::getline(lines, line)) {
    // "<address> <type> <name>"
    const auto last_space = line.rfind(' ');
    // The type letter is read one place before the last space, so a line too short to have one is
    // skipped. In "0000000000001139 T initPhysics" the last space is at 18 and the T at 17.
    if (last_space == std::string::npos || last_space < 2) continue;
    const char type = line[last_space - 1];
    // T marks a global function in the code section. Any other kind, such as data or a weak
    // symbol, fails the test even if its name is expected.
    if (type == 'T') defined.insert(line.substr(last_space + 1));
    else ADD_FAILURE() << "unexpected exported symbol: " << line;
  }
  std::set<std::string> expected = kPlainExports;
  expected.insert(kTypedExports.begin(), kTypedExports.end());
  // Comparing whole sets catches both a missing export and an extra one.
  EXPECT_EQ(defined, expected);
}

// Builds a fresh directory for each test with the program at its top and the library in lib/, and
// removes it afterwards.
class StagedProgram : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/halvex-stage-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    stage_ = pattern;
    fs::create_directories(stage_ / "lib");
    fs::copy_file(HALVEX_PROBE_PATH, stage_ / "probe");
    fs::copy_file(HALVEX_LIBRARY_PATH, stage_ / "lib" / "libHalvex.so");
  }
  void TearDown() override { fs::remove_all(stage_); }

  fs::path stage_;
};

TEST_F(StagedProgram, FindsTheLibraryInLibBesideItFromAnyWorkingDirectory) {
  // The loader replaces $ORIGIN with the directory of the program file, not the working directory.
  const CommandResult runpath = run("readelf -d " + shell_quoted(stage_ / "probe"));
  EXPECT_NE(runpath.output.find("Library runpath: [$ORIGIN/lib]"), std::string::npos) << runpath.output;

  // The root, the program's own directory and lib/ must all work alike. Unsetting LD_LIBRARY_PATH
  // keeps the caller's environment from helping the loader.
  for (const std::string& directory : {std::string("/"), stage_.string(), (stage_ / "lib").string()}) {
    const CommandResult result = run("cd " + shell_quoted(directory) + " && env -u LD_LIBRARY_PATH " +
                                     shell_quoted(stage_ / "probe") + " 2>&1");
    EXPECT_EQ(result.status, 0) << "from " << directory << ": " << result.output;
    EXPECT_NE(result.output.find("live bodies=1"), std::string::npos) << result.output;
  }

  // Without lib/ beside it the program does not start: nothing else finds it.
  fs::remove_all(stage_ / "lib");
  // The loader reports a missing library on standard error, so 2>&1 is needed for the name check
  // below to see the message.
  const CommandResult missing = run("cd / && env -u LD_LIBRARY_PATH " + shell_quoted(stage_ / "probe") + " 2>&1");
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.output.find("libHalvex.so"), std::string::npos) << missing.output;
}

}  // namespace

}  // namespace exports_test
