// Loading and saving BMP files through TBitmap: the public BMP test suite
// (good files round-trip, bad ones are refused cleanly), the failure texts,
// a failed load or save leaving everything as it was, and each pixel format
// written in its own bit count.

#include "platform/forms/exception.h"
#include "platform/forms/graphics.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>

#ifndef BMPSUITE_DIR
#error "BMPSUITE_DIR must name the BMP test suite folder"
#endif

// The BMP suite lies beside the repository, not in it: in a clone of the repository alone the
// tests that read it skip themselves and say why.
#define SKIP_WITHOUT_BMPSUITE()                                                                    \
    do {                                                                                           \
        if (!QDir(QStringLiteral(BMPSUITE_DIR)).exists())                                          \
            GTEST_SKIP() << "the BMP suite is not at " BMPSUITE_DIR                                \
                            " (it lies beside the repository, not in a clone of it alone)";        \
    } while (false)

namespace {

const QString kNotValid = QStringLiteral("Bitmap image is not valid");

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

int BitsInHeader(const QByteArray& file) {
    const int at = file[14] == 12 ? 24 : 28; // the 12-byte header has 16-bit sizes
    return static_cast<unsigned char>(file[at]) | (static_cast<unsigned char>(file[at + 1]) << 8);
}

// Runs `f` and returns the text of the Exception it throws ("" if none).
template <typename F> QString ErrorOf(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

void ExpectSamePixels(const TBitmap& a, const TBitmap& b) {
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y)) << "at " << x << "," << y;
    // Alpha, where there is one, survives too.
    if (a.Image().hasAlphaChannel()) {
        ASSERT_TRUE(b.Image().hasAlphaChannel());
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x)
                ASSERT_EQ(qAlpha(a.Image().pixel(x, y)), qAlpha(b.Image().pixel(x, y)));
    }
}

// Saving and loading again gives the same format, bit count and pixels.
void ExpectRoundTrip(const TBitmap& loaded, int bitsInFile) {
    const QByteArray saved = loaded.SaveToBytes();
    ASSERT_GE(saved.size(), 54);
    EXPECT_EQ(BitsInHeader(saved), bitsInFile);
    TBitmap again;
    again.LoadFromBytes(saved);
    EXPECT_EQ(again.PixelFormat(), loaded.PixelFormat());
    ExpectSamePixels(loaded, again);
}

// ---------------------------------------------------------------- bmpsuite

