// The file-to-file tiling of uncompressed 24-bit BMP files: byte for byte the
// file that loading, TileTopLeftBlock and saving write, over generated files
// of every awkward shape and the public BMP suite; files it does not take are
// left to the whole-picture path untouched; a file cut short or shrinking as
// it is read leaves the output as it was; a file tiled in place.

#include "platform/forms/bmp_format.h"
#include "platform/forms/exception.h"
#include "platform/forms/file_bytes.h"
#include "platform/forms/graphics.h"
#include "tiler/tile_stream.h"
#include "tiler/tile_transform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include <sys/resource.h>

#ifndef BMPSUITE_DIR
#error "BMPSUITE_DIR must name the BMP test suite folder"
#endif

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("(missing)");
    return f.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// How many files a folder holds, hidden ones (a temporary file left behind) too.
qsizetype FilesIn(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size();
}

QByteArray Path(const QString& path) {
    return QFile::encodeName(path);
}

// What a 24-bit file generated here looks like.
struct Shape {
    int width = 8;
    int height = 8;
    bool topDown = false;
    std::uint32_t headerSize = 40; // 12, 16, 40, 52, 56, 64 (OS/2), 108 (V4) or 124 (V5)
    TResolution resolution{};
    int gap = 0;                  // bytes between the headers and the pixels
    unsigned char padding = 0xA5; // what the padding of each row holds
    int trailing = 0;             // bytes after the last row
};

std::string Describe(const Shape& s, int block) {
    return std::to_string(s.width) + "x" + std::to_string(s.height) +
           (s.topDown ? " top-down" : " bottom-up") + ", header " + std::to_string(s.headerSize) +
           ", resolution " + std::to_string(s.resolution.x) + "/" + std::to_string(s.resolution.y) +
           ", gap " + std::to_string(s.gap) + ", trailing " + std::to_string(s.trailing) +
           ", block " + std::to_string(block);
}

void Put32(QByteArray& b, int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// An uncompressed 24-bit BMP file of that shape; pixel (x, y) has its own colour.
QByteArray Rgb24File(const Shape& s) {
    const int stride = (s.width * 3 + 3) / 4 * 4;
    const int offset = 14 + static_cast<int>(s.headerSize) + s.gap;
    QByteArray b(offset + stride * s.height + s.trailing, '\0');
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<std::uint32_t>(b.size()));
    Put32(b, 10, static_cast<std::uint32_t>(offset));
    Put32(b, 14, s.headerSize);
    if (s.headerSize == 12) { // 16-bit sizes, bottom-up only, no resolution
        Put32(b, 18, static_cast<std::uint32_t>(s.width | (s.height << 16)));
        Put32(b, 22, 1u | (24u << 16));
    } else {
        Put32(b, 18, static_cast<std::uint32_t>(s.width));
        Put32(b, 22, static_cast<std::uint32_t>(s.topDown ? -s.height : s.height));
        Put32(b, 26, 1u | (24u << 16));
    }
    if (s.headerSize >= 40) {
        Put32(b, 34, static_cast<std::uint32_t>(stride * s.height));
        Put32(b, 38, s.resolution.x);
        Put32(b, 42, s.resolution.y);
    }
    if (s.headerSize >= 108)
        Put32(b, 14 + 56, 0x73524742); // colour space 'sRGB'
    for (int i = 14 + static_cast<int>(s.headerSize); i < offset; ++i)
        b[i] = static_cast<char>(0x5A); // the gap is no pixel data
    for (int stored = 0; stored < s.height; ++stored) {
        const int y = s.topDown ? stored : s.height - 1 - stored;
        char* row = b.data() + offset + stride * stored;
        for (int x = 0; x < s.width; ++x) {
            row[3 * x] = static_cast<char>(x * 17 + y);          // blue
            row[3 * x + 1] = static_cast<char>(y * 29 + 3);      // green
            row[3 * x + 2] = static_cast<char>(x * y * 7 + 101); // red
        }
        for (int i = s.width * 3; i < stride; ++i)
            row[i] = static_cast<char>(s.padding);
    }
    for (int i = offset + stride * s.height; i < b.size(); ++i)
        b[i] = static_cast<char>(0xEE);
    return b;
}

