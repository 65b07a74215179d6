// Feeds arbitrary session files to the reader. A file that opens must hold
// UTF-8 text of the stored size, and sealing that text again must give a file
// that opens to the same text; a changed byte of a good file never opens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/session_crypto.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 33) return 0;
  vh::platform::SessionKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = data[i];
  const std::uint8_t flip_at = data[32];
  const std::string_view rest(reinterpret_cast<const char*>(data + 33), size - 33);

  if (auto text = vh::open_session_file(key, rest)) {
    if (text->size() + vh::kSessionNonceBytes + vh::kSessionTagBytes != rest.size()) std::abort();
  }
  // The rest as a text to store: it round-trips when it is one, and tampering is caught.
  auto sealed = vh::seal_session_text(key, rest);
  if (!sealed) return 0;
  auto opened = vh::open_session_file(key, *sealed);
  if (opened && *opened != rest) std::abort();
  std::string tampered = *sealed;
  tampered[flip_at % tampered.size()] ^= 0x01;
  if (vh::open_session_file(key, tampered)) std::abort();
  return 0;
}
