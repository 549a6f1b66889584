// The packet-crypto primitives over OpenSSL's EVP interface. Every call
// fetches its algorithm and makes its context, and frees both before it
// returns; the library's error queue is not read.
#include "qorv_native/packet_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <climits>
#include <cstring>

#include "qorv_entry_abi/network_group.h"

namespace {

namespace net = qorv_entry_abi::network;

// Besides the key size, this is the length of a SHA-256 output and of X25519 keys and secrets.
constexpr std::size_t kKey = 32;
constexpr int kTag = 16;

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again.
void wipe(void* bytes, std::size_t length) {
  if (bytes != nullptr && length != 0) OPENSSL_cleanse(bytes, length);
}

// Compares without a data-dependent early exit. Any length other than 32 gives false, whatever the
// bytes are.
bool all_zero(const std::uint8_t* bytes, std::size_t length) {
  static constexpr std::uint8_t kZeros[kKey] = {};
  return length == kKey && CRYPTO_memcmp(bytes, kZeros, kKey) == 0;
}

// A present pointer for OpenSSL when the length is 0 and the caller gave none.
const std::uint8_t* or_empty(const std::uint8_t* bytes) {
  static constexpr std::uint8_t kEmpty = 0;
  return bytes != nullptr ? bytes : &kEmpty;
}

int hmac(const std::uint8_t* key, std::size_t key_length, const std::uint8_t* message, std::size_t message_length,
         std::uint8_t* out) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* context = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  char digest[] = "SHA256";
  // The parameters refer to the local `digest` array, so it must live until EVP_MAC_init has read
  // them. A size of 0 makes OpenSSL measure the string itself.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  std::size_t written = 0;
  // The chain stops at the first failure, and a null context covers both a failed fetch and a
  // failed allocation.
  const bool ok = context != nullptr && EVP_MAC_init(context, or_empty(key), key_length, params) == 1 &&
                  EVP_MAC_update(context, or_empty(message), message_length) == 1 &&
                  EVP_MAC_final(context, out, &written, kKey) == 1 && written == kKey;
  // The free functions accept null, so one exit serves each outcome.
  EVP_MAC_CTX_free(context);
  EVP_MAC_free(mac);
  return ok ? net::kOk : net::kFailed;
}

int hkdf(const std::uint8_t* key_material, std::size_t key_material_length, const std::uint8_t* salt,
         std::size_t salt_length, const std::uint8_t* info, std::size_t info_length, std::uint8_t* out,
         std::size_t out_length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* context = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  char mode[] = "EXTRACT_AND_EXPAND";
  char digest[] = "SHA256";
  // The constructors want writable pointers, hence the const_casts, but the derivation only reads
  // these inputs. or_empty gives an absent salt or info a real address with length 0.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, mode, 0),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(or_empty(key_material)),
                                        key_material_length),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(or_empty(salt)), salt_length),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(or_empty(info)), info_length),
      OSSL_PARAM_construct_end()};
  const bool ok = context != nullptr && EVP_KDF_derive(context, out, out_length, params) == 1;
  EVP_KDF_CTX_free(context);
  EVP_KDF_free(kdf);
  return ok ? net::kOk : net::kFailed;
}

int generate_pair(std::uint8_t* private_out, std::uint8_t* public_out) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr);
  EVP_PKEY* key = nullptr;
  // On entry each length states the room available and on return the bytes written, hence the
  // checks against 32 afterwards.
  std::size_t private_length = kKey;
  std::size_t public_length = kKey;
  // The private key is written before the public one, so a late failure can leave it in the
  // output; the calling function wipes both.
  const bool ok = context != nullptr && EVP_PKEY_keygen_init(context) == 1 &&
                  EVP_PKEY_generate(context, &key) == 1 &&
                  EVP_PKEY_get_raw_private_key(key, private_out, &private_length) == 1 && private_length == kKey &&
                  EVP_PKEY_get_raw_public_key(key, public_out, &public_length) == 1 && public_length == kKey;
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(context);
  return ok ? net::kOk : net::kFailed;
}

