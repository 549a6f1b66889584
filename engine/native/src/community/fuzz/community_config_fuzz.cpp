// The community configuration reader on arbitrary bytes: it never reads past
// the text, answers only its own codes, and whatever it accepts is a schema 1
// configuration whose base URL the https rule accepts and which reads back the
// same from its canonical form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qorv_native/community_base_url.h"
#include "qorv_native/community_client_config.h"

namespace community = qorv_native::community;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact copy, so a read one byte past the end is caught.
  char* text = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  if (text == nullptr) return 0;
  if (size != 0) std::memcpy(text, data, size);
  community::CommunityClientConfig config;
  const int result = communityClientConfigParse(text, size, &config);
  std::free(text);
  if (result > 0 || result < community::kConfigInvalidBaseUrl || result == community::kConfigIoError) std::abort();
  if (result != community::kConfigOk) return 0;
  const std::size_t length = strnlen(config.base_url, sizeof config.base_url);
  if (config.schema_version != 1 || length == sizeof config.base_url ||
      !community::valid_base_url({config.base_url, length}, community::Schemes::HttpsOnly)) {
    std::abort();
  }
  const std::string canonical =
      std::string("{\"schemaVersion\":1,\"communityBaseUrl\":\"") + config.base_url + "\"}";
  community::CommunityClientConfig again;
  if (communityClientConfigParse(canonical.data(), canonical.size(), &again) != community::kConfigOk ||
      std::strcmp(again.base_url, config.base_url) != 0) {
    std::abort();
  }
  return 0;
}
