/*
 * Feeds KeyRepeatFilter made-up presses and releases and compares its answers: true for a first
 * press, false for the repeat of a held key. Releases are passed on but give no answer. Each case
 * has its own filter, so no held key carries over into the next.
 */
#include "platform/key_repeat.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vh::platform {
namespace {

constexpr unsigned kO = 32, kQ = 24;

struct Key {
  enum { Press, Release } what;
  unsigned key;
  // Unsigned, so a difference stays right across the wrap: from 0xFFFFFF00 to 0x00000200 is 0x300,
  // or 768 ms, which is still within the longest gap.
  std::uint32_t time_ms;
};

TEST(KeyRepeatFilter, ActsOnFirstPressesOnly) {
  // The keyboard repeats after 660 ms, then every 40 ms; 1160 ms is the longest gap.
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::vector<bool> first;  // one answer a press, in order
  } cases[] = {
      {"held: the repeats are no presses",
       {{Key::Press, kO, 1000}, {Key::Press, kO, 1660}, {Key::Press, kO, 1700}, {Key::Press, kO, 1740}},
       {true, false, false, false}},
      {"pressed again after a release",
       {{Key::Press, kO, 1000}, {Key::Release, kO, 1100}, {Key::Press, kO, 1200}, {Key::Press, kO, 1860}},
       {true, true, false}},
      {"a release of another key ends nothing",
       {{Key::Press, kO, 1000}, {Key::Release, kQ, 1100}, {Key::Press, kO, 1660}},
       {true, false}},
      {"another key pressed is a first press, and takes over the repeats",
       {{Key::Press, kO, 1000}, {Key::Press, kQ, 1300}, {Key::Press, kQ, 1960}, {Key::Press, kO, 2000}},
       {true, true, false, true}},
      {"the release went elsewhere: a press after the longest gap is new",
       {{Key::Press, kO, 1000}, {Key::Press, kO, 2160}, {Key::Press, kO, 3321}},
       {true, false, true}},
      {"the server's clock wraps around",
       {{Key::Press, kO, 0xFFFFFF00u}, {Key::Press, kO, 0x00000200u}, {Key::Press, kO, 0x00100000u}},
       {true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit itself still counts as a repeat: 2160 - 1000 is 1160 and answers false, while 3321
    // - 2160 is 1161 and answers true.
    KeyRepeatFilter filter(1160);
    std::vector<bool> first;
    for (const auto& k : c.keys) {
      if (k.what == Key::Press)
        first.push_back(filter.first_press(k.key, k.time_ms));
      else
        filter.released(k.key);
    }
    EXPECT_EQ(first, c.first);
  }
}

}  // namespace
}  // namespace vh::platform
