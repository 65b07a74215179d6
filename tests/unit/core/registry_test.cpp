/*
 * Checks that Registry holds one value per type, refuses a second one, and remembers the order in
 * which types came.
 */
#include "core/registry.hpp"

#include <gtest/gtest.h>

namespace vh {

struct First { int v = 0; };
struct Second { int v = 0; };

TEST(Registry, KeepsTheFirstValueOfEachTypeInOrder) {
  Registry r;
  EXPECT_TRUE(r.emplace<First>(First{1}));
  // The refused value 2 must not replace the 1 already stored, nor add First to the order again.
  EXPECT_FALSE(r.emplace<First>(First{2}));
  EXPECT_TRUE(r.emplace<Second>(Second{3}));
  EXPECT_EQ(r.get<First>().v, 1);
  EXPECT_EQ(r.get<Second>().v, 3);
  EXPECT_EQ(r.order(), (std::vector<std::type_index>{typeid(First), typeid(Second)}));
}

TEST(Registry, MissingStateIsAProgrammingError) {
  Registry r;
  EXPECT_EQ(r.try_get<First>(), nullptr);
  EXPECT_THROW(r.get<First>(), std::logic_error);
}

}  // namespace vh
