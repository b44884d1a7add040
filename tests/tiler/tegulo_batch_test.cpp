// tegulo-batch run as a process: arguments, exit codes, messages, and the
// pictures it writes.

#include "platform/forms/graphics.h"
#include "tests/support/file_bytes.h"
#include "tiler/tile_transform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TEGULO_BATCH
#error "TEGULO_BATCH must name the tool"
#endif

namespace {

// Result of one run through QProcess; exitCode stays -1 when the tool did not exit normally, for
// example when it crashed or was killed by a signal.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the tool at the path compiled in as TEGULO_BATCH, waits up to 60 seconds and collects
// both output streams decoded from the local 8-bit encoding. A timeout is flagged by the
// expectation, but a result is still returned. An empty workingDirectory keeps the test's own
// current directory.
ToolRun RunTool(const QStringList& args, const QString& workingDirectory = {}) {
    QProcess p;
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(QStringLiteral(TEGULO_BATCH), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    // Mapping an abnormal end to -1 keeps a signal number from passing for an exit code.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

// Builds a test picture whose neighbouring pixels differ, so a transform that moves or drops
// pixels shows up in comparisons. The 4-bit form gets a four-entry palette and cycles its colours
// along diagonals by (x + y) % 4. The 24-bit form derives each channel from the coordinates, so
// pixel (3, 2) is RGB 21, 6, 5. The widths used here are at most 29, which keeps x * 7 within a
// byte.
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

// Every usage error must exit 2, put the prefixed reason first on stderr with the usage text after
// it, and print nothing on stdout. --help and --version instead exit 0 and write to stdout.
TEST(TeguloBatch, WrongArgumentsExitTwoSayingWhatIsWrong) {
    struct Case {
        QStringList args;
        QString says;
    };
    // Covers a block size that is missing, out of range (both the separate and the "=" spelling)
    // or given without a value. It also covers wrong counts of names, an unknown option, and
    // output names whose extension belongs to another image format, matched regardless of case as
    // B.JPG shows.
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
        // A prefix is compared rather than the whole text, because the usage text follows the
        // reason.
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

// Runs every pixel format against every block size. 29 x 21 is odd in both directions, so neither
// side is a whole number of blocks of 2, 4 or 8.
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
            // The expected result comes from TileTopLeftBlock itself, applied in this process to a
            // copy of the original.
            TBitmap expected = original;
            TileTopLeftBlock(expected, block);
            TBitmap written;
            written.LoadFromFile(out);
            EXPECT_EQ(written.PixelFormat(), format);
            EXPECT_EQ(written.Image(), expected.Image()) << block;
            QFile file(out);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // Beyond equal pixels, the file must match byte for byte what this library's
            // SaveToBytes writes for the expected picture.
            EXPECT_EQ(file.readAll(), expected.SaveToBytes()) << "the program's own bytes";
            TBitmap input;
            input.LoadFromFile(in);
            EXPECT_EQ(input.Image(), original.Image()) << "input untouched";
        }
    }
}

// Four names go to --in-place in the order good, missing, corrupt, good. The tool must report each
// failure in order, still transform the last file, and exit 1 because something failed.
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
    // The content starts with the BMP signature, so the file is refused as an invalid bitmap
    // rather than as another type.
    f.write("BM this is no bitmap at all");
    f.close();

    const ToolRun r = RunTool({"--block=8", "--in-place", a, missing, bad, b});
    EXPECT_EQ(r.exitCode, 1);
    // The whole of stderr is compared, so the two good files must add nothing to it.
    EXPECT_EQ(r.err, "tegulo-batch: " + missing + ": Cannot open file " + missing + ".\n" +
                         "tegulo-batch: " + bad + ": Bitmap image is not valid.\n");
    TBitmap expected = original;
    TileTopLeftBlock(expected, 8);
    for (const QString& path : {a, b}) {
        TBitmap done;
        done.LoadFromFile(path);
        EXPECT_EQ(done.Image(), expected.Image()) << path.toStdString();
    }
    // A failed in-place run must leave the refused file's exact bytes in place.
    QFile again(bad);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("BM this is no bitmap at all"));
}

