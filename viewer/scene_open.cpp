/*
 * Opens another scene from the window. A file dialog chooses a path, then the launcher runs as a
 * child process behind a progress dialog and names the scene's folder on its last output line. The
 * current folder moves there and the scene is checked as the viewer would load it; a failed check
 * returns to the old folder. A cancel ends silently, and every other failure ends in one error
 * box.
 */
#include "viewer/scene_open.h"

#include "platform/winapi/winapi.h"
#include "viewer/scene_check.h"
#include "viewer/scene_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kLauncherName = "sceneview-open";

// The launcher installed beside the running program (or built beside it), else the one on PATH.
std::string launcherPath() {
    std::error_code ec;
    // The error code keeps a failed link read from throwing; the bare launcher name is then the
    // fallback.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = self.parent_path() / kLauncherName;
        if (::access(beside.c_str(), X_OK) == 0)
            return beside.string();
    }
    return kLauncherName;
}

// The last line of a text that is not blank, without its line end.
std::string lastLine(std::string_view text) {
    // Trailing line ends and spaces go first, so "a\nb\n\n" gives "b" rather than an empty last
    // line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    const std::size_t start = text.rfind('\n');
    return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

std::string fileNameOf(const char* path) {
    const std::string_view p(path);
    const std::size_t slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

void tell(HWND window, const std::string& text) {
    MessageBoxA(window, text.c_str(), nullptr, MB_ICONERROR);
}

} // namespace

bool chooseSceneFile(HWND window, char* path, DWORD size) {
    // "Scenes and models\0trans.dat;*.glb;...\0All files\0*\0\0"
    std::string filter = std::string("Scenes and models") + '\0' + kSceneFileName;
    const std::string_view words = SV_MODEL_EXTENSION_WORDS;
    // Splits the space-separated word list. When no space remains, end is clamped to the size.
    // Empty words from doubled spaces are skipped. For example, "glb obj" adds ";*.glb;*.obj".
    for (std::size_t at = 0; at < words.size();) {
        const std::size_t end = std::min(words.find(' ', at), words.size());
        if (end > at)
            filter += ";*." + std::string(words.substr(at, end - at));
        at = end + 1;
    }
    // The explicit length 13 keeps the embedded nulls that a plain literal would cut off. The
    // appended null ends the filter list with two nulls.
    filter += std::string("\0All files\0*\0", 13) + '\0';
    OPENFILENAMEA request{};
    request.lStructSize = sizeof(request);
    request.hwndOwner = window;
    request.lpstrFilter = filter.c_str();
    request.nFilterIndex = 1;
    path[0] = '\0';
    request.lpstrFile = path;
    request.nMaxFile = size;
    request.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    return GetOpenFileNameA(&request) != FALSE;
}

bool enterSceneOf(HWND window, const char* path) {
    const std::string launcher = launcherPath();
    const char* argv[] = {launcher.c_str(), "--folder", path};
    char text[512];
    std::snprintf(text, sizeof text, kMsgOpening, fileNameOf(path).c_str());
    PROCESSRUNA run{};
    const BOOL ran = RunProcessWithProgressA(window, argv, 3, text, kProgressDelayMs, &run);
    if (run.cancelled || (run.started && !ran))
        return false; // cancelled, or the program is ending: the scene stays, nothing to say
    if (!run.started) {
        tell(window, std::string("cannot run ") + kLauncherName + ": " + run.error);
        return false;
    }
    if (run.exitCode != 0) {
        // The child's last non-blank error line is its reason; when there is none, a generic
        // message names the path.
        const std::string why = lastLine(run.error);
        tell(window, why.empty() ? std::string(path) + ": cannot be opened" : why);
        return false;
    }
    const std::string folder = lastLine(run.output);

    std::error_code ec;
    // The folder before the change is kept so that a failed check can return to it.
    const fs::path before = fs::current_path(ec);
    if (ec) {
        tell(window, "cannot read the current folder: " + ec.message());
        return false;
    }
    if (folder.empty() || ::chdir(folder.c_str()) != 0) {
        tell(window, "cannot enter the folder " + folder + " of " + path);
        return false;
    }
    // Texture names are looked up from the scene's folder, so the check runs there.
    SceneReadError why;
    if (!checkScene(kSceneFileName, why)) {
        const int back = ::chdir(before.c_str());
        (void)back; // nothing better to do when the old folder has gone
        std::string line = folder + "/" + kSceneFileName + ": ";
        // Offset 0 stands for the file as a whole, so it is left out of the message.
        if (why.offset != 0)
            line += "offset " + std::to_string(why.offset) + ": ";
        tell(window, line + why.message);
        return false;
    }
    return true;
}
