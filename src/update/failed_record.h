// update-failed.json: the version whose install failed and the error's text,
// so that automatic rounds do not fetch it again and again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/app.h"

namespace velnor {

// A record holds a version and one error text; anything larger is not one.
inline constexpr size_t MAX_RECORD_BYTES = 1024;

std::optional<std::filesystem::path> failed_record_path(const App& app);

// Never fails toward the caller; a record that cannot be written is simply absent.
void write_failed_record(const App& app, const std::string& version, const std::string& message);

// The recorded error text when the record names exactly `version`; an absent
// or unreadable record, or one for another version, gives nothing.
std::optional<std::string> read_failed_record(const App& app, const std::string& version);

// Removes the record; every error, a missing file included, is ignored.
void remove_failed_record(const App& app);

}  // namespace velnor