// Good files load in the bit count of their header and survive a save and a
// load with the same pixels; questionable and bad files load (and then
// round-trip too) or give "Bitmap image is not valid"; nothing crashes.
TEST(BmpSuite, EveryFileOfTheSuite) {
    SKIP_WITHOUT_BMPSUITE();
    int files = 0;
    for (const char* folder : {"g", "q", "b"}) {
        const QDir dir(QStringLiteral(BMPSUITE_DIR "/") + QLatin1String(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.bmp")}, QDir::Files)) {
            ++files;
            const QString path = dir.filePath(name);
            SCOPED_TRACE(path.toStdString());
            const QByteArray original = ReadAll(path);
            TBitmap bitmap;
            QString error;
            try {
                bitmap.LoadFromFile(path);
            } catch (const Exception& e) {
                error = e.Message();
            }
            if (QLatin1String(folder) == QLatin1String("g")) {
                ASSERT_TRUE(error.isEmpty()) << error.toStdString();
                ASSERT_FALSE(bitmap.Empty());
                EXPECT_EQ(BitsPerPixel(bitmap.PixelFormat()), BitsInHeader(original));
            } else if (!error.isEmpty()) {
                EXPECT_EQ(error, kNotValid);
                EXPECT_TRUE(bitmap.Empty()); // a failed load leaves the picture as it was
                continue;
            }
            ExpectRoundTrip(bitmap, BitsPerPixel(bitmap.PixelFormat()));
        }
    }
    EXPECT_GT(files, 0) << "the suite is missing from " BMPSUITE_DIR;
}

TEST(BmpSuiteContents, BadFilesThatAreTrulyBrokenAreRefused) {
    SKIP_WITHOUT_BMPSUITE();
    // These cannot be read safely or truthfully: cut short, runs past the row,
    // indices past the palette, impossible sizes and header values.
    for (const char* name :
         {"shortfile", "badrle", "badrle4", "badrlebis", "badrleter", "badrle4bis", "badrle4ter",
          "pal8badindex", "reallybig", "rletopdown", "badwidth", "badheadersize", "badbitcount",
          "badplanes", "badpalettesize"}) {
        TBitmap b;
        EXPECT_EQ(
            ErrorOf([&] { b.LoadFromFile(QStringLiteral(BMPSUITE_DIR "/b/%1.bmp").arg(name)); }),
            kNotValid)
            << name;
    }
}

// ------------------------------------------------------- crafted headers

QByteArray SmallBmp() {
    TBitmap b(5, 3, TPixelFormat::pf24bit);
    b.Canvas().SetPixel(1, 1, RGBToColor(10, 20, 30));
    return b.SaveToBytes();
}

void Put32(QByteArray& b, int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST(BitmapLoad, ForgedHeadersAreRefusedWithoutAllocating) {
    struct Forgery {
        const char* what;
        int at;
        std::uint32_t value;
    };
    const Forgery forgeries[] = {
        {"header size huge", 14, 0xFFFFFFFF},
        {"header size 0", 14, 0},
        {"width negative", 18, static_cast<std::uint32_t>(-5)},
        {"width zero", 18, 0},
        {"height INT32_MIN", 22, 0x80000000},
        {"height zero", 22, 0},
        {"width huge", 18, 0x7FFFFFFF},
        {"height huge", 22, 0x7FFFFFFF},
        {"pixel offset past end", 10, 0x7FFFFFF0},
        {"pixel offset inside header", 10, 20},
        {"bit count 0", 28, 0},
        {"compression unknown", 30, 7},
        {"compression RLE8 on 24 bits", 30, 1},
    };
    for (const Forgery& f : forgeries) {
        QByteArray bytes = SmallBmp();
        if (f.at == 28)
            bytes[28] = bytes[29] = 0;
        else
            Put32(bytes, f.at, f.value);
        TBitmap b(2, 2, TPixelFormat::pf8bit);
        EXPECT_EQ(ErrorOf([&] { b.LoadFromBytes(bytes); }), kNotValid) << f.what;
        EXPECT_EQ(b.Width(), 2) << f.what;
    }
    // Cut anywhere inside the headers or the pixels.
    const QByteArray whole = SmallBmp();
    for (int n = 14; n < whole.size(); ++n) {
        TBitmap b;
        EXPECT_EQ(ErrorOf([&] { b.LoadFromBytes(whole.left(n)); }), kNotValid) << n;
    }
}

TEST(BitmapLoad, BitFieldMasksMustBeRunsOfBitsThatDoNotOverlap) {
    // A 32-bit picture with masks as given after the 40-byte header.
    auto withMasks = [](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        TBitmap picture(3, 2, TPixelFormat::pf32bit, {}, TBitFields{0xFF, 0xFF00, 0xFF0000, 0});
        QByteArray bytes = picture.SaveToBytes();
        Put32(bytes, 54, r);
        Put32(bytes, 58, g);
        Put32(bytes, 62, b);
        return bytes;
    };
    struct Case {
        const char* what;
        std::uint32_t r, g, b;
        bool valid;
    };
    const Case cases[] = {
        {"bgr order", 0xFF, 0xFF00, 0xFF0000, true},
        {"10-10-10", 0x3FF00000, 0x000FFC00, 0x000003FF, true},
        {"blue missing", 0xFF0000, 0xFF00, 0, true},
        {"red not one run", 0x54E00000, 0xFF00, 0xFF, false},
        {"green overlaps red", 0xFF0000, 0x1FF00, 0xFF, false},
        {"all ones", 0xFFFFFFFF, 0xFF00, 0xFF, false},
    };
    for (const Case& c : cases) {
        TBitmap b;
        EXPECT_EQ(ErrorOf([&] { b.LoadFromBytes(withMasks(c.r, c.g, c.b)); }),
                  c.valid ? QString() : kNotValid)
            << c.what;
    }
}

TEST(BitmapLoad, RunLengthPicturesMatchTheirUncompressedTwinsAndSkippedPixelsAreDefined) {
    SKIP_WITHOUT_BMPSUITE();
    auto load = [](const char* name) {
        TBitmap b;
        b.LoadFromFile(QStringLiteral(BMPSUITE_DIR "/") + QLatin1String(name));
        return b;
    };
    for (auto [rle, plain] :
         {std::pair{"g/pal4rle.bmp", "g/pal4.bmp"}, std::pair{"g/pal8rle.bmp", "g/pal8.bmp"}}) {
        SCOPED_TRACE(rle);
        ExpectSamePixels(load(rle), load(plain));
    }
    // Runs cut short and deltas leave pixels the stream never writes: they
    // get palette entry 0, the same on every load whatever memory held before.
    for (auto [rle, plain] :
         {std::pair{"q/pal4rletrns.bmp", "g/pal4.bmp"}, std::pair{"q/pal4rlecut.bmp", "g/pal4.bmp"},
          std::pair{"q/pal8rletrns.bmp", "g/pal8.bmp"},
          std::pair{"q/pal8rlecut.bmp", "g/pal8.bmp"}}) {
        SCOPED_TRACE(rle);
        const TBitmap first = load(rle);
        {
            std::vector<unsigned char> dirt(1 << 20, 0xAB); // leave garbage on the heap
            ASSERT_EQ(dirt[12345], 0xAB);
        }
        const TBitmap second = load(rle);
        ASSERT_EQ(first.Image(), second.Image());
        const TBitmap twin = load(plain);
        const TColor skipped = first.Palette().at(0);
        int skippedPixels = 0;
        for (int y = 0; y < first.Height(); ++y)
            for (int x = 0; x < first.Width(); ++x) {
                ASSERT_EQ(first.Image().pixelIndex(x, y) < first.Image().colorCount(), true);
                if (first.Pixel(x, y) != twin.Pixel(x, y)) {
                    ASSERT_EQ(first.Pixel(x, y), skipped) << x << "," << y;
                    ++skippedPixels;
                }
            }
        EXPECT_GT(skippedPixels, 0);
    }
}

// ------------------------------------------------------ failure texts

class BitmapFiles : public testing::Test {
  protected:
    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(BitmapFiles, LoadFailureTextsAndPictureLeftAsItWas) {
    const QByteArray good = SmallBmp();
    struct Case {
        const char* what;
        QByteArray content; // null: no such file
        QString expected;
    };
    const QString missing = Path(QStringLiteral("no such file.bmp"));
    const Case cases[] = {
        {"one byte", QByteArray("B"), QStringLiteral("Stream read error")},
        {"13 bytes", good.left(13), QStringLiteral("Stream read error")},
        {"14 bytes, header only", good.left(14), kNotValid},
        {"icon", QByteArray("\0\0\1\0\1\0\20\20\0\0\1\0\4\0\50\1\0\0", 18), kNotValid},
        {"metafile", QByteArray("\1\0\0\0\x6c\0\0\0\0\0\0\0\0\0\0\0", 16), kNotValid},
        {"BA instead of BM", QByteArray("BA") + good.mid(2), kNotValid},
    };
    for (const Case& c : cases) {
        const QString path = Path(QStringLiteral("case.bmp"));
        WriteAll(path, c.content);
        TBitmap b(3, 2, TPixelFormat::pf32bit);
        b.Canvas().SetPixel(2, 1, RGBToColor(1, 2, 3));
        const TBitmap before = b;
        EXPECT_EQ(ErrorOf([&] { b.LoadFromFile(path); }), c.expected) << c.what;
        EXPECT_EQ(b.Image(), before.Image()) << c.what;
        EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf32bit) << c.what;
    }
    TBitmap b(3, 2, TPixelFormat::pf32bit);
    EXPECT_EQ(ErrorOf([&] { b.LoadFromFile(missing); }),
              QStringLiteral("Cannot open file ") + missing);
    EXPECT_EQ(ErrorOf([&] { b.LoadFromFile(dir.path()); }),
              QStringLiteral("Cannot open file ") + dir.path());
    EXPECT_EQ(b.Width(), 3);
}

TEST_F(BitmapFiles, PipesAndDevicesAreRefusedWithoutWaiting) {
    const QString fifo = Path(QStringLiteral("pipe.bmp"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TBitmap b(2, 2, TPixelFormat::pf24bit);
    EXPECT_EQ(ErrorOf([&] { b.LoadFromFile(fifo); }), QStringLiteral("Cannot open file ") + fifo);
    EXPECT_EQ(ErrorOf([&] { b.SaveToFile(fifo); }), QStringLiteral("Cannot create file ") + fifo);
    EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile()) << "the pipe stays";
    const QString device = QStringLiteral("/dev/null");
    EXPECT_EQ(ErrorOf([&] { b.LoadFromFile(device); }),
              QStringLiteral("Cannot open file ") + device);
    EXPECT_EQ(ErrorOf([&] { b.SaveToFile(device); }),
              QStringLiteral("Cannot create file ") + device);
    EXPECT_EQ(b.Width(), 2);
}

TEST_F(BitmapFiles, EmptyFileGivesEmptyPictureAndEmptyPictureGivesEmptyFile) {
    const QString path = Path(QStringLiteral("empty.bmp"));
    WriteAll(path, QByteArray());
    TBitmap b(4, 4, TPixelFormat::pf8bit);
    b.LoadFromFile(path);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);

    const QString saved = Path(QStringLiteral("saved.bmp"));
    WriteAll(saved, QByteArray("old contents"));
    TBitmap().SaveToFile(saved);
    EXPECT_TRUE(QFileInfo::exists(saved));
    EXPECT_EQ(QFileInfo(saved).size(), 0);
}

TEST_F(BitmapFiles, SaveFailureTexts) {
    const TBitmap b(2, 2, TPixelFormat::pf24bit);
    const QString inMissingFolder = Path(QStringLiteral("missing/x.bmp"));
    EXPECT_EQ(ErrorOf([&] { b.SaveToFile(inMissingFolder); }),
              QStringLiteral("Cannot create file ") + inMissingFolder);
    EXPECT_EQ(ErrorOf([&] { b.SaveToFile(dir.path()); }),
              QStringLiteral("Cannot create file ") + dir.path());
}

// A write that fails half-way (here: the file size limit of the process) must
// report "Stream write error" and leave the existing file as it was.
TEST_F(BitmapFiles, FailedWriteLeavesTheExistingFileUntouched) {
    const QString target = Path(QStringLiteral("target.bmp"));
    const QByteArray old("the picture saved before");
    WriteAll(target, old);
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ReadGroup);
    const TBitmap big(512, 512, TPixelFormat::pf32bit); // 1 MiB of pixels

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString error = ErrorOf([&] { big.SaveToFile(target); });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(error, QStringLiteral("Stream write error"));
    EXPECT_EQ(ReadAll(target), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "no temporary file left";

    // A save that succeeds replaces the file and keeps its permissions.
    big.SaveToFile(target);
    EXPECT_EQ(QFileInfo(target).size(), big.SaveToBytes().size());
    EXPECT_EQ(QFileInfo(target).permissions() & 0x0777,
              (QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup) & 0x0777);
}

// --------------------------------------------- formats written as they are

TEST(BitmapSave, EveryPixelFormatIsWrittenInItsOwnBitCountAndReadsBack) {
    struct Case {
        const char* what;
        TPixelFormat format;
        std::optional<TBitFields> fields;
        int paletteSize;
    };
    const Case cases[] = {
        {"1bit", TPixelFormat::pf1bit, {}, 2},
        {"4bit", TPixelFormat::pf4bit, {}, 16},
        {"4bit, 3 colours", TPixelFormat::pf4bit, {}, 3},
        {"8bit", TPixelFormat::pf8bit, {}, 256},
        {"8bit, 7 colours", TPixelFormat::pf8bit, {}, 7},
        {"16bit 555", TPixelFormat::pf16bit, kFields555, 0},
        {"16bit 565", TPixelFormat::pf16bit, kFields565, 0},
        {"16bit 4444", TPixelFormat::pf16bit, TBitFields{0x0F00, 0x00F0, 0x000F, 0xF000}, 0},
        {"24bit", TPixelFormat::pf24bit, {}, 0},
        {"32bit", TPixelFormat::pf32bit, {}, 0},
        {"32bit alpha", TPixelFormat::pf32bit, kFields8888, 0},
        {"32bit bgr order", TPixelFormat::pf32bit, TBitFields{0xFF, 0xFF00, 0xFF0000, 0}, 0},
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        for (int width : {1, 2, 3, 4, 5, 13}) { // every row padding
            std::vector<TColor> palette;
            for (int i = 0; i < c.paletteSize; ++i)
                palette.push_back(static_cast<TColor>(rng() & 0xFFFFFF));
            TBitmap b(width, 3, c.format, palette, c.fields);
            TCanvas canvas = b.Canvas();
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < width; ++x)
                    canvas.SetPixel(x, y,
                                    c.paletteSize ? palette[rng() % palette.size()]
                                                  : static_cast<TColor>(rng() & 0xFFFFFF));
            SCOPED_TRACE(std::string(c.what) + " width " + std::to_string(width));
            ExpectRoundTrip(b, BitsPerPixel(c.format));
        }
    }
}

std::pair<std::uint32_t, std::uint32_t> ResolutionInHeader(const QByteArray& file) {
    const auto u32 = [&](int at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(file[at + i]);
        return v;
    };
    return {u32(38), u32(42)};
}

// Every saved file carries a resolution, the same with or without a display:
// the one its input carried, else 96 dpi (3780 pixels per metre).
TEST(BitmapSave, KeepsTheInputResolutionElseNinetySixDpi) {
    using Ppm = std::pair<std::uint32_t, std::uint32_t>;
    for (TPixelFormat format :
         {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf16bit,
          TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        const TBitmap fresh(7, 5, format);
        EXPECT_EQ(ResolutionInHeader(fresh.SaveToBytes()), Ppm(3780, 3780))
            << BitsPerPixel(format) << " bits";
    }
    if (!QFileInfo::exists(QStringLiteral(BMPSUITE_DIR)))
        GTEST_SKIP() << "the BMP suite is not at " BMPSUITE_DIR;
    struct Case {
        const char* file;
        Ppm saved;
    };
    const Case cases[] = {
        {"g/pal8nonsquare.bmp", {2835, 1417}}, // not square: both axes kept
        {"g/rgb24.bmp", {2835, 2835}},         // Qt's writer
        {"g/rgb16-565.bmp", {2835, 2835}},     // the layer's own writer
        {"g/pal4.bmp", {2835, 2835}},
        {"g/pal8-0.bmp", {3780, 3780}},  // the file says 0: none given
        {"g/pal8os2.bmp", {3780, 3780}}, // the 12-byte header has no field for it
    };
    for (const Case& c : cases) {
        TBitmap b;
        b.LoadFromFile(QStringLiteral(BMPSUITE_DIR "/") + QLatin1String(c.file));
        const QByteArray saved = b.SaveToBytes();
        EXPECT_EQ(ResolutionInHeader(saved), c.saved) << c.file;
        // ... and a copy, as the transform and the form's picture make, too.
        TBitmap copy;
        copy = b;
        EXPECT_EQ(copy.SaveToBytes(), saved) << c.file;
    }
}

TEST(BitmapPixels, ReadsOutsideGiveNoColourAndWritesOutsideChangeNothing) {
    TBitmap b(3, 2, TPixelFormat::pf24bit);
    TCanvas canvas = b.Canvas();
    canvas.SetPixel(0, 0, RGBToColor(255, 255, 255));
    const QImage before = b.Image();
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {INT32_MIN, INT32_MAX}}) {
        EXPECT_EQ(canvas.Pixel(x, y), kNoColor);
        canvas.SetPixel(x, y, RGBToColor(1, 2, 3));
    }
    EXPECT_EQ(b.Image(), before);
    EXPECT_EQ(canvas.Pixel(0, 0), RGBToColor(255, 255, 255));
    EXPECT_EQ(TBitmap().Pixel(0, 0), kNoColor);
}

