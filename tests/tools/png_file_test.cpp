// The PNG file of a rendered picture: a reader that shares nothing with the writer (Qt's, on
// libpng) decodes it to the very pixels given, whatever the size, the row stride and the
// colours; a file that cannot be written is reported and not left behind.
#include "tools/scenetool/png_file.h"

#include "tests/viewer/scene_bytes.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

struct PictureCase {
    const char* name;
    int width;
    int height;
    int padWords; // unused words at the end of each row
    bool noise;   // random colours (else a smooth picture with flat runs, as renders are)
};

std::vector<std::uint32_t> picture(const PictureCase& c) {
    const int stride = c.width + c.padWords;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(stride) * c.height, 0xFF00FF00u);
    std::mt19937 rng(static_cast<unsigned>(c.width * 131 + c.height));
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            std::uint32_t& p = pixels[static_cast<std::size_t>(y) * stride + x];
            if (c.noise)
                p = rng() & 0x00FFFFFFu;
            else
                p = (x < c.width / 3) ? 0x000000u
                                      : static_cast<std::uint32_t>(((x * 255 / c.width) << 16) |
                                                                   ((y * 255 / c.height) << 8) |
                                                                   ((x + y) & 0xFF));
        }
    return pixels;
}

std::string path(const std::string& name) {
    return testTempDir() + "/" + name + ".png";
}

bool exists(const std::string& file) {
    struct stat st;
    return ::stat(file.c_str(), &st) == 0;
}

class PngFile : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PngFile, DecodesToThePixelsGiven) {
    const PictureCase& c = GetParam();
    const std::vector<std::uint32_t> pixels = picture(c);
    const std::string file = path(c.name);
    ASSERT_TRUE(
        writePngFile(file, pixels.data(), c.width, c.height,
                     sizeof(std::uint32_t) * static_cast<std::size_t>(c.width + c.padWords)));
    const QImage read(QString::fromStdString(file), "PNG");
    ASSERT_FALSE(read.isNull());
    ASSERT_EQ(read.width(), c.width);
    ASSERT_EQ(read.height(), c.height);
    EXPECT_FALSE(read.hasAlphaChannel());
    long long differing = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            differing += (read.pixel(x, y) & 0x00FFFFFFu) !=
                         pixels[static_cast<std::size_t>(y) * (c.width + c.padWords) + x];
    EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PngFile,
                         ::testing::Values(PictureCase{"one_pixel", 1, 1, 0, true},
                                           PictureCase{"one_row", 37, 1, 0, true},
                                           PictureCase{"one_column", 1, 29, 0, true},
                                           PictureCase{"odd_sides_padded_rows", 257, 63, 5, true},
                                           PictureCase{"smooth_full_hd", 1920, 1080, 0, false},
                                           PictureCase{"noise_full_hd", 1920, 1080, 0, true}),
                         [](const ::testing::TestParamInfo<PictureCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(PngFileRefusal, AFileThatCannotBeWrittenIsReportedAndNotLeftBehind) {
    const std::vector<std::uint32_t> pixels(16 * 16, 0x123456u);
    const std::string missingFolder = testTempDir() + "/no/such/folder/x.png";
    EXPECT_FALSE(writePngFile(missingFolder, pixels.data(), 16, 16, 64));
    EXPECT_FALSE(exists(missingFolder));
    // A full device: it opens, but the bytes do not fit; the device is not removed.
    if (exists("/dev/full")) {
        EXPECT_FALSE(writePngFile("/dev/full", pixels.data(), 16, 16, 64));
        EXPECT_TRUE(exists("/dev/full"));
    }
}

TEST(PngFileRefusal, NoPictureNoFile) {
    const std::vector<std::uint32_t> pixels(4, 0);
    const struct {
        const char* name;
        const std::uint32_t* pixels;
        int width, height;
    } cases[] = {{"zero_width", pixels.data(), 0, 2},
                 {"negative_height", pixels.data(), 2, -1},
                 {"no_pixels", nullptr, 2, 2}};
    for (const auto& c : cases) {
        EXPECT_FALSE(writePngFile(path(c.name), c.pixels, c.width, c.height, 8)) << c.name;
        EXPECT_FALSE(exists(path(c.name))) << c.name;
    }
}

} // namespace
