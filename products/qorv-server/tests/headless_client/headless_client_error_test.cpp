/*
 * Builds one error of each listed kind and compares message() with the exact text. Kinds made with
 * of() put a prefix before the caller's detail, while invalid_configuration() and
 * rejected_packet() take no detail and read the same each time.
 */
#include <gtest/gtest.h>

#include <string>

#include "qorv_server/headless_client/error.h"
#include "spy_host.h"

namespace {

using qorv_server::headless_client::HeadlessClientError;
using qorv_server::headless_client::HeadlessClientErrorKind;

TEST(HeadlessClientError, EveryKindShowsItsFixedText) {
  using K = HeadlessClientErrorKind;
  // Short details such as "x" show that the detail is appended unchanged after the colon. The
  // Official and ScriptedPilot prefixes differ in word order from the "headless client ... failed"
  // pattern, so they can't be built from the kind's name alone.
  const struct {
    HeadlessClientError error;
    const char* text;
  } cases[] = {
      {HeadlessClientError::invalid_configuration(), "invalid headless client configuration"},
      {HeadlessClientError::of(K::Network, "Unavailable"), "headless client network failed: Unavailable"},
      {HeadlessClientError::of(K::Protocol, "x"), "headless client protocol failed: x"},
      {HeadlessClientError::of(K::InputHistory, "x"), "headless client input history failed: x"},
      {HeadlessClientError::of(K::Input, "x"), "headless client input failed: x"},
      {HeadlessClientError::of(K::Logging, "Unavailable"), "headless client logging failed: Unavailable"},
      {HeadlessClientError::of(K::Official, "seal input"), "official headless client failed: seal input"},
      {HeadlessClientError::of(K::ScriptedPilot, "pilot start signal identity drifted"),
       "headless scripted pilot failed: pilot start signal identity drifted"},
      {HeadlessClientError::rejected_packet(), "headless client rejected packet"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.error), c.text);
}

}  // namespace
