// The floor a decoder run is measured against: the fastest honest way to move
// the same bytes in one process. Reads each input to its end in 1 MiB reads,
// then writes BYTES bytes from one reused 1 MiB buffer into a new OUT file.
//
//   tavrelon-floor OUT BYTES [INPUT...]
//
// Exit status 0 on success, 1 on any failure (with a message on stderr).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kBlock = size_t{1} << 20;

int Fail(const char* what, const char* path) {
  std::fprintf(stderr, "tavrelon-floor: %s %s: %s\n", what, path, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: tavrelon-floor OUT BYTES [INPUT...]\n", stderr);
    return 1;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long bytes = std::strtoull(argv[2], &end, 10);
  if (errno != 0 || end == argv[2] || *end != '\0') {
    std::fprintf(stderr, "tavrelon-floor: bad byte count %s\n", argv[2]);
    return 1;
  }
  // One buffer for reading and writing, touched once so the writes do not
  // fault it in; the decoder's output buffers are its own cost.
  std::vector<char> block(kBlock, '\n');
  // Every byte is read; the sum keeps the reads from being thought useless.
  uint64_t sum = 0;
  for (int i = 3; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY);
    if (fd < 0) return Fail("cannot open", argv[i]);
    for (;;) {
      const ssize_t got = read(fd, block.data(), kBlock);
      if (got < 0) {
        if (errno == EINTR) continue;
        close(fd);
        return Fail("cannot read", argv[i]);
      }
      if (got == 0) break;
      sum += static_cast<unsigned char>(block[static_cast<size_t>(got) - 1]);
    }
    close(fd);
  }
  // Created or emptied, as the decoder's fopen("w+b") does.
  const int out = open(argv[1], O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (out < 0) return Fail("cannot create", argv[1]);
  unsigned long long left = bytes;
  while (left > 0) {
    const size_t want = left < kBlock ? static_cast<size_t>(left) : kBlock;
    const ssize_t put = write(out, block.data(), want);
    if (put < 0) {
      if (errno == EINTR) continue;
      close(out);
      return Fail("cannot write", argv[1]);
    }
    left -= static_cast<unsigned long long>(put);
  }
  if (close(out) != 0) return Fail("cannot close", argv[1]);
  return sum == UINT64_MAX ? 1 : 0;
}
