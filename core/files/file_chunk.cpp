// A single read on purpose: callers know the file size and ask again. Only
// regular files: a FIFO or device could block the reading worker for good.
#include "core/files/file_chunk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/files/os_error.hpp"
#include "core/files/unique_fd.hpp"

namespace tessaryn::files {

Result<std::vector<uint8_t>> read_file_chunk(const std::string& path, uint64_t offset, uint64_t length) {
  if (path.find('\0') != std::string::npos) return fail("failed to open file: path contains a NUL character");
  // Non-blocking so that opening a FIFO without a writer returns at once.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return os_error("failed to open file: ");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error("failed to open file: ");
  if (S_ISDIR(st.st_mode)) return os_error("failed to open file: ", EISDIR);
  if (!S_ISREG(st.st_mode)) return fail("failed to open file: not a regular file");
  // Offsets past the signed range wrap negative and fail like any bad seek.
  if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return os_error("failed to seek: ");
  std::vector<uint8_t> bytes(std::min(length, kMaxChunkBytes));
  ssize_t n;
  do {
    n = ::read(fd.get(), bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return os_error("failed to read: ");
  bytes.resize(static_cast<size_t>(n));
  return bytes;
}

}  // namespace tessaryn::files
