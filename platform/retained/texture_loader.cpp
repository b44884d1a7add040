// Texture decoding with Qt's image readers, for the formats Qt itself carries (BMP, PNG, JPEG,
// GIF, ICO and the netpbm and X pictures); readers that plugins add (TIFF, WebP, ...) are not
// used, so a scene folder reaches no more decoders than Qt's own, whatever is installed.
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
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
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

// Installs gatherMessage for its lifetime and puts the previous handler back afterwards. libpng
// prints its errors to the standard error stream itself (Qt hands it only a warning handler),
// so that stream goes to a scratch file meanwhile, whose text joins the messages.
class MessageGatherer {
  public:
    explicit MessageGatherer(std::string& into) : into_(into) {
        t_messages = &into;
        previous_ = qInstallMessageHandler(gatherMessage);
        std::fflush(stderr);
        scratch_ = ::memfd_create("texture-loader-stderr", MFD_CLOEXEC);
        savedErr_ = scratch_ >= 0 ? ::fcntl(2, F_DUPFD_CLOEXEC, 3) : -1;
        if (savedErr_ >= 0 && ::dup2(scratch_, 2) < 0) {
            ::close(savedErr_);
            savedErr_ = -1;
        }
    }
    ~MessageGatherer() {
        if (savedErr_ >= 0) {
            std::fflush(stderr);
            ::dup2(savedErr_, 2);
            ::close(savedErr_);
            char text[512];
            const ssize_t n = ::pread(scratch_, text, sizeof text, 0);
            if (n > 0) {
                std::string said(text, static_cast<std::size_t>(n));
                while (!said.empty() && (said.back() == '\n' || said.back() == ' '))
                    said.pop_back();
                for (char& c : said)
                    c = c == '\n' ? ';' : c;
                if (!said.empty())
                    into_ += (into_.empty() ? "" : "; ") + said;
            }
        }
        if (scratch_ >= 0)
            ::close(scratch_);
        qInstallMessageHandler(previous_);
        t_messages = nullptr;
    }
    MessageGatherer(const MessageGatherer&) = delete;
    MessageGatherer& operator=(const MessageGatherer&) = delete;

  private:
    std::string& into_;
    QtMessageHandler previous_ = nullptr;
    int scratch_ = -1;
    int savedErr_ = -1;
};

HRESULT refuse(std::string& why, HRESULT status, std::string text) {
    why = std::move(text);
    return status;
}

} // namespace

namespace {

// The formats that come with Qt itself.
bool builtInFormat(const QByteArray& format) {
    static const char* const kFormats[] = {"bmp", "png", "jpeg", "jpg", "gif", "ico",
                                           "cur", "pbm", "pgm",  "ppm", "xbm", "xpm"};
    for (const char* f : kFormats)
        if (format == f)
            return true;
    return false;
}

// Decodes the open file; the caller gathers what Qt says meanwhile.
HRESULT decodeOpened(QFile& file, TextureImpl& texture, std::uint64_t maxBytes, std::string& why) {
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    if (!reader.canRead() || !builtInFormat(reader.format()))
        return refuse(why, D3DRMERR_BADFILE, "not an image in a format that can be read");
    const QSize announced = reader.size();
    if (announced.isValid()) {
        if (announced.width() > kMaxSurfaceSide || announced.height() > kMaxSurfaceSide)
            return refuse(why, D3DRMERR_BADFILE,
                          "picture of " + std::to_string(announced.width()) + " x " +
                              std::to_string(announced.height()) + " pixels is larger than " +
                              std::to_string(kMaxSurfaceSide) + " pixels a side");
        const std::uint64_t bytes = std::uint64_t{4} *
                                    static_cast<std::uint64_t>(announced.width()) *
                                    static_cast<std::uint64_t>(announced.height());
        if (bytes > maxBytes)
            return refuse(why, D3DRMERR_OUTOFMEMORY,
                          "picture of " + std::to_string(announced.width()) + " x " +
                              std::to_string(announced.height()) +
                              " pixels would take the scene's decoded textures past " +
                              std::to_string(kTextureBudgetBytes >> 20) + " MiB");
    }
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return refuse(why, D3DRMERR_BADFILE,
                      "cannot be decoded: " + reader.errorString().toStdString());
    if (image.width() < 1 || image.height() < 1 || image.width() > kMaxSurfaceSide ||
        image.height() > kMaxSurfaceSide)
        return refuse(why, D3DRMERR_BADFILE, "picture size out of range");
    const std::uint64_t bytes = std::uint64_t{4} * static_cast<std::uint64_t>(image.width()) *
                                static_cast<std::uint64_t>(image.height());
    if (bytes > maxBytes)
        return refuse(why, D3DRMERR_OUTOFMEMORY,
                      "picture would take the scene's decoded textures past " +
                          std::to_string(kTextureBudgetBytes >> 20) + " MiB");
    const int w = image.width(), h = image.height();
    try {
        texture.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    } catch (const std::bad_alloc&) {
        return refuse(why, D3DRMERR_OUTOFMEMORY, "out of memory");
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
                return refuse(why, D3DRMERR_OUTOFMEMORY, "out of memory");
            const auto* row = reinterpret_cast<const std::uint32_t*>(line.constScanLine(0));
            for (int x = 0; x < w; ++x)
                out[x] = row[x] & 0x00FFFFFFu;
        }
    }
    texture.width = w;
    texture.height = h;
    return D3DRM_OK;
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
    HRESULT status = D3DRM_OK;
    {
        const MessageGatherer gatherer(qtSaid);
        status = decodeOpened(file, texture, maxBytes, why);
    }
    if (status != D3DRM_OK && !qtSaid.empty())
        why += " (" + qtSaid + ")";
    return status;
}

} // namespace retained
