/*
 * Gathers a second start's first line under a byte cap, writes the JSON line that hands over its
 * arguments and directory, and reads such a line back, skipping members of the wrong type.
 */
#include "linux/handover_message.h"

#include <nlohmann/json.hpp>

namespace velnor {

HandoverLine::Step HandoverLine::add(std::string_view bytes) {
  // Only the bytes appended now are searched for the newline, since earlier ones held none.
  const size_t searched = data_.size();
  // Nothing past the cap is kept, so a line is taken or refused by its length
  // alone, however its bytes arrive.
  data_.append(bytes.substr(0, max_bytes_ - data_.size()));
  if (const size_t end = data_.find('\n', searched); end != std::string::npos) {
    data_.resize(end);
    return Step::complete;
  }
  // With a cap of 8, nine bytes without a newline keep eight and are refused.
  return data_.size() >= max_bytes_ ? Step::refused : Step::more;
}

std::string handover_line(const std::vector<std::string>& args, const std::string& cwd) {
  // The replace handler writes invalid UTF-8 as replacement characters instead of throwing.
  return nlohmann::json{{"args", args}, {"cwd", cwd}}.dump(
             -1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n";
}

std::optional<Handover> read_handover(std::string_view line) {
  auto message = nlohmann::json::parse(line, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  Handover handover;
  if (auto it = message.find("args"); it != message.end() && it->is_array())
    for (const auto& a : *it)
      if (a.is_string()) handover.args.push_back(a.get<std::string>());
  if (auto it = message.find("cwd"); it != message.end() && it->is_string())
    handover.cwd = it->get<std::string>();
  return handover;
}

}  // namespace velnor
