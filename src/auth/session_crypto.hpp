#pragma once
// The session file's format: a 12-byte nonce, the AES-256-GCM ciphertext of the
// text, and the 16-byte tag; no associated data.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/key_store.hpp"

namespace vh {

inline constexpr std::size_t kSessionNonceBytes = 12;
inline constexpr std::size_t kSessionTagBytes = 16;
inline constexpr std::size_t kMaxSessionTextBytes = 65536;

// A fresh nonce from the system's random source each time; nothing when the
// source or the cipher fails.
std::optional<std::string> seal_session_text(const platform::SessionKey& key, std::string_view text);

// The text, when the bytes are long enough, the tag verifies and the text is UTF-8.
std::optional<std::string> open_session_file(const platform::SessionKey& key, std::string_view bytes);

// 32 bytes from the system's random source.
std::optional<platform::SessionKey> new_session_key();

}  // namespace vh
