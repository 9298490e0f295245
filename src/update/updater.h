// What the update round and the recovery flow ask of the updater service: an
// updater that checks for a newer release, and the offered update that
// downloads, verifies and installs itself. Tests put a fake behind it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/large_buffer.h"
#include "base/result.h"
#include "platform/app.h"

namespace velnor {

// Called once per received piece: its length and the total length the server
// declared for the download (none when it declared none).
using ChunkCallback = std::function<void(uint64_t length, std::optional<uint64_t> total)>;
using FinishCallback = std::function<void()>;

class Update {
 public:
  virtual ~Update() = default;
  virtual std::string version() const = 0;
  // Request time-out of the download, in place of the one taken from the updater.
  virtual void set_timeout(std::chrono::milliseconds timeout) = 0;
  // The whole file, once its signature verified against the trusted key.
  virtual Result<ByteBuffer> download(const ChunkCallback& on_chunk,
                                      const FinishCallback& on_finish) = 0;
  // Starts the installer and ends the process with exit code 0; returns only
  // on failure, or where the platform lets the process go on.
  virtual Result<void> install(ByteBuffer bytes) = 0;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // The update on offer, or null when nothing newer than the running version is out.
  virtual Result<std::unique_ptr<Update>> check() = 0;
};

using UpdaterTimeout = std::optional<std::chrono::milliseconds>;

// Managed state registered by the updater service.
struct UpdaterService {
  std::function<Result<std::unique_ptr<Updater>>(const App&, UpdaterTimeout)> build;
};

// An updater for the application, with an optional request time-out.
Result<std::unique_ptr<Updater>> build_updater(const App& app, UpdaterTimeout timeout);

}  // namespace velnor
