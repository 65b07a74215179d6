#pragma once
// The service's child process from its creation to its exec.
#include <sys/types.h>

namespace vh {

struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* dir;
  int stdin_read;    // above the standard streams, like stdout_write
  int stdout_write;
  int error_write;  // close-on-exec: carries errno when a step or the exec fails
  pid_t parent;
};

// Starts the child, which shares the shell's memory until its exec, as
// posix_spawn's does: a fork would copy the page tables of the whole shell and
// take copy-on-write faults on the main thread's memory while the child execs.
// posix_spawn itself cannot give the child its parent-death signal. The calling
// thread waits until the child has exec'd or ended. The pid, or -1.
pid_t spawn_service_child(const ChildPlan& plan);

}  // namespace vh
