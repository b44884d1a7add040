// tegulo-batch run as a process: arguments, exit codes, messages, and the
// pictures it writes.

#include "platform/forms/graphics.h"
#include "tiler/tile_transform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#ifndef TEGULO_BATCH
#error "TEGULO_BATCH must name the tool"
#endif

namespace {

// Outcome of one run; -1 stands for any run that did not end with a normal exit.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Launches the tool at its compiled-in path, optionally from another working directory, allows it
// 60 seconds, and decodes stdout and stderr with the local 8-bit encoding.
ToolRun RunTool(const QStringList& args, const QString& workingDirectory = {}) {
    QProcess p;
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(QStringLiteral(TEGULO_BATCH), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

// Test picture: the 4-bit form uses four palette colours cycling by (x + y) % 4. The 24-bit form
// sets channels x * 7, y * 3 and x + y, so pixel (2, 1) is RGB 14, 3, 3. Widths used here stay at
// 29 or below, which keeps x * 7 within a byte.
TBitmap Picture(int w, int h, TPixelFormat format) {
    TBitmap b(w, h, format,
              format == TPixelFormat::pf4bit
                  ? std::vector<TColor>{RGBToColor(0, 0, 0), RGBToColor(255, 0, 0),
                                        RGBToColor(0, 255, 0), RGBToColor(0, 0, 255)}
                  : std::vector<TColor>{});
    TCanvas canvas = b.Canvas();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            canvas.SetPixel(x, y,
                            format == TPixelFormat::pf4bit
                                ? std::vector<TColor>{0, 0xFF, 0xFF00, 0xFF0000}[(x + y) % 4]
                                : RGBToColor(x * 7, y * 3, x + y));
    return b;
}

// A usage error always means exit 2, the reason right after the "tegulo-batch: " prefix, the usage
// text on stderr and an empty stdout.
TEST(TeguloBatch, WrongArgumentsExitTwoSayingWhatIsWrong) {
    struct Case {
        QStringList args;
        QString says;
    };
    const Case wrong[] = {
        {{}, "--block 2, 4 or 8 is required"},
        {{"--block", "3", "a.bmp", "b.bmp"}, "--block 3: the block size must be 2, 4 or 8"},
        {{"--block=16", "a.bmp", "b.bmp"}, "--block 16: the block size must be 2, 4 or 8"},
        {{"--block"}, "--block needs a block size: 2, 4 or 8"},
        {{"a.bmp", "b.bmp"}, "--block 2, 4 or 8 is required"},
        {{"--block", "8", "only-one.bmp"}, "give INPUT and OUTPUT"},
        {{"--block", "8", "a.bmp", "b.bmp", "c.bmp"}, "give one INPUT and one OUTPUT"},
        {{"--block", "8", "--frobnicate", "a.bmp", "b.bmp"}, "unknown option '--frobnicate'"},
        {{"--block", "8", "--in-place"}, "--in-place needs at least one FILE"},
        {{"--block", "8", "a.bmp", "b.png"},
         "OUTPUT b.png names another image format: tegulo-batch writes BMP only"},
        {{"--block", "8", "a.bmp", "dir/B.JPG"}, "OUTPUT dir/B.JPG names another image format"},
        {{"--block", "4", "a.bmp", "b.tiff"}, "OUTPUT b.tiff names another image format"},
    };
    for (const Case& c : wrong) {
        const ToolRun r = RunTool(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(r.exitCode, 2) << what;
        // Only a prefix is compared because the usage text comes after the reason.
        EXPECT_TRUE(r.err.startsWith("tegulo-batch: " + c.says))
            << what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("usage: tegulo-batch")) << what;
        EXPECT_TRUE(r.out.isEmpty()) << what;
    }
    const ToolRun help = RunTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--in-place"));
    const ToolRun version = RunTool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("tegulo-batch "));
}

// Tests both formats with each block size on a 29 x 21 picture; its odd sides divide evenly by
// none of 2, 4 and 8.
TEST(TeguloBatch, InputToOutputWritesTheTransformedPictureInItsFormat) {
    QTemporaryDir dir;
    for (TPixelFormat format : {TPixelFormat::pf4bit, TPixelFormat::pf24bit}) {
        for (int block : {2, 4, 8}) {
            const TBitmap original = Picture(29, 21, format);
            const QString in = dir.filePath("in.bmp");
            const QString out = dir.filePath("out.bmp");
            original.SaveToFile(in);
            const ToolRun r = RunTool({"--block", QString::number(block), in, out});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_TRUE(r.err.isEmpty());
            // The reference is the library transform applied here to a copy of the original.
            TBitmap expected = original;
            TileTopLeftBlock(expected, block);
            TBitmap written;
            written.LoadFromFile(out);
            EXPECT_EQ(written.PixelFormat(), format);
            EXPECT_EQ(written.Image(), expected.Image()) << block;
            QFile file(out);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // The written bytes must equal this library's own BMP encoding of the reference.
            EXPECT_EQ(file.readAll(), expected.SaveToBytes()) << "the program's own bytes";
            TBitmap input;
            input.LoadFromFile(in);
            EXPECT_EQ(input.Image(), original.Image()) << "input untouched";
        }
    }
}

// Of four names, the middle two fail, one missing and one corrupt. The run must carry on to the
// last name and end with exit 1.
TEST(TeguloBatch, InPlaceGoesOnAfterAFailureAndExitsOne) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.bmp");
    const QString missing = dir.filePath("missing.bmp");
    const QString bad = dir.filePath("bad.bmp");
    const QString b = dir.filePath("b.bmp");
    const TBitmap original = Picture(17, 17, TPixelFormat::pf24bit);
    original.SaveToFile(a);
    original.SaveToFile(b);
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("BM this is no bitmap at all");
    f.close();

    const ToolRun r = RunTool({"--block=8", "--in-place", a, missing, bad, b});
    EXPECT_EQ(r.exitCode, 1);
    // stderr holds exactly the two failures in argument order and nothing for the files that
    // succeeded.
    EXPECT_EQ(r.err, "tegulo-batch: " + missing + ": Cannot open file " + missing + ".\n" +
                         "tegulo-batch: " + bad + ": Bitmap image is not valid.\n");
    TBitmap expected = original;
    TileTopLeftBlock(expected, 8);
    for (const QString& path : {a, b}) {
        TBitmap done;
        done.LoadFromFile(path);
        EXPECT_EQ(done.Image(), expected.Image()) << path.toStdString();
    }
    // The corrupt file is left byte for byte as it was written.
    QFile again(bad);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("BM this is no bitmap at all"));
}