// What the program does with a file: load it, tile it, save it.
void WholePicture(const QString& in, const QString& out, int block) {
    TBitmap picture;
    picture.LoadFromFile(in);
    TileTopLeftBlock(picture, block);
    picture.SaveToFile(out);
}

TEST(TileStream, WritesTheBytesOfTheWholePicturePathForEveryShape) {
    QTemporaryDir dir;
    const QString in = dir.filePath("in.bmp");
    const QString whole = dir.filePath("whole.bmp");
    const QString streamed = dir.filePath("streamed.bmp");
    const std::uint32_t headers[] = {40, 108, 124, 12, 16, 52, 56, 64};
    const TResolution resolutions[] = {{0, 0}, {2835, 2835}, {0, 11811}, {1234, 0}};
    int k = 0;
    for (int width : {1, 5, 7, 8, 9, 13})
        for (int height : {1, 3, 7, 8, 9, 17})
            for (bool topDown : {false, true})
                for (int block : {2, 4, 8}) {
                    // The header forms, resolutions, gaps and trailing bytes
                    // taken in turn, so that each meets every size.
                    Shape s;
                    s.width = width;
                    s.height = height;
                    s.headerSize = headers[k % 8];
                    s.topDown = topDown && s.headerSize != 12;
                    s.resolution = resolutions[(k / 8) % 4];
                    s.gap = (k / 3) % 2 == 0 ? 0 : 1 + k % 7;
                    s.padding = k % 5 == 0 ? 0 : 0xA5;
                    s.trailing = (k / 2) % 3 == 0 ? 5 : 0;
                    ++k;
                    SCOPED_TRACE(Describe(s, block));
                    WriteAll(in, Rgb24File(s));
                    WholePicture(in, whole, block);
                    ASSERT_EQ(TileBmpFile(Path(in), Path(streamed), block),
                              TileStreamResult::written);
                    const QByteArray expected = ReadAll(whole);
                    ASSERT_EQ(ReadAll(streamed), expected);
                }
}

TEST(TileStream, AWideAndTallPictureTakesSeveralPiecesAndStillMatches) {
    // Rows of 6000 pixels make pieces of a few rows, with a last piece cut short;
    // rows of 3 pixels make pieces of many rows.
    QTemporaryDir dir;
    const QString in = dir.filePath("in.bmp");
    const QString whole = dir.filePath("whole.bmp");
    const QString streamed = dir.filePath("streamed.bmp");
    for (const Shape& s :
         {Shape{6001, 203, false, 40, {2835, 2835}, 0, 0x11, 0},
          Shape{6001, 203, true, 124, {}, 2, 0x11, 0}, Shape{3, 100003, false, 40, {}, 0, 0x77, 0}})
        for (int block : {2, 4, 8}) {
            SCOPED_TRACE(Describe(s, block));
            WriteAll(in, Rgb24File(s));
            WholePicture(in, whole, block);
            ASSERT_EQ(TileBmpFile(Path(in), Path(streamed), block), TileStreamResult::written);
            ASSERT_EQ(ReadAll(streamed), ReadAll(whole));
        }
}

// The BMP suite lies beside the repository, not in it.
TEST(TileStream, TheBmpSuiteStreamsItsTwentyFourBitFilesAndLeavesTheRestAlone) {
    if (!QDir(QStringLiteral(BMPSUITE_DIR)).exists())
        GTEST_SKIP() << "the BMP suite is not at " BMPSUITE_DIR
                        " (it lies beside the repository, not in a clone of it alone)";
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.bmp");
    const QString streamed = dir.filePath("streamed.bmp");
    const QByteArray older("an older picture");
    int streamedFiles = 0;
    int others = 0;
    for (const char* folder : {"g", "q", "b"}) {
        const QDir suite(QStringLiteral(BMPSUITE_DIR "/") + QLatin1String(folder));
        for (const QString& name : suite.entryList({QStringLiteral("*.bmp")}, QDir::Files)) {
            const QString in = suite.filePath(name);
            const QByteArray original = ReadAll(in);
            const std::optional<bmp::Layout> layout =
                bmp::InspectHeaders(original.left(bmp::kHeadBytes), original.size());
            const bool rgb24 = layout && bmp::DecodesRgb24(*layout);
            for (int block : {2, 4, 8}) {
                SCOPED_TRACE(in.toStdString() + ", block " + std::to_string(block));
                QFile::remove(whole);
                WriteAll(streamed, older);
                bool loads = true;
                try {
                    WholePicture(in, whole, block);
                } catch (const Exception&) {
                    loads = false;
                }
                const TileStreamResult r = TileBmpFile(Path(in), Path(streamed), block);
                if (rgb24 && loads) {
                    ASSERT_EQ(r, TileStreamResult::written);
                    EXPECT_EQ(ReadAll(streamed), ReadAll(whole));
                    ++streamedFiles;
                } else {
                    EXPECT_NE(r, TileStreamResult::written) << "left to the whole-picture path";
                    EXPECT_EQ(ReadAll(streamed), older);
                    ++others;
                }
                EXPECT_EQ(ReadAll(in), original) << "the input untouched";
            }
        }
    }
    // The suite's 24-bit files: plain, with a palette, with colour profiles.
    EXPECT_GE(streamedFiles, 3 * 5);
    EXPECT_GT(others, 0);
}

