#include "capture/base64.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace vh {

std::string base64_encode(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length; clips and screenshots stay far below it.
  if (bytes.size() > (1u << 30)) throw std::length_error("too large to encode");
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');  // and the terminator it writes
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace vh
