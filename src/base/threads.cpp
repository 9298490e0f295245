/*
 * Runs a function on a pthread with a chosen stack size and name and joins it, passing both to the
 * thread on the heap.
 */
#include "base/threads.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace velnor {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_entry(void* arg) {
  // The thread takes ownership of the start data; when the create fails, the caller deletes it
  // instead.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  // Linux keeps thread names to 15 bytes.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

}  // namespace

Result<void> run_joined_thread(const std::string& name, size_t stack_size,
                               std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return error(std::strerror(rc));
  // A refused stack size skips the create, but the attributes are still destroyed and the start
  // data freed.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  auto* start = new ThreadStart{name, std::move(body)};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_entry, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return error(std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  return ok();
}

}  // namespace velnor
