// Large blocks on transparent huge pages. The tables of a big mesh run to
// hundreds of megabytes, and touching them 4 KiB at a time costs a page fault
// each, a large part of a run. Asking for huge pages on the big blocks cuts
// the faults some 500-fold. A big block starts on a huge page and takes whole
// ones to its end: advice on the pages inside a block alone left its head and
// tail, up to 4 MiB a table, on 4 KiB pages, half the faults of a 1M-triangle
// run (here a fault costs microseconds), for at most 2 MiB more resident per
// block. Only the program links this; the library and its tests allocate as
// usual.
#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

#if !defined(__SANITIZE_ADDRESS__) && defined(MADV_HUGEPAGE)

namespace {

constexpr std::size_t kHugePage = std::size_t{1} << 21;
constexpr std::size_t kAdviseFrom = kHugePage;

void* Allocate(std::size_t size) {
  for (;;) {
    void* p = nullptr;
    if (size < kAdviseFrom) {
      p = std::malloc(size != 0 ? size : 1);
    } else if (size <= SIZE_MAX - kHugePage) {
      const std::size_t whole = (size + kHugePage - 1) & ~(kHugePage - 1);
      // A failed advice changes nothing but speed.
      if (posix_memalign(&p, kHugePage, whole) == 0) {
        madvise(p, whole, MADV_HUGEPAGE);
      } else {
        p = nullptr;
      }
    }
    if (p != nullptr) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#endif
