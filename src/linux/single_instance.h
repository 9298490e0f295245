// The two ends of a second start's hand-over over a Unix-domain socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace velnor {

// A hand-over is one short line written at once; a peer that takes longer is
// not a second start of ours.
inline constexpr std::chrono::milliseconds HANDOVER_DEADLINE{3000};
inline constexpr size_t MAX_HANDOVERS_IN_PROGRESS = 16;
inline constexpr size_t MAX_HANDOVER_BYTES = 64 * 1024;

struct HandoverLimits {
  std::chrono::milliseconds deadline = HANDOVER_DEADLINE;  // for the whole message
  size_t max_in_progress = MAX_HANDOVERS_IN_PROGRESS;      // more wait to be accepted
};

using HandoverCallback = std::function<void(std::vector<std::string> args, std::string cwd)>;

class HandoverListener;
struct HandoverListenerDeleter {
  void operator()(HandoverListener* listener) const;
};
using HandoverListenerHandle = std::unique_ptr<HandoverListener, HandoverListenerDeleter>;

// Listens on `socket_path` from the default main context, reading every
// connection without blocking; each complete hand-over from a peer of this
// user reaches `callback` there. Ending the handle stops listening.
Result<HandoverListenerHandle> listen_for_handovers(const std::filesystem::path& socket_path,
                                                    HandoverLimits limits,
                                                    HandoverCallback callback);

// The later start's side: hands `args` and the working directory over, or
// gives up when nobody listens; it does not wait for the first one to read it.
// A listener of another user gets nothing, and that is an error.
Result<void> hand_over(const std::filesystem::path& socket_path,
                       const std::vector<std::string>& args);

// The user's directories as the environment gives them; empty when unset.
struct UserDirs {
  std::string runtime;     // $XDG_RUNTIME_DIR
  std::string cache_home;  // $XDG_CACHE_HOME
  std::string home;        // $HOME, else the user's entry in the password database
};

// Where the lock and the socket live: $XDG_RUNTIME_DIR when it is a directory
// of this user that nobody else can write, else the user's cache directory,
// made if missing, as GLib does; an error when that is not private either.
Result<std::filesystem::path> runtime_dir(const UserDirs& dirs);

}  // namespace velnor
