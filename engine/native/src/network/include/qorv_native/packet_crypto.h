#pragma once
// The packet-crypto primitives over OpenSSL 3 libcrypto (EVP only): X25519,
// HMAC-SHA-256, HKDF-SHA-256, ChaCha20-Poly1305, constant-time comparison and
// cleansing. No state survives a call; any thread may call them. Outputs
// belong to the caller and are wiped on every failure after they were
// written. Statuses: 0 success, -2 invalid argument (nothing computed), -3
// the library refused or failed, -4 (open only) the tag did not verify.
#include <cstddef>
#include <cstdint>

extern "C" {
// 1 when ChaCha20-Poly1305, HKDF, HMAC and X25519 can all be fetched.
int networkCryptoAvailable();
// HMAC-SHA-256 into 32 bytes. A null key or message only with length 0.
int networkCryptoHmacSha256(const std::uint8_t* key, std::size_t key_length, const std::uint8_t* message,
                            std::size_t message_length, std::uint8_t* out32);
// HKDF-SHA-256 extract-and-expand into `out_length` (at least 1) bytes; salt
// and info are passed even when empty.
int networkCryptoHkdfSha256(const std::uint8_t* key_material, std::size_t key_material_length,
                            const std::uint8_t* salt, std::size_t salt_length, const std::uint8_t* info,
                            std::size_t info_length, std::uint8_t* out, std::size_t out_length);
// A fresh key pair in raw 32-byte form.
int networkCryptoGenerateX25519KeyPair(std::uint8_t* private_out32, std::uint8_t* public_out32);
// The raw 32-byte shared secret; an all-zero secret (a low-order peer key)
// is -3.
int networkCryptoX25519(const std::uint8_t* private32, const std::uint8_t* peer_public32, std::uint8_t* shared_out32);
// ChaCha20-Poly1305 with a 32-byte key and 12-byte nonce; `output_capacity`
// must hold the plaintext. Writes the 16-byte tag.
int networkCryptoAeadSeal(const std::uint8_t* key32, const std::uint8_t* nonce12, const std::uint8_t* associated_data,
                          std::size_t associated_length, const std::uint8_t* plaintext, std::size_t plaintext_length,
                          std::uint8_t* output, std::size_t output_capacity, std::uint8_t* tag_out16);
// The reverse of seal; -4 when the tag does not verify, and the output then
// holds only zeros.
int networkCryptoAeadOpen(const std::uint8_t* key32, const std::uint8_t* nonce12, const std::uint8_t* associated_data,
                          std::size_t associated_length, const std::uint8_t* ciphertext, std::size_t ciphertext_length,
                          const std::uint8_t* tag16, std::uint8_t* output, std::size_t output_capacity);
// 1 when both are present, the length is non-zero and the bytes are equal.
int networkCryptoConstantTimeEqual(const void* first, const void* second, std::size_t length);
// Wipes the buffer; nothing for null or zero length.
void networkCryptoCleanse(void* buffer, std::size_t length);
}
