/*
 * Lets the model library open only files a model may name, and only as read-only streams.
 * ModelFolders turns the model's path into the allowed roots, after following links.
 * ModelFileSystem::Open counts each request, then passes the path to openModelFile, which resolves
 * it, checks it against the roots, opens it without following a final link or blocking, and keeps
 * it only if fstat shows a regular file. The descriptor is wrapped in a FileStream that closes it
 * when Close deletes the stream. The first refusal is stored so the import can report it; refusals
 * seen by Exists are kept apart.
 */
#include "tools/model/model_files.h"

#include "tools/model/printable_text.h"

#include <assimp/IOStream.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

// Everything before the last '/', so "a/b/m.obj" gives "a/b"; a name without '/' gives ".".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

namespace {

// The canonical form of an existing path (links followed), empty when it
// cannot be resolved.
std::string canonical(const std::string& path) {
    // realpath with a null buffer allocates the result, released here by free; any missing
    // component makes it fail, giving the empty string.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// "/a/b" gives "/a"; "/a" (slash at 0) and a path without '/' give "/".
std::string parentOf(const std::string& canonicalPath) {
    const auto slash = canonicalPath.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/")
                                                    : canonicalPath.substr(0, slash);
}

// A read-only stream over an open regular file.
class FileStream : public Assimp::IOStream {
  public:
    FileStream(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileStream() override { ::close(fd_); }
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Only whole items are returned: with size 4, count 10 and 9 bytes left, 8 bytes are asked for
    // and 2 is returned. pread at an explicit offset leaves the descriptor's own offset untouched;
    // a short or failed pread ends the loop, and at_ moves only by the bytes read.
    size_t Read(void* buffer, size_t size, size_t count) override {
        if (size == 0 || count == 0)
            return 0;
        const std::uint64_t left = at_ < size_ ? size_ - at_ : 0;
        const std::uint64_t wanted = std::min<std::uint64_t>(count, left / size) * size;
        std::uint64_t done = 0;
        auto* out = static_cast<char*>(buffer);
        while (done < wanted) {
            const ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(wanted - done),
                                      static_cast<off_t>(at_ + done));
            if (n <= 0)
                break;
            done += static_cast<std::uint64_t>(n);
        }
        at_ += done;
        return static_cast<size_t>(done / size);
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    // offset is unsigned, so CUR and END only move forward and END succeeds only with 0. Checking
    // offset > size_ first keeps base + offset from overflowing. With size 100 at 40, CUR 60
    // reaches 100; CUR 61 fails.
    aiReturn Seek(size_t offset, aiOrigin origin) override {
        std::uint64_t base = 0;
        if (origin == aiOrigin_CUR)
            base = at_;
        else if (origin == aiOrigin_END)
            base = size_;
        else if (origin != aiOrigin_SET)
            return aiReturn_FAILURE;
        if (offset > size_ || base + offset > size_)
            return aiReturn_FAILURE;
        at_ = base + offset;
        return aiReturn_SUCCESS;
    }
    size_t Tell() const override { return static_cast<size_t>(at_); }
    size_t FileSize() const override { return static_cast<size_t>(size_); }
    void Flush() override {}

  private:
    int fd_;
    std::uint64_t size_;
    std::uint64_t at_ = 0;
};

} // namespace

ModelFolders::ModelFolders(const std::string& modelPath) {
    const auto slash = modelPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : modelPath.substr(0, slash);
    // Empty for a bare name; otherwise the folder with its '/', which asNamed strips.
    prefix_ = slash == std::string::npos ? std::string() : modelPath.substr(0, slash + 1);
    const char* home = std::getenv("HOME");
    // Canonical, so it compares equal to the canonical parents below; unset or empty HOME gives
    // "", which no parent equals, since parentOf never returns "".
    const std::string homeFolder = home != nullptr && *home != '\0' ? canonical(home) : "";
    // The folder the model is named in, and the one it lies in when the name
    // is a link (the user chose the model: its own link is followed).
    const std::string model = canonical(modelPath);
    // With HOME /home/u, a model /home/u/p/m.obj gives the single root /home/u/p; /data/p/m.obj
    // gives /data/p and /data. A root already present is not added again.
    for (const std::string& own : {canonical(folder), model.empty() ? model : parentOf(model)}) {
        if (own.empty() || std::find(roots_.begin(), roots_.end(), own) != roots_.end())
            continue;
        roots_.push_back(own);
        const std::string parent = parentOf(own);
        if (own != "/" && parent != "/" && parent != homeFolder &&
            std::find(roots_.begin(), roots_.end(), parent) == roots_.end())
            roots_.push_back(parent);
    }
}

std::string ModelFolders::asNamed(const std::string& path) const {
    if (!prefix_.empty() && path.size() > prefix_.size() &&
        path.compare(0, prefix_.size(), prefix_) == 0)
        return path.substr(prefix_.size());
    return path;
}

// The character after the root must be '/', so /data/p2/x is not inside /data/p; a root "/" holds
// every path.
bool ModelFolders::holds(const std::string& canonicalPath) const {
    for (const std::string& root : roots_) {
        if (root == "/")
            return true;
        if (canonicalPath.size() > root.size() &&
            canonicalPath.compare(0, root.size(), root) == 0 && canonicalPath[root.size()] == '/')
            return true;
    }
    return false;
}

OpenedModelFile openModelFile(const ModelFolders& folders, const std::string& path) {
    OpenedModelFile file;
    file.canonicalPath = canonical(path);
    if (file.canonicalPath.empty())
        return file; // missing (or unreadable on the way)
    if (!folders.holds(file.canonicalPath)) {
        file.result = ModelFileOpen::outside;
        return file;
    }
    // Opened by the canonical path, without following a link at its end (a
    // link swapped in since realpath is not followed), and without blocking.
    const int fd = ::open(file.canonicalPath.c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // ELOOP means the last component is now a link, which resolution had already followed, so
        // it is refused as outside.
        file.result = errno == ELOOP ? ModelFileOpen::outside : ModelFileOpen::missing;
        return file;
    }
    // fstat on the descriptor checks the very file opened, not whatever the path names now.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        file.result = ModelFileOpen::notRegular;
        return file;
    }
    // Reads block as usual from here on (the flag mattered only for the open).
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.result = ModelFileOpen::opened;
    file.fd = fd;
    // Taken at open; the stream never reads past this size even if the file grows.
    file.size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

std::string modelFileRefusal(ModelFileOpen result, const std::string& reference) {
    const std::string name = "'" + printableText(reference) + "'";
    switch (result) {
    case ModelFileOpen::outside:
        return name + " is outside the model's folder";
    case ModelFileOpen::notRegular:
        return name + " is not a regular file";
    case ModelFileOpen::tooMany:
        return "names files more than " + std::to_string(ModelFileSystem::kMaxOpens) + " times";
    case ModelFileOpen::missing:
        return name + " not found";
    case ModelFileOpen::opened:
        break;
    }
    return {};
}

// probeRefusal_ is mutable because Exists is const; only the first outside path is kept.
bool ModelFileSystem::Exists(const char* path) const {
    if (path == nullptr)
        return false;
    const std::string resolved = canonical(path);
    if (resolved.empty())
        return false;
    if (!folders_.holds(resolved)) {
        if (probeRefusal_.empty())
            probeRefusal_ = modelFileRefusal(ModelFileOpen::outside, folders_.asNamed(path));
        return false;
    }
    struct stat st {};
    return ::stat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Assimp::IOStream* ModelFileSystem::Open(const char* path, const char* mode) {
    // A mode with 'w', 'a' or '+' asks for writing, which is never allowed.
    if (path == nullptr || mode == nullptr || std::strchr(mode, 'w') != nullptr ||
        std::strchr(mode, 'a') != nullptr || std::strchr(mode, '+') != nullptr)
        return nullptr;
    // Counted before opening, so refused and missing paths use up the limit too.
    if (++opens_ > kMaxOpens) {
        if (refusal_.empty())
            refusal_ = modelFileRefusal(ModelFileOpen::tooMany, folders_.asNamed(path));
        return nullptr;
    }
    OpenedModelFile file = openModelFile(folders_, path);
    if (file.result == ModelFileOpen::opened)
        return new FileStream(file.fd, file.size);
    // A missing file sets no refusal: the library may try names that do not exist.
    if (file.result != ModelFileOpen::missing && refusal_.empty())
        refusal_ = modelFileRefusal(file.result, folders_.asNamed(path));
    return nullptr;
}

// Streams come only from Open; deleting a FileStream closes its descriptor.
void ModelFileSystem::Close(Assimp::IOStream* stream) {
    delete stream;
}
