/*
 * Makes session keys and turns session text into sealed bytes and back with OpenSSL's AES-256-GCM.
 * Sealing fills one buffer laid out as nonce, ciphertext and tag, and opening cuts it apart by the
 * same constants, so the two must change together. Each OpenSSL step has to return 1; any other
 * result gives nullopt, and partly processed data is never returned.
 */
#include "auth/session_crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "backend/text_rules.hpp"

namespace vh {
namespace {

// Frees the context on every return path, the early failures included.
struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

unsigned char* bytes_of(std::string& s, std::size_t at = 0) { return reinterpret_cast<unsigned char*>(s.data() + at); }
const unsigned char* bytes_of(std::string_view s, std::size_t at = 0) {
  return reinterpret_cast<const unsigned char*>(s.data() + at);
}

}  // namespace

std::optional<platform::SessionKey> new_session_key() {
  platform::SessionKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
  return key;
}

std::optional<std::string> seal_session_text(const platform::SessionKey& key, std::string_view text) {
  if (text.size() > kMaxSessionTextBytes) return std::nullopt;
  // GCM ciphertext is as long as its text: 100 bytes of text make 12 + 100 + 16 = 128 bytes.
  std::string out(kSessionNonceBytes + text.size() + kSessionTagBytes, '\0');
  // The nonce is written straight into the front of the output. The same key seals many texts, and
  // GCM breaks down if a nonce repeats under one key.
  if (RAND_bytes(bytes_of(out), static_cast<int>(kSessionNonceBytes)) != 1) return std::nullopt;
  Cipher ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  // The order matters: cipher, nonce length, then key and nonce together, and the tag can be read
  // only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kSessionNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes_of(out)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes_of(out, kSessionNonceBytes), &length, bytes_of(text),
                        static_cast<int>(text.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes_of(out, kSessionNonceBytes + length), &final_length) != 1 ||
      static_cast<std::size_t>(length + final_length) != text.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSessionTagBytes),
                          bytes_of(out, kSessionNonceBytes + text.size())) != 1)
    return std::nullopt;
  return out;
}

std::optional<std::string> open_session_file(const platform::SessionKey& key, std::string_view bytes) {
  // Without this test the subtraction below would wrap around. Exactly 28 bytes gives n = 0.
  if (bytes.size() < kSessionNonceBytes + kSessionTagBytes) return std::nullopt;
  const std::size_t n = bytes.size() - kSessionNonceBytes - kSessionTagBytes;
  // A separate copy, because the control call that sets the tag takes a non-const pointer.
  std::string tag(bytes.substr(kSessionNonceBytes + n));
  // Filled by the update step before the tag has been verified, so it must not be used until the
  // final step has succeeded.
  std::string text(n, '\0');
  Cipher ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  // The tag comparison inside EVP_DecryptFinal_ex is constant-time.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kSessionNonceBytes), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes_of(bytes)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes_of(text), &length, bytes_of(bytes, kSessionNonceBytes),
                        static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kSessionTagBytes), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes_of(text, static_cast<std::size_t>(length)), &final_length) != 1 ||
      static_cast<std::size_t>(length + final_length) != n)
    return std::nullopt;
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace vh
