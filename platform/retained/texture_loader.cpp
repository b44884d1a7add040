// Texture decoding with Qt's image readers (BMP, PPM, PNG, JPEG and whatever else Qt reads).
// The file name is bytes: the file is opened here by exactly those bytes (never through Qt's
// name handling, so a name that is not UTF-8 still loads and a name beginning with ':' is a
// file, not one of Qt's built-in resources) and the open file is handed to the reader. The
// format is decided from the content, not the name; the size is checked against the side limit
// and the caller's byte budget before any pixel is decoded, and Qt's own allocation limit stays
// on for what it decodes. What Qt and its image libraries would print as warnings is gathered
// into the one-line reason of a failure instead.
#include "platform/retained/internal.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace retained {
namespace {

// Qt's messages while one texture is decoded (the loader runs on one thread at a time: the GUI
// thread of the viewer, or a tool's main thread).
thread_local std::string* t_messages = nullptr;

void gatherMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (!t_messages)
        return;
    if (!t_messages->empty())
        *t_messages += "; ";
    *t_messages += text.trimmed().toStdString();
}

// Installs gatherMessage for its lifetime and puts the previous handler back afterwards.
class MessageGatherer {
  public:
    explicit MessageGatherer(std::string& into) {
        t_messages = &into;
        previous_ = qInstallMessageHandler(gatherMessage);
    }
    ~MessageGatherer() {
        qInstallMessageHandler(previous_);
        t_messages = nullptr;
    }
    MessageGatherer(const MessageGatherer&) = delete;
    MessageGatherer& operator=(const MessageGatherer&) = delete;

  private:
    QtMessageHandler previous_ = nullptr;
};

HRESULT refuse(std::string& why, HRESULT status, std::string text, const std::string& qtSaid) {
    why = std::move(text);
    if (!qtSaid.empty())
        why += " (" + qtSaid + ")";
    return status;
}

} // namespace

HRESULT decodeTextureFile(const char* fileName, TextureImpl& texture, std::uint64_t maxBytes,
                          std::string& why) {
    // Non-blocking, so that a FIFO does not wait for a writer; only regular files get further.
    const int fd = ::open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        why = std::string("cannot open: ") + std::strerror(err);
        return err == ENOENT || err == ENOTDIR ? D3DRMERR_NOTFOUND : D3DRMERR_BADFILE;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        why = "cannot open";
        return D3DRMERR_BADFILE;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "cannot open: not a regular file";
        return D3DRMERR_NOTFOUND;
    }

    std::string qtSaid;
    const MessageGatherer gatherer(qtSaid);
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    if (!reader.canRead())
        return refuse(why, D3DRMERR_BADFILE, "not an image in a format that can be read", qtSaid);
    const QSize announced = reader.size();
    if (announced.isValid()) {
        if (announced.width() > kMaxSurfaceSide || announced.height() > kMaxSurfaceSide)
            return refuse(why, D3DRMERR_BADFILE,
                          "picture of " + std::to_string(announced.width()) + " x " +
                              std::to_string(announced.height()) + " pixels is larger than " +
                              std::to_string(kMaxSurfaceSide) + " pixels a side",
                          qtSaid);
        const std::uint64_t bytes = std::uint64_t{4} *
                                    static_cast<std::uint64_t>(announced.width()) *
                                    static_cast<std::uint64_t>(announced.height());
        if (bytes > maxBytes)
            return refuse(why, D3DRMERR_OUTOFMEMORY,
                          "picture of " + std::to_string(announced.width()) + " x " +
                              std::to_string(announced.height()) +
                              " pixels would take the scene's decoded textures past " +
                              std::to_string(kTextureBudgetBytes >> 20) + " MiB",
                          qtSaid);
    }
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return refuse(why, D3DRMERR_BADFILE,
                      "cannot be decoded: " + reader.errorString().toStdString(), qtSaid);
    if (image.width() < 1 || image.height() < 1 || image.width() > kMaxSurfaceSide ||
        image.height() > kMaxSurfaceSide)
        return refuse(why, D3DRMERR_BADFILE, "picture size out of range", qtSaid);
    const std::uint64_t bytes = std::uint64_t{4} * static_cast<std::uint64_t>(image.width()) *
                                static_cast<std::uint64_t>(image.height());
    if (bytes > maxBytes)
        return refuse(why, D3DRMERR_OUTOFMEMORY,
                      "picture would take the scene's decoded textures past " +
                          std::to_string(kTextureBudgetBytes >> 20) + " MiB",
                      qtSaid);
    const int w = image.width(), h = image.height();
    try {
        texture.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    } catch (const std::bad_alloc&) {
        return refuse(why, D3DRMERR_OUTOFMEMORY, "out of memory", qtSaid);
    }
    // Row by row, so no second whole-picture copy is made for the conversion.
    const bool rgb32 = image.format() == QImage::Format_RGB32;
    for (int y = 0; y < h; ++y) {
        std::uint32_t* out = texture.pixels.data() + static_cast<std::size_t>(y) * w;
        if (rgb32) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
            for (int x = 0; x < w; ++x)
                out[x] = row[x] & 0x00FFFFFFu;
        } else {
            const QImage line = image.copy(0, y, w, 1).convertToFormat(QImage::Format_RGB32);
            if (line.isNull())
                return refuse(why, D3DRMERR_OUTOFMEMORY, "out of memory", qtSaid);
            const auto* row = reinterpret_cast<const std::uint32_t*>(line.constScanLine(0));
            for (int x = 0; x < w; ++x)
                out[x] = row[x] & 0x00FFFFFFu;
        }
    }
    texture.width = w;
    texture.height = h;
    return D3DRM_OK;
}

} // namespace retained