int agree(const std::uint8_t* private_key, const std::uint8_t* peer_public, std::uint8_t* shared) {
  EVP_PKEY* own = EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, private_key, kKey);
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer_public, kKey);
  EVP_PKEY_CTX* context = own != nullptr ? EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr) : nullptr;
  std::size_t length = kKey;
  // Some peer keys give an all-zero secret whatever the own key is. Such a secret depends on
  // nothing private, so it counts as a failed agreement.
  const bool ok = context != nullptr && peer != nullptr && EVP_PKEY_derive_init(context) == 1 &&
                  EVP_PKEY_derive_set_peer(context, peer) == 1 && EVP_PKEY_derive(context, shared, &length) == 1 &&
                  length == kKey && !all_zero(shared, length);
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(own);
  return ok ? net::kOk : net::kFailed;
}

// Seals (tag_out set) or opens (tag_in set) one ChaCha20-Poly1305 message;
// see the header.
int process_aead(const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* associated_data,
                 std::size_t associated_length, const std::uint8_t* input, std::size_t input_length,
                 std::uint8_t* output, std::size_t output_capacity, const std::uint8_t* tag_in,
                 std::uint8_t* tag_out) {
  // The tag pointers choose the direction. Seal passes only `tag_out` and open only `tag_in`; if
  // the caller's tag was null, both are null and the check below refuses the call.
  const bool seal = tag_out != nullptr;
  // EVP_CipherUpdate takes its length as an int, hence the INT_MAX limits. The output may be
  // larger than the input, but only input_length bytes of it are touched.
  if (key == nullptr || nonce == nullptr || (seal ? tag_out : tag_in) == nullptr ||
      (associated_data == nullptr && associated_length != 0) || (input == nullptr && input_length != 0) ||
      output == nullptr || output_capacity < input_length || associated_length > INT_MAX || input_length > INT_MAX) {
    return net::kInvalidArgument;
  }
  // Clears the output before the input is read, so the two must not overlap: an in-place call
  // would erase its own message.
  std::memset(output, 0, input_length);
  std::uint8_t expected_tag[kTag] = {};
  // The control call takes a non-const pointer, so the tag is handed over as a local copy.
  if (!seal) std::memcpy(expected_tag, tag_in, kTag);

  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int status = net::kFailed;
  int produced = 0;
  int finished = 0;
  // When opening, the expected tag has to be set before the final step, which compares against it.
  bool ok = context != nullptr &&
            EVP_CipherInit_ex2(context, EVP_chacha20_poly1305(), key, nonce, seal ? 1 : 0, nullptr) == 1 &&
            (seal || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, kTag, expected_tag) == 1);
  if (ok && associated_length != 0) {
    int ignored = 0;
    // A null output marks these bytes as associated data: authenticated, not encrypted. They must
    // go in before the message.
    ok = EVP_CipherUpdate(context, nullptr, &ignored, associated_data, static_cast<int>(associated_length)) == 1;
  }
  // An empty message skips this step, but the final step still authenticates the associated data.
  if (ok && input_length != 0) {
    ok = EVP_CipherUpdate(context, output, &produced, input, static_cast<int>(input_length)) == 1;
  }
  if (ok) {
    if (EVP_CipherFinal_ex(context, output + produced, &finished) != 1) {
      // When opening, a failure at this point means the tag did not match. Other library failures
      // keep kFailed, so callers can tell the two apart.
      status = seal ? net::kFailed : net::kAuthenticationFailed;
      ok = false;
    }
  }
  // ChaCha20 is a stream cipher without padding, so 100 bytes in must give 100 out over both
  // steps.
  if (ok) ok = static_cast<std::size_t>(produced) + static_cast<std::size_t>(finished) == input_length;
  // The tag exists only after the final step.
  if (ok && seal) ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, kTag, tag_out) == 1;
  EVP_CIPHER_CTX_free(context);
  OPENSSL_cleanse(expected_tag, sizeof expected_tag);
  if (ok) return net::kOk;
  // Decrypted bytes reach the output before the tag has been checked, so this wipe keeps
  // unauthenticated plaintext from the caller.
  wipe(output, input_length);
  if (seal) wipe(tag_out, kTag);
  return status;
}

}  // namespace

// Probes for the four algorithms and returns 1 only if each is found. The handles are released
// again, so later calls fetch their own.
extern "C" int networkCryptoAvailable() {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "CHACHA20-POLY1305", nullptr);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_PKEY_CTX* exchange = EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr);
  const bool all = cipher != nullptr && kdf != nullptr && mac != nullptr && exchange != nullptr;
  EVP_PKEY_CTX_free(exchange);
  EVP_MAC_free(mac);
  EVP_KDF_free(kdf);
  EVP_CIPHER_free(cipher);
  return all ? 1 : 0;
}

