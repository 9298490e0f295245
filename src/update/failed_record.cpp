#include "update/failed_record.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/placed_file.h"

namespace velnor {

std::optional<std::filesystem::path> failed_record_path(const App& app) {
  auto dir = app.platform().local_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "update-failed.json";
}

void write_failed_record(const App& app, const std::string& version, const std::string& message) {
  auto path = failed_record_path(app);
  if (!path) return;
  nlohmann::json record{{"message", message}, {"version", version}};
  // Invalid UTF-8 in an error text must not cost the record.
  const std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  if (!out) return;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::optional<std::string> read_failed_record(const App& app, const std::string& version) {
  auto path = failed_record_path(app);
  if (!path) return std::nullopt;
  // Anyone could have put something else there; only a small regular file is read.
  auto read = read_placed_file(*path, MAX_RECORD_BYTES);
  if (!read || !*read) return std::nullopt;
  const std::string& text = **read;
  // The JSON reader would skip a byte-order mark; the record's format has none.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
  // Strings with invalid UTF-8 fail to parse, and outside strings any non-ASCII byte does.
  auto record = nlohmann::json::parse(text, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  auto recorded = record.find("version");
  if (recorded == record.end() || !recorded->is_string() || recorded->get<std::string>() != version)
    return std::nullopt;
  auto message = record.find("message");
  return message != record.end() && message->is_string() ? message->get<std::string>()
                                                         : std::string();
}

void remove_failed_record(const App& app) {
  auto path = failed_record_path(app);
  if (!path) return;
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

}  // namespace velnor
