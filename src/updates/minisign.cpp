/*
 * Reads minisign keys and signatures from text and checks a message against them with libsodium.
 * The readers undo the optional outer base64, split the file into lines and cut the decoded key or
 * signature line into its fixed parts. MinisignVerifier then takes a parsed pair: construct it,
 * feed every chunk in order to `update`, and call `finish` once. Both signature forms end in the
 * same check of the package signature and of the trusted comment.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace vh {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kMaxFileText = 4096;

// The static local runs sodium_init once, even with several threads arriving together; a result of
// 1 means it was already initialised, so that counts as success too.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Strict standard base64 of one line: the exact size or nothing.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, const char* ignore) {
  // Three bytes per full group of four characters, plus three for a partial group: 56 characters
  // get room for 45 bytes, of which a key line uses 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium stops at the first character it cannot use and may still
  // report success, so the comparison with the text's end is what refuses trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The views point into `text`, which must outlive them. Empty lines inside the text are kept,
// since the readers go by line position, while a final newline adds no line: "a\r\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::optional<std::string> decode_file(std::string_view base64_text) {
  // Base64 of 8192 characters can still decode to 6144 bytes, so the readers apply their own limit
  // of 4096 to the decoded text.
  if (base64_text.size() > kMaxFileText * 2) return std::nullopt;
  auto bytes = decode_base64(base64_text, " \t\r\n");
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

MinisignRead<MinisignPublicKey> read_minisign_public_key(std::string_view file_text) {
  if (file_text.size() > kMaxFileText) return std::string("the public key is too long");
  const auto lines = split_lines(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
    return std::string("the public key has no comment line");
  auto key_line = decode_base64(lines[1], nullptr);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The exact size keeps the fixed offsets
  // below within the buffer.
  if (!key_line || key_line->size() != 42) return std::string("the public key line is not a minisign key");
  if ((*key_line)[0] != 'E' || (*key_line)[1] != 'd') return std::string("the public key is not an Ed25519 key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), key_line->data() + 2, 8);
  std::memcpy(key.key.data(), key_line->data() + 10, 32);
  return key;
}

MinisignRead<MinisignSignature> read_minisign_signature(std::string_view file_text) {
  if (file_text.size() > kMaxFileText) return std::string("the signature is too long");
  const auto lines = split_lines(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix))
    return std::string("the signature has no comment line");
  auto sig_line = decode_base64(lines[1], nullptr);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!sig_line || sig_line->size() != 74) return std::string("the signature line is not a minisign signature");
  MinisignSignature sig;
  if ((*sig_line)[0] != 'E') return std::string("the signature algorithm is not supported");
  // "ED" selects the pre-hashed form and "Ed" the legacy one, which leaves the flag at its default
  // of false.
  if ((*sig_line)[1] == 'D')
    sig.prehashed = true;
  else if ((*sig_line)[1] != 'd')
    return std::string("the signature algorithm is not supported");
  std::memcpy(sig.key_id.data(), sig_line->data() + 2, 8);
  std::memcpy(sig.signature.data(), sig_line->data() + 10, 64);
  if (!lines[2].starts_with(kTrustedPrefix)) return std::string("the signature has no trusted comment");
  // Kept byte for byte after the prefix, because the global signature covers exactly this text;
  // trimming it would make a valid signature fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3], nullptr);
  if (!global || global->size() != 64) return std::string("the signature's global signature is malformed");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

// Two layers of base64 are undone: the outer one may contain spaces and line breaks, the key line
// inside may not.
MinisignRead<MinisignPublicKey> read_encoded_public_key(std::string_view base64_text) {
  auto text = decode_file(base64_text);
  if (!text) return std::string("the public key is not base64 text");
  return read_minisign_public_key(*text);
}

MinisignRead<MinisignSignature> read_encoded_signature(std::string_view base64_text) {
  auto text = decode_file(base64_text);
  if (!text) return std::string("the signature is not base64 text");
  return read_minisign_signature(*text);
}

namespace {

// Both signatures must hold under the same key. `signed_bytes` is the package itself in the legacy
// form and its 64-byte hash in the pre-hashed one.
std::optional<std::string> check_signatures(const MinisignPublicKey& key, const MinisignSignature& signature,
                                            const unsigned char* signed_bytes, std::size_t length) {
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes, length, key.key.data()) != 0)
    return std::string("the package signature does not match");
  // The global signature's message is the 64 signature bytes followed by the comment, so a 20-byte
  // comment makes 84 bytes. This ties the comment to this one signature.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return std::string("the signature's trusted comment does not match");
  return std::nullopt;
}

// The cast relies on the size and alignment asserted in the verifier's constructor; a change to
// HashState has to keep both assertions true.
crypto_generichash_state* hash_state(std::uint8_t* storage) {
  return reinterpret_cast<crypto_generichash_state*>(storage);
}

}  // namespace

MinisignVerifier::MinisignVerifier(const MinisignPublicKey& key, const MinisignSignature& signature)
    : key_(key), signature_(signature) {
  static_assert(sizeof(crypto_generichash_state) <= sizeof(HashState), "room for the hash state");
  static_assert(alignof(crypto_generichash_state) <= alignof(HashState), "the hash state's alignment");
  // An unkeyed hash with the 64-byte output length. `finish` must ask for the same length, as
  // BLAKE2b mixes it into the result.
  if (sodium_ready() && signature_.prehashed)
    crypto_generichash_init(hash_state(state_.bytes), nullptr, 0, crypto_generichash_BYTES_MAX);
}

void MinisignVerifier::update(std::string_view chunk) {
  if (signature_.prehashed)
    crypto_generichash_update(hash_state(state_.bytes), reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
}

// Closes the hash, so it is called once, after the last chunk. Comparing key ids first gives a
// clearer message for a wrong key; the id proves nothing by itself.
std::optional<std::string> MinisignVerifier::finish(std::string_view whole) {
  if (!sodium_ready()) return std::string("the signature library could not start");
  if (signature_.key_id != key_.key_id) return std::string("the package was signed with another key");
  // In the legacy form `update` has kept nothing, so the caller must have held on to the whole
  // message.
  if (!signature_.prehashed)
    return check_signatures(key_, signature_, reinterpret_cast<const unsigned char*>(whole.data()), whole.size());
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(hash_state(state_.bytes), hash, sizeof hash);
  return check_signatures(key_, signature_, hash, sizeof hash);
}

std::optional<std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                           std::string_view message) {
  // The message goes in both ways, since the signature's form decides which of the two calls uses
  // it.
  MinisignVerifier verifier(key, signature);
  verifier.update(message);
  return verifier.finish(message);
}

}  // namespace vh
