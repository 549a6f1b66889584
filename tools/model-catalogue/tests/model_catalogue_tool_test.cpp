// The model-catalogue program end to end on real files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Outcome {
  int exit_code;
  std::string output;  // standard output and standard error, in order
};

// Runs the program with `arguments`; `prefix` goes before it in the shell.
Outcome run(const std::string& arguments, const std::string& prefix = "") {
  const std::string command = prefix + std::string(QORV_BIN_DIR) + "/model-catalogue " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  Outcome result{-1, ""};
  if (pipe == nullptr) return result;
  char buffer[512];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::filesystem::path temp_file(const std::string& name, const std::string& contents) {
  const auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

const std::string kGolden =
    std::string(QORV_SOURCE_DIR) + "/content/zeva-rivoz-erazivedi/tests/data/golden-catalogue.json";

TEST(ModelCatalogueTool, CheckPrintsTheSummaryAndEachFamilyDigest) {
  const Outcome r = run("check " + kGolden);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output,
            "[model-catalogue] schema=2 models=12 families=3 bytes=7877\n"
            "[model-catalogue-family] index=0 level0=models/props/barrel/lod0.glb "
            "family_sha256=b4434dee98d4e5761ed5fd9b28da33d420cf63985c5375bfd3771f9a9b8e59fa\n"
            "[model-catalogue-family] index=1 level0=models/ships/re-d2/hull-lod0.glb "
            "family_sha256=f351d9e234fcd7b3fab63f50aa81eb5d331e9414ad4168db95362f284522cefc\n"
            "[model-catalogue-family] index=2 level0=models/terrain/rock/lod0.glb "
            "family_sha256=f6c3ce5201e90d4d05e21e72158e9977b79bcaedfd5d3c665934795e7419ec45\n");
}

TEST(ModelCatalogueTool, Failures) {
  struct Case {
    const char* what;
    std::string contents;
    std::string expected;
  };
  const Case cases[] = {
      {"not JSON", "{", "[model-catalogue-error] stage=decode error=InvalidModelPath\n"},
      {"no models", R"({"schema":1,"models":[]})", "[model-catalogue-error] stage=decode error=InvalidModelCount\n"},
      {"nested brackets", std::string(1048576, '['), "[model-catalogue-error] stage=decode error=InvalidModelPath\n"},
      {"too large", std::string(1048577, ' '), "[model-catalogue-error] stage=decode error=InvalidModelCount\n"},
  };
  for (const Case& c : cases) {
    const auto path = temp_file("model-catalogue", c.contents);
    const Outcome r = run("check " + path.string());
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.output, c.expected) << c.what;
    std::filesystem::remove(path);
  }
  const Outcome missing = run("check /nonexistent/catalogue.json");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.output, "[model-catalogue-error] stage=read file=/nonexistent/catalogue.json\n");
  const Outcome usage = run("inspect " + kGolden);
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.output, "usage: model-catalogue check FILE\n");
}

// A megabyte of array elements that are not records must be refused without
// making room for a record per element first: a family record in memory is
// over a kilobyte, so that would take more than half a gigabyte for a 1 MiB
// document. The program runs under a 256 MiB address-space limit (not under
// AddressSanitizer, which reserves far more address space up front).
TEST(ModelCatalogueTool, ALongListOfNonRecordsIsRefusedInModestMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve address space beyond the limit";
#else
  std::string doc = R"({"schema":2,"models":[],"progressiveFamilies":[)";
  while (doc.size() + 4 < 1048576) doc += "0,";
  doc += "0]}";
  const auto path = temp_file("model-catalogue-list", doc);
  const Outcome r = run("check " + path.string(), "ulimit -v 262144 && ");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output, "[model-catalogue-error] stage=decode error=InvalidModelPath\n");
  std::filesystem::remove(path);
#endif
}

}  // namespace
