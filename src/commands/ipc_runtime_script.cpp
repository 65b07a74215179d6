/*
 * Makes the key of one run, writes it with the event command names into the script template, and
 * later compares it with what a page presents. The same key must go to ipc_runtime_script and
 * ipc_key_matches, or the pages' messages will not match.
 */
#include "commands/ipc_runtime_script.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "config/access_tables.hpp"

namespace vh {

// Without extern, a const at namespace scope would have internal linkage and need its value here.
extern const std::string_view kIpcRuntimeTemplate;

namespace {

// Replaces the placeholder together with its quotes by an ASCII-only JSON string, so quotes and
// backslashes in the value arrive escaped. It must occur exactly once, or this throws.
void fill(std::string& script, std::string_view placeholder, std::string_view value) {
  const std::string quoted = "\"" + std::string(placeholder) + "\"";
  const std::string literal = nlohmann::json(std::string(value)).dump(-1, ' ', true);
  auto at = script.find(quoted);
  if (at == std::string::npos || script.find(quoted, at + 1) != std::string::npos)
    throw std::logic_error("IPC runtime placeholder missing or repeated: " + std::string(placeholder));
  script.replace(at, quoted.size(), literal);
}

}  // namespace

std::string_view ipc_runtime_template() { return kIpcRuntimeTemplate; }

std::string ipc_runtime_script(std::string_view key) {
  std::string script(kIpcRuntimeTemplate);
  fill(script, "__VH_IPC_KEY__", key);
  fill(script, "__VH_EVENT_LISTEN__", kEventListen);
  fill(script, "__VH_EVENT_UNLISTEN__", kEventUnlisten);
  fill(script, "__VH_EVENT_EMIT__", kEventEmit);
  fill(script, "__VH_EVENT_EMIT_TO__", kEventEmitTo);
  return script;
}

std::string new_ipc_key() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("no random bytes for the IPC key");
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    key += digits[b >> 4];
    key += digits[b & 15];
  }
  // Unlike a plain memset, this wipe is not optimized away.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

bool ipc_key_matches(std::string_view presented, std::string_view key) {
  // CRYPTO_memcmp needs equal lengths; an empty run key matches nothing.
  if (key.empty() || presented.size() != key.size()) return false;
  return CRYPTO_memcmp(presented.data(), key.data(), key.size()) == 0;
}

}  // namespace vh
