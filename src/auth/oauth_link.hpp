#pragma once
// The addresses of a browser sign-in: the loopback callback address, the
// provider's authorize link and the strict checks the link must pass.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url.hpp"

namespace vh {

inline constexpr std::size_t kMaxAuthorizeLinkBytes = 8192;

// "http://127.0.0.1:{port}/auth/callback".
std::string oauth_callback_address(std::uint16_t port);

// Every value of `key` in an application/x-www-form-urlencoded query, in
// order, compared and returned after decoding ("+" is a space).
std::vector<std::string> query_values_by_key(std::string_view query, std::string_view key);
// True when every key of the query is "nonce" (an empty query included).
bool has_only_nonce_keys(std::string_view query);

// What a link that passed every check gives: the serialised link to open and
// the nonce its callback will carry.
struct AuthorizeLink {
  std::string link;
  std::string nonce;
};

// The checks on `url`, in their fixed order; nothing when one fails.
std::optional<AuthorizeLink> check_authorize_link(std::string_view url, std::string_view provider_base,
                                                  std::uint16_t callback_port);

}  // namespace vh