// The short OS/2 2.x (16-byte), 52-byte and 56-byte info headers are valid: a picture in
// each loads like its 40-byte twin and round-trips.
TEST(BitmapLoad, SixteenFiftyTwoAndFiftySixByteInfoHeadersLoadAndRoundTrip) {
    TBitmap original(7, 5, TPixelFormat::pf24bit);
    TCanvas canvas = original.Canvas();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            canvas.SetPixel(x, y, RGBToColor(x * 30, y * 50, 200 - x * y));
    const QByteArray common = original.SaveToBytes();
    ASSERT_EQ(static_cast<unsigned char>(common[14]), 40);
    for (const int size : {16, 52, 56}) {
        SCOPED_TRACE(size);
        // The same file with a `size`-byte info header: the first fields as they are (a
        // 16-byte header keeps size, width, height, planes and bits), the rest zero.
        QByteArray file = common.left(14);
        QByteArray info = common.mid(14, std::min(size, 40));
        info.resize(size, '\0');
        info[0] = static_cast<char>(size);
        file += info;
        file += common.mid(14 + 40);
        const std::uint32_t offset = 14 + static_cast<std::uint32_t>(size);
        for (int i = 0; i < 4; ++i)
            file[10 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
        TBitmap loaded;
        loaded.LoadFromBytes(file);
        EXPECT_EQ(loaded.PixelFormat(), TPixelFormat::pf24bit);
        ExpectSamePixels(original, loaded);
        TBitmap again;
        again.LoadFromBytes(loaded.SaveToBytes());
        ExpectSamePixels(original, again);
    }
    // The suite's own 16-byte header file, beside its 40-byte twin.
    const QString suite = QStringLiteral(BMPSUITE_DIR);
    if (!QFileInfo::exists(suite + QStringLiteral("/q/pal8os2v2-16.bmp")))
        GTEST_SKIP() << "BMP suite not found at " << suite.toStdString();
    TBitmap os2, twin;
    os2.LoadFromFile(suite + QStringLiteral("/q/pal8os2v2-16.bmp"));
    twin.LoadFromFile(suite + QStringLiteral("/g/pal8.bmp"));
    ExpectSamePixels(twin, os2);
}

// ------------------------------------------------- from a file, from bytes

// The core (OS/2) form of a bottom-up 40-byte-header file without a palette.
QByteArray WithCoreHeader(const QByteArray& file) {
    QByteArray out = file.left(14);
    Put32(out, 10, 14 + 12);
    QByteArray core(12, '\0');
    core[0] = 12;
    for (int i = 0; i < 2; ++i) {
        core[4 + i] = file[18 + i];  // width
        core[6 + i] = file[22 + i];  // height
        core[10 + i] = file[28 + i]; // bits per pixel
    }
    core[8] = 1; // planes
    out += core;
    out += file.mid(14 + 40);
    Put32(out, 2, static_cast<std::uint32_t>(out.size()));
    return out;
}

// A picture read from its file (row by row where the loader can) is the one the loader makes
// from the same bytes in memory: the same failure, or the same pixel format, pixels and
// resolution. For uncompressed 24-bit files of every row padding, both row orders, the core,
// common and 64-byte info headers and a stray colour count, whole and cut short, and for every
// 24-bit file of the BMP suite.
TEST_F(BitmapFiles, FromAFileAndFromItsBytesTheSamePicture) {
    std::vector<std::pair<std::string, QByteArray>> files;
    std::mt19937 random(24);
    for (int width : {1, 2, 3, 4, 5, 7, 33}) {
        TBitmap b(width, 3, TPixelFormat::pf24bit);
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < width; ++x)
                b.Canvas().SetPixel(x, y,
                                    RGBToColor(random() % 256, random() % 256, random() % 256));
        const QByteArray bottomUp = b.SaveToBytes();
        QByteArray topDown = bottomUp;
        Put32(topDown, 22, static_cast<std::uint32_t>(-3));
        const QByteArray core = WithCoreHeader(bottomUp);
        // The 64-byte header: 24 more bytes of zeros after the common 40.
        QByteArray os2 = bottomUp.left(14 + 40) + QByteArray(24, '\0') + bottomUp.mid(14 + 40);
        Put32(os2, 2, static_cast<std::uint32_t>(os2.size()));
        Put32(os2, 10, 14 + 64);
        Put32(os2, 14, 64);
        // A count of palette colours, which a 24-bit file does not use: the pixels still
        // start where the file header says.
        QByteArray coloursUsed = bottomUp;
        Put32(coloursUsed, 46, 256);
        const std::string w = "24-bit width " + std::to_string(width);
        for (const auto& [what, bytes] : {std::pair{w + " bottom-up", bottomUp},
                                          {w + " top-down", topDown},
                                          {w + " core header", core},
                                          {w + " 64-byte header", os2},
                                          {w + " colours used", coloursUsed}}) {
            files.emplace_back(what, bytes);
            files.emplace_back(what + " cut short", bytes.left(bytes.size() - 1));
        }
    }
    if (QDir(QStringLiteral(BMPSUITE_DIR)).exists())
        for (const char* folder : {"g", "q", "b"}) {
            const QDir dir(QStringLiteral(BMPSUITE_DIR "/") + QLatin1String(folder));
            for (const QString& name : dir.entryList({QStringLiteral("*.bmp")}, QDir::Files)) {
                const QByteArray bytes = ReadAll(dir.filePath(name));
                if (bytes.size() >= 30 && BitsInHeader(bytes) == 24)
                    files.emplace_back(dir.filePath(name).toStdString(), bytes);
            }
        }
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        const QString path = Path(QStringLiteral("same.bmp"));
        WriteAll(path, bytes);
        TBitmap fromFile;
        TBitmap fromBytes;
        const QString fileError = ErrorOf([&] { fromFile.LoadFromFile(path); });
        const QString bytesError = ErrorOf([&] { fromBytes.LoadFromBytes(bytes); });
        ASSERT_EQ(fileError, bytesError);
        if (!fileError.isEmpty())
            continue;
        EXPECT_EQ(fromFile.PixelFormat(), fromBytes.PixelFormat());
        EXPECT_EQ(fromFile.Image(), fromBytes.Image());
        ExpectSamePixels(fromBytes, fromFile);
        EXPECT_EQ(fromFile.Resolution(), fromBytes.Resolution());
    }
}

