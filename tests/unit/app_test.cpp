/*
 * Checks how build_app turns a Builder into an App. Registered services are set up in registration
 * order, and each one sees the managed Shell state and the configuration. The first failing
 * service stops the build, and its error becomes the result. The setup hook is stored rather than
 * run. The builder refuses a second managed value of the same type. The fake platform records its
 * calls, so the tests can check which calls the build makes.
 */
#include "platform/app.h"

#include <gtest/gtest.h>

#include "config/app_context.h"
#include "config/backend_data.h"
#include "fake/fake_platform.h"
#include "shell/shell_state.h"

namespace velnor {
namespace {

// A service that notes its set-up in `order` and answers `result`.
Service noting(const std::string& name, std::vector<std::string>& order,
               Result<void> result = ok()) {
  // The lambda captures order by reference, so the vector must outlive the build; name and result
  // are copied, so each service returns its own outcome.
  return Service{name, [name, &order, result](const App& app) {
                   // Services see the managed state and the configuration.
                   EXPECT_EQ(shell_state(app).next_idle_id.load(), 0u);
                   EXPECT_EQ(app.context().config.product_name, "Velnor");
                   order.push_back(name);
                   return result;
                 }};
}

TEST(Builder, SetsUpTheServicesInOrderOfRegistration) {
  testing::FakePlatform platform;
  std::vector<std::string> order;
  int setups = 0;
  Builder builder;
  builder.service(noting("single-instance", order))
      .service(noting("dialog", order))
      .service(noting("autostart", order))
      .service(noting("updater", order));
  builder.manage(std::make_shared<Shell>());
  builder.setup([&](const App&) {
    ++setups;
    return ok();
  });
  // build_app takes the builder by value, so it is moved in.
  auto app = build_app(std::move(builder), platform, build_app_context({}));
  ASSERT_TRUE(app);
  EXPECT_EQ(order, (std::vector<std::string>{"single-instance", "dialog", "autostart", "updater"}));
  // Only initialise reaches the platform; setting up the services makes no platform calls of its
  // own here.
  EXPECT_EQ(platform.calls(), std::vector<std::string>{"initialise"});
  // The hook is handed over for the loop to call, not called by the build.
  EXPECT_EQ(setups, 0);
  ASSERT_TRUE(app->setup_hook());
  // Calling the returned hook runs the lambda once, and its ok() result tests as true.
  EXPECT_TRUE(app->setup_hook()(*app));
  EXPECT_EQ(setups, 1);
}

TEST(Builder, TheFirstFailingServiceEndsTheBuildBeforeTheLaterOnes) {
  testing::FakePlatform platform;
  std::vector<std::string> order;
  Builder builder;
  builder.service(noting("single-instance", order))
      .service(noting("dialog", order, error("no dialogs here")))
      .service(noting("autostart", order));
  builder.manage(std::make_shared<Shell>());
  auto app = build_app(std::move(builder), platform, build_app_context({}));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().text, "no dialogs here");
  // "dialog" is recorded because it ran before returning the error; "autostart" never ran.
  EXPECT_EQ(order, (std::vector<std::string>{"single-instance", "dialog"}));
}

TEST(Builder, RefusesASecondValueOfAManagedType) {
  Builder builder;
  builder.manage(std::make_shared<Shell>());
  // The duplicate is refused at once, inside manage, rather than later at build time.
  EXPECT_THROW(builder.manage(std::make_shared<Shell>()), ProgrammingError);
}

TEST(App, MissingManagedStateIsAProgrammingError) {
  testing::FakePlatform platform;
  // A default Builder with no services still builds; the failure comes only when looking up state
  // it never managed.
  auto app = build_app(Builder(), platform, build_app_context({}));
  ASSERT_TRUE(app);
  EXPECT_THROW(shell_state(*app), ProgrammingError);
}

}  // namespace
}  // namespace velnor
