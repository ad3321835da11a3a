// Reading and atomically replacing the identity files; see identity_files.hpp.
#include "core/identity/identity_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/app/data_dir.hpp"

namespace tessaryn::identity {
namespace {

std::filesystem::path path_of(std::string_view name) { return resolve_data_dir() / name; }

// Reads errno, so it must be called before any other system call can overwrite the failed one's
// code.
Error system_error() { return fail(std::strerror(errno)); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    // Skips a descriptor that failed to open or was already closed through close().
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now so the caller sees the error of the final flush.
  bool close() {
    const int fd = fd_;
    // Cleared before the result is known, so the destructor never closes the number a second time,
    // when it might already belong to another open file.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, crypto::ByteView content) {
  std::size_t done = 0;
  // One write may take only part of the data. If 60 of 100 bytes are taken, the next round writes
  // 40 from offset 60. Empty content skips the loop and succeeds.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the temporary file and renames it over the target; the temporary
// file is removed again on any failure.
Result<void> replace_file(const std::filesystem::path& dir, const std::filesystem::path& target,
                          crypto::ByteView content) {
  // mkstemp overwrites the six X characters in place, so the string must be writable, and temp
  // then holds the real name for rename and unlink.
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd(::mkstemp(temp.data()));
  if (!fd.valid()) return system_error();
  // The order matters: content is flushed and closed before the rename, so the target name never
  // refers to unflushed data. The first failing step skips the rest.
  const bool written = write_all(fd.get(), content) && ::fsync(fd.get()) == 0 && fd.close() &&
                       ::rename(temp.c_str(), target.c_str()) == 0;
  if (!written) {
    // Taken before unlink, which could replace errno with its own.
    Error error = system_error();
    ::unlink(temp.c_str());
    return error;
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return {};
}

}  // namespace

bool file_exists(std::string_view name) {
  struct stat info;
  // Any failure of stat, not just a missing file, reads as "does not exist".
  return ::stat(path_of(name).c_str(), &info) == 0;
}

Result<crypto::Bytes> read_file(std::string_view name) {
  FileDescriptor fd(::open(path_of(name).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return system_error();
  crypto::Bytes content;
  std::uint8_t chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    // A signal that interrupts the read before any data arrives is not an error, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error();
    if (n == 0) break;
    content.insert(content.end(), chunk, chunk + n);
  }
  return content;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For "  bob\n" the first kept index is 2 and the last 4, so the length is 4 - 2 + 1 = 3. The
  // result points into the caller's text.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::optional<std::string> stored_username() {
  auto content = read_file(kUsernameFile);
  if (!content) return std::nullopt;
  const std::string text(content->begin(), content->end());
  const std::string_view name = trimmed(text);
  if (name.empty()) return std::nullopt;
  // Copied because name is a view into the local text.
  return std::string(name);
}

std::optional<std::string> stored_display_name() {
  auto content = read_file(kDisplayNameFile);
  if (!content) return std::nullopt;
  return std::string(content->begin(), content->end());
}

Result<void> write_file(std::string_view name, crypto::ByteView content) {
  const std::filesystem::path target = path_of(name);
  // A path without a folder part would give an empty parent, which can't be created or opened, so
  // the current folder is named instead.
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return replace_file(dir, target, content);
}

Result<void> write_file(std::string_view name, std::string_view text) {
  return write_file(name, crypto::bytes_of(text));
}

Result<void> remove_file(std::string_view name) {
  // A missing file is reported as a failure too; callers that don't mind discard the result.
  if (::unlink(path_of(name).c_str()) != 0) return system_error();
  return {};
}

}  // namespace tessaryn::identity
