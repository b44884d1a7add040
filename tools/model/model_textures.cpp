/*
 * Turns a model's texture references into image files in the scene folder and returns the name
 * each mesh should use. nameFor caches by reference and tint. materialize gets the bytes, either
 * from an image the model embeds or from a file near the model. keepOrDecode then either keeps the
 * original bytes, when the engine's loader takes them and no tint applies, or decodes them into a
 * picture that writePicture fits, tints and saves as PNG. used_ holds the file names taken in the
 * scene folder, and decodedBytes_ sums four bytes per texel of each kept or written image against
 * budgetBytes_. A failure writes a warning line to err and yields an empty name, so the mesh keeps
 * its colour.
 */
#include "tools/model/model_textures.h"

#include "tools/model/model_files.h"
#include "tools/model/printable_text.h"
#include "tools/model/texture_fit.h"

#include <QByteArray>
#include <QFile>
#include <QImage>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "tools/model/texture_decode.h"

namespace {

// Largest image file taken.
constexpr qint64 kMaxImageBytes = 256LL << 20;

// Reads an image file the model names, of at most kMaxImageBytes, when the
// model may read it (model_files.h); `outside` is set when it is refused for
// lying outside the model's folders.
bool readImageFile(const ModelFolders& folders, const std::string& path, QByteArray& bytes,
                   bool& outside) {
    // outside is only ever set, never cleared, so over several candidate paths one refusal for
    // lying outside the model's folders is remembered.
    OpenedModelFile opened = openModelFile(folders, path);
    outside = outside || opened.result == ModelFileOpen::outside;
    if (opened.result != ModelFileOpen::opened)
        return false;
    // When the size is too large the open is never tried, and when Qt cannot take the descriptor
    // it was not handed over; in both cases it is closed here.
    QFile f;
    if (opened.size > static_cast<std::uint64_t>(kMaxImageBytes) ||
        !f.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened.fd);
        return false;
    }
    bytes = f.readAll();
    // A short read counts as failure rather than passing on a truncated image.
    return static_cast<std::uint64_t>(bytes.size()) == opened.size;
}

// The path with its last component spelt as the one entry of its folder that
// matches it apart from ASCII case (models made where file names ignore case
// name "TEST.PNG" for test.png); the path itself when there is not exactly one.
std::string withNameCaseOf(const std::string& path) {
    // For "img/a.png" dir is "img/" with its slash kept and name is "a.png"; for "a.png" dir is
    // "." and the result carries no folder prefix.
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto sameApartFromCase = [&](const char* entry) {
        return std::strlen(entry) == name.size() && ::strcasecmp(entry, name.c_str()) == 0;
    };
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), ::closedir);
    if (name.empty() || !folder)
        return path;
    std::string found;
    int matches = 0;
    // Every matching entry is counted but only the first is kept, so a folder holding both a.png
    // and A.PNG leaves matches at 2 and the path unchanged.
    while (const dirent* entry = ::readdir(folder.get()))
        if (sameApartFromCase(entry->d_name) && ++matches == 1)
            found = entry->d_name;
    return matches == 1 ? (slash == std::string::npos ? found : dir + found) : path;
}

float unitOrOne(float c) {
    // A NaN factor would pass through std::clamp unchanged, so it becomes 1, no tint, instead.
    return std::isnan(c) ? 1.0f : std::clamp(c, 0.0f, 1.0f);
}

} // namespace

TextureTint TextureTint::clamped(float r, float g, float b) {
    return TextureTint{unitOrOne(r), unitOrOne(g), unitOrOne(b)};
}

// Rows are read as QRgb, so the picture must be in a 32-bit format; alpha is left as it is.
void applyTint(QImage& image, const TextureTint& tint) {
    if (tint.white())
        return;
    // One table a channel: 256 products each.
    std::uint8_t table[3][256];
    const float factor[3] = {tint.r, tint.g, tint.b};
    // With factor 0.5, v = 255 gives lround(127.5) = 128.
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            table[c][v] = static_cast<std::uint8_t>(std::lround(static_cast<float>(v) * factor[c]));
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            row[x] = qRgba(table[0][qRed(p)], table[1][qGreen(p)], table[2][qBlue(p)], qAlpha(p));
        }
    }
}

// "textures\\Wood Grain.JPG" becomes "Wood_Grain". ".hidden" keeps its dot at position 0, then
// loses it as a leading dot, giving "hidden". "..." strips to "..", then to nothing, giving
// "texture".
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

ModelTextures::ModelTextures(EmbeddedImages embedded, std::string modelPath, std::string sceneDir,
                             std::ostream& err, std::uint64_t budgetBytes)
    : embedded_(std::move(embedded)), modelPath_(std::move(modelPath)),
      modelDir_(folderOf(modelPath_)), sceneDir_(std::move(sceneDir)), err_(err),
      budgetBytes_(budgetBytes) {
    // Without the engine, keepWhenViewerReads keeps nothing and every texture is decoded and
    // written as PNG.
    if (Direct3DRMCreate(&engine_) != D3DRM_OK)
        engine_ = nullptr;
}

