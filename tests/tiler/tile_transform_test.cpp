// The block tiling transform against a literal run of its four nested loops
// (one canvas read and one canvas write per step), and against the outcome
// rule on the raw pixels, for every pixel format and a table of sizes.

#include "tiler/tile_transform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The transform as the loops describe it: c outermost, then d, i, j; each read
// followed at once by its write; reads and writes outside the picture included.
void LiteralTileTopLeftBlock(TBitmap& picture, int a) {
    TCanvas canvas = picture.Canvas();
    // With c running up to Width / a inclusive, the writes at 8 * c reach well past the right edge
    // when a is below 8: a width of 20 with a = 4 gives columns 5, so c = 5 writes from x = 40.
    const int columns = picture.Width() / a;
    for (int c = 0; c <= columns; ++c) {
        // Recomputed on every pass of c; for a height of 3 and a = 2 it is 1, so d reaches 1 and
        // rows 8 to 10 are written outside the picture.
        const int rows = picture.Height() / a;
        for (int d = 0; d <= rows; ++d)
            for (int i = 0; i <= a; ++i)
                for (int j = 0; j <= a; ++j)
                    canvas.SetPixel(8 * c + i, 8 * d + j, canvas.Pixel(i, j));
    }
}

// A pixel format, the optional channel masks of its 16- or 32-bit form, and how many palette
// entries the random picture gets (0 where it gets none).
struct Format {
    const char* name;
    TPixelFormat format;
    std::optional<TBitFields> fields;
    int paletteSize;
};

// The small 8-bit palette of 5 entries keeps every index in 0 to 4. The 16-bit 4444 masks go
// through the 32-bit branch of RandomPicture, which trims each byte to four bits.
const Format kFormats[] = {
    {"1bit", TPixelFormat::pf1bit, {}, 2},
    {"4bit", TPixelFormat::pf4bit, {}, 16},
    {"8bit", TPixelFormat::pf8bit, {}, 256},
    {"8bit_small_palette", TPixelFormat::pf8bit, {}, 5},
    {"16bit_555", TPixelFormat::pf16bit, kFields555, 0},
    {"16bit_565", TPixelFormat::pf16bit, kFields565, 0},
    {"16bit_4444", TPixelFormat::pf16bit, TBitFields{0x0F00, 0x00F0, 0x000F, 0xF000}, 0},
    {"24bit", TPixelFormat::pf24bit, {}, 0},
    {"32bit", TPixelFormat::pf32bit, {}, 0},
    {"32bit_alpha", TPixelFormat::pf32bit, kFields8888, 0},
};

struct Size {
    int w, h;
};

// Sizes include an empty picture, sizes below one block, sizes just past a multiple of 8, and
// pictures far wider than high or far higher than wide.
const Size kSizes[] = {{0, 0},  {1, 1}, {8, 8},  {9, 9},   {16, 16},   {20, 3},   {3, 20},
                       {17, 9}, {7, 1}, {1, 30}, {65, 66}, {257, 131}, {333, 17}, {1001, 37}};

// The raw bits of one pixel, whatever the format.
std::uint64_t RawPixel(const TBitmap& b, int x, int y) {
    // Bit depth of the stored row, so the same comparison works on packed 1- and 4-bit rows and on
    // whole-byte pixels.
    const int bits = b.ScanLineBits();
    const std::uint8_t* row = b.ScanLine(y);
    // Packed pixels go from the high bits down: with 4 bits, x = 3 gives bit 12, byte 1, shift 8 -
    // 4 - 4 = 0, the low nibble.
    if (bits < 8) {
        const int bit = x * bits;
        return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
    // Copies the pixel's bytes into the low bytes of a zeroed value; equality is all the tests
    // need of it.
    std::uint64_t v = 0;
    std::memcpy(&v, row + static_cast<size_t>(x) * (bits / 8), static_cast<size_t>(bits / 8));
    return v;
}

// Fills every byte of each row with random bits, then bounds each pixel to what its memory format
// may hold.
TBitmap RandomPicture(const Format& f, int w, int h, std::mt19937& rng) {
    std::vector<TColor> palette;
    for (int i = 0; i < f.paletteSize; ++i)
        palette.push_back(static_cast<TColor>(rng() & 0xFFFFFF));
    if (f.paletteSize > 3)
        palette[2] = palette[1]; // a repeated entry: colours alike, indices not
    TBitmap b(w, h, f.format, palette, f.fields);
    // The Qt format the bitmap keeps in memory, not the TPixelFormat, picks the adjustment below.
    const QImage::Format memory = b.Image().format();
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        // Counts the whole stored line, so the padding after the last pixel is random as well.
        const int bytes = static_cast<int>(b.Image().bytesPerLine());
        for (int i = 0; i < bytes; ++i)
            row[i] = static_cast<std::uint8_t>(rng());
        for (int x = 0; x < w; ++x) {
            // Indices wrap into the palette; RGB32 gets its top byte 0xFF as Qt's RGB32 expects;
            // RGB555 loses its unused top bit; the 4444 case clears the low nibble of each byte.
            if (memory == QImage::Format_Indexed8)
                row[x] = static_cast<std::uint8_t>(row[x] % f.paletteSize);
            else if (memory == QImage::Format_RGB32)
                row[4 * x + 3] = 0xFF;
            else if (memory == QImage::Format_RGB555)
                row[2 * x + 1] &= 0x7F;
            else if (f.fields && f.fields->alpha == 0xF000) // 4 bits a channel
                for (int k = 0; k < 4; ++k)
                    row[4 * x + k] &= 0xF0;
        }
    }
    return b;
}

