#include "app/context_thread.hpp"

#include <pthread.h>

#include "platform/folders.hpp"

namespace vh {
namespace {

struct Job {
  std::optional<AppContext> result;
};

void* build(void* arg) {
  auto* job = static_cast<Job*>(arg);
  pthread_setname_np(pthread_self(), "vh-context");
  try {
    job->result = generated_context(load_updater_settings(platform::resource_dir()));
  } catch (...) {
    job->result.reset();
  }
  return nullptr;
}

}  // namespace

std::optional<AppContext> build_context_on_thread() {
  Job job;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, kContextThreadStack) == 0 &&
                 pthread_create(&thread, &attr, build, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return std::nullopt;
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace vh