// ---- Names as bytes, files kept intact ---------------------------------------

struct ByteRun {
    // Taken from wait4: the exit status when the child exited normally, otherwise -1. It also
    // stays -1 when the child could not be started or waited for.
    int exitCode = -1;
    std::string err;
    long peakKiB = 0; // the process's peak resident memory
};

// How many times a picture's bytes a run may hold beyond the tool itself: the picture once
// and a fifth more. A build with AddressSanitizer keeps an eighth of every heap byte again as
// its shadow, which the tool's own memory does not cost; that is added there, so the bound
// keeps its fifth for the tool.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kPictureFactor = 1.2 + 1.0 / 8;
#else
// With this factor the tall RLE picture below, 16384 KiB of rows, may cost at most 19660.8 KiB
// more than the tiny one.
constexpr double kPictureFactor = 1.2;
#endif

// Runs the tool with arguments passed as they are (no text conversion). Its error output
// goes through a file of its own, so runs in parallel never share one.
ByteRun RunBytes(const std::vector<std::string>& args) {
    // mkstemp replaces the X's with a unique suffix and creates the file. Only the name is kept
    // and the descriptor closed, since the child reopens the file by name.
    char errName[] = "/tmp/tegulo-batch-test-stderr-XXXXXX";
    const int errFd = ::mkstemp(errName);
    if (errFd < 0)
        return {};
    ::close(errFd);
    const std::string errFile = errName;
    // argv is built before fork, so the child only calls open, dup2, execv and _exit. The pointers
    // come from args, which outlives the child's use of them.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(TEGULO_BATCH));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    // In the child, descriptor 2 is pointed at the scratch file and the tool replaces this
    // process. execv does not search PATH, so TEGULO_BATCH must be a path. Exit 127 marks a tool
    // that could not be executed.
    if (child == 0) {
        const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::execv(TEGULO_BATCH, argv.data());
        ::_exit(127);
    }
    ByteRun r;
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and returns its resource usage, so the peak memory is the tool's
    // alone, not this test process's. A failed fork leaves r at its defaults.
    if (child >= 0 && ::wait4(child, &status, 0, &usage) == child) {
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.peakKiB = usage.ru_maxrss;
        // Reads in 4096-byte chunks until fread returns 0, keeping the bytes as they are,
        // including any that are not valid UTF-8.
        if (std::FILE* f = std::fopen(errFile.c_str(), "rb")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                r.err.append(buf, n);
            std::fclose(f);
        }
    }
    ::unlink(errFile.c_str());
    return r;
}

// A scratch folder named by bytes; removed with what is in it.
struct ByteDir {
    // The directory made by mkdtemp. Every test file below is named relative to it through
    // operator/.
    std::string path;
    ByteDir() {
        char tmpl[] = "/tmp/tegulo-batch-test-XXXXXX";
        // mkdtemp fills the X's in the local buffer and returns it; assigning to the string copies
        // it before the buffer goes away.
        path = ::mkdtemp(tmpl);
    }
    ~ByteDir() {
        // Errors are ignored: a destructor must not throw, and a leftover scratch folder changes
        // no result.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // Joins with a plain slash and no conversion, so names stay byte strings; for example,
    // "in.bmp" becomes path + "/in.bmp".
    std::string operator/(const std::string& leaf) const { return path + "/" + leaf; }
    // Lists the directory's names without "." and "..", as a sorted set, so a test can compare the
    // folder's whole contents with exactly the files it expects.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.insert(e->d_name);
            ::closedir(d);
        }
        return names;
    }
};