TEST(TileStream, OtherFilesAndFaultsAreLeftToTheWholePicturePathWithNothingWritten) {
    QTemporaryDir dir;
    const QString out = dir.filePath("out.bmp");
    const QByteArray older("an older picture");
    const QByteArray good = Rgb24File(Shape{13, 9});
    QByteArray cut = good;
    cut.chop(1); // the last row one byte short
    QByteArray rle = good;
    Put32(rle, 30, bmp::kRle8);
    QByteArray wrongBits = good;
    Put32(wrongBits, 26, 1u | (32u << 16));
    // Wider than a picture in memory can be: the whole-picture path refuses it.
    QByteArray tooWide = Rgb24File(Shape{1, 1});
    const std::uint32_t widest = (0x7FFFFFFF - 31) / 24;
    Put32(tooWide, 18, widest + 1);
    TBitmap indexed(9, 9, TPixelFormat::pf8bit);
    TBitmap thirtyTwo(9, 9, TPixelFormat::pf32bit);
    struct Case {
        const char* what;
        QByteArray file; // empty: no such file
        bool exists;
        std::int64_t size = 0; // the file made this long, when not 0
    };
    const Case cases[] = {
        {"no such file", {}, false},
        {"0 bytes", {}, true},
        {"13 bytes", QByteArray("BM01234567890"), true},
        {"not a BMP", QByteArray("GIF89a, not what the name says"), true},
        {"pixel data cut short", cut, true},
        {"RLE compression with 24 bits", rle, true},
        {"32 bits where the data has 24", wrongBits, true},
        {"wider than a picture can be", tooWide, true, 54 + (std::int64_t{widest} + 1) * 3 + 1},
        {"8-bit indexed", indexed.SaveToBytes(), true},
        {"32-bit", thirtyTwo.SaveToBytes(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString in = dir.filePath("in.bmp");
        QFile::remove(in);
        if (c.exists)
            WriteAll(in, c.file);
        if (c.size > 0) { // as long as its headers ask for: a sparse file
            ASSERT_TRUE(QFile::resize(in, c.size));
        }
        WriteAll(out, older);
        EXPECT_EQ(TileBmpFile(Path(in), Path(out), 8), TileStreamResult::notStreamed);
        EXPECT_EQ(ReadAll(out), older);
        EXPECT_EQ(FilesIn(dir), c.exists ? 2 : 1) << "no temporary file left";
    }
    // An output that cannot be created: nothing written, and the input as it was.
    const QString in = dir.filePath("in.bmp");
    WriteAll(in, good);
    EXPECT_EQ(TileBmpFile(Path(in), Path(dir.filePath("no/such/folder.bmp")), 4),
              TileStreamResult::failed);
    EXPECT_EQ(ReadAll(in), good);
    EXPECT_THROW(TileBmpFile(Path(in), Path(out), 3), std::invalid_argument);
}

// A file that shrinks after its size was taken: the source stops giving bytes at
// `end`. The replacement is abandoned and the output stays as it was, wherever
// the cut falls: in the top rows read first, or in a row further down.
TEST(TileStream, AFileThatShrinksWhileReadLeavesTheOutputUntouched) {
    QTemporaryDir dir;
    const QString out = dir.filePath("out.bmp");
    const QByteArray older("an older picture");
    for (bool topDown : {false, true}) {
        const Shape s{11, 40, topDown, 40, {}, 0, 0, 0};
        const QByteArray file = Rgb24File(s);
        const std::optional<bmp::Layout> layout = bmp::InspectHeaders(file, file.size());
        ASSERT_TRUE(layout && bmp::DecodesRgb24(*layout));
        const int offset = static_cast<int>(layout->pixelOffset);
        const int stride = (11 * 3 + 3) / 4 * 4;
        const int rowBytes = 11 * 3;
        // Where the bytes of a row (counted from the top) end in the file.
        const auto rowEnd = [&](int y) {
            return offset + stride * (topDown ? y : 39 - y) + rowBytes;
        };
        // Cut in the first row of the file, in its 21st, in the pixels of its last
        // row, and in the padding of the last row (which no reader needs).
        for (int end : {offset + 5, offset + 20 * stride + 1, offset + 39 * stride + rowBytes - 1,
                        offset + 39 * stride + rowBytes + 1})
            for (int block : {2, 4, 8}) {
                SCOPED_TRACE(std::string(topDown ? "top-down" : "bottom-up") + ", cut at " +
                             std::to_string(end) + ", block " + std::to_string(block));
                // With block 8 only the top 8 rows are read, else every row.
                int reach = 0;
                for (int y = 0; y < (block == 8 ? 8 : 40); ++y)
                    reach = std::max(reach, rowEnd(y));
                const bool needed = reach > end;
                WriteAll(out, older);
                int reads = 0;
                const bmp::ByteSource shrinking = [&](std::int64_t at, std::int64_t count,
                                                      char* dest) {
                    ++reads;
                    if (at + count > end)
                        return false;
                    std::memcpy(dest, file.constData() + at, static_cast<std::size_t>(count));
                    return true;
                };
                bool wrote = true;
                const files::Status status =
                    files::ReplaceFile(Path(out), [&](const files::Sink& sink) {
                        wrote = WriteTiledRgb24(*layout, shrinking, block, sink);
                        return wrote;
                    });
                if (needed) {
                    EXPECT_FALSE(wrote);
                    EXPECT_EQ(status, files::Status::writeError);
                    EXPECT_EQ(ReadAll(out), older);
                } else { // no row the output needs was cut: the file comes out whole
                    EXPECT_TRUE(wrote);
                    EXPECT_EQ(status, files::Status::ok);
                    TBitmap expected;
                    expected.LoadFromBytes(file);
                    TileTopLeftBlock(expected, block);
                    EXPECT_EQ(ReadAll(out), expected.SaveToBytes());
                }
                EXPECT_GT(reads, 0);
                EXPECT_EQ(FilesIn(dir), 1) << "no temporary file left";
            }
    }
}

// A write that fails part way (here at the file size limit, in the middle of a
// piece of more than 1 MiB written as it is) leaves the output as it was.
TEST(TileStream, AFailedWriteLeavesTheOutputAsItWas) {
    QTemporaryDir dir;
    const QString in = dir.filePath("in.bmp");
    const QString out = dir.filePath("out.bmp");
    const QByteArray older("an older picture");
    WriteAll(in, Rgb24File(Shape{2000, 400})); // 2.4 MB
    WriteAll(out, older);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1536 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const TileStreamResult r = TileBmpFile(Path(in), Path(out), 4);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(r, TileStreamResult::failed);
    EXPECT_EQ(ReadAll(out), older);
    EXPECT_EQ(FilesIn(dir), 2) << "no temporary file left";
}

TEST(TileStream, InPlaceReadsTheFileBeforeTheTiledOneReplacesIt) {
    QTemporaryDir dir;
    const QString file = dir.filePath("picture.bmp");
    const QString whole = dir.filePath("whole.bmp");
    for (bool topDown : {false, true})
        for (int block : {2, 4, 8}) {
            const Shape s{29, 21, topDown, 108, {3780, 3780}, 3, 0x33, 0};
            SCOPED_TRACE(Describe(s, block));
            WriteAll(file, Rgb24File(s));
            WholePicture(file, whole, block);
            ASSERT_EQ(TileBmpFile(Path(file), Path(file), block), TileStreamResult::written);
            EXPECT_EQ(ReadAll(file), ReadAll(whole));
            EXPECT_EQ(FilesIn(dir), 2);
        }
}

} // namespace