ModelTextures::~ModelTextures() {
    if (engine_ != nullptr)
        engine_->Release();
}

// Writes the bytes under a fresh name and lets the engine's loader judge the file; on any refusal
// the file is removed and the name given back to used_.
std::string ModelTextures::keepWhenViewerReads(const std::string& label, const QByteArray& bytes,
                                               const std::string& extension, std::string& why) {
    if (engine_ == nullptr)
        return {};
    const std::string name = uniqueName(label, extension);
    const std::string path = sceneDir_ + "/" + name;
    QFile f(QString::fromStdString(path));
    // A failed write removes the partial file and frees the name for later textures.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush()) {
        f.remove();
        used_.erase(name);
        why = "cannot be written to " + path;
        return {};
    }
    f.close();
    IDirect3DRMTexture* texture = nullptr;
    if (engine_->LoadTexture(path.c_str(), &texture) == D3DRM_OK) {
        // Only its verdict is wanted: the picture is let go at once.
        texture->Release();
        return name;
    }
    why = engine_->GetLoadTextureError();
    f.remove();
    used_.erase(name);
    return {};
}

std::string ModelTextures::nameFor(const std::string& reference, const TextureTint& tint) {
    // The tint is part of the key, so one image under two tints gives two files. Failures are
    // cached too, as an empty name, so a missing texture warns only once.
    const auto key = std::make_tuple(reference, tint.r, tint.g, tint.b);
    if (const auto it = done_.find(key); it != done_.end())
        return it->second;
    std::string name = materialize(reference, tint);
    done_.emplace(key, name);
    return name;
}

std::string ModelTextures::unusable(const std::string& label, const std::string& reason) {
    err_ << "scenetool: " << printableText(modelPath_) << ": texture '" << printableText(label)
         << "' " << reason << "; its meshes keep their colour\n";
    return {};
}

// With "wood.png" taken the next is "wood-2.png", then "wood-3.png"; "trans.dat" is never handed
// out because the scene file has that name.
std::string ModelTextures::uniqueName(const std::string& reference, const std::string& extension) {
    const std::string stem = safeTextureStem(reference);
    std::string name = stem + "." + extension;
    for (int n = 2; used_.count(name) != 0 || name == "trans.dat"; ++n)
        name = stem + "-" + std::to_string(n) + "." + extension;
    used_.insert(name);
    return name;
}

std::string ModelTextures::readEmbedded(const EmbeddedImage& image, std::uint64_t budgetLeft,
                                        QByteArray& bytes, QImage& picture) const {
    if (image.texels == nullptr) {
        // The bytes are copied, since the library's pointers live only as long as its scene.
        bytes = QByteArray(reinterpret_cast<const char*>(image.bytes),
                           static_cast<qsizetype>(image.size));
        return {};
    }
    // Raw texels: the size is checked before the picture is made.
    if (const std::string why = textureSizeRefusal(image.width, image.height, budgetLeft);
        !why.empty())
        return "cannot be used: " + why;
    QImage raw(static_cast<int>(image.width), static_cast<int>(image.height),
               QImage::Format_ARGB32);
    if (raw.isNull())
        return "cannot be used: out of memory";
    for (int y = 0; y < raw.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(raw.scanLine(y));
        // Rows are width × 4 bytes apart, and texels are stored blue, green, red, alpha: bytes
        // (10, 20, 30, 255) give qRgba(30, 20, 10, 255).
        const unsigned char* t = image.texels + static_cast<std::size_t>(y) * raw.width() * 4;
        for (int x = 0; x < raw.width(); ++x, t += 4)
            row[x] = qRgba(t[2], t[1], t[0], t[3]);
    }
    picture = std::move(raw);
    return {};
}

bool ModelTextures::readReferencedFile(const std::string& reference, QByteArray& bytes,
                                       bool& outside) const {
    // References written with backslashes are turned into slash paths; materialize passes only
    // non-empty references, so path[0] exists.
    std::string path = reference;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    const std::string joined = path[0] == '/' ? path : modelDir_ + "/" + path;
    // "sub/tex.png" also gives modelDir_/tex.png; with no slash, rfind's npos + 1 is 0 and the
    // whole path is used.
    const std::string beside = modelDir_ + "/" + path.substr(path.rfind('/') + 1);
    const ModelFolders folders(modelPath_);
    // The candidates are tried in order: the path as given, the name beside the model, then each
    // of these with its case corrected. The first readable one wins.
    for (const std::string& candidate :
         {joined, beside, withNameCaseOf(joined), withNameCaseOf(beside)})
        if (readImageFile(folders, candidate, bytes, outside))
            return true;
    bytes.clear();
    return false;
}

