// Runs the real community-config program on configuration files and URLs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace {

const std::string kTool = std::string(QORV_BIN_DIR) + "/community-config";

qorv_testing::CapturedOutcome run(const std::string& arguments) {
  return qorv_testing::run_captured(kTool + " " + arguments);
}

TEST(CommunityConfigTool, CheckPrintsTheResultName) {
  qorv_testing::ScratchDirectory dir;
  const std::string url = "\"communityBaseUrl\":\"https://community.example.net:8443\"";
  struct Row {
    const char* name;
    std::string contents;
    std::string out;
    int status;
  };
  const Row rows[] = {
      {"ok", "{\"schemaVersion\":1," + url + "}\n", "ok\n", 0},
      {"plain http", "{\"schemaVersion\":1,\"communityBaseUrl\":\"http://127.0.0.1:8080\"}", "invalid-base-url\n", 1},
      {"schema 2", "{\"schemaVersion\":2," + url + "}", "unsupported-schema\n", 1},
      {"a trailing comma", "{\"schemaVersion\":1," + url + ",}", "invalid-json\n", 1},
      {"an extra member", "{\"schemaVersion\":1," + url + ",\"x\":1}", "invalid-json\n", 1},
      {"empty", "", "invalid-json\n", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir / "CommunityClientConfig.json";
    qorv_testing::write_text(path, row.contents);
    const auto r = run("check " + path);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommunityConfigTool, FilesThatCannotBeRead) {
  qorv_testing::ScratchDirectory dir;
  std::filesystem::create_directory(dir.path() / "folder");
  qorv_testing::write_text(dir / "large.json", std::string(4097, ' '));
  struct Row {
    std::string path;
    std::string out;
    int status;
    std::string problem;
  };
  const Row rows[] = {
      {dir / "missing.json", "not-found\n", 2, "no such file"},
      {dir / "folder", "io-error\n", 2, "is a directory, not a file"},
      {dir / "large.json", "too-large\n", 1, "too large (more than 4096 bytes)"},
      {"/dev/zero", "too-large\n", 1, "too large (more than 4096 bytes)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto r = run("check " + row.path);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, "community-config: " + row.path + ": " + row.problem + "\n");
  }
}

TEST(CommunityConfigTool, ExplicitBaseUrls) {
  struct Row {
    const char* url;
    bool ok;
  };
  const Row rows[] = {
      {"https://community.example.net", true},   {"http://127.0.0.1:8080", true},
      {"http://localhost:3000", true},           {"http://[::1]:80", true},
      {"http://community.example.net", false},   {"http://192.168.1.20:8080", false},
      {"https://community.example.net/", false}, {"https://pilot@community.example.net", false},
      {"", false},
  };
  for (const Row& row : rows) {
    const auto r = run(std::string("url '") + row.url + "'");
    EXPECT_EQ(r.out, row.ok ? "ok\n" : "invalid\n") << row.url;
    EXPECT_EQ(r.status, row.ok ? 0 : 1) << row.url;
  }
}

TEST(CommunityConfigTool, UsageAndLibraries) {
  for (const char* usage : {"", "check", "url", "check a b", "verify x"}) {
    const auto r = run(usage);
    EXPECT_EQ(r.status, 2) << usage;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("usage: ")) << r.err;
  }
  const auto ldd = qorv_testing::run_command("ldd " + kTool);
  EXPECT_EQ(ldd.out.find("libcurl"), std::string::npos) << ldd.out;
}

}  // namespace
