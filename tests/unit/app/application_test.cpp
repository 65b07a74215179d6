#include "app/application.hpp"

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "core/registry.hpp"

namespace vh {
namespace {

// A command without its work would answer every page with an internal error.
TEST(Application, InstallsTheWorkOfEveryCommand) {
  registry().clear();
  AppContext context = generated_context({"", ""});
  Application application(context);
  EXPECT_EQ(application.dispatcher().commands_without_handler(), std::vector<std::string_view>{});
  registry().clear();
}

}  // namespace
}  // namespace vh