// An uncompressed indexed file made here byte by byte: a `headerSize`-byte info header (12,
// 16 or 40) counting `counted` palette entries (40 only; 0 for 2^bits), `entries` palette
// entries (3 bytes behind the 12-byte header, else 4), `gap` unused bytes before the pixel
// offset, then bottom-up rows of `bits`-bit indices padded to 4 bytes. Entry i is
// TableColourOf(i); pixel (x, y) has index TableIndexAt, but for pixel number `wrongIndexAt`
// (x + y * width), which has index `entries`.
QColor TableColourOf(int i) {
    return QColor(i * 37 % 256, 255 - i, i * 11 % 256);
}

int TableIndexAt(int x, int y, int entries) {
    return entries > 0 ? (x * 7 + y * 3) % entries : 0; // index 0 when there is no palette
}

struct IndexedFileShape {
    int headerSize;
    int bits;
    int entries;
    int gap;
    std::uint32_t counted;
};

QByteArray IndexedFile(const IndexedFileShape& shape, int width, int height,
                       int wrongIndexAt = -1) {
    const int bits = shape.bits;
    const int entrySize = shape.headerSize == 12 ? 3 : 4;
    const int stride = (width * bits + 31) / 32 * 4;
    const int paletteAt = 14 + shape.headerSize;
    const int offset = paletteAt + entrySize * shape.entries + shape.gap;
    QByteArray file(offset, '\x5A'); // the gap holds bytes that are no pixels
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, static_cast<std::uint32_t>(offset + stride * height));
    Put32(file, 6, 0);
    Put32(file, 10, static_cast<std::uint32_t>(offset));
    std::fill(file.begin() + 14, file.begin() + paletteAt, '\0');
    Put32(file, 14, static_cast<std::uint32_t>(shape.headerSize));
    if (shape.headerSize == 12) {
        file[18] = static_cast<char>(width & 0xFF);
        file[19] = static_cast<char>(width >> 8);
        file[20] = static_cast<char>(height & 0xFF);
        file[21] = static_cast<char>(height >> 8);
        file[22] = 1; // planes
        file[24] = static_cast<char>(bits);
    } else {
        Put32(file, 18, static_cast<std::uint32_t>(width));
        Put32(file, 22, static_cast<std::uint32_t>(height));
        file[26] = 1; // planes
        file[28] = static_cast<char>(bits);
        if (shape.headerSize >= 40)
            Put32(file, 46, shape.counted);
    }
    for (int i = 0; i < shape.entries; ++i) {
        const QColor c = TableColourOf(i);
        const int at = paletteAt + entrySize * i;
        file[at] = static_cast<char>(c.blue());
        file[at + 1] = static_cast<char>(c.green());
        file[at + 2] = static_cast<char>(c.red());
        if (entrySize == 4)
            file[at + 3] = 0;
    }
    for (int row = 0; row < height; ++row) {
        const int y = height - 1 - row;
        // Padding bytes are not zero, so that a reader that takes them for pixels shows it.
        QByteArray bytes(stride, '\xFF');
        std::fill(bytes.begin(), bytes.begin() + (width * bits + 7) / 8, '\0');
        for (int x = 0; x < width; ++x) {
            const int index =
                x + y * width == wrongIndexAt ? shape.entries : TableIndexAt(x, y, shape.entries);
            const int bit = x * bits;
            const int shift = 8 - bits - bit % 8;
            bytes[bit / 8] = static_cast<char>(bytes[bit / 8] | (index << shift));
        }
        file += bytes;
    }
    return file;
}