// Runs the fast transform and the literal loops on copies of one random picture. Colours must
// agree, the raw bits must follow the outcome rule, and a second run must change nothing.
void ExpectTransformMatches(const Format& format, Size size, int a) {
    // Seed from the case alone, so each failure repeats: 9x9 with a = 4 seeds 9*7919 + 9*31 + 4 =
    // 71554.
    std::mt19937 rng(static_cast<unsigned>(size.w * 7919 + size.h * 31 + a));
    const TBitmap before = RandomPicture(format, size.w, size.h, rng);

    // TBitmap copies, so before stays the untouched reference for the raw comparison.
    TBitmap literal = before;
    LiteralTileTopLeftBlock(literal, a);
    TBitmap fast = before;
    TileTopLeftBlock(fast, a);

    ASSERT_EQ(fast.Width(), before.Width());
    ASSERT_EQ(fast.Height(), before.Height());
    ASSERT_EQ(fast.PixelFormat(), before.PixelFormat());
    for (int y = 0; y < size.h; ++y)
        for (int x = 0; x < size.w; ++x) {
            // Colour agreement alone would pass a wrong index into the duplicated palette entries,
            // hence the raw check below as well.
            ASSERT_EQ(fast.Pixel(x, y), literal.Pixel(x, y)) << "at " << x << "," << y;
            // A pixel is tiled when both coordinates, taken mod 8, are at most a, and it then
            // takes the pixel at those remainders. With a = 4, (12, 10) takes (4, 2), while (13,
            // 2) keeps its own since 13 % 8 = 5.
            const bool tiled = x % 8 <= a && y % 8 <= a;
            const std::uint64_t expected =
                tiled ? RawPixel(before, x % 8, y % 8) : RawPixel(before, x, y);
            ASSERT_EQ(RawPixel(fast, x, y), expected) << "raw at " << x << "," << y;
        }

    // A second run with the same block size changes nothing.
    TBitmap again = fast;
    // The tiled pixels already equal their sources, so the transform must be idempotent.
    TileTopLeftBlock(again, a);
    for (int y = 0; y < size.h; ++y)
        for (int x = 0; x < size.w; ++x)
            ASSERT_EQ(RawPixel(again, x, y), RawPixel(fast, x, y));
}

// gtest prints a Format parameter through this, by its name.
void PrintTo(const Format& f, std::ostream* os) {
    *os << f.name;
}

class TileTopLeftBlockTable : public testing::TestWithParam<Format> {};

// Every size of the table with every block size, in one pixel format.
TEST_P(TileTopLeftBlockTable, MatchesLiteralLoopsAndOutcomeRule) {
    for (const Size& size : kSizes)
        for (int a : {2, 4, 8}) {
            SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) +
                         " a=" + std::to_string(a));
            ExpectTransformMatches(GetParam(), size, a);
        }
}

// Each instantiated test is named after its format, and the names use just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Formats, TileTopLeftBlockTable, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& info) {
                             return std::string(info.param.name);
                         });

// Each pixel's colour holds its own coordinates as red and green, so an expected source can be
// written as RGBToColor(x, y, 7).
TBitmap Numbered(int w, int h) {
    TBitmap b(w, h, TPixelFormat::pf32bit);
    TCanvas canvas = b.Canvas();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            canvas.SetPixel(x, y, RGBToColor(x, y, 7));
    return b;
}

// With a = 8 every pixel is tiled; column 8 and row 8 take column 0 and row 0.
TEST(TileTopLeftBlock, NineByNineWithEightOverwritesColumnAndRowEight) {
    TBitmap b = Numbered(9, 9);
    TileTopLeftBlock(b, 8);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(b.Pixel(x, y), RGBToColor(x % 8, y % 8, 7)) << x << "," << y;
}

