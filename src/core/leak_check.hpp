#pragma once
// The program ends through _Exit or _exit, past the leak checker's own check
// at the end of the process; sanitizer builds run that check here instead, so
// a leak anywhere in the program still fails the run.
#if defined(__SANITIZE_ADDRESS__)
#define VH_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VH_LEAK_CHECK 1
#endif
#endif

#ifdef VH_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace vh {

// With leaks found this reports them and ends the process as the checker's
// options say; with leak detection off, or without a sanitizer, it does nothing.
inline void check_leaks_before_exit() {
#ifdef VH_LEAK_CHECK
  __lsan_do_leak_check();
#endif
}

}  // namespace vh
