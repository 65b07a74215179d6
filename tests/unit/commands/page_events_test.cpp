#include "commands/page_events.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace vh {
namespace {

TEST(EventDeliveryScript, RefusesWhatCouldNotBeDeliveredSafely) {
  for (const char* bad : {"", "a b", "a\"b", "a'b", "a\\b", "a\nb", "x)", "é"})
    EXPECT_FALSE(event_delivery_script(bad, "null")) << bad;
  for (const char* bad : {"", "{", "1 2", "undefined", "'x'", "{\"a\":1}x"})
    EXPECT_FALSE(event_delivery_script("ok", bad)) << bad;
  EXPECT_TRUE(event_delivery_script("updates-state", "null"));
  EXPECT_TRUE(event_delivery_script("a/b:c_D-9", "[1]"));
}

TEST(EventDeliveryScript, WritesThePayloadAsAsciiJson) {
  auto script = event_delivery_script("oauth-callback", "{\"id\":\"x\\u2028</script>\\\"\",\"n\":\"ñ\"}");
  ASSERT_TRUE(script);
  for (unsigned char c : *script) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
  EXPECT_EQ(*script,
            "void(window.__vhIpc&&window.__vhIpc.deliver(\"oauth-callback\","
            "{\"id\":\"x\\u2028</script>\\\"\",\"n\":\"\\u00f1\"}))");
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
