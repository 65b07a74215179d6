/*
 * Makes random version-4 UUIDs from OpenSSL's generator and checks the shape of UUID text, with no
 * state between calls.
 */
#include "core/uuid.hpp"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace vh {

std::string new_uuid_v4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("random source failed");
  // Byte 6 gets the version in its high half and byte 8 the variant in its top two bits: 0xff
  // becomes 0x4f and 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

bool is_uuid_text(std::string_view text) {
  static constexpr size_t kLengths[] = {8, 4, 4, 4, 12};
  size_t part = 0, length = 0;
  for (char c : text) {
    if (c == '-') {
      // A hyphen in the fifth group fails here, so part stays a valid index.
      if (part >= 4 || length != kLengths[part]) return false;
      ++part;
      length = 0;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      ++length;
    } else {
      return false;
    }
  }
  return part == 4 && length == kLengths[4];
}

}  // namespace vh
