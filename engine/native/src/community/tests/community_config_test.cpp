// The community configuration reader and the base-URL rules as rows: URLs
// for a file and for the environment (plain http only to this machine),
// configuration texts, files on disk and the result names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "qorv_native/community_base_url.h"
#include "qorv_native/community_client_config.h"
#include "qorv_testing/environment.h"

namespace community_config_test {
namespace {

namespace community = qorv_native::community;
using community::Schemes;

// Two verdicts for one URL, since the two policies part only on plain http to a loopback host. No
// row is accepted for a file and refused for the environment, so a new row with true, false would
// contradict the table.
struct UrlRow {
  std::string url;
  bool in_file;         // accepted from a configuration file (https only)
  bool in_environment;  // accepted as an explicit base URL
};

// Puts each row through both C++ policies and through the C entry point, which has to agree with
// the wider one. Most refused rows change a single thing in an otherwise good URL, so a failing
// row points at the rule that moved.
TEST(CommunityBaseUrl, Rows) {
  // 63 characters is the longest label DNS allows; the row built from 64 characters has to fail.
  const std::string label63(63, 'a');
  // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253, the longest
  // host accepted. The refused row appends one "b": the last label is then 62, still a legal
  // label, so the total of 254 is the one limit it breaks.
  const std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // Ports run from 1 to 65535, and a colon with no digits after it is refused. Inside brackets the
  // rows expect a check of characters and length, not a full IPv6 parse: 44 ones and a colon, 45
  // characters, pass although they are no real address, while 46 characters fail. Scheme names
  // must be lower case, but the host "LocalHost" matches in either case. For http the whole
  // 127.x.x.x block counts as this machine, yet the short form "127.1" does not.
  const UrlRow rows[] = {
      {"https://community.example.net", true, true},
      {"https://a-b.example:8443", true, true},
      {"https://" + label63 + ".example", true, true},
      {"https://" + host253, true, true},
      {"https://[2001:db8::7]:443", true, true},
      {"https://[::1]", true, true},
      {"https://localhost", true, true},
      {"https://127.0.0.1:65535", true, true},
      {"https://a.example:1", true, true},
      {"https://a.example/", false, false},
      {"https://a.example/api/v1", false, false},
      {"https://a.example?x=1", false, false},
      {"https://a.example#top", false, false},
      {"https://pilot@a.example", false, false},
      {"https://a.example:0", false, false},
      {"https://a.example:65536", false, false},
      {"https://a.example:123456", false, false},
      {"https://a.example:", false, false},
      {"https://a.example:8a", false, false},
      {"https://" + std::string(64, 'a') + ".example", false, false},
      {"https://" + host253 + "b", false, false},
      {"https://-edge.example", false, false},
      {"https://edge-.example", false, false},
      {"https://a..example", false, false},
      {"https://.example", false, false},
      {"https://example.", false, false},
      {"https://a_b.example", false, false},
      {"https://a b.example", false, false},
      {"https://", false, false},
      {"https://[]", false, false},
      {"https://[:]", false, false},
      {"https://[1234]", false, false},
      {"https://[g::1]", false, false},
      {"https://[::1", false, false},
      {"https://[::1]x", false, false},
      {"https://[" + std::string(44, '1') + ":]", true, true},
      {"https://[" + std::string(45, '1') + ":]", false, false},
      {"HTTPS://a.example", false, false},
      {"ftp://a.example", false, false},
      // Plain http carries a bearer token in clear: only to this machine.
      {"http://127.0.0.1:8080", false, true},
      {"http://127.255.3.9", false, true},
      {"http://localhost:3000", false, true},
      {"http://LocalHost", false, true},
      {"http://[::1]:80", false, true},
      {"http://[0:0:0:0:0:0:0:1]", false, true},
      {"http://community.example.net", false, false},
      {"http://10.0.0.1", false, false},
      {"http://128.0.0.1", false, false},
      {"http://0.0.0.0", false, false},
      {"http://127.1", false, false},
      {"http://[::2]", false, false},
      {"http://localhost.example", false, false},
      {"http://127.0.0.1/", false, false},
  };
  // The URL is the trace label because the rows have no name of their own.
  for (const UrlRow& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(community::valid_base_url(row.url, Schemes::HttpsOnly), row.in_file);
    EXPECT_EQ(community::valid_base_url(row.url, Schemes::HttpsOrLoopbackHttp), row.in_environment);
    // The C function answers with an int, so the row's bool is turned into exactly 1 or 0; another
    // non-zero value would fail here.
    EXPECT_EQ(communityClientConfigValidExplicitBaseUrl(row.url.c_str()), row.in_environment ? 1 : 0);
  }
  // An empty or a null URL is refused with a plain 0, the same answer as for a malformed one.
  EXPECT_EQ(communityClientConfigValidExplicitBaseUrl(""), 0);
  EXPECT_EQ(communityClientConfigValidExplicitBaseUrl(nullptr), 0);
}

// The text is a std::string so that a row can be passed by pointer and length; the name serves as
// the trace label.
struct ConfigRow {
  const char* name;
  std::string text;
  int result;
};

// Parses each text from memory and checks both the result code and what happened to the caller's
// record. The sizes around the limit and the null arguments follow after the table.
TEST(CommunityClientConfig, ParseRows) {
  // One valid member shared by the rows, so that a row about the schema or the punctuation cannot
  // fail because of its URL.
  const std::string url = "\"communityBaseUrl\":\"https://community.example.net\"";
  const std::string object = "{\"schemaVersion\":1," + url + "}";
  // Fills up with spaces, which the parser accepts after the object, so the size is the one thing
  // that changes. The object has 70 bytes, so padded(4096) adds 4,026 spaces. A size below the
  // object's own length would wrap the unsigned subtraction and ask for a huge string.
  const auto padded = [&](std::size_t size) { return object + std::string(size - object.size(), ' '); };
  // The accepted grammar is narrower than JSON: escapes, fractions and exponents are legal there
  // but give the invalid-JSON result here, as do extra or repeated members. The schema number
  // shows where syntax ends and meaning starts: 4294967295 still fits 32 bits and is an
  // unsupported schema, while 4294967296 does not fit and is invalid JSON. An empty URL string is
  // well formed, so it fails as a base URL.
  const ConfigRow rows[] = {
      {"both members", "{\"schemaVersion\":1," + url + "}", community::kConfigOk},
      {"either order and white space", " \r\n{\t" + url + " ,\n \"schemaVersion\" : 1 }\n\t ", community::kConfigOk},
      {"a trailing comma", "{\"schemaVersion\":1," + url + ",}", community::kConfigInvalidJson},
      {"an escaped character", "{\"schemaVersion\":1,\"communityBaseUrl\":\"https:\\/\\/a.example\"}",
       community::kConfigInvalidJson},
      {"a leading zero", "{\"schemaVersion\":01," + url + "}", community::kConfigInvalidJson},
      {"a fraction", "{\"schemaVersion\":1.0," + url + "}", community::kConfigInvalidJson},
      {"an exponent", "{\"schemaVersion\":1e0," + url + "}", community::kConfigInvalidJson},
      {"a sign", "{\"schemaVersion\":+1," + url + "}", community::kConfigInvalidJson},
      {"a negative number", "{\"schemaVersion\":-1," + url + "}", community::kConfigInvalidJson},
      {"a number beyond 32 bits", "{\"schemaVersion\":4294967296," + url + "}", community::kConfigInvalidJson},
      {"the schema as a string", "{\"schemaVersion\":\"1\"," + url + "}", community::kConfigInvalidJson},
      {"the URL as a number", "{\"schemaVersion\":1,\"communityBaseUrl\":7}", community::kConfigInvalidJson},
      {"an extra member", "{\"schemaVersion\":1," + url + ",\"region\":\"eu\"}", community::kConfigInvalidJson},
      {"a repeated member", "{\"schemaVersion\":1,\"schemaVersion\":1," + url + "}", community::kConfigInvalidJson},
      {"a repeated URL", "{\"schemaVersion\":1," + url + "," + url + "}", community::kConfigInvalidJson},
      {"no URL", "{\"schemaVersion\":1}", community::kConfigInvalidJson},
      {"no schema", "{" + url + "}", community::kConfigInvalidJson},
      {"an empty object", "{}", community::kConfigInvalidJson},
      {"an array", "[1]", community::kConfigInvalidJson},
      {"empty", "", community::kConfigInvalidJson},
      {"only white space", "  \n", community::kConfigInvalidJson},
      {"text after the object", "{\"schemaVersion\":1," + url + "}x", community::kConfigInvalidJson},
      {"a second object", "{\"schemaVersion\":1," + url + "}{}", community::kConfigInvalidJson},
      {"a missing colon", "{\"schemaVersion\" 1," + url + "}", community::kConfigInvalidJson},
      {"two commas", "{\"schemaVersion\":1,," + url + "}", community::kConfigInvalidJson},
      {"an unclosed object", "{\"schemaVersion\":1," + url, community::kConfigInvalidJson},
      {"an unclosed string", "{\"schemaVersion\":1,\"communityBaseUrl\":\"https://a.example}", community::kConfigInvalidJson},
      {"a control byte in a string", "{\"schemaVersion\":1,\"communityBaseUrl\":\"https://a.\texample\"}",
       community::kConfigInvalidJson},
      {"a byte above 0x7E in a string", "{\"schemaVersion\":1,\"communityBaseUrl\":\"https://\xc3\xa9.example\"}",
       community::kConfigInvalidJson},
      {"a form feed as white space", "{\f\"schemaVersion\":1," + url + "}", community::kConfigInvalidJson},
      {"schema 2", "{\"schemaVersion\":2," + url + "}", community::kConfigUnsupportedSchema},
      {"schema 0", "{\"schemaVersion\":0," + url + "}", community::kConfigUnsupportedSchema},
      {"the largest schema", "{\"schemaVersion\":4294967295," + url + "}", community::kConfigUnsupportedSchema},
      {"plain http", "{\"schemaVersion\":1,\"communityBaseUrl\":\"http://127.0.0.1:8080\"}",
       community::kConfigInvalidBaseUrl},
      {"a path", "{\"schemaVersion\":1,\"communityBaseUrl\":\"https://a.example/api\"}", community::kConfigInvalidBaseUrl},
      {"an empty URL", "{\"schemaVersion\":1,\"communityBaseUrl\":\"\"}", community::kConfigInvalidBaseUrl},
      {"4,097 bytes", padded(4097), community::kConfigTooLarge},
  };
  for (const ConfigRow& row : rows) {
    SCOPED_TRACE(row.name);
    community::CommunityClientConfig config;
    // A marker that no row's text contains. If a failing parse stored the schema it had read, as
    // the "schema 2" row might tempt it to, the 77 would be gone.
    config.schema_version = 77;
    EXPECT_EQ(communityClientConfigParse(row.text.data(), row.text.size(), &config), row.result);
    // The rows that succeed share one URL, so the expected value is a literal; a successful row
    // with another URL would need its own expected value in the table.
    if (row.result == community::kConfigOk) {
      EXPECT_EQ(config.schema_version, 1u);
      EXPECT_STREQ(config.base_url, "https://community.example.net");
    } else {
      EXPECT_EQ(config.schema_version, 77u) << "the record is written only on success";
    }
  }
  // The largest accepted text. Together with the 4,097-byte row it fixes the limit from both
  // sides.
  const std::string exact = padded(4096);
  // Stops the test if the padding is off, since the next check would otherwise say nothing about
  // the boundary.
  ASSERT_EQ(exact.size(), 4096u);
  community::CommunityClientConfig config;
  EXPECT_EQ(communityClientConfigParse(exact.data(), exact.size(), &config), community::kConfigOk);
  // A null text with a length, and a null record with a good text, both come back as invalid JSON
  // instead of being dereferenced.
  EXPECT_EQ(communityClientConfigParse(nullptr, 5, &config), community::kConfigInvalidJson);
  EXPECT_EQ(communityClientConfigParse(exact.data(), exact.size(), nullptr), community::kConfigInvalidJson);
}

// Loads real directory entries, so that problems of opening and reading are told apart from
// problems of content. The parser's codes have to come through the file loader unchanged.
TEST(CommunityClientConfig, FilesOnDisk) {
  qorv_testing::ScratchDirectory dir;
  // Ends in a newline, as a text file usually does, and has an IPv6 host with a port, so the load
  // also shows that brackets and colons reach the record intact.
  const std::string good = "{\"schemaVersion\":1,\"communityBaseUrl\":\"https://[2001:db8::7]:8443\"}\n";
  qorv_testing::write_text(dir / "CommunityClientConfig.json", good);
  qorv_testing::write_text(dir / "empty.json", "");
  // 4,097 spaces would be invalid JSON if they were parsed, so the too-large result shows that the
  // size is judged first.
  qorv_testing::write_text(dir / "large.json", std::string(4097, ' '));
  qorv_testing::write_text(dir / "schema.json", "{\"schemaVersion\":3,\"communityBaseUrl\":\"https://a.example\"}");
  std::filesystem::create_directory(dir.path() / "folder.json");
  // A symbolic link to a good file is followed and loads like the file itself.
  std::filesystem::create_symlink(dir / "CommunityClientConfig.json", dir / "linked.json");
  // Opening a FIFO for reading normally blocks until a writer comes, and none comes here. A loader
  // that opened the path without guarding against that would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  struct Row {
    std::string path;
    int result;
  };
  // A missing file has its own result, while a directory or a FIFO under the right name is an I/O
  // error: something is there but cannot be read as a file.
  const Row rows[] = {
      {dir / "CommunityClientConfig.json", community::kConfigOk},
      {dir / "linked.json", community::kConfigOk},
      {dir / "missing.json", community::kConfigNotFound},
      {dir / "folder.json", community::kConfigIoError},
      {dir / "fifo.json", community::kConfigIoError},
      {dir / "empty.json", community::kConfigInvalidJson},
      {dir / "large.json", community::kConfigTooLarge},
      {dir / "schema.json", community::kConfigUnsupportedSchema},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    community::CommunityClientConfig config;
    EXPECT_EQ(communityClientConfigLoadFile(row.path.c_str(), &config), row.result);
    if (row.result == community::kConfigOk) {
      EXPECT_STREQ(config.base_url, "https://[2001:db8::7]:8443");
    }
  }
  community::CommunityClientConfig config;
  // Null arguments are I/O errors here, unlike in the parse function, where they are invalid JSON.
  // The second call names a good file, so the missing record is the sole reason for the failure.
  EXPECT_EQ(communityClientConfigLoadFile(nullptr, &config), community::kConfigIoError);
  EXPECT_EQ(communityClientConfigLoadFile((dir / "CommunityClientConfig.json").c_str(), nullptr),
            community::kConfigIoError);
}

// The codes are written as numbers, not as constants, so renumbering a constant together with its
// name lookup still fails here.
TEST(CommunityClientConfig, ResultNames) {
  // The known codes run from -5 to 1 without a gap; -6 and 2 are the first values past either end
  // and must give a name too, not a null pointer.
  const std::pair<int, const char*> names[] = {
      {1, "not-found"},    {0, "ok"},
      {-1, "io-error"},    {-2, "too-large"},
      {-3, "invalid-json"}, {-4, "unsupported-schema"},
      {-5, "invalid-base-url"}, {-6, "unknown"},
      {2, "unknown"},
  };
  for (const auto& [code, name] : names) EXPECT_STREQ(communityClientConfigResultName(code), name) << code;
}

}  // namespace

}  // namespace community_config_test