// An indexed file loads with the palette it really has, the entries before the pixel offset,
// however short, and the pixels from where its file header says, from a file and from its
// bytes alike: the 12-byte header (which counts no colours) with full and short palettes, the
// 16-byte one, and the 40-byte one with a colour count larger than the palette there; 1, 4 and
// 8 bits; widths of every row padding; pixel data right after the palette and further on. A
// pixel past a short palette, or no palette at all, makes the file not valid, as a pixel past
// the palette does wherever the palette is.
TEST_F(BitmapFiles, IndexedFilesReadThePaletteBeforeThePixelsAndThePixelsFromTheirOffset) {
    // Where the header counts no colours, the palette is the whole entries between the header
    // and the pixel offset, at most 2^bits of them. So a gap after a short palette is shorter
    // than an entry; after a full one it may be longer.
    const IndexedFileShape cases[] = {
        {12, 1, 2, 0, 0},   {12, 1, 1, 0, 0},   {12, 1, 2, 9, 0},  {12, 4, 16, 0, 0},
        {12, 4, 11, 0, 0},  {12, 4, 3, 2, 0},   {12, 4, 16, 5, 0}, {12, 8, 256, 0, 0},
        {12, 8, 252, 0, 0}, {12, 8, 5, 0, 0},   {12, 8, 40, 1, 0}, {12, 8, 256, 13, 0},
        {16, 4, 7, 0, 0},   {16, 8, 100, 3, 0}, {16, 1, 2, 6, 0},  {40, 8, 5, 0, 256},
        {40, 8, 252, 0, 0}, {40, 4, 3, 2, 16},  {40, 1, 1, 0, 2},  {40, 8, 40, 3, 200},
        {40, 8, 40, 9, 40}, {40, 4, 16, 0, 0},
    };
    const QString path = Path(QStringLiteral("indexed.bmp"));
    for (const IndexedFileShape& c : cases)
        for (const int width : {1, 2, 3, 5, 9, 33}) {
            SCOPED_TRACE(std::to_string(c.headerSize) + "-byte header, " + std::to_string(c.bits) +
                         "-bit, " + std::to_string(c.entries) + " entries, gap " +
                         std::to_string(c.gap) + ", count " + std::to_string(c.counted) +
                         ", width " + std::to_string(width));
            const int height = 3;
            const QByteArray bytes = IndexedFile(c, width, height);
            WriteAll(path, bytes);
            TBitmap fromFile;
            TBitmap fromBytes;
            ASSERT_EQ(ErrorOf([&] { fromFile.LoadFromFile(path); }), QString());
            ASSERT_EQ(ErrorOf([&] { fromBytes.LoadFromBytes(bytes); }), QString());
            for (const TBitmap* b : {&fromFile, &fromBytes}) {
                EXPECT_EQ(BitsPerPixel(b->PixelFormat()), c.bits);
                ASSERT_EQ(b->Width(), width);
                ASSERT_EQ(b->Height(), height);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        const QColor want = TableColourOf(TableIndexAt(x, y, c.entries));
                        ASSERT_EQ(b->Pixel(x, y), RGBToColor(want.red(), want.green(), want.blue()))
                            << "at " << x << "," << y;
                    }
            }
            ExpectRoundTrip(fromBytes, BitsPerPixel(fromBytes.PixelFormat()));
            if (c.entries == 1 << c.bits)
                continue;
            // The last pixel of the last row in the file (the bottom row) past the palette.
            const QByteArray past = IndexedFile(c, width, height, width - 1);
            WriteAll(path, past);
            EXPECT_EQ(ErrorOf([&] { fromFile.LoadFromFile(path); }), kNotValid);
            EXPECT_EQ(ErrorOf([&] { fromBytes.LoadFromBytes(past); }), kNotValid);
        }
    // No palette at all: the pixel data right after the header.
    for (const int headerSize : {12, 16, 40})
        for (const int bits : {1, 4, 8}) {
            SCOPED_TRACE(std::to_string(headerSize) + "-byte header, " + std::to_string(bits) +
                         "-bit");
            const QByteArray none = IndexedFile({headerSize, bits, 0, 0, 0}, 4, 2);
            WriteAll(path, none);
            TBitmap b;
            EXPECT_EQ(ErrorOf([&] { b.LoadFromFile(path); }), kNotValid);
            EXPECT_EQ(ErrorOf([&] { b.LoadFromBytes(none); }), kNotValid);
        }
}

// The suite's 8-bit file with the 12-byte header and a palette of 252 entries shows the same
// picture as its 40-byte twin.
TEST_F(BitmapFiles, CoreHeaderShortPaletteFileOfTheSuiteMatchesItsTwin) {
    SKIP_WITHOUT_BMPSUITE();
    const QString shortPalette = QStringLiteral(BMPSUITE_DIR "/q/pal8os2sp.bmp");
    TBitmap twin;
    twin.LoadFromFile(QStringLiteral(BMPSUITE_DIR "/g/pal8.bmp"));
    TBitmap fromFile;
    fromFile.LoadFromFile(shortPalette);
    TBitmap fromBytes;
    fromBytes.LoadFromBytes(ReadAll(shortPalette));
    EXPECT_EQ(fromFile.PixelFormat(), TPixelFormat::pf8bit);
    ExpectSamePixels(twin, fromFile);
    ExpectSamePixels(twin, fromBytes);
}

} // namespace
