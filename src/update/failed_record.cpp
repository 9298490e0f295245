#include "update/failed_record.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/placed_file.h"

namespace velnor {

std::optional<std::filesystem::path> failed_record_path(const App& app) {
  auto dir = app.platform().local_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "update-failed.json";
}

namespace {

// The reader takes no record over MAX_RECORD_BYTES, so a long error text is
// cut to the longest start that fits (whole characters, ending in "…"); a
// record that cannot fit even without its text is not written.
std::optional<std::string> record_text(const std::string& version, const std::string& message) {
  const auto dump = [&](const std::string& text) {
    nlohmann::json record{{"message", text}, {"version", version}};
    // Invalid UTF-8 in an error text must not cost the record.
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string whole = dump(message);
  if (whole.size() <= MAX_RECORD_BYTES) return whole;
  // The escaped length grows with the length kept, so the cut is searched for.
  std::optional<std::string> best;
  size_t low = 0, high = message.size();
  while (low < high) {
    size_t cut = low + (high - low + 1) / 2;
    const size_t at = cut;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    std::string text = dump(message.substr(0, cut) + "\xE2\x80\xA6");
    if (text.size() <= MAX_RECORD_BYTES) {
      best = std::move(text);
      low = at;
    } else {
      high = at - 1;
    }
  }
  if (!best) {
    std::string text = dump("\xE2\x80\xA6");
    if (text.size() <= MAX_RECORD_BYTES) best = std::move(text);
  }
  return best;
}

}  // namespace

void write_failed_record(const App& app, const std::string& version, const std::string& message) {
  auto path = failed_record_path(app);
  if (!path) return;
  auto text = record_text(version, message);
  if (text) (void)replace_placed_file(*path, *text);
}

std::optional<std::string> read_failed_record(const App& app, const std::string& version) {
  auto path = failed_record_path(app);
  if (!path) return std::nullopt;
  // Anyone could have put something else there; only a small regular file is read.
  auto read = read_placed_file(*path, MAX_RECORD_BYTES);
  if (!read || !*read) return std::nullopt;
  const std::string& text = **read;
  // The JSON reader would skip a byte-order mark, and it stops at a NUL byte
  // as at the end; the record's format has neither.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0 || text.find('\0') != std::string::npos)
    return std::nullopt;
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
