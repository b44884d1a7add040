// Tegulo: open a BMP picture, tile its top-left block every 8 pixels with a
// block size of 2, 4 or 8, and save it again.

#include "platform/session/display_check.h"
#include "tiler/main_form.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "usage: Tegulo\n"
    "       Tegulo --help | --version\n"
    "\n"
    "Opens a window in which to load a BMP picture, repeat its top-left block\n"
    "every 8 pixels (block size 2, 4 or 8) and save it as BMP. Tegulo reads no\n"
    "file name; for many pictures from the command line use tegulo-batch.\n"
    "See man Tegulo.\n";

} // namespace

int main(int argc, char** argv) {
    // The two command-line words the program answers; otherwise it reads no command line.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Tegulo %s\n", SV_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    session::exitCleanlyWithoutDisplay("Tegulo");
    TApplication application(argc, argv);
    // The program's icon, also shown by its message boxes and dialogs.
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(MainIconImage())));
    application.CreateForm<TFormMain>();
    return application.Run();
}
