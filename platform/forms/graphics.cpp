/*
 * Holds a bitmap picture as a QImage, in a memory layout chosen from its pixel format, together
 * with its channel masks and resolution, and loads and saves it as BMP. Loading opens a regular
 * file with files::Reader and checks its size and headers before reading pixels. It then takes one
 * of three routes: a 24-bit row decoder reading from the file, Qt's reader reading from the file's
 * descriptor, or reading the bytes the layout needs and handing them to LoadFromBytes, which
 * decodes RLE itself or gives Qt a buffer. Each decode route ends in Adopt, which normalises the
 * layout, validates palette indices and only then replaces the picture and calls OnChange. Saving
 * streams bmp::EncodeTo through files::ReplaceFile, and TCanvas reads and writes its bitmap's
 * pixels with bounds checks.
 */
#include "platform/forms/graphics.h"

#include "platform/forms/bmp_format.h"
#include "platform/forms/exception.h"
#include "platform/forms/file_bytes.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <new>
#include <stdexcept>

namespace {

const char* const kNotValid = "Bitmap image is not valid";

[[noreturn]] void ThrowNotValid() {
    throw Exception(QString::fromLatin1(kNotValid));
}

QRgb ToRgb(TColor c) {
    return qRgb(ColorRed(c), ColorGreen(c), ColorBlue(c));
}

TColor FromRgb(QRgb c) {
    return RGBToColor(qRed(c), qGreen(c), qBlue(c));
}

// Number of palette entries a format may have. 0 marks a format without a palette.
int PaletteLimit(TPixelFormat format) {
    switch (format) {
    case TPixelFormat::pf1bit:
        return 2;
    case TPixelFormat::pf4bit:
        return 16;
    case TPixelFormat::pf8bit:
        return 256;
    default:
        return 0;
    }
}

// How a picture of each file format is held in memory: packed 1-bit, 8-bit
// indices, 16-bit 5-5-5 or 5-6-5, 24-bit, 32-bit; pictures with other channel
// masks are held at 8 bits per channel and packed into their masks on saving.
QImage::Format MemoryFormat(TPixelFormat format, const TBitFields& fields) {
    switch (format) {
    case TPixelFormat::pf1bit:
        return QImage::Format_Mono;
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit:
        return QImage::Format_Indexed8;
    case TPixelFormat::pf16bit:
        // 16-bit pictures with masks other than 5-5-5 or 5-6-5 are held as 32-bit ones and packed
        // on saving.
        if (fields == kFields555)
            return QImage::Format_RGB555;
        if (fields == kFields565)
            return QImage::Format_RGB16;
        return fields.alpha != 0 ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    case TPixelFormat::pf24bit:
        return QImage::Format_RGB888;
    case TPixelFormat::pf32bit:
        return fields.alpha != 0 ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    }
    return QImage::Format_RGB32;
}

// Every palette index of an indexed picture must name an entry of its palette.
bool IndicesWithinPalette(const QImage& image) {
    const int colours = image.colorCount();
    // A picture with an empty colour table has no valid index at all.
    if (colours <= 0)
        return false;
    for (int y = 0; y < image.height(); ++y) {
        // Indexed8 rows are checked byte by byte. A Mono picture needs checking only when its
        // table has fewer than 2 entries, since a 1-bit index is 0 or 1 and two entries cover
        // both.
        if (image.format() == QImage::Format_Indexed8) {
            const uchar* row = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x)
                if (row[x] >= colours)
                    return false;
        } else if (colours < 2) {
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelIndex(x, y) >= colours)
                    return false;
        }
    }
    return true;
}

} // namespace

// Returns 0 for a value outside the listed formats.
int BitsPerPixel(TPixelFormat format) {
    switch (format) {
    case TPixelFormat::pf1bit:
        return 1;
    case TPixelFormat::pf4bit:
        return 4;
    case TPixelFormat::pf8bit:
        return 8;
    case TPixelFormat::pf16bit:
        return 16;
    case TPixelFormat::pf24bit:
        return 24;
    case TPixelFormat::pf32bit:
        return 32;
    }
    return 0;
}

TColor TCanvas::Pixel(int x, int y) const {
    return bitmap_->Pixel(x, y);
}

// Coordinates outside the picture are ignored on writing. Reading them through Pixel gives
// kNoColor.
void TCanvas::SetPixel(int x, int y, TColor color) {
    if (x < 0 || y < 0 || x >= bitmap_->Width() || y >= bitmap_->Height())
        return;
    bitmap_->SetPixelUnchecked(x, y, color);
}

TBitmap::TBitmap() = default;

