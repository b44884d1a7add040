#include "platform/forms/file_bytes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {
namespace {

constexpr std::size_t kWriteChunk = std::size_t{1} << 20;

// The folder part of a path ("." for a bare name), and the path a symbolic
// link stands for (the file is replaced where the link points, the link stays).
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Resolved(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return path;
    std::string out = real;
    std::free(real);
    return out;
}

// A new, empty temporary file beside the target, created with mode 0666 less
// the umask (as a new target would be). Its name is short, whatever the
// target's: ".tegulo-<pid>-<n>.tmp".
int CreateTemporary(const std::string& folder, std::string& name) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char leaf[64];
        std::snprintf(leaf, sizeof leaf, ".tegulo-%ld-%u.tmp", static_cast<long>(::getpid()),
                      counter++ ^ static_cast<unsigned>(std::time(nullptr) & 0xFFFF) << 16);
        name = folder + "/" + leaf;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

Reader::~Reader() {
    if (fd_ >= 0)
        ::close(fd_);
}

Status Reader::Open(const QByteArray& path) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Non-blocking, so that a pipe does not wait for a writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Status::cannotOpen;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::cannotOpen;
    }
    fd_ = fd;
    size_ = static_cast<std::int64_t>(st.st_size);
    return Status::ok;
}

Status Reader::ReadAt(std::int64_t offset, std::int64_t count, QByteArray& out) {
    if (fd_ < 0)
        return Status::readError;
    const qsizetype start = out.size();
    out.resize(start + static_cast<qsizetype>(count));
    std::int64_t done = 0;
    const Status status = ReadInto(offset, count, out.data() + start, done);
    out.resize(start + static_cast<qsizetype>(status == Status::ok ? done : 0));
    return status;
}

Status Reader::ReadInto(std::int64_t offset, std::int64_t count, char* dest, std::int64_t& got) {
    got = 0;
    if (fd_ < 0)
        return Status::readError;
    while (got < count) {
        const ssize_t n =
            ::pread(fd_, dest + got, static_cast<std::size_t>(count - got), offset + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Status::readError;
        if (n == 0)
            break;
        got += n;
    }
    return Status::ok;
}

Status ReplaceFile(const QByteArray& path, const std::function<bool(const Sink&)>& write) {
    const std::string given(path.constData(), static_cast<std::size_t>(path.size()));
    if (given.empty())
        return Status::cannotCreate;
    struct stat existing;
    const bool exists = ::stat(given.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode))
        return Status::cannotCreate;
    if (!exists && errno != ENOENT)
        return Status::cannotCreate;
    const std::string target = exists ? Resolved(given) : given;

    std::string temporary;
    const int fd = CreateTemporary(FolderOf(target), temporary);
    if (fd < 0)
        return Status::cannotCreate;
    const auto abandon = [&](Status status) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return status;
    };
    if (exists) {
        // Owner and group first (a change of owner may clear the set-id bits),
        // then the permission bits. Changing the owner needs privileges; without
        // them the group alone may still be kept.
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0) {
            // Neither could be kept: the new file has the writer's owner and group.
        }
        if (::fchmod(fd, existing.st_mode & 07777) != 0)
            return abandon(Status::cannotCreate);
    }
    // Pieces are gathered into writes of up to 1 MiB: a picture of narrow rows
    // would otherwise cost a system call per row. A piece of 1 MiB or more goes
    // to the file as it is, after what is pending, with no copy made of it.
    std::vector<char> pending;
    pending.reserve(kWriteChunk);
    const auto writeAll = [fd](const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    };
    const auto flush = [&]() {
        if (!writeAll(pending.data(), pending.size()))
            return false;
        pending.clear();
        return true;
    };
    const Sink sink = [&](const char* data, std::int64_t size) {
        if (size >= static_cast<std::int64_t>(kWriteChunk))
            return flush() && writeAll(data, static_cast<std::size_t>(size));
        while (size > 0) {
            const std::size_t room = kWriteChunk - pending.size();
            const std::size_t n = std::min<std::size_t>(room, static_cast<std::size_t>(size));
            pending.insert(pending.end(), data, data + n);
            data += n;
            size -= static_cast<std::int64_t>(n);
            if (pending.size() == kWriteChunk && !flush())
                return false;
        }
        return true;
    };
    if (!write(sink) || !flush() || ::fsync(fd) != 0)
        return abandon(Status::writeError);
    if (::close(fd) != 0) {
        ::unlink(temporary.c_str());
        return Status::writeError;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return Status::writeError;
    }
    return Status::ok;
}

} // namespace files
