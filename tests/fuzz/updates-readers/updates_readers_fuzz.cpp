// The readers of what the update feed sends: the manifest, minisign keys and
// signatures (plain and base64-wrapped), and the release notes. The first byte
// picks the reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updates/manifest.hpp"
#include "updates/minisign.hpp"
#include "updates/release_notes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      (void)vh::read_release_manifest(text);
      break;
    case 1:
      (void)vh::read_minisign_public_key(text);
      break;
    case 2: {
      auto sig = vh::read_minisign_signature(text);
      if (auto* s = std::get_if<vh::MinisignSignature>(&sig)) (void)vh::verify_minisign(vh::MinisignPublicKey{}, *s, text);
      break;
    }
    case 3:
      (void)vh::read_encoded_public_key(text);
      break;
    case 4:
      (void)vh::read_encoded_signature(text);
      break;
    case 5:
      if (auto notes = vh::parse_release_notes(text)) (void)notes->dump();
      break;
  }
  return 0;
}
