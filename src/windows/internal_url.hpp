#pragma once
#include <string>

#include "core/url.hpp"

namespace vh {

// True for addresses of the embedded pages (the program's own scheme).
bool is_internal_url(const std::string& url);
bool is_internal_url(const Url& url);

}  // namespace vh
