// SHA-256 over OpenSSL's EVP digest interface.
#include "qorv_native/network_sha256.h"

#include <openssl/evp.h>

namespace {

constexpr int kOk = 0;
constexpr int kInvalid = -2;
constexpr int kFailed = -3;

// The context keeps its OpenSSL state behind an untyped pointer, and this is the one place that
// casts it back.
EVP_MD_CTX* digest_of(qorv_native::NetworkSha256Context* context) { return static_cast<EVP_MD_CTX*>(context->state); }

// EVP_MD_CTX_free accepts null, so an idle context may be closed too. Clearing the pointer
// prevents a second free.
void close(qorv_native::NetworkSha256Context* context) {
  EVP_MD_CTX_free(digest_of(context));
  context->state = nullptr;
}

}  // namespace

namespace qorv_native {

// A null output discards an unfinished hash, and does nothing if the hash was already finished.
ScopedSha256::~ScopedSha256() { networkSha256Final(&context_, nullptr); }

// `out` needs 2 * length + 1 bytes. The high half of each byte comes first, so 0xAF becomes "af".
void write_lower_hex(const std::uint8_t* bytes, std::size_t length, char* out) noexcept {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  out[2 * length] = '\0';
}

// Capital letters fail, and an empty text passes.
bool is_lower_hex(const char* text, std::size_t length) noexcept {
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace qorv_native

extern "C" int networkSha256Init(qorv_native::NetworkSha256Context* context) noexcept {
  if (context == nullptr) return kInvalid;
  // Drops a hash still in progress, so `state` must be null or live, not uninitialized.
  close(context);
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  if (digest == nullptr) return kFailed;
  if (EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(digest);
    return kFailed;
  }
  // Stored only after a successful start; on failure the state stays null and Update refuses the
  // context.
  context->state = digest;
  return kOk;
}

extern "C" int networkSha256Update(qorv_native::NetworkSha256Context* context, const void* data,
                                   std::size_t length) noexcept {
  if (context == nullptr || context->state == nullptr || (data == nullptr && length != 0)) return kInvalid;
  if (length == 0) return kOk;
  return EVP_DigestUpdate(digest_of(context), data, length) == 1 ? kOk : kFailed;
}

extern "C" int networkSha256Final(qorv_native::NetworkSha256Context* context, std::uint8_t* out32) noexcept {
  if (context == nullptr) return kInvalid;
  // Discarding an idle context succeeds, but asking it for a digest is invalid.
  if (context->state == nullptr) return out32 == nullptr ? kOk : kInvalid;
  int status = kOk;
  if (out32 != nullptr) {
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(digest_of(context), out32, &written) != 1 || written != 32) status = kFailed;
  }
  // The context is closed even when the digest failed, so further use needs another Init.
  close(context);
  return status;
}

extern "C" int networkSha256Hex(const void* data, std::size_t length, char* out65) noexcept {
  if (out65 == nullptr) return kInvalid;
  // Set first, so each later failure leaves an empty string.
  out65[0] = '\0';
  if (data == nullptr && length != 0) return kInvalid;
  qorv_native::ScopedSha256 hash;
  std::uint8_t digest[32];
  if (networkSha256Init(hash.get()) != kOk || networkSha256Update(hash.get(), data, length) != kOk ||
      networkSha256Final(hash.get(), digest) != kOk) {
    return kFailed;
  }
  qorv_native::write_lower_hex(digest, sizeof digest, out65);
  return kOk;
}