extern "C" int networkCryptoHmacSha256(const std::uint8_t* key, std::size_t key_length, const std::uint8_t* message,
                                       std::size_t message_length, std::uint8_t* out32) {
  if ((key == nullptr && key_length != 0) || (message == nullptr && message_length != 0) || out32 == nullptr) {
    return net::kInvalidArgument;
  }
  // Cleared before the key and message are read, so `out32` must not overlap either.
  std::memset(out32, 0, kKey);
  const int status = hmac(key, key_length, message, message_length, out32);
  if (status != net::kOk) wipe(out32, kKey);
  return status;
}

extern "C" int networkCryptoHkdfSha256(const std::uint8_t* key_material, std::size_t key_material_length,
                                       const std::uint8_t* salt, std::size_t salt_length, const std::uint8_t* info,
                                       std::size_t info_length, std::uint8_t* out, std::size_t out_length) {
  if ((key_material == nullptr && key_material_length != 0) || (salt == nullptr && salt_length != 0) ||
      (info == nullptr && info_length != 0) || out == nullptr || out_length == 0) {
    return net::kInvalidArgument;
  }
  // As the output is cleared first, it must not share memory with the key material, salt or info.
  std::memset(out, 0, out_length);
  const int status = hkdf(key_material, key_material_length, salt, salt_length, info, info_length, out, out_length);
  if (status != net::kOk) wipe(out, out_length);
  return status;
}

extern "C" int networkCryptoGenerateX25519KeyPair(std::uint8_t* private_out32, std::uint8_t* public_out32) {
  if (private_out32 == nullptr || public_out32 == nullptr) return net::kInvalidArgument;
  std::memset(private_out32, 0, kKey);
  std::memset(public_out32, 0, kKey);
  const int status = generate_pair(private_out32, public_out32);
  // Neither half is kept on failure, even if one was already complete.
  if (status != net::kOk) {
    wipe(private_out32, kKey);
    wipe(public_out32, kKey);
  }
  return status;
}

extern "C" int networkCryptoX25519(const std::uint8_t* private32, const std::uint8_t* peer_public32,
                                   std::uint8_t* shared_out32) {
  if (private32 == nullptr || peer_public32 == nullptr || shared_out32 == nullptr) return net::kInvalidArgument;
  // Writing the secret over the private or peer key is not possible, because this clears the
  // buffer before agree reads them.
  std::memset(shared_out32, 0, kKey);
  const int status = agree(private32, peer_public32, shared_out32);
  if (status != net::kOk) wipe(shared_out32, kKey);
  return status;
}

// The null `tag_in` makes process_aead encrypt and return a tag.
extern "C" int networkCryptoAeadSeal(const std::uint8_t* key32, const std::uint8_t* nonce12,
                                     const std::uint8_t* associated_data, std::size_t associated_length,
                                     const std::uint8_t* plaintext, std::size_t plaintext_length,
                                     std::uint8_t* output, std::size_t output_capacity, std::uint8_t* tag_out16) {
  return process_aead(key32, nonce12, associated_data, associated_length, plaintext, plaintext_length, output,
                      output_capacity, nullptr, tag_out16);
}

// The null `tag_out` makes process_aead verify `tag16` and decrypt.
extern "C" int networkCryptoAeadOpen(const std::uint8_t* key32, const std::uint8_t* nonce12,
                                     const std::uint8_t* associated_data, std::size_t associated_length,
                                     const std::uint8_t* ciphertext, std::size_t ciphertext_length,
                                     const std::uint8_t* tag16, std::uint8_t* output, std::size_t output_capacity) {
  return process_aead(key32, nonce12, associated_data, associated_length, ciphertext, ciphertext_length, output,
                      output_capacity, tag16, nullptr);
}

extern "C" int networkCryptoConstantTimeEqual(const void* first, const void* second, std::size_t length) {
  // Unusable arguments count as unequal, so two empty inputs do not match.
  if (first == nullptr || second == nullptr || length == 0) return 0;
  return CRYPTO_memcmp(first, second, length) == 0 ? 1 : 0;
}

extern "C" void networkCryptoCleanse(void* buffer, std::size_t length) { wipe(buffer, length); }
