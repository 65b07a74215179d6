#pragma once
// minisign public keys and signatures, and the check of a package against them
// (Ed25519 over the bytes, or over their BLAKE2b-512 hash in the pre-hashed
// form; the trusted comment covered by the global signature).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vh {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A reader's answer: the value, or why the text was refused.
template <class T>
using MinisignRead = std::variant<T, std::string>;

// The text of a public-key file: its comment line, then the key line.
MinisignRead<MinisignPublicKey> read_minisign_public_key(std::string_view file_text);
// The text of a signature file: comment, signature, trusted comment, global signature.
MinisignRead<MinisignSignature> read_minisign_signature(std::string_view file_text);

// As the update settings and manifests carry them: base64 of the whole file.
MinisignRead<MinisignPublicKey> read_encoded_public_key(std::string_view base64_text);
MinisignRead<MinisignSignature> read_encoded_signature(std::string_view base64_text);

// Nothing when the bytes carry a valid signature of that key, else why not.
std::optional<std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                           std::string_view message);

// The same check fed chunk by chunk, so that a pre-hashed signature's hash is
// computed while the package arrives. The legacy form signs the bytes
// themselves, so `finish` reads them whole then.
class MinisignVerifier {
 public:
  MinisignVerifier(const MinisignPublicKey& key, const MinisignSignature& signature);
  void update(std::string_view chunk);
  // `whole` is the complete message; only the legacy form reads it.
  std::optional<std::string> finish(std::string_view whole);

 private:
  // Room for libsodium's crypto_generichash_state, kept opaque here; the type
  // asks for 64-byte alignment (checked where it is used).
  struct alignas(64) HashState {
    std::uint8_t bytes[384];
  };

  MinisignPublicKey key_;
  MinisignSignature signature_;
  HashState state_{};
};

}  // namespace vh
