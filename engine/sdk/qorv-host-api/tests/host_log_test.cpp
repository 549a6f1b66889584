// Logging through a host: what is refused before the host is asked and what
// reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_host_api/product_host.h"

namespace qorv_host_api {
namespace host_log_test {
namespace {

// Copies each line it is given and returns whatever answer the test has set, so a test can see
// both what arrived and how a refusal travels back.
struct RecordingSink final : LogSink {
  struct Line {
    std::uint32_t level;
    std::string category, message;
  };
  std::vector<Line> lines;
  // A default-built expected<void, ...> holds success, so only a test about refusals has to set
  // it.
  std::expected<void, HostLogError> answer;

  std::expected<void, HostLogError> write_log(std::uint32_t level, std::string_view category,
                                              HostLogMessage message) override {
    // The views are copied into strings, so a line can still be read after the caller's text is
    // gone.
    lines.push_back({level, std::string(category), std::string(message.as_str())});
    return answer;
  }
};

TEST(Log, ValidLineReachesTheHost) {
  RecordingSink sink;
  ASSERT_TRUE(log(sink, kLogError, "arena", "ok"));
  // Checked with ASSERT because the lines below index element 0.
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].level, kLogError);
  EXPECT_EQ(sink.lines[0].category, "arena");
  EXPECT_EQ(sink.lines[0].message, "ok");
}

TEST(Log, RefusedTextNeverReachesTheHost) {
  RecordingSink sink;
  using K = HostLogWriteError::Kind;
  // One upper-case letter is enough to refuse the category; the next call does the same with an
  // underscore.
  EXPECT_EQ(log(sink, kLogInfo, "Arena", "ok").error().kind, K::InvalidCategory);
  EXPECT_EQ(log(sink, kLogInfo, "arena_x", "ok").error().kind, K::InvalidCategory);
  EXPECT_EQ(log(sink, kLogInfo, "arena", "").error().kind, K::InvalidMessage);
  EXPECT_EQ(log(sink, kLogInfo, "arena", "a\tb").error().kind, K::InvalidMessage);
  // The tab above is a C0 control and U+009F a C1 control, so both ranges are covered.
  EXPECT_EQ(log(sink, kLogInfo, "arena", "a\u009fb").error().kind, K::InvalidMessage);
  // The refused calls share one sink, so this single check proves that none of them got through.
  EXPECT_TRUE(sink.lines.empty());
  // The category's length is the host's business.
  EXPECT_TRUE(log(sink, kLogInfo, "", "ok"));
}

TEST(Log, HostRefusalKeepsItsStatus) {
  RecordingSink sink;
  // The sink still receives the line here; it is the sink's answer that makes the call fail.
  sink.answer = std::unexpected(HostLogError{HostLogError::Kind::HostRejected, 2});
  const auto r = log(sink, kLogInfo, "network-liveness", "peer silent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HostLogWriteError::Kind::Host);
  // The host's own error is carried inside the outer one, so its status 2 is available both as a
  // number and in the text.
  EXPECT_EQ(r.error().host.status, 2u);
  EXPECT_EQ(error_text(r.error()), "host log rejected the write with status 2");
}

}  // namespace
}  // namespace host_log_test
}  // namespace qorv_host_api
