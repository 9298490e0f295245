// The update states reported to the core with the call `update`; each state
// carries exactly its own members.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/app.h"

namespace velnor {

namespace update_state {
nlohmann::json off(const std::string& current);
nlohmann::json current(const std::string& current);
nlohmann::json checking(const std::string& current);
nlohmann::json downloading(const std::string& current, const std::string& version,
                           uint64_t progress);
nlohmann::json ready(const std::string& current, const std::string& version);
nlohmann::json installing(const std::string& current, const std::string& version);
nlohmann::json error(const std::string& current, const std::string& message);
}  // namespace update_state

inline constexpr const char* DEVELOPMENT_BUILD_NOTICE =
    "a development build does not update itself";

// Sends {"call":"update","state":state} to the core; lost without a trace
// when the link is down.
void report_update_state(const App& app, nlohmann::json state);

// The running program's version, as every report carries it.
std::string current_version(const App& app);

}  // namespace velnor
