// Large blocks on transparent huge pages. The tables of a big mesh run to
// hundreds of megabytes, and touching them 4 KiB at a time costs a page fault
// each, a large part of a run. Asking for huge pages on the big blocks cuts
// the faults some 500-fold. Only the program links this; the library and its
// tests allocate as usual.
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
    if (void* p = std::malloc(size != 0 ? size : 1)) {
      if (size >= kAdviseFrom) {
        // Only whole huge pages inside the block; a failed advice changes
        // nothing but speed.
        const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(kHugePage - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
      }
      return p;
    }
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
