#pragma once

// Files named by the bytes of their paths, as the system knows them: a name
// need not be valid UTF-8 (a Latin-1 "café.bmp" is a file like any other), and
// it is used exactly as given. Reading refuses anything but a regular file
// without waiting on it; replacing writes a temporary file of a short name
// beside the target (so a target name of up to the file system's 255 bytes
// works), gives it the target's owner, group and permission bits, and renames
// it over the target only once every byte is on disk.

#include <QByteArray>

#include <cstdint>
#include <functional>

namespace files {

enum class Status { ok, cannotOpen, readError, cannotCreate, writeError };

// Opens `path` read-only; a missing file, a folder, a pipe or a device is
// cannotOpen. The open file's size is given in `size`.
class Reader {
  public:
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    Status Open(const QByteArray& path);
    std::int64_t Size() const { return size_; }
    int Descriptor() const { return fd_; }
    // Reads up to `count` bytes from `offset` into `out` (appended); fewer only
    // at the end of the file.
    Status ReadAt(std::int64_t offset, std::int64_t count, QByteArray& out);
    // Reads up to `count` bytes from `offset` into `dest`, which holds at least
    // `count` bytes; `got` tells how many came (fewer only at the end of the file).
    Status ReadInto(std::int64_t offset, std::int64_t count, char* dest, std::int64_t& got);

  private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

// Writes a new file in place of `path` (or a new one): `write` is called with
// a sink that takes the bytes in order and returns false when a write failed.
// The target, if it exists, must be a regular file (else cannotCreate); it is
// replaced only when `write` returned true and every byte reached the disk.
// On any failure the target stays as it was and no temporary file is left.
using Sink = std::function<bool(const char* data, std::int64_t size)>;
Status ReplaceFile(const QByteArray& path, const std::function<bool(const Sink&)>& write);

} // namespace files