// Sets the 16- and 32-bit masks to the standard layout when none are given. An indexed format
// without a palette gets black and white, and a palette beyond the format's limit throws. A width
// or height of 0 or less leaves an empty picture that keeps the format.
TBitmap::TBitmap(int width, int height, TPixelFormat format, std::vector<TColor> palette,
                 std::optional<TBitFields> fields)
    : format_(format) {
    if (format == TPixelFormat::pf16bit)
        fields_ = fields.value_or(kFields555);
    else if (format == TPixelFormat::pf32bit)
        fields_ = fields.value_or(kFields888);
    const int limit = PaletteLimit(format);
    if (limit > 0) {
        if (palette.empty())
            palette = {RGBToColor(0, 0, 0), RGBToColor(255, 255, 255)};
        if (static_cast<int>(palette.size()) > limit)
            throw std::invalid_argument("palette larger than the pixel format allows");
    }
    if (width <= 0 || height <= 0)
        return;
    // The product is taken in 64 bits, so 100000 by 100000 is compared correctly instead of
    // overflowing int.
    if (std::int64_t{width} * height > kPictureLimitPixels)
        throw std::length_error("picture larger than the limit");
    image_ = QImage(width, height, MemoryFormat(format, fields_));
    // A null QImage here means the pixel memory could not be allocated.
    if (image_.isNull())
        throw std::bad_alloc();
    if (limit > 0) {
        QList<QRgb> table;
        for (TColor c : palette)
            table.append(ToRgb(c));
        image_.setColorTable(table);
    }
    // Every pixel starts as palette index 0 or as an all-zero value.
    image_.fill(0);
}

// Copies only the picture and its description. The colour cache is left out.
TBitmap::TBitmap(const TBitmap& other)
    : image_(other.image_), format_(other.format_), fields_(other.fields_),
      resolution_(other.resolution_) {}

// The palette may differ from the one the cache was built for, so the cache is reset, and
// listeners are told the picture changed.
TBitmap& TBitmap::operator=(const TBitmap& other) {
    if (this != &other) {
        image_ = other.image_;
        format_ = other.format_;
        fields_ = other.fields_;
        resolution_ = other.resolution_;
        lastColor_ = kNoColor;
        Changed();
    }
    return *this;
}

TBitmap::TBitmap(TBitmap&& other) noexcept
    : image_(std::move(other.image_)), format_(other.format_), fields_(other.fields_),
      resolution_(other.resolution_) {}

TBitmap& TBitmap::operator=(TBitmap&& other) {
    image_ = std::move(other.image_);
    format_ = other.format_;
    fields_ = other.fields_;
    resolution_ = other.resolution_;
    lastColor_ = kNoColor;
    Changed();
    return *this;
}

// A picture without a colour table, such as a direct-colour one, gives an empty palette.
std::vector<TColor> TBitmap::Palette() const {
    std::vector<TColor> palette;
    for (QRgb c : image_.colorTable())
        palette.push_back(FromRgb(c));
    return palette;
}

TColor TBitmap::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width() || y >= Height())
        return kNoColor;
    return FromRgb(image_.pixel(x, y));
}

// Remembers the last colour asked for, so runs of one colour skip the search. Anything that
// replaces the palette must reset lastColor_. The search uses squared RGB distance and keeps the
// first of equal candidates. With black and white, (200, 200, 200) is 120000 from black and 9075
// from white, so it gets index 1. An empty table gives 0.
int TBitmap::PaletteIndexFor(TColor color) {
    if (color == lastColor_)
        return lastIndex_;
    // The exact entry if the palette has it, else the nearest one.
    const QList<QRgb> table = image_.colorTable();
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < static_cast<int>(table.size()); ++i) {
        const long dr = qRed(table[i]) - ColorRed(color);
        const long dg = qGreen(table[i]) - ColorGreen(color);
        const long db = qBlue(table[i]) - ColorBlue(color);
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
            if (distance == 0)
                break;
        }
    }
    lastColor_ = color;
    lastIndex_ = best;
    return best;
}

void TBitmap::SetPixelUnchecked(int x, int y, TColor color) {
    const QImage::Format f = image_.format();
    // Indexed and 1-bit pictures store the nearest palette index, not the colour.
    if (f == QImage::Format_Mono || f == QImage::Format_MonoLSB || f == QImage::Format_Indexed8) {
        image_.setPixel(x, y, static_cast<uint>(PaletteIndexFor(color)));
    } else if (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32) {
        // Held at 8 bits a channel but saved into the file's masks: keep only
        // what the masks can hold, so the picture reads the same after saving.
        auto fit = [](int value, std::uint32_t mask) {
            // A channel goes through the mask and back. A colour the file cannot hold is thus
            // stored as it will read after saving, and a zero mask gives what UnpackChannel makes
            // of 0.
            return bmp::UnpackChannel(bmp::PackChannel(value, mask), mask);
        };
        // The alpha written is full opacity, passed through the alpha mask.
        const int alpha = f == QImage::Format_ARGB32 ? fit(255, fields_.alpha) : 255;
        image_.setPixel(x, y,
                        qRgba(fit(ColorRed(color), fields_.red),
                              fit(ColorGreen(color), fields_.green),
                              fit(ColorBlue(color), fields_.blue), alpha));
    } else {
        // The remaining memory formats (5-5-5, 5-6-5, 24-bit) reduce the colour in Qt's setPixel.
        image_.setPixel(x, y, ToRgb(color));
    }
}

