// The WebAssembly decoder runs on one thread (overlapped.h starts no second
// one there), so std::atomic's wait never has anyone to wait for: the
// decode's waits (src/binary/directory.cpp) find their value already set and
// return before waiting. These stand in for libc++'s waiting functions and
// the clock its inline polling reads, which would link sleeping and
// system_error with printf's number formatting (some 10 KB of the module)
// for nothing. js/build links
// this file only when emscripten builds without threads.
#include <atomic>
#include <chrono>
#include <ctime>

#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
#error "a stand-in for builds without threads only"
#endif

_LIBCPP_BEGIN_NAMESPACE_STD

void __cxx_atomic_notify_one(void const volatile*) {}
void __cxx_atomic_notify_all(void const volatile*) {}
__cxx_contention_t __libcpp_atomic_monitor(void const volatile*) { return 0; }
void __libcpp_atomic_wait(void const volatile*, __cxx_contention_t) {}

void __cxx_atomic_notify_one(__cxx_atomic_contention_t const volatile*) {}
void __cxx_atomic_notify_all(__cxx_atomic_contention_t const volatile*) {}
__cxx_contention_t __libcpp_atomic_monitor(__cxx_atomic_contention_t const volatile*) { return 0; }
void __libcpp_atomic_wait(__cxx_atomic_contention_t const volatile*, __cxx_contention_t) {}

// As libc++'s, without the system_error it throws should the clock fail.
chrono::steady_clock::time_point chrono::steady_clock::now() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return time_point(seconds(now.tv_sec) + nanoseconds(now.tv_nsec));
}

_LIBCPP_END_NAMESPACE_STD
