// A table of adaptive models that starts each block of them on its first use.
// The compact coder's context tables hold some 600 KB of models, of which a
// small mesh uses a few pages: constructing them all up front made its
// decode mostly page faults and stores. Untouched blocks are never written,
// so a large table costs only the pages its used contexts fall on, and a
// block starts exactly as a constructed one would: what is coded is the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace tavrelon::binary {

template <typename T, size_t kBlock>
class LazyTable {
 public:
  // `count` entries, a whole number of blocks.
  explicit LazyTable(size_t count) : storage_(new Storage[count / kBlock]), ready_((count / kBlock + 63) / 64, 0) {}

  // The block whose first entry is `first` (a multiple of kBlock), started
  // on its first use.
  T* Block(size_t first) {
    const size_t block = first / kBlock;
    uint64_t& word = ready_[block / 64];
    const uint64_t bit = uint64_t{1} << (block % 64);
    if ((word & bit) == 0) {
      for (size_t i = 0; i < kBlock; ++i) new (storage_[block].bytes + i * sizeof(T)) T();
      word |= bit;
    }
    return std::launder(reinterpret_cast<T*>(storage_[block].bytes));
  }

 private:
  // Raw bytes: allocating them writes nothing (T must be trivially
  // destructible, as the models are).
  struct Storage {
    alignas(T) unsigned char bytes[sizeof(T) * kBlock];
  };
  static_assert(std::is_trivially_destructible_v<T>);
  std::unique_ptr<Storage[]> storage_;
  std::vector<uint64_t> ready_;
};

}  // namespace tavrelon::binary
