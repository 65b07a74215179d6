// Built without sanitizers: the child runs on the shell's memory, where their
// bookkeeping belongs to the thread it borrows. For the same reason the child
// makes raw system calls only: the C library's wrappers may be a sanitizer's,
// which would record the child's signal handlers and descriptors as the shell's.
#include "backend/service_child.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "backend/service_launch.hpp"

// This file is built without sanitizers, so the build says (VH_THREAD_SANITIZER)
// whether the rest of the program runs under ThreadSanitizer.
#ifndef VH_THREAD_SANITIZER
#define VH_THREAD_SANITIZER 0
#endif

namespace vh {
namespace {

// The kernel's own record of a signal's action and mask (64 signals).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};
constexpr unsigned long kAllSignals = ~0UL;
constexpr unsigned long kNoSignals = 0;
constexpr int kKernelSignals = 64;

[[noreturn]] void fail_in_child(int error_write, int error) {
  ::syscall(SYS_write, error_write, &error, sizeof error);
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

int dup_onto(int from, int to) { return static_cast<int>(::syscall(SYS_dup3, from, to, 0)); }

int child_main(void* argument) {
  const ChildPlan& plan = *static_cast<const ChildPlan*>(argument);
  // The service never outlives the shell, even when the shell ends without its
  // exit path (a crash, SIGKILL).
  if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) fail_in_child(plan.error_write, errno);
  if (::syscall(SYS_getppid) != plan.parent) ::syscall(SYS_exit_group, 127);  // the shell ended before that

  reset_sigint_before_exec();

  long null_device = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_device >= 0 && null_device <= STDERR_FILENO)
    null_device = ::syscall(SYS_fcntl, null_device, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (null_device < 0) fail_in_child(plan.error_write, errno);
  if (dup_onto(plan.stdin_read, STDIN_FILENO) < 0 || dup_onto(plan.stdout_write, STDOUT_FILENO) < 0 ||
      dup_onto(static_cast<int>(null_device), STDERR_FILENO) < 0)
    fail_in_child(plan.error_write, errno);
  if (::syscall(SYS_chdir, plan.dir) != 0) fail_in_child(plan.error_write, errno);

  // Exactly the three standard streams cross the exec, whatever else the
  // process has open without close-on-exec (libraries open descriptors too).
  if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (long fd = STDERR_FILENO + 1; fd < 65536; ++fd) ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
  }

  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &kNoSignals, nullptr, sizeof kNoSignals);
  ::syscall(SYS_execve, plan.program, plan.argv, plan.envp);
  fail_in_child(plan.error_write, errno);
}

}  // namespace

void reset_sigint_before_exec() {
  // Handlers of the shell mean nothing in the child; SIGINT and SIGPIPE start
  // at their defaults even where the shell ignores them.
  for (int signal_number = 1; signal_number <= kKernelSignals; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    KernelSigaction current{};
    if (::syscall(SYS_rt_sigaction, signal_number, nullptr, &current, sizeof current.mask) != 0) continue;
    const bool reset = signal_number == SIGINT || signal_number == SIGPIPE ||
                       (current.handler != SIG_DFL && current.handler != SIG_IGN);
    if (!reset) continue;
    KernelSigaction defaults{};
    defaults.handler = SIG_DFL;
    ::syscall(SYS_rt_sigaction, signal_number, &defaults, nullptr, sizeof defaults.mask);
  }
}

pid_t spawn_service_child(const ChildPlan& plan) {
  // Its own stack, though the memory is shared: the calling thread's stays as it was.
  constexpr size_t kStack = 64 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  // No handler of ours may run in the child, on our memory, before its
  // signals are reset: every signal is blocked, the C library's own too.
  unsigned long previous = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &kAllSignals, &previous, sizeof previous);
#if VH_THREAD_SANITIZER
  // ThreadSanitizer takes a child that shares its memory for a fork of the
  // whole process, and then refuses the shell any new thread: under it the
  // child is forked.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(child_main(const_cast<ChildPlan*>(&plan)));
#else
  const pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                            const_cast<ChildPlan*>(&plan));
#endif
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, sizeof previous);
  ::munmap(stack, kStack);
  return pid;
}

}  // namespace vh
