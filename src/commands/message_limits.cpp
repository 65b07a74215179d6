/*
 * Examines page JSON without building a value from it. scan_page_message lets the parser drive
 * ScanHandler, which tracks depth and picks out two top-level strings, while within_json_depth
 * merely counts brackets outside strings and leaves syntax to a later parse.
 */
#include "commands/message_limits.hpp"

#include <nlohmann/json.hpp>

namespace vh {
namespace {

// Follows the structure and keeps only the two top-level strings; nothing is built.
class ScanHandler : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ScanHandler(MessageScan& out) : out_(out) {}

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& text) override {
    // `pending_` is set by the key just before this value, and any value or bracket clears it, so
    // a nested "cmd" or one holding a number is not stored.
    if (depth_ == 1 && pending_) *pending_ = text;
    return value();
  }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    pending_ = nullptr;
    if (depth_ == 1 && name == "key") pending_ = &out_.key;
    if (depth_ == 1 && name == "cmd") pending_ = &out_.cmd;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool too_deep() const { return too_deep_; }
  bool top_is_object() const { return top_is_object_; }

 private:
  bool value() {
    pending_ = nullptr;
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) top_is_object_ = object;
    pending_ = nullptr;
    // Level 64 passes and level 65 sets the flag. Parsing goes on, so a key and command that come
    // after the deep part are still found and the caller can answer the call.
    if (++depth_ > kMaxJsonDepth) too_deep_ = true;
    return true;
  }
  bool close() {
    --depth_;
    pending_ = nullptr;
    return true;
  }

  MessageScan& out_;
  std::optional<std::string>* pending_ = nullptr;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  bool top_is_object_ = false;
};

}  // namespace

MessageScan scan_page_message(std::string_view body) {
  MessageScan out;
  ScanHandler handler(out);
  // The SAX pass keeps an explicit stack, not the call stack: any depth is safe here.
  const bool parsed = nlohmann::json::sax_parse(body, &handler, nlohmann::json::input_format_t::json, true);
  out.is_object = parsed && handler.top_is_object();
  out.within_limits = !handler.too_deep() && body.size() <= kMaxPageMessageBytes;
  // A parse that fails late may already have stored strings; they must not outlive it.
  if (!out.is_object) {
    out.key.reset();
    out.cmd.reset();
  }
  return out;
}

bool within_json_depth(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // In the text "a\"[" the escaped quote does not end the string, so the bracket after it is
      // not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With max_depth 2, "[[" passes and a third "[" fails.
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace vh
