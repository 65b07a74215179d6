#include "commands/page_events.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "commands/message_limits.hpp"

namespace vh {
namespace {

// What the page's JSON.parse reads from a delivery script: the script ends in
// JSON.parse("..."), whose argument is a JSON string as well.
std::string text_the_page_parses(const std::string& script) {
  const std::string call = ",JSON.parse(";
  auto at = script.find(call);
  EXPECT_NE(at, std::string::npos) << script;
  EXPECT_TRUE(script.ends_with(")))")) << script;
  if (at == std::string::npos) return {};
  at += call.size();
  return nlohmann::json::parse(script.substr(at, script.size() - 3 - at)).get<std::string>();
}

TEST(EventDeliveryScript, RefusesWhatCouldNotBeDeliveredSafely) {
  for (const char* bad : {"", "a b", "a\"b", "a'b", "a\\b", "a\nb", "x)", "é"})
    EXPECT_FALSE(event_delivery_script(bad, "null")) << bad;
  // Not one JSON text as a page reads it: a byte-order mark is no JSON white space
  // there, text that is not UTF-8 has no meaning, and a NUL byte is no end of
  // the text there but a character outside any JSON.
  using namespace std::string_literals;
  for (const std::string& bad :
       {""s, "{"s, "1 2"s, "undefined"s, "'x'"s, "{\"a\":1}x"s, "\xEF\xBB\xBFnull"s, "\"\xC3\""s, "[1,]"s,
        "{\"a\":1}\0garbage"s, "null\0"s, "[1]\0 "s, "\0"s, "\"a\"\0\"b\""s})
    EXPECT_FALSE(event_delivery_script("ok", bad)) << testing::PrintToString(bad);
  EXPECT_FALSE(event_delivery_script("ok", std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']')));
  EXPECT_TRUE(event_delivery_script("ok", std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')));
  EXPECT_TRUE(event_delivery_script("updates-state", "null"));
  EXPECT_TRUE(event_delivery_script("a/b:c_D-9", "[1]"));
}

// The page gets the payload's own text: keys in the order written, numbers and
// strings as written, and nothing in the script outside ASCII.
TEST(EventDeliveryScript, HandsThePageThePayloadAsWritten) {
  const char* payloads[] = {
      R"({"version":"1.2.0","state":"idle","next":null,"progress":0,"notes":null})",
      R"({"z":1,"a":{"y":[3,{"b":1,"a":2}],"x":true}})",
      R"( { "spaced" : [ 1 , 2 ] } )",
      R"({"id":"x\u2028</script>\")))//","n":"ñ","e":"😀","nul":"\u0000"})",
      R"({"__proto__":{"polluted":true},"big":12345678901234567890,"f":1.50})",
      R"("just a string")",
  };
  for (const char* payload : payloads) {
    SCOPED_TRACE(payload);
    auto script = event_delivery_script("oauth-callback", payload);
    ASSERT_TRUE(script);
    EXPECT_TRUE(script->starts_with("void(window.__vhIpc&&window.__vhIpc.deliver(\"oauth-callback\",JSON.parse(\""));
    for (unsigned char c : *script) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
    EXPECT_EQ(text_the_page_parses(*script), payload);
  }
}

class EmitToPage : public test::CommandFixture {};

TEST_F(EmitToPage, EvaluatesOnTheMainThreadInExistingWindowsOnly) {
  EXPECT_TRUE(emit_to_page("overlay", "overlay-state", "true"));
  EXPECT_EQ(windows.windows["overlay"].scripts.size(), 1u);  // at once: this is the main thread
  EXPECT_TRUE(emit_to_page("overlay-menu", "overlay-state", "true"));
  EXPECT_FALSE(emit_to_page("overlay", "overlay state", "true"));

  std::thread([] {
    emit_to_all("updates-state", R"({"state":"idle"})");
  }).join();
  EXPECT_TRUE(windows.windows["main"].scripts.empty());
  loop.run_pending();
  EXPECT_EQ(windows.windows["main"].scripts.size(), 1u);
  EXPECT_EQ(windows.windows["overlay"].scripts.size(), 2u);
}

}  // namespace
}  // namespace vh