void TBitmap::Changed() const {
    if (OnChange)
        OnChange();
}

// Converts the name to the system's path bytes. The given name is kept only for messages.
void TBitmap::LoadFromFile(const QString& fileName) {
    LoadFromPath(QFile::encodeName(fileName), fileName);
}

void TBitmap::LoadFromPath(const QByteArray& path) {
    LoadFromPath(path, QFile::decodeName(path));
}

void TBitmap::LoadFromPath(const QByteArray& path, const QString& shownName) {
    files::Reader file;
    // Only regular files: a folder, a pipe or a device is no picture, and
    // opening a pipe would wait for a writer that may never come.
    if (file.Open(path) != files::Status::ok)
        throw Exception(QStringLiteral("Cannot open file ") + shownName);
    // The size is taken from the open descriptor, so the checks below are about the file actually
    // opened.
    const std::int64_t size = file.Size();
    // Decided from the size and the headers before any pixel data is read: a
    // file beyond the largest picture, or one whose headers ask for more pixel
    // data than it holds, costs no more than its headers.
    if (size > kFileLimitBytes)
        ThrowNotValid();
    QByteArray bytes;
    // Reads at most kHeadBytes, so inspecting a file never costs more than its head.
    if (file.ReadAt(0, std::min<std::int64_t>(size, bmp::kHeadBytes), bytes) != files::Status::ok)
        throw Exception(QStringLiteral("Stream read error"));
    // A file shorter than 14 bytes is not inspected. LoadFromBytes then clears the picture when
    // the file is empty and throws for 1 to 13 bytes.
    if (bytes.size() >= 14) {
        const std::optional<bmp::Layout> layout = bmp::InspectHeaders(bytes, size);
        if (!layout)
            ThrowNotValid();
        if (bmp::DecodesRgb24(*layout)) {
            // Straight from the file into the picture's own format, one row at
            // a time: the pixels are held once, with no wider copy beside them.
            const bmp::ByteSource source = [&file](std::int64_t at, std::int64_t count,
                                                   char* dest) {
                std::int64_t got = 0;
                if (file.ReadInto(at, count, dest, got) != files::Status::ok)
                    throw Exception(QStringLiteral("Stream read error"));
                return got == count;
            };
            QImage decoded = bmp::DecodeRgb24(*layout, source);
            if (decoded.isNull())
                ThrowNotValid();
            Adopt(std::move(decoded), *layout);
            return;
        }
        if (bmp::QtReadsFromTheFile(*layout)) {
            // The pixel data is all there (the headers were checked against the
            // size): Qt's reader takes the rows from the file itself, so the
            // file is never held in memory beside the picture.
            QFile device;
            // DontCloseHandle leaves the descriptor to Reader, which closes it when file goes out
            // of scope.
            if (!device.open(file.Descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
                throw Exception(QStringLiteral("Stream read error"));
            Adopt(DecodeWithQt(device, *layout), *layout);
            return;
        }
        // Reads only the bytes the layout needs beyond the head already read.
        const std::int64_t needed = bmp::BytesNeeded(*layout, size);
        if (needed > bytes.size() &&
            file.ReadAt(bytes.size(), needed - bytes.size(), bytes) != files::Status::ok)
            throw Exception(QStringLiteral("Stream read error"));
    }
    LoadFromBytes(bytes);
}

void TBitmap::LoadFromBytes(const QByteArray& bytes) {
    // Empty input clears the picture, and listeners are told it changed.
    if (bytes.isEmpty()) {
        image_ = QImage();
        lastColor_ = kNoColor;
        Changed();
        return;
    }
    if (bytes.size() < 14)
        throw Exception(QStringLiteral("Stream read error"));
    const std::optional<bmp::Layout> layout = bmp::Inspect(bytes);
    if (!layout)
        ThrowNotValid();

    const bool rle = layout->compression == bmp::kRle4 || layout->compression == bmp::kRle8;
    QImage decoded;
    if (rle) {
        // Decoded here straight into the one picture, so that pixels the
        // stream skips are defined and no second full-size copy is made.
        const std::optional<QList<QRgb>> palette = bmp::ReadPalette(bytes, *layout);
        if (!palette)
            ThrowNotValid();
        decoded = bmp::DecodeRle(bytes, *layout);
        if (decoded.isNull())
            ThrowNotValid();
        decoded.setColorTable(*palette);
    } else {
        QBuffer buffer;
        buffer.setData(bmp::WithCommonInfoHeader(bytes));
        buffer.open(QIODevice::ReadOnly);
        decoded = DecodeWithQt(buffer, *layout);
    }
    Adopt(std::move(decoded), *layout);
}

QImage TBitmap::DecodeWithQt(QIODevice& device, const bmp::Layout& layout) {
    // Qt's allocation limit is process-wide, so this sets it for every QImageReader, not just this
    // one.
    QImageReader::setAllocationLimit(kPictureLimitMegabytes);
    QImageReader reader(&device, "bmp");
    QImage decoded;
    // A picture whose size differs from the headers' is refused, so Adopt works with what
    // InspectHeaders checked.
    if (!reader.read(&decoded) || decoded.width() != layout.width ||
        decoded.height() != layout.height)
        ThrowNotValid();
    return decoded;
}

// Validation, format conversion and the state change all happen here, so a throw leaves the
// previous picture in place.
void TBitmap::Adopt(QImage decoded, const bmp::Layout& layoutRef) {
    const bmp::Layout* layout = &layoutRef;
    TPixelFormat format = TPixelFormat::pf24bit;
    TBitFields fields{};
    switch (layout->bitsPerPixel) {
    case 1:
        format = TPixelFormat::pf1bit;
        if (decoded.format() != QImage::Format_Mono)
            decoded = decoded.convertToFormat(QImage::Format_Mono);
        break;
    case 4:
    case 8:
        format = layout->bitsPerPixel == 4 ? TPixelFormat::pf4bit : TPixelFormat::pf8bit;
        // Indexed depths must come back as Indexed8 with no more entries than the format allows. A
        // 4-bit picture with 17 colours is refused.
        if (decoded.format() != QImage::Format_Indexed8 ||
            decoded.colorCount() > PaletteLimit(format))
            ThrowNotValid();
        break;
    case 16:
    case 32:
        format = layout->bitsPerPixel == 16 ? TPixelFormat::pf16bit : TPixelFormat::pf32bit;
        fields = layout->fields;
        // Without an alpha channel in the decoded picture, the alpha mask is dropped so that
        // MemoryFormat picks RGB32.
        if (!decoded.hasAlphaChannel())
            fields.alpha = 0;
        break;
    // 24 bits, and any other depth, is treated as 24-bit.
    default:
        format = TPixelFormat::pf24bit;
        break;
    }
    // Indices are checked after the 1-bit conversion but before the final conversion, against the
    // table Adopt received.
    if ((format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit ||
         format == TPixelFormat::pf8bit) &&
        !IndicesWithinPalette(decoded))
        ThrowNotValid();
    const QImage::Format memory = MemoryFormat(format, fields);
    if (decoded.format() != memory) // in place where Qt can, so the picture is held once
        decoded = std::move(decoded).convertToFormat(memory);
    if (decoded.isNull())
        throw std::bad_alloc();

    // Committed only after every check has passed and the conversion has succeeded.
    image_ = std::move(decoded);
    format_ = format;
    fields_ = fields;
    resolution_ = layout->resolution;
    lastColor_ = kNoColor;
    Changed();
}

QByteArray TBitmap::SaveToBytes() const {
    QByteArray out;
    WriteBmp([&](const char* data, std::int64_t size) {
        out.append(data, static_cast<qsizetype>(size));
        return true;
    });
    return out;
}

bool TBitmap::WriteBmp(const bmp::ByteSink& sink) const {
    // An empty picture writes nothing, so saving it through ReplaceFile gives a zero-byte file.
    if (Empty())
        return true;
    return bmp::EncodeTo(image_, BitsPerPixel(format_), fields_, resolution_, sink);
}

void TBitmap::SaveToFile(const QString& fileName) const {
    SaveToPath(QFile::encodeName(fileName), fileName);
}

void TBitmap::SaveToPath(const QByteArray& path) const {
    SaveToPath(path, QFile::decodeName(path));
}

void TBitmap::SaveToPath(const QByteArray& path, const QString& shownName) const {
    // The file is written a row at a time, straight from the picture.
    const files::Status status =
        files::ReplaceFile(path, [&](const files::Sink& sink) { return WriteBmp(sink); });
    // cannotCreate covers a target that is not a regular file and a temporary file or permissions
    // that could not be set. Every other failure reports a write error.
    if (status == files::Status::cannotCreate)
        throw Exception(QStringLiteral("Cannot create file ") + shownName);
    if (status != files::Status::ok)
        throw Exception(QStringLiteral("Stream write error"));
}
