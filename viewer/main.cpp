// sceneview start-up: the engine presents its pictures through the window
// layer, and the window layer runs the program's WinMain on a Qt application.
#include "platform/retained/retained.h"
#include "platform/session/display_check.h"
#include "platform/winapi/winapi.h"
#include "viewer/viewer_window.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "usage: sceneview\n"
    "       sceneview --help | --version\n"
    "\n"
    "Shows the 3D scene of the file trans.dat in the current folder in a window;\n"
    "Up/Down move along the view, Page Up/Down raise and lower the camera,\n"
    "Left/Right turn it, Home puts back the file's view. The mouse turns (left\n"
    "drag), zooms (wheel) and pans (right drag). File > Open (Ctrl+O) or a file\n"
    "dropped on the window shows another scene or model. sceneview reads no file\n"
    "name: run it in the scene's folder, or use sceneview-open FILE.\n"
    "See man sceneview.\n";

} // namespace

int main(int argc, char** argv) {
    // The two command-line words the program answers; otherwise it reads no command line.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("sceneview %s\n", SV_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    session::exitCleanlyWithoutDisplay("sceneview");
    Direct3DRMSetPresenter(PresentDevicePixels);
    return winapi::runWinMain(argc, argv, WinMain);
}
