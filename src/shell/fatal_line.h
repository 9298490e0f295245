// Every fatal error also reaches standard error, so a terminal or a service
// log shows what the dialog said.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velnor {

// Writes the dialog's text as one line on standard error, followed by
// " (tried: COMMAND)" when the error is about a command that was started.
void write_fatal_line(std::string_view text, std::string_view tried = {});

// A command line as a shell would take it back: words quoted where needed.
std::string command_line_text(const std::string& program, const std::vector<std::string>& args);

}  // namespace velnor
