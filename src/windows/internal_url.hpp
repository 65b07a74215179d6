#pragma once
#include <string>

namespace vh {

// True for addresses of the embedded pages (the program's own scheme).
bool is_internal_url(const std::string& url);

}  // namespace vh