// Writes the bytes exactly, in binary mode. A failed ASSERT ends only this helper, not the calling
// test.
void Spit(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// Encodes the 19 x 11 test picture as BMP bytes in memory; it is the input every byte-level test
// writes.
std::string PictureBytes() {
    const QByteArray b = Picture(19, 11, TPixelFormat::pf24bit).SaveToBytes();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// The expected output for PictureBytes at one block size, built in this process with the same
// transform and writer.
std::string TiledBytes(int block) {
    TBitmap t = Picture(19, 11, TPixelFormat::pf24bit);
    TileTopLeftBlock(t, block);
    const QByteArray b = t.SaveToBytes();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// Every case goes through RunBytes, so the tool sees the exact bytes of each name, with no
// conversion through QString or the locale.
TEST(TeguloBatch, FileNamesAreBytesUpToTheSystemsLimit) {
    // Byte 0xE9 on its own is not valid UTF-8, so any decoding of the name would change it.
    const std::string latin1 = "caf\xE9.bmp";                   // not UTF-8
    // 255 is NAME_MAX on common Linux file systems, so this name has no room for one more
    // character.
    const std::string longest = std::string(251, 'n') + ".bmp"; // 255 bytes
    const std::string long250 = std::string(246, 'l') + ".bmp";
    struct Case {
        const char* what;
        std::string in, out; // out empty: --in-place
        // When true, the output already exists and holds unrelated bytes that must be replaced.
        bool outExists;
    };
    const Case cases[] = {
        {"Latin-1 names", latin1, latin1 + "-out.bmp", false},
        {"Latin-1 overwrite", latin1, latin1 + "-out.bmp", true},
        {"Latin-1 in place", latin1, "", false},
        {"250-byte new file", "in.bmp", long250, false},
        {"250-byte overwrite", "in.bmp", long250, true},
        {"250-byte in place", long250, "", false},
        {"255-byte overwrite", "in.bmp", longest, true},
        {"255-byte in place", longest, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh folder, so the entry check sees only that case's files.
        const ByteDir dir;
        Spit(dir / c.in, PictureBytes());
        if (c.outExists)
            Spit(dir / c.out, "an older picture");
        // An empty out selects --in-place on the input alone; otherwise both input and output are
        // given.
        const std::vector<std::string> args =
            c.out.empty() ? std::vector<std::string>{"--block", "4", "--in-place", dir / c.in}
                          : std::vector<std::string>{"--block", "4", dir / c.in, dir / c.out};
        const ByteRun r = RunBytes(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string target = c.out.empty() ? c.in : c.out;
        EXPECT_EQ(readFileBytes(dir / target), TiledBytes(4));
        // In place, c.in and target are the same name, so the set holds one entry.
        std::set<std::string> expected{c.in, target};
        EXPECT_EQ(dir.Entries(), expected) << "exactly the names given, no temporary file left";
    }
    // Messages show a name as given.
    const ByteDir dir;
    // The folder is new and empty, so the Latin-1 input does not exist and the run must fail. Its
    // name must be printed back byte for byte in both places.
    const ByteRun r = RunBytes({"--block", "2", dir / latin1, dir / "x.bmp"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "tegulo-batch: " + (dir / latin1) + ": Cannot open file " + (dir / latin1) + ".\n");
}

// Replacing an output, or an input in place, must leave the file's permission bits as they were.
// When running as root, the test also checks that owner and group are kept.
TEST(TeguloBatch, OverwriteAndInPlaceKeepOwnerGroupAndMode) {
    const bool root = ::geteuid() == 0;
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "overwrite");
        const ByteDir dir;
        Spit(dir / "in.bmp", PictureBytes());
        const std::string target = inPlace ? dir / "in.bmp" : dir / "out.bmp";
        if (!inPlace)
            Spit(target, "an older picture");
        // The mode is set explicitly, so the expectation does not depend on the umask.
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        if (root) {
            // These ids differ from root's own, so a file recreated by the tool under root would
            // show different ids.
            ASSERT_EQ(::chown(target.c_str(), 12345, 23456), 0);
        }
        const ByteRun r =
            RunBytes(inPlace ? std::vector<std::string>{"--block", "8", "--in-place", target}
                             : std::vector<std::string>{"--block", "8", dir / "in.bmp", target});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (root) {
            EXPECT_EQ(st.st_uid, 12345u);
            EXPECT_EQ(st.st_gid, 23456u);
        }
        EXPECT_EQ(readFileBytes(target), TiledBytes(8));
    }
    // The skip comes last, so the mode checks above have already run when the test is marked
    // skipped.
    if (!root)
        GTEST_SKIP() << "owner and group of another user need root; mode checked";
}

// An empty input is refused with a message starting "Empty file (0 bytes)", whether it is given as
// INPUT or among --in-place files.
TEST(TeguloBatch, EmptyInputIsRefusedAndTheOutputUntouched) {
    const ByteDir dir;
    Spit(dir / "empty.bmp", "");
    Spit(dir / "out.bmp", PictureBytes());
    ByteRun r = RunBytes({"--block", "2", dir / "empty.bmp", dir / "out.bmp"});
    EXPECT_EQ(r.exitCode, 1);
    // rfind from position 0 returns 0 only when the message starts with this prefix.
    EXPECT_EQ(r.err.rfind("tegulo-batch: " + (dir / "empty.bmp") + ": Empty file (0 bytes)", 0), 0u)
        << r.err;
    EXPECT_EQ(readFileBytes(dir / "out.bmp"), PictureBytes());
    // In place, the empty file is left empty while out.bmp, which still holds PictureBytes, is
    // transformed; exit code 1 records the one failure.
    r = RunBytes({"--block", "2", "--in-place", dir / "empty.bmp", dir / "out.bmp"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readFileBytes(dir / "empty.bmp"), "");
    EXPECT_EQ(readFileBytes(dir / "out.bmp"), TiledBytes(2)) << "the other file is still done";
    EXPECT_EQ(dir.Entries(), (std::set<std::string>{"empty.bmp", "out.bmp"}));
}

// A small RLE file that declares a tall picture: loading, transforming and saving hold the
// picture's pixels about once (no second full-size buffer), measured against the same tool
// on a tiny picture in the same run.
TEST(TeguloBatch, PeakMemoryIsAboutOnePicture) {
    const ByteDir dir;
    // Builds a 1-pixel-wide 8-bit RLE8 BMP of the given height whose data is only an end-of-bitmap
    // marker, so the file stays tiny whatever height it declares.
    const auto rle = [](std::uint32_t height) {
        std::string b = "BM";
        const auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        // A 14-byte file header, a 40-byte info header and two 4-byte palette entries, so pixel
        // data starts at byte 62.
        const std::uint32_t offset = 14 + 40 + 2 * 4;
        // The file size: the offset plus the two bytes of RLE data.
        u32(offset + 2);
        u32(0);
        u32(offset);
        u32(40);
        u32(1);
        u32(height);
        // Planes (1) in the low 16 bits and bits per pixel (8) in the high 16 bits, written as one
        // little-endian word.
        u32(1 | (8 << 16));
        u32(1); // RLE8
        // The pixel data size in bytes, then horizontal and vertical resolution, two palette
        // colours used, and 0 important colours.
        u32(2);
        u32(2835);
        u32(2835);
        u32(2);
        u32(0);
        // The palette: black, then white.
        u32(0x00000000);
        u32(0x00FFFFFF);
        b += std::string("\x00\x01", 2); // end of bitmap at once: every pixel skipped
        return b;
    };
    const std::uint32_t rows = 1u << 22; // 1 x 4194304: 16 MiB of 8-bit rows in memory
    // Each 1-pixel row of 8 bits is padded to 4 bytes, so 4194304 rows take 4194304 * 4 / 1024 =
    // 16384 KiB.
    const double pictureKiB = rows * 4.0 / 1024;
    Spit(dir / "tiny.bmp", rle(8));
    Spit(dir / "tall.bmp", rle(rows));
    // The tiny run measures what the tool costs with almost no picture; subtracting it leaves the
    // cost of the tall picture.
    const ByteRun tiny = RunBytes({"--block", "2", dir / "tiny.bmp", dir / "tiny-out.bmp"});
    const ByteRun tall = RunBytes({"--block", "2", dir / "tall.bmp", dir / "tall-out.bmp"});
    ASSERT_EQ(tiny.exitCode, 0) << tiny.err;
    ASSERT_EQ(tall.exitCode, 0) << tall.err;
    EXPECT_LE(tall.peakKiB - tiny.peakKiB, kPictureFactor * pictureKiB)
        << "tall " << tall.peakKiB << " KiB, tiny " << tiny.peakKiB << " KiB";
    TBitmap written;
    // decodeName turns the byte path into the QString that LoadFromFile takes.
    written.LoadFromFile(QFile::decodeName(QByteArray::fromStdString(dir / "tall-out.bmp")));
    // The full height shows the tall picture went through whole, neither refused nor cut.
    EXPECT_EQ(written.Height(), static_cast<int>(rows));

    // An uncompressed 24-bit picture: its rows go from the file straight into the picture as
    // it is held, at 3 bytes a pixel, and that one picture is all the run holds beside the
    // tool itself (not the file too, nor a wider decoded copy).
    const TBitmap large(4096, 4096, TPixelFormat::pf24bit);
    large.SaveToPath(QByteArray::fromStdString(dir / "large.bmp"));
    Picture(8, 8, TPixelFormat::pf24bit).SaveToPath(QByteArray::fromStdString(dir / "small.bmp"));
    const ByteRun small = RunBytes({"--block", "4", dir / "small.bmp", dir / "small-out.bmp"});
    const ByteRun big = RunBytes({"--block", "4", dir / "large.bmp", dir / "large-out.bmp"});
    ASSERT_EQ(small.exitCode, 0) << small.err;
    ASSERT_EQ(big.exitCode, 0) << big.err;
    // 4096 * 4096 * 3 / 1024 = 49152 KiB, so outside AddressSanitizer builds the allowed growth is
    // 58982.4 KiB.
    const double heldKiB = 4096.0 * 4096 * 3 / 1024;
    EXPECT_LE(big.peakKiB - small.peakKiB, kPictureFactor * heldKiB)
        << "large " << big.peakKiB << " KiB, small " << small.peakKiB << " KiB";
}

// A huge file that begins with a BMP header is refused from its size and headers: the
// refusal costs about what the tool costs on nothing.
TEST(TeguloBatch, AHugeFileIsRefusedBeforeItsPixelsAreRead) {
    const ByteDir dir;
    std::string header = "BM";
    // Appends v as four little-endian bytes, the byte order BMP headers use.
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            header.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // The header of a 16384 x 16384, 32-bit, uncompressed picture, in this order: file size,
    // reserved, pixel offset 54, 40-byte info header, width, height, planes and bit depth,
    // compression 0, a pixel size of 1073741824 bytes, resolution and colour counts.
    for (std::uint32_t v : {54u + 16384u * 16384u * 4u, 0u, 54u, 40u, 16384u, 16384u,
                            1u | (32u << 16), 0u, 16384u * 16384u * 4u, 2835u, 2835u, 0u, 0u})
        u32(v);
    struct Case {
        const char* what;
        off_t size;
    };
    // Beyond the largest picture; and within it, but shorter than its headers ask.
    for (const Case c :
         {Case{"1.1 GB", off_t{1100} * 1000 * 1000}, Case{"cut short", off_t{900} * 1000 * 1000}}) {
        SCOPED_TRACE(c.what);
        // Only the 54 header bytes are written; truncate then extends the file to the case's size
        // with zeros.
        Spit(dir / "sparse.bmp", header);
        ASSERT_EQ(::truncate((dir / "sparse.bmp").c_str(), c.size), 0);
        // An earlier output whose bytes must survive the refusal.
        Spit(dir / "out.bmp", "an older picture");
        const ByteRun r = RunBytes({"--block", "2", dir / "sparse.bmp", dir / "out.bmp"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err,
                  "tegulo-batch: " + (dir / "sparse.bmp") + ": Bitmap image is not valid.\n");
        // The ceiling is 128 MiB, far below the 1 GiB of pixels the header declares, so the tool
        // cannot have read or allocated those pixels.
        EXPECT_LT(r.peakKiB, 128 * 1024) << "peak " << r.peakKiB << " KiB";
        EXPECT_EQ(readFileBytes(dir / "out.bmp"), "an older picture");
    }
}

// Uncompressed 24-bit pictures go from file to file a few rows at a time; their refusals
// are the same as any picture's, and the output stays as it was.
TEST(TeguloBatch, TwentyFourBitRefusalsKeepTheirMessagesAndLeaveTheOutput) {
    const ByteDir dir;
    const std::string good = PictureBytes();
    // Dropping the last 7 bytes cuts into the pixel rows while the headers still declare the full
    // size.
    Spit(dir / "cut.bmp", good.substr(0, good.size() - 7)); // pixel data cut short
    Spit(dir / "good.bmp", good);
    Spit(dir / "out.bmp", "an older picture");
    ByteRun r = RunBytes({"--block", "8", dir / "cut.bmp", dir / "out.bmp"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tegulo-batch: " + (dir / "cut.bmp") + ": Bitmap image is not valid.\n");
    EXPECT_EQ(readFileBytes(dir / "out.bmp"), "an older picture");

    // In place, the cut file stays as it was and the good file after it is still transformed.
    r = RunBytes({"--block", "2", "--in-place", dir / "cut.bmp", dir / "good.bmp"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tegulo-batch: " + (dir / "cut.bmp") + ": Bitmap image is not valid.\n");
    EXPECT_EQ(readFileBytes(dir / "cut.bmp"), good.substr(0, good.size() - 7));
    EXPECT_EQ(readFileBytes(dir / "good.bmp"), TiledBytes(2)) << "the next file is still done";

    // out.bmp holds text, not a picture, so the input is refused first and the missing folder "no"
    // never comes into play.
    r = RunBytes({"--block", "4", dir / "out.bmp", dir / "no/out.bmp"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tegulo-batch: " + (dir / "out.bmp") + ": Bitmap image is not valid.\n");
    // good.bmp was tiled in place above; rewriting it makes it the original input again.
    Spit(dir / "good.bmp", good);
    // The input is good now, so the failure is creating the output inside the folder "no", which
    // does not exist.
    r = RunBytes({"--block", "4", dir / "good.bmp", dir / "no/out.bmp"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tegulo-batch: " + (dir / "no/out.bmp") + ": Cannot create file " +
                         (dir / "no/out.bmp") + ".\n");
    // The failed runs created nothing: no output, no folder "no" and no temporary file.
    EXPECT_EQ(dir.Entries(), (std::set<std::string>{"cut.bmp", "good.bmp", "out.bmp"}));

    // Wider than a picture in memory can be (a sparse file as long as its headers ask):
    // refused as before, the output untouched.
    std::string wide = good.substr(0, 54);
    // The smallest width for which width * 24 + 31, a row's bits plus rounding to 32, exceeds
    // 0x7FFFFFFF: (2147483647 - 31) / 24 + 1 = 89478485, which gives 2147483671.
    const std::uint32_t width = (0x7FFFFFFFu - 31) / 24 + 1;
    // Bytes 18 to 21 hold the width and bytes 22 to 25 the height, both little-endian; the height
    // becomes 1.
    for (int i = 0; i < 4; ++i) {
        wide[18 + i] = static_cast<char>((width >> (8 * i)) & 0xFF);
        wide[22 + i] = static_cast<char>(i == 0 ? 1 : 0);
    }
    Spit(dir / "wide.bmp", wide);
    // One row of 89478485 pixels at 3 bytes each, rounded up to a multiple of 4, is 268435456
    // bytes after the 54 header bytes.
    ASSERT_EQ(::truncate((dir / "wide.bmp").c_str(), 54 + (off_t{width} * 3 + 3) / 4 * 4), 0);
    r = RunBytes({"--block", "8", dir / "wide.bmp", dir / "out.bmp"});
    EXPECT_EQ(r.exitCode, 1);
    // This picture fails with "Out of memory." instead of the invalid-bitmap message, and the
    // output is still untouched.
    EXPECT_EQ(r.err, "tegulo-batch: " + (dir / "wide.bmp") + ": Out of memory.\n");
    EXPECT_EQ(readFileBytes(dir / "out.bmp"), "an older picture");
}

// A 24-bit picture is never held whole: a 48 MiB one costs the tool a few rows and a
// piece of output more than an 8 x 8 one, with each block size.
TEST(TeguloBatch, ATwentyFourBitPictureHoldsAFewRowsNotThePicture) {
    const ByteDir dir;
    TBitmap large(4096, 4096, TPixelFormat::pf24bit);
    TCanvas canvas = large.Canvas();
    // Sets every 5th pixel of every 37th row, so the picture is not uniform and a misplaced block
    // would change the output bytes.
    for (int y = 0; y < 4096; y += 37)
        for (int x = 0; x < 4096; x += 5)
            canvas.SetPixel(x, y, RGBToColor(x, y, x ^ y));
    large.SaveToPath(QByteArray::fromStdString(dir / "large.bmp"));
    Picture(8, 8, TPixelFormat::pf24bit).SaveToPath(QByteArray::fromStdString(dir / "small.bmp"));
    // The picture is 49152 KiB; the bound below is an eighth of that, 6144 KiB.
    const double pictureKiB = 4096.0 * 4096 * 3 / 1024;
    for (int block : {2, 8}) {
        SCOPED_TRACE(block);
        const std::string b = std::to_string(block);
        const ByteRun small = RunBytes({"--block", b, dir / "small.bmp", dir / "small-out.bmp"});
        const ByteRun big = RunBytes({"--block", b, dir / "large.bmp", dir / "large-out.bmp"});
        ASSERT_EQ(small.exitCode, 0) << small.err;
        ASSERT_EQ(big.exitCode, 0) << big.err;
        EXPECT_LE(big.peakKiB - small.peakKiB, pictureKiB / 8)
            << "large " << big.peakKiB << " KiB, small " << small.peakKiB << " KiB";
        TBitmap expected = large;
        TileTopLeftBlock(expected, block);
        const QByteArray bytes = expected.SaveToBytes();
        // Using EXPECT_TRUE over == keeps a failure from printing both 48 MiB strings.
        EXPECT_TRUE(readFileBytes(dir / "large-out.bmp") ==
                    std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
}

// Runs with the temporary folder as working directory. A relative name is printed before the colon
// exactly as typed, while the reason names the absolute path.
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
        const ToolRun r = RunTool(c.args, dir.path());
        EXPECT_EQ(r.exitCode, 1) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.err, c.err);
    }
    // A name that is not an image type's is written as BMP like any other.
    const ToolRun dat = RunTool({"--block", "2", "pics/here.bmp", "out.dat"}, dir.path());
    EXPECT_EQ(dat.exitCode, 0) << dat.err.toStdString();
    TBitmap written;
    written.LoadFromFile(dir.filePath("out.dat"));
    // A width of 9 shows that the file holds the 9 x 9 input.
    EXPECT_EQ(written.Width(), 9);
}

} // namespace