// Three rows are fewer than the span of 5, so every row is tiled and no row is read from below the
// picture; columns 5 to 7 of each group of 8 keep their own pixels.
TEST(TileTopLeftBlock, LowPictureKeepsGapsAndTakesNothingFromOutside) {
    TBitmap b = Numbered(20, 3);
    TileTopLeftBlock(b, 4);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 20; ++x) {
            // For example x = 12 takes column 4 and x = 13 keeps itself.
            const int source = x % 8 <= 4 ? x % 8 : x;
            EXPECT_EQ(b.Pixel(x, y), RGBToColor(source, y, 7)) << x << "," << y;
        }
}

// a = 2 leaves the top-left 8x8 block as it was, and a = 8 then fills everything from that block,
// so both orders end as a = 8 alone.
TEST(TileTopLeftBlock, EightAfterTwoEqualsEightAloneAndTwoAfterEightChangesNothing) {
    std::mt19937 rng(5);
    const TBitmap p = RandomPicture(kFormats[8], 43, 29, rng);
    TBitmap eight = p;
    TileTopLeftBlock(eight, 8);
    TBitmap twoThenEight = p;
    TileTopLeftBlock(twoThenEight, 2);
    TileTopLeftBlock(twoThenEight, 8);
    TBitmap eightThenTwo = eight;
    TileTopLeftBlock(eightThenTwo, 2);
    EXPECT_EQ(twoThenEight.Image(), eight.Image());
    EXPECT_EQ(eightThenTwo.Image(), eight.Image());
}

// Each of these block sizes throws; an empty picture neither throws nor gains pixels.
TEST(TileTopLeftBlock, EmptyPictureStaysEmptyAndBadBlockSizeIsRefused) {
    TBitmap empty;
    TileTopLeftBlock(empty, 8);
    EXPECT_TRUE(empty.Empty());
    TBitmap b = Numbered(4, 4);
    for (int a : {0, 1, 3, 9, -2})
        EXPECT_THROW(TileTopLeftBlock(b, a), std::invalid_argument) << a;
}

// The row functions the transform is made of, on rows of their own: which row each
// row takes from, and what the two copies do to a row of 3-byte pixels.
TEST(TileRows, SourcesAndCopiesFollowTheOutcomeRule) {
    // The span is a + 1 for 2 and 4, and 8 for 8, as 8 columns are all a group of 8 has.
    EXPECT_EQ(TileSpan(2), 3);
    EXPECT_EQ(TileSpan(4), 5);
    EXPECT_EQ(TileSpan(8), 8);
    for (int a : {0, 1, 3, 9, -2})
        EXPECT_THROW(TileSpan(a), std::invalid_argument) << a;
    // -1 marks a row that keeps its pixels. Rows of the top block are their own source, and lower
    // rows copy row y % 8. With span 5, row 12 takes 4 and row 13 gives -1.
    for (int span : {3, 5, 8})
        for (int y = 0; y < 40; ++y) {
            const int expected = y % 8 >= span ? -1 : y < 8 ? y : y % 8;
            EXPECT_EQ(TiledRowSource(y, span), expected) << "span " << span << ", row " << y;
        }

    const int width = 21;
    std::vector<std::uint8_t> row(3 * width);
    std::vector<std::uint8_t> source(3 * width);
    for (int span : {3, 5, 8}) {
        SCOPED_TRACE(span);
        // Both rows are reset for each span, since each copy below starts from the untouched row.
        for (int i = 0; i < 3 * width; ++i) {
            row[i] = static_cast<std::uint8_t>(i);
            source[i] = static_cast<std::uint8_t>(200 + i % 50);
        }
        // In-row tiling copies each tiled pixel from x % 8 in the same row; the copy from a source
        // takes it from the same x of the source.
        std::vector<std::uint8_t> own = row;
        TileRowInItself(own.data(), width, 3, span);
        std::vector<std::uint8_t> copied = row;
        TileRowFromSource(copied.data(), source.data(), width, 3, span);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const bool tiled = x % 8 < span;
                EXPECT_EQ(own[3 * x + c], tiled ? row[3 * (x % 8) + c] : row[3 * x + c]) << x;
                EXPECT_EQ(copied[3 * x + c], tiled ? source[3 * x + c] : row[3 * x + c]) << x;
            }
    }
    std::vector<std::uint8_t> five(5 * width);
    // A 5-byte pixel and a span of 4 each throw.
    EXPECT_THROW(TileRowInItself(five.data(), width, 5, 3), std::invalid_argument);
    EXPECT_THROW(TileRowFromSource(row.data(), source.data(), width, 3, 4), std::invalid_argument);
}

// One notification for the whole transform, not one per pixel written.
TEST(TileTopLeftBlock, NotifiesTheListenerOnce) {
    TBitmap b = Numbered(16, 16);
    int calls = 0;
    b.OnChange = [&] { ++calls; };
    TileTopLeftBlock(b, 4);
    EXPECT_EQ(calls, 1);
}

} // namespace
