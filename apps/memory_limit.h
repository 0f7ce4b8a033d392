// What the programs do about a limit on their address space.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#endif

namespace tavrelon {

// Under an address-space limit (ulimit -v) glibc's arena for a second thread
// cannot reserve its 64 MiB heap, and each of that thread's allocations then
// tries again and falls back to an mmap of its own: an encode of bunny00
// took 2.2 s instead of 0.7. One arena serves both threads then.
inline void OneArenaUnderAddressLimit() {
#if defined(__GLIBC__)
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace tavrelon
