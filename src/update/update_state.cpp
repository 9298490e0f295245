/*
 * Builds the JSON object for each update state and sends it to the core. Every state carries
 * "state" and "current". The states naming an offered version add "version", downloading also adds
 * "progress", and off and error add "message". report_update_state wraps a state in an object with
 * "call" set to "update".
 */
#include "update/update_state.h"

#include "config/app_context.h"
#include "shell/core_link.h"

namespace velnor {
namespace update_state {
namespace {

nlohmann::json base(const char* word, const std::string& current) {
  return {{"state", word}, {"current", current}};
}

nlohmann::json with_version(const char* word, const std::string& current,
                            const std::string& version) {
  auto s = base(word, current);
  s["version"] = version;
  return s;
}

nlohmann::json with_message(const char* word, const std::string& current,
                            const std::string& message) {
  auto s = base(word, current);
  s["message"] = message;
  return s;
}

}  // namespace

nlohmann::json off(const std::string& cur) {
  // The off state always carries the development-build notice as its message.
  return with_message("off", cur, DEVELOPMENT_BUILD_NOTICE);
}
nlohmann::json current(const std::string& cur) {
  return base("current", cur);
}
nlohmann::json checking(const std::string& cur) {
  return base("checking", cur);
}
nlohmann::json downloading(const std::string& cur, const std::string& version, uint64_t progress) {
  auto s = with_version("downloading", cur, version);
  // The progress is the whole percent that run_update_round takes from ProgressRule.
  s["progress"] = progress;
  return s;
}
nlohmann::json ready(const std::string& cur, const std::string& v) {
  return with_version("ready", cur, v);
}
nlohmann::json installing(const std::string& cur, const std::string& v) {
  return with_version("installing", cur, v);
}
nlohmann::json error(const std::string& cur, const std::string& m) {
  return with_message("error", cur, m);
}

}  // namespace update_state

void report_update_state(const App& app, nlohmann::json state) {
  send_to_core(app, nlohmann::json{{"call", "update"}, {"state", std::move(state)}});
}

std::string current_version(const App& app) {
  // The package version from the app context, in string form.
  return app.context().package.version.to_string();
}

}  // namespace velnor
