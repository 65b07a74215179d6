#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding), decoded strictly: the
// padding must be present and canonical and the unused low bits zero, so one
// byte string has exactly one accepted text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

std::string encode_base64(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

}  // namespace vh