std::string ModelTextures::keepOrDecode(const std::string& label, const QByteArray& bytes,
                                        const TextureTint& tint, std::uint64_t budgetLeft,
                                        QImage& picture, std::string& why) {
    // In a format the viewer reads: the original bytes when its loader takes
    // them and nothing is baked in.
    const TextureProbe probe = probeTexture(bytes);
    std::string viewerWhy;
    // A negative width means the probe could not tell the size, so such bytes go straight to
    // decoding.
    if (viewerReadsFormat(probe.format) && probe.width >= 0) {
        if (const std::string refusal = textureSizeRefusal(probe.width, probe.height, budgetLeft);
            !refusal.empty()) {
            why = "cannot be used: " + refusal;
            return {};
        }
        const std::string name = keepWhenViewerReads(label, bytes, probe.format, viewerWhy);
        // The bytes are kept only when untinted, and only then counted against the budget.
        if (!name.empty() && tint.white()) {
            decodedBytes_ += std::uint64_t{4} * static_cast<std::uint64_t>(probe.width) *
                             static_cast<std::uint64_t>(probe.height);
            return name;
        }
        // A tint must be baked into the pixels, so the kept file is removed and its name freed
        // before decoding.
        if (!name.empty()) {
            QFile::remove(QString::fromStdString(sceneDir_ + "/" + name));
            used_.erase(name);
        }
    }
    // Otherwise decoded here (not by Qt again when the viewer's loader, which
    // is Qt's, has refused the bytes) and written as PNG.
    DecodedTexture decoded;
    const std::string decodeWhy = decodeTexture(bytes, budgetLeft, viewerWhy.empty(), decoded);
    // When both the viewer's loader and the decoder fail, the loader's reason is the one reported.
    if (!decodeWhy.empty() && !viewerWhy.empty())
        why = "cannot be used: " + viewerWhy;
    else if (decodeWhy == kNotAnImage)
        why = "is in a format that cannot be read";
    else if (!decodeWhy.empty())
        why = "cannot be used: " + decodeWhy;
    else
        picture = std::move(decoded.image);
    return {};
}

std::string ModelTextures::writePicture(const std::string& label, QImage& picture,
                                        const TextureTint& tint) {
    // A picture larger than the viewer decodes is shrunk to fit, with one note.
    QByteArray none;
    // A false result means the picture cannot be made to fit; a note alone means it was shrunk.
    if (std::string note; !fitTextureForViewer(none, picture, note))
        return unusable(label, note);
    else if (!note.empty())
        err_ << "scenetool: " << printableText(modelPath_) << ": texture '" << printableText(label)
             << "' " << note << "\n";
    const std::string name = uniqueName(label, "png");
    const QString out = QString::fromStdString(sceneDir_ + "/" + name);
    // Tinting after the fit touches only the pixels that are written.
    applyTint(picture, tint);
    // Qt's PNG quality 80 is zlib's fastest level: a large picture is written
    // several times faster than at the default level, the file somewhat larger.
    if (!picture.save(out, "PNG", 80)) {
        // On a failed save the name stays taken in used_ and nothing is counted against the
        // budget.
        err_ << "scenetool: cannot write texture " << out.toStdString() << "\n";
        return {};
    }
    // The budget is charged at the written size, after any shrinking.
    decodedBytes_ += std::uint64_t{4} * static_cast<std::uint64_t>(picture.width()) *
                     static_cast<std::uint64_t>(picture.height());
    return name;
}

std::string ModelTextures::materialize(const std::string& reference, const TextureTint& tint) {
    // Each texture may use what earlier ones have left of budgetBytes_.
    const std::uint64_t budgetLeft = budgetBytes_ - decodedBytes_;
    QByteArray bytes;
    QImage picture;
    std::string label = reference;
    bool outside = false;
    // Embedded images are looked up first. A "*N" reference that names none is not looked for as a
    // file.
    if (const std::optional<EmbeddedImage> embedded =
            embedded_ ? embedded_(reference) : std::nullopt) {
        if (!embedded->name.empty())
            label = embedded->name;
        if (const std::string why = readEmbedded(*embedded, budgetLeft, bytes, picture);
            !why.empty())
            return unusable(label, why);
    } else if (!reference.empty() && reference[0] != '*') {
        readReferencedFile(reference, bytes, outside);
    }
    // "outside" is reported only when some candidate was refused for lying outside the model's
    // folders.
    if (bytes.isEmpty() && picture.isNull())
        return unusable(label,
                        outside ? "is outside the model's folder" : "not found or unreadable");
    // A picture already made from raw texels skips the probe and goes straight to writing.
    if (picture.isNull()) {
        std::string why;
        const std::string kept = keepOrDecode(label, bytes, tint, budgetLeft, picture, why);
        if (!kept.empty())
            return kept;
        if (!why.empty())
            return unusable(label, why);
    }
    return writePicture(label, picture, tint);
}
