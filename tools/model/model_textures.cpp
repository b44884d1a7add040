#include "tools/model/model_textures.h"

#include "tools/model/model_files.h"
#include "tools/model/printable_text.h"
#include "tools/model/texture_fit.h"

#include <assimp/scene.h>
#include <assimp/texture.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <unistd.h>

#include <cstring>

namespace {

// Largest image file taken, and largest side (the engine's own limit is higher).
constexpr qint64 kMaxImageBytes = 256LL << 20;
constexpr int kMaxImageSide = 16384;

std::string dirOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Reads an image file the model names, of at most kMaxImageBytes, when the
// model may read it (model_files.h); `outside` is set when it is refused for
// lying outside the model's folders.
bool readImageFile(const ModelFolders& folders, const std::string& path, QByteArray& bytes,
                   bool& outside) {
    OpenedModelFile opened = openModelFile(folders, path);
    outside = outside || opened.result == ModelFileOpen::outside;
    if (opened.result != ModelFileOpen::opened)
        return false;
    QFile f;
    if (opened.size > static_cast<std::uint64_t>(kMaxImageBytes) ||
        !f.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened.fd);
        return false;
    }
    bytes = f.readAll();
    return static_cast<std::uint64_t>(bytes.size()) == opened.size;
}

// The format Qt decodes the bytes as ("png", "jpeg", ...), empty when it cannot
// read them or the picture is too large.
std::string readableFormat(const QByteArray& bytes) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return {};
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxImageSide || size.height() > kMaxImageSide))
        return {};
    return reader.format().toStdString();
}

} // namespace

std::string safeTextureStem(const std::string& reference) {
    std::string base = reference;
    if (const auto cut = base.find_last_of("/\\"); cut != std::string::npos)
        base = base.substr(cut + 1);
    if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0)
        base = base.substr(0, dot);
    std::string stem;
    for (char c : base) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        stem.push_back(ok ? c : '_');
    }
    while (!stem.empty() && stem.front() == '.')
        stem.erase(stem.begin());
    if (stem.size() > 48)
        stem.resize(48);
    if (stem.empty())
        stem = "texture";
    return stem;
}

ModelTextures::ModelTextures(const aiScene& scene, std::string modelPath, std::string sceneDir,
                             std::ostream& err)
    : scene_(scene), modelPath_(std::move(modelPath)), modelDir_(dirOf(modelPath_)),
      sceneDir_(std::move(sceneDir)), err_(err) {}

std::string ModelTextures::nameFor(const std::string& reference) {
    if (const auto it = done_.find(reference); it != done_.end())
        return it->second;
    std::string name = materialize(reference);
    done_.emplace(reference, name);
    return name;
}

std::string ModelTextures::uniqueName(const std::string& reference, const std::string& extension) {
    const std::string stem = safeTextureStem(reference);
    std::string name = stem + "." + extension;
    for (int n = 2; used_.count(name) != 0 || name == "trans.dat"; ++n)
        name = stem + "-" + std::to_string(n) + "." + extension;
    used_.insert(name);
    return name;
}

std::string ModelTextures::materialize(const std::string& reference) {
    QByteArray bytes;
    QImage raw;
    std::string label = reference;
    bool outside = false;
    const aiTexture* embedded = scene_.GetEmbeddedTexture(reference.c_str());
    if (embedded != nullptr) {
        if (embedded->mFilename.length > 0)
            label = embedded->mFilename.C_Str();
        if (embedded->mHeight == 0) {
            bytes = QByteArray(reinterpret_cast<const char*>(embedded->pcData),
                               static_cast<qsizetype>(embedded->mWidth));
        } else if (embedded->mWidth <= static_cast<unsigned>(kMaxImageSide) &&
                   embedded->mHeight <= static_cast<unsigned>(kMaxImageSide)) {
            const int w = static_cast<int>(embedded->mWidth);
            const int h = static_cast<int>(embedded->mHeight);
            raw = QImage(w, h, QImage::Format_ARGB32);
            for (int y = 0; y < h && !raw.isNull(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(raw.scanLine(y));
                for (int x = 0; x < w; ++x) {
                    const aiTexel& t = embedded->pcData[static_cast<std::size_t>(y) * w + x];
                    row[x] = qRgba(t.r, t.g, t.b, t.a);
                }
            }
        }
    } else if (!reference.empty() && reference[0] != '*') {
        std::string path = reference;
        for (char& c : path)
            if (c == '\\')
                c = '/';
        const std::string joined = path[0] == '/' ? path : modelDir_ + "/" + path;
        const std::string beside = modelDir_ + "/" + path.substr(path.rfind('/') + 1);
        const ModelFolders folders(modelPath_);
        if (!readImageFile(folders, joined, bytes, outside) &&
            !readImageFile(folders, beside, bytes, outside))
            bytes.clear();
    }
    if (bytes.isEmpty() && raw.isNull()) {
        err_ << "scenetool: " << printableText(modelPath_) << ": texture '" << printableText(label)
             << (outside ? "' is outside the model's folder" : "' not found or unreadable")
             << "; its meshes keep their colour\n";
        return {};
    }
    if (std::string note; !fitTextureForViewer(bytes, raw, note) || !note.empty()) {
        err_ << "scenetool: " << printableText(modelPath_) << ": texture '" << printableText(label)
             << "' " << note << (raw.isNull() ? "; its meshes keep their colour" : "") << "\n";
        if (raw.isNull())
            return {};
    }
    std::string format = raw.isNull() ? readableFormat(bytes) : std::string();
    const bool engineReads = !format.empty();
    if (!engineReads && raw.isNull()) {
        err_ << "scenetool: " << printableText(modelPath_) << ": texture '" << printableText(label)
             << "' is in a format that cannot be read; its meshes keep their colour\n";
        return {};
    }
    const std::string name = uniqueName(label, engineReads ? format : "png");
    const QString out = QString::fromStdString(sceneDir_ + "/" + name);
    bool written = false;
    if (engineReads) {
        QFile f(out);
        written = f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    } else {
        written = raw.save(out, "PNG");
    }
    if (!written) {
        err_ << "scenetool: cannot write texture " << out.toStdString() << "\n";
        return {};
    }
    return name;
}
