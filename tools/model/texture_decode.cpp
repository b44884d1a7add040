#include "tools/model/texture_decode.h"

#include "tools/model/content_image_reader.h"

#include <QImageReader>
#include <QString>
#include <QtGlobal>

// stb_image as Debian ships it (libstb-dev), compiled into this file with its
// functions static: other libraries in the process carry copies of their own
// under the same names (libdraco, which the model library loads, does), and
// a shared stb would be bound to whichever comes first.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS kMaxTextureSide
#include <stb_image.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// What Qt says while one texture is decoded (import runs on one thread), so
// that a warning of an image plugin becomes part of the one line of a refusal
// instead of lines of its own.
thread_local std::string* t_said = nullptr;

void gather(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (t_said == nullptr)
        return;
    if (!t_said->empty())
        *t_said += "; ";
    *t_said += text.trimmed().toStdString();
}

class QtMessages {
  public:
    explicit QtMessages(std::string& into) {
        t_said = &into;
        previous_ = qInstallMessageHandler(gather);
    }
    ~QtMessages() {
        qInstallMessageHandler(previous_);
        t_said = nullptr;
    }
    QtMessages(const QtMessages&) = delete;
    QtMessages& operator=(const QtMessages&) = delete;

  private:
    QtMessageHandler previous_ = nullptr;
};

std::string sizeText(long long w, long long h) {
    return std::to_string(w) + " x " + std::to_string(h) + " pixels";
}

std::string checkSize(long long w, long long h, std::uint64_t maxBytes) {
    if (w < 1 || h < 1)
        return "picture of " + sizeText(w, h) + " is empty";
    if (w > kMaxTextureSide || h > kMaxTextureSide)
        return "picture of " + sizeText(w, h) + " is larger than " +
               std::to_string(kMaxTextureSide) + " pixels a side";
    const std::uint64_t bytes =
        std::uint64_t{4} * static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    if (bytes > maxBytes) {
        const auto kib = [](std::uint64_t b) { return std::to_string((b + 1023) >> 10) + " KiB"; };
        return "picture of " + sizeText(w, h) + " would take " + kib(bytes) +
               " decoded, more than the " + kib(maxBytes) + " it may take";
    }
    return {};
}

QImage asRgb(const QImage& image) {
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                         : QImage::Format_RGB32);
}

// Qt's readers, the format decided from the content. Returns false when none
// of them takes the bytes (`why` is left empty) or when the one that does
// refuses them (`why` says why).
bool decodeWithQt(const QByteArray& bytes, std::uint64_t maxBytes, DecodedTexture& out,
                  std::string& why) {
    ContentImageReader content(bytes);
    QImageReader& reader = content.reader();
    reader.setAutoTransform(false);
    if (!reader.canRead())
        return false;
    out.format = reader.format().toLower().toStdString();
    const QSize announced = reader.size();
    if (announced.isValid()) {
        why = checkSize(announced.width(), announced.height(), maxBytes);
        if (!why.empty())
            return true;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        why = "cannot be decoded as " + out.format + ": " + reader.errorString().toStdString();
        return true;
    }
    why = checkSize(image.width(), image.height(), maxBytes);
    if (why.empty())
        out.image = asRgb(image);
    if (why.empty() && out.image.isNull())
        why = "out of memory";
    return true;
}

// stb_image, for what Qt does not read. The size comes from the header first.
std::string decodeWithStb(const QByteArray& bytes, std::uint64_t maxBytes, DecodedTexture& out) {
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.constData());
    if (bytes.size() > std::numeric_limits<int>::max())
        return kNotAnImage;
    const int length = static_cast<int>(bytes.size());
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(data, length, &w, &h, &channels) == 0)
        return kNotAnImage;
    if (std::string why = checkSize(w, h, maxBytes); !why.empty())
        return why;
    int dw = 0, dh = 0;
    const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(data, length, &dw, &dh, &channels, 4), stbi_image_free);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        return std::string("cannot be decoded: ") + (reason != nullptr ? reason : "unknown error");
    }
    if (dw != w || dh != h)
        return "the decoded picture is not the size its header gives";
    const bool alpha = channels == 2 || channels == 4;
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return "out of memory";
    for (int y = 0; y < h; ++y) {
        const stbi_uc* in = pixels.get() + static_cast<std::size_t>(y) * w * 4;
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x, in += 4)
            row[x] = qRgba(in[0], in[1], in[2], alpha ? in[3] : 255);
    }
    out.image = std::move(image);
    return {};
}

// maxBytes lowered to Qt's allocation limit.
std::uint64_t underQtLimit(std::uint64_t maxBytes) {
    if (const int limitMiB = QImageReader::allocationLimit(); limitMiB > 0)
        return std::min(maxBytes, static_cast<std::uint64_t>(limitMiB) << 20);
    return maxBytes;
}

} // namespace

std::string textureSizeRefusal(long long w, long long h, std::uint64_t maxDecodedBytes) {
    return checkSize(w, h, underQtLimit(maxDecodedBytes));
}

bool viewerReadsFormat(const std::string& format) {
    for (const char* f : {"png", "jpeg", "jpg", "bmp", "gif", "pbm", "pgm", "ppm"})
        if (format == f)
            return true;
    return false;
}

TextureProbe probeTexture(const QByteArray& bytes) {
    std::string said;
    const QtMessages messages(said);
    ContentImageReader content(bytes);
    QImageReader& reader = content.reader();
    TextureProbe probe;
    if (!reader.canRead())
        return probe;
    probe.format = reader.format().toLower().toStdString();
    if (const QSize size = reader.size(); size.isValid()) {
        probe.width = size.width();
        probe.height = size.height();
    }
    return probe;
}

std::string decodeTexture(const QByteArray& bytes, std::uint64_t maxDecodedBytes, bool withQt,
                          DecodedTexture& out) {
    out = DecodedTexture{};
    // The viewer decodes with Qt's readers, under their allocation limit: a
    // picture past it would not be shown, whatever the budget left.
    const std::uint64_t maxBytes = underQtLimit(maxDecodedBytes);
    std::string said;
    std::string why;
    bool qtTook = false;
    if (withQt) {
        const QtMessages messages(said);
        qtTook = decodeWithQt(bytes, maxBytes, out, why);
    }
    if (!qtTook || !why.empty()) {
        // Qt's readers guess the format from a few bytes: a TGA file whose
        // header begins like an icon's is taken by the icon reader, which
        // then fails. stb_image has its own go; a refusal names the reader
        // that knew the format.
        DecodedTexture second;
        const std::string stbWhy = decodeWithStb(bytes, maxBytes, second);
        if (stbWhy.empty()) {
            out = std::move(second);
            why.clear();
        } else if (!qtTook || stbWhy != kNotAnImage) {
            why = stbWhy;
            said.clear();
        }
    }
    if (!why.empty()) {
        out = DecodedTexture{};
        if (!said.empty())
            why += " (" + said + ")";
        return why;
    }
    return {};
}
