// tegulo-batch: the block tiling transform of Tegulo for many pictures at
// once, with the same bitmap loading, transform and saving as the program;
// uncompressed 24-bit pictures go from file to file a few rows at a time
// through the same transform rows and BMP headers.

#include "platform/forms/exception.h"
#include "platform/forms/graphics.h"
#include "tiler/tile_stream.h"
#include "tiler/tile_transform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: tegulo-batch --block {2|4|8} INPUT OUTPUT\n"
    "       tegulo-batch --block {2|4|8} --in-place FILE...\n"
    "\n"
    "Copies the top-left block of each BMP picture to a grid every 8 pixels\n"
    "(block size 2: 3 x 3 pixels, 4: 5 x 5, 8: the whole 8 x 8 period), as\n"
    "Tegulo's transform button does, and saves it as BMP in its own pixel format.\n"
    "\n"
    "  --block N     block size: 2, 4 or 8 (required)\n"
    "  --in-place    transform each FILE and write it back over itself\n"
    "  --help        show this text\n"
    "  --version     show the version\n"
    "\n"
    "A file is replaced only when the new one is completely written. On a\n"
    "failure the tool reports it, goes on with the next file and exits 1;\n"
    "wrong arguments exit 2.\n";

// A wrong argument: what is wrong, then the two usage lines.
int Mistake(const std::string& what) {
    std::fprintf(stderr,
                 "tegulo-batch: %s\n"
                 "usage: tegulo-batch --block {2|4|8} INPUT OUTPUT\n"
                 "       tegulo-batch --block {2|4|8} --in-place FILE...\n"
                 "Try 'tegulo-batch --help' for more.\n",
                 what.c_str());
    return 2;
}

// The tool writes BMP whatever the name says, so an OUTPUT named for another
// image format would hold BMP data under a misleading name.
bool NamesAnotherImageFormat(const QByteArray& file) {
    static const char* const kOther[] = {"png",  "jpg", "jpeg", "jpe", "gif",  "tif",  "tiff",
                                         "webp", "ppm", "pgm",  "pbm", "pnm",  "xpm",  "xbm",
                                         "ico",  "cur", "tga",  "svg", "heic", "avif", "jxl",
                                         "jp2",  "emf", "wmf",  "pcx", "psd",  "exr",  "qoi"};
    const QString suffix = QFileInfo(QFile::decodeName(file)).suffix().toLower();
    for (const char* ext : kOther)
        if (suffix == QLatin1String(ext))
            return true;
    return false;
}

// The name a message shows for a file: its full name, as the window's messages
// show it, in the bytes given (a relative name is taken from the current folder).
QByteArray FullName(const QByteArray& file) {
    if (file.startsWith('/'))
        return file;
    QByteArray here = QFile::encodeName(QDir::currentPath());
    if (!here.endsWith('/'))
        here += '/';
    return here + file;
}

// "tegulo-batch: NAME: TEXT." with the name exactly as given, also where the
// text repeats it.
void Report(const QByteArray& file, const QString& text) {
    QByteArray message = text.toLocal8Bit();
    const QByteArray full = FullName(file);
    message.replace(QFile::decodeName(full).toLocal8Bit(), full);
    std::fputs("tegulo-batch: ", stderr);
    std::fwrite(file.constData(), 1, static_cast<std::size_t>(file.size()), stderr);
    std::fputs(": ", stderr);
    std::fwrite(message.constData(), 1, static_cast<std::size_t>(message.size()), stderr);
    std::fputs(".\n", stderr);
}

// Loads, transforms and saves one picture; reports a failure and returns false.
// The report names the file as given, and the message its full name.
// A 0-byte input is no picture here (the window shows it as an empty one, but
// a batch must not turn a picture into a 0-byte file): it is refused before
// the output is touched.
bool Transform(const QByteArray& input, const QByteArray& output, int block) {
    // An uncompressed 24-bit picture goes from file to file a few rows at a
    // time; any other file, and any failure, takes the path of the program
    // itself, which says what is wrong.
    if (TileBmpFile(FullName(input), FullName(output), block) == TileStreamResult::written)
        return true;
    TBitmap picture;
    QByteArray failing = input;
    try {
        picture.LoadFromPath(FullName(input));
        if (picture.Empty()) {
            Report(input, QStringLiteral("Empty file (0 bytes), not a picture; nothing written"));
            return false;
        }
        TileTopLeftBlock(picture, block);
        failing = output;
        picture.SaveToPath(FullName(output));
        return true;
    } catch (const Exception& e) {
        Report(failing, e.Message());
    } catch (const std::bad_alloc&) {
        Report(failing, QStringLiteral("Out of memory"));
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    int block = 0;
    bool inPlace = false;
    std::vector<QByteArray> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("tegulo-batch %s\n", SV_VERSION);
            return 0;
        }
        if (arg == "--in-place") {
            inPlace = true;
        } else if (arg == "--block" || arg.rfind("--block=", 0) == 0) {
            std::string value;
            if (arg == "--block") {
                if (i + 1 >= argc)
                    return Mistake("--block needs a block size: 2, 4 or 8");
                value = argv[++i];
            } else {
                value = arg.substr(std::strlen("--block="));
            }
            if (value != "2" && value != "4" && value != "8")
                return Mistake("--block " + value + ": the block size must be 2, 4 or 8");
            block = value[0] - '0';
        } else if (arg == "--") {
            for (++i; i < argc; ++i)
                files.push_back(QByteArray(argv[i]));
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Mistake("unknown option '" + arg + "'");
        } else {
            files.push_back(QByteArray(argv[i]));
        }
    }
    if (block == 0)
        return Mistake("--block 2, 4 or 8 is required");
    if (inPlace && files.empty())
        return Mistake("--in-place needs at least one FILE");
    if (!inPlace && files.size() != 2)
        return Mistake(files.size() < 2 ? "give INPUT and OUTPUT (or --in-place FILE...)"
                                        : "give one INPUT and one OUTPUT, or use --in-place "
                                          "for several files");
    if (!inPlace && NamesAnotherImageFormat(files[1]))
        return Mistake("OUTPUT " + files[1].toStdString() +
                       " names another image format: tegulo-batch writes BMP only (use a "
                       ".bmp name)");

    bool allDone = true;
    if (inPlace) {
        for (const QByteArray& file : files)
            allDone = Transform(file, file, block) && allDone;
    } else {
        allDone = Transform(files[0], files[1], block);
    }
    return allDone ? 0 : 1;
}
