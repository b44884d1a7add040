// The files an untrusted model may make the import read, and the one door
// through which they are opened. A model may name files in its own folder and
// below, and in the folder above it unless that is the home folder or the
// root (textures often live in a sibling folder); every path is judged after
// following its links. Only regular files are opened, and never in a way that
// blocks (a FIFO named as a buffer or a material library is refused at once).
#pragma once

#include <assimp/IOSystem.hpp>

#include <cstdint>
#include <string>
#include <vector>

// The folder part of a path as given ("." for a bare name): where a model's
// or a scene's relative names are looked up.
std::string folderOf(const std::string& path);

class ModelFolders {
  public:
    // The folders a model at `modelPath` may read: its own folder (after
    // following links; when the model's name is a link, also the folder it
    // leads to) and that folder's parent unless the parent is the home folder
    // ($HOME, after following links) or the root.
    explicit ModelFolders(const std::string& modelPath);

    const std::vector<std::string>& roots() const { return roots_; }

    // A path the library built from the model's folder, as the model named
    // it ("tex/a.png" for "DIR/tex/a.png" of a model "DIR/m.obj").
    std::string asNamed(const std::string& path) const;

    // True when the existing file `canonicalPath` (links followed) lies in
    // one of the roots.
    bool holds(const std::string& canonicalPath) const;

  private:
    std::vector<std::string> roots_;
    std::string prefix_; // the model's folder as given, with its '/'
};

// How an attempt to open a file a model names ended.
enum class ModelFileOpen { opened, missing, outside, notRegular, tooMany };

struct OpenedModelFile {
    ModelFileOpen result = ModelFileOpen::missing;
    int fd = -1; // open for reading when result == opened (the caller closes it)
    std::uint64_t size = 0;
    std::string canonicalPath;
};

// Opens `path` (relative to the current folder, or absolute) for reading when
// it is a regular file inside `folders`; a FIFO, device or folder is
// refused without waiting.
OpenedModelFile openModelFile(const ModelFolders& folders, const std::string& path);

// The model library's view of the file system during an import: the model
// and every file it names go through openModelFile. The first refusal (a
// file outside the folders, not a regular file, too many opens) is kept, so
// that the import refuses the model with it. Writing is never allowed.
class ModelFileSystem : public Assimp::IOSystem {
  public:
    explicit ModelFileSystem(const ModelFolders& folders) : folders_(folders) {}

    bool Exists(const char* path) const override;
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* path, const char* mode = "rb") override;
    void Close(Assimp::IOStream* stream) override;

    // Empty while nothing was refused, else the reason ("'../x' is outside
    // the model's folder"). A file the library only asked about (Exists) and
    // that lies outside counts when the read failed (readFailed): the library
    // may ask about texture images it does not need.
    std::string refusal(bool readFailed) const {
        return !refusal_.empty() || !readFailed ? refusal_ : probeRefusal_;
    }

    // At most this many opens per import: a model that names one material
    // library thousands of times is refused instead of read again and again.
    static constexpr unsigned kMaxOpens = 256;

  private:
    const ModelFolders& folders_;
    std::string refusal_;
    mutable std::string probeRefusal_;
    unsigned opens_ = 0;
};

// The reason for a refused open, naming the reference as the model gave it.
std::string modelFileRefusal(ModelFileOpen result, const std::string& reference);