// A name given relative to the working directory comes back unchanged before the colon, while the
// reason shows the absolute path.
TEST(TeguloBatch, ARelativeNameIsReportedAsGivenWithTheFullNameInTheMessage) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("pics")));
    Picture(9, 9, TPixelFormat::pf24bit).SaveToFile(dir.filePath("pics/here.bmp"));
    const QString full = QDir(dir.path()).absoluteFilePath("pics/gone.bmp");
    struct Case {
        QStringList args;
        QString err;
    };
    const Case cases[] = {
        {{"--block", "8", "pics/gone.bmp", "out.bmp"},
         "tegulo-batch: pics/gone.bmp: Cannot open file " + full + ".\n"},
        {{"--block", "8", "--in-place", "pics/gone.bmp"},
         "tegulo-batch: pics/gone.bmp: Cannot open file " + full + ".\n"},
        {{"--block", "8", "pics/here.bmp", "nowhere/out.bmp"},
         "tegulo-batch: nowhere/out.bmp: Cannot create file " +
             QDir(dir.path()).absoluteFilePath("nowhere/out.bmp") + ".\n"},
    };
    for (const Case& c : cases) {
        // Each case runs inside the temporary folder, so the relative names resolve there.
        const ToolRun r = RunTool(c.args, dir.path());
        EXPECT_EQ(r.exitCode, 1) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.err, c.err);
    }
    // A name that is not an image type's is written as BMP like any other.
    const ToolRun dat = RunTool({"--block", "2", "pics/here.bmp", "out.dat"}, dir.path());
    EXPECT_EQ(dat.exitCode, 0) << dat.err.toStdString();
    TBitmap written;
    written.LoadFromFile(dir.filePath("out.dat"));
    // The 9 x 9 input's width shows the .dat file holds a readable BMP of it.
    EXPECT_EQ(written.Width(), 9);
}

} // namespace
