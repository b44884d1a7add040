#include "tools/model/texture_fit.h"

#include "tools/model/content_image_reader.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The engine's largest texture side.
constexpr int kViewerMaxSide = 16384;
// Largest picture decoded here to be shrunk (its decoded bytes).
constexpr std::uint64_t kMaxShrinkSourceBytes = 1ULL << 30;

std::uint64_t decodedBytes(QSize size) {
    return std::uint64_t{4} * static_cast<std::uint64_t>(size.width()) *
           static_cast<std::uint64_t>(size.height());
}

// The viewer decodes a picture when its sides are within the engine's and its
// 32-bit pixels within Qt's allocation limit.
bool viewerDecodes(QSize size) {
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::max(0, QImageReader::allocationLimit())) << 20;
    return size.width() <= kViewerMaxSide && size.height() <= kViewerMaxSide &&
           (limit == 0 || decodedBytes(size) <= limit);
}

// The largest size of the same proportions that the viewer decodes.
QSize fittedSize(QSize size) {
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::max(0, QImageReader::allocationLimit())) << 20;
    double scale = std::min({1.0, static_cast<double>(kViewerMaxSide) / size.width(),
                             static_cast<double>(kViewerMaxSide) / size.height()});
    if (limit > 0)
        scale = std::min(
            scale, std::sqrt(static_cast<double>(limit) / static_cast<double>(decodedBytes(size))));
    QSize fitted(std::max(1, static_cast<int>(size.width() * scale)),
                 std::max(1, static_cast<int>(size.height() * scale)));
    while (!viewerDecodes(fitted) && (fitted.width() > 1 || fitted.height() > 1))
        fitted =
            QSize(std::max(1, fitted.width() * 15 / 16), std::max(1, fitted.height() * 15 / 16));
    return fitted;
}

std::string sizeText(QSize size) {
    return std::to_string(size.width()) + " x " + std::to_string(size.height());
}

} // namespace

bool fitTextureForViewer(QByteArray& bytes, QImage& raw, std::string& note) {
    note.clear();
    if (!raw.isNull()) {
        if (viewerDecodes(raw.size()))
            return true;
        const QSize from = raw.size();
        raw = raw.scaled(fittedSize(from), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        note = "of " + sizeText(from) + " pixels shrunk to " + sizeText(raw.size()) +
               ", the largest the viewer shows";
        return !raw.isNull();
    }
    ContentImageReader content(bytes);
    QImageReader& reader = content.reader();
    const QSize size = reader.size();
    if (!size.isValid() || viewerDecodes(size))
        return true; // the caller decides on pictures it cannot size
    if (decodedBytes(size) > kMaxShrinkSourceBytes) {
        note = "of " + sizeText(size) + " pixels is too large to be shrunk";
        return false;
    }
    // Decoded whole (the allocation limit raised for this one picture), then
    // shrunk.
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(static_cast<int>(kMaxShrinkSourceBytes >> 20) + 1);
    QImage image;
    const bool read = reader.read(&image);
    QImageReader::setAllocationLimit(limit);
    if (!read || image.isNull()) {
        note = "of " + sizeText(size) + " pixels cannot be decoded to be shrunk";
        return false;
    }
    raw = image.scaled(fittedSize(size), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image = QImage();
    if (raw.isNull()) {
        note = "of " + sizeText(size) + " pixels cannot be shrunk (out of memory)";
        return false;
    }
    bytes.clear();
    note = "of " + sizeText(size) + " pixels shrunk to " + sizeText(raw.size()) +
           ", the largest the viewer shows";
    return true;
}

void loadImageReaders() {
    // The readers' complaints about the empty picture are not for the user.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        QByteArray nothing;
        QBuffer buffer(&nothing);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        (void)reader.canRead(); // makes the reader's handler, loading its plugin
    }
    qInstallMessageHandler(previous);
}
