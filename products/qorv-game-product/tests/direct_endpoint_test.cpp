/*
 * Checks how validate turns typed address text into a host and a port, or into a fixed error text.
 * Accepted rows compare both parts of the result; refused rows compare the exact message, which
 * also pins the order of the checks.
 */
#include "qorv_game_product/direct_endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace direct_endpoint_test {
namespace {

using qorv_game_product::direct_endpoint::validate;

TEST(DirectEndpoint, AcceptedTexts) {
  struct Row {
    std::string text;
    std::string host;
    std::uint16_t port;
  };
  // A missing port becomes 47070. Without brackets, text with several colons is all host, so
  // "fe80::1:8080" keeps its 8080 and still gets the default. Outer spaces are trimmed, leading
  // zeros in a port are allowed, and 63 characters is the longest host.
  const std::vector<Row> rows = {
      {"127.0.0.1:47070", "127.0.0.1", 47070},
      {"  arena-host  ", "arena-host", 47070},
      {"[::1]:5000", "::1", 5000},
      {"[::1]:47070", "::1", 47070},
      {"[::1]", "::1", 47070},
      {"::1", "::1", 47070},
      {"fe80::1:8080", "fe80::1:8080", 47070},
      {"host:00080", "host", 80},
      {"host:65535", "host", 65535},
      {"h\xc3\xa9te:1", "h\xc3\xa9te", 1},         // a letter outside ASCII
      {"n\xef\xbc\x92", "n\xef\xbc\x92", 47070},   // a fullwidth digit
      {std::string(63, 'h'), std::string(63, 'h'), 47070},
  };
  for (const auto& row : rows) {
    const auto endpoint = validate(row.text);
    // ASSERT ends the test here, before the lines below dereference a result that holds no
    // endpoint.
    ASSERT_TRUE(endpoint) << row.text << ": " << endpoint.error();
    EXPECT_EQ(endpoint->host.as_str(), row.host) << row.text;
    EXPECT_EQ(endpoint->port, row.port) << row.text;
  }
}

TEST(DirectEndpoint, RefusedTexts) {
  struct Row {
    std::string text;
    std::string_view error;
  };
  // Port text that is not plain digits or exceeds 32 bits is invalid, while a number that parses
  // but lies outside 1-65535 gets the range message: 4294967296 against 4294967295. In "[a]b]" the
  // first closing bracket ends the host, leaving "b]" as a bad suffix.
  const std::vector<Row> rows = {
      {"", "ENTER A SERVER ADDRESS"},
      {"   ", "ENTER A SERVER ADDRESS"},
      {"[::1", "INVALID BRACKETED ADDRESS"},
      {"[::1]x", "INVALID ADDRESS SUFFIX"},
      {"[::1] :80", "INVALID ADDRESS SUFFIX"},
      {"[a]b]", "INVALID ADDRESS SUFFIX"},
      {"[]:80", "INVALID SERVER ADDRESS"},
      {":80", "INVALID SERVER ADDRESS"},
      {"a_b", "INVALID SERVER ADDRESS"},
      {"ho st:80", "INVALID SERVER ADDRESS"},
      {"a/b", "INVALID SERVER ADDRESS"},
      {std::string(64, 'h'), "INVALID SERVER ADDRESS"},
      {"a_b:0", "INVALID SERVER ADDRESS"},  // the host is checked first
      {"host:", "INVALID SERVER PORT"},
      {"host:+80", "INVALID SERVER PORT"},
      {"host:4294967296", "INVALID SERVER PORT"},
      {"[::1]:", "INVALID SERVER PORT"},
      {"host:0", "SERVER PORT MUST BE 1-65535"},
      {"host:65536", "SERVER PORT MUST BE 1-65535"},
      {"host:4294967295", "SERVER PORT MUST BE 1-65535"},
  };
  for (const auto& row : rows) {
    const auto endpoint = validate(row.text);
    ASSERT_FALSE(endpoint) << row.text;
    EXPECT_EQ(endpoint.error(), row.error) << row.text;
  }
}

}  // namespace

}  // namespace direct_endpoint_test
