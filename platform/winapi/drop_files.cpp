// Files dropped on a window: the drop handles WM_DROPFILES carries, and the functions that turn
// a window's drops on and read them.

#include "platform/winapi/window_internal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

namespace winapi::detail {

namespace {

struct Drop {
    std::vector<std::string> paths;
};

// The live drops; a handle is the address of its record, looked up before every use so that a
// finished or forged handle is refused rather than read.
std::set<Drop*>& liveDrops() {
    static std::set<Drop*> drops;
    return drops;
}

Drop* findDrop(HDROP handle) {
    auto* drop = reinterpret_cast<Drop*>(handle);
    return liveDrops().count(drop) ? drop : nullptr;
}

} // namespace

HDROP createDrop(std::vector<std::string> paths) {
    auto drop = std::make_unique<Drop>();
    drop->paths = std::move(paths);
    liveDrops().insert(drop.get());
    return reinterpret_cast<HDROP>(drop.release());
}

void releaseDrop(HDROP handle) {
    if (Drop* drop = findDrop(handle)) {
        liveDrops().erase(drop);
        delete drop;
    }
}

} // namespace winapi::detail

using namespace winapi::detail;

void DragAcceptFiles(HWND window, BOOL accept) {
    if (!onGuiThread())
        return;
    auto record = findWindow(window);
    if (!record || record->destroyed)
        return;
    record->acceptFiles = accept != FALSE;
    record->client->setAcceptDrops(record->acceptFiles);
}

UINT DragQueryFileA(HDROP handle, UINT index, LPSTR buffer, UINT size) {
    if (!onGuiThread())
        return 0;
    const Drop* drop = findDrop(handle);
    if (!drop)
        return 0;
    if (index == 0xFFFFFFFFu)
        return static_cast<UINT>(drop->paths.size());
    if (index >= drop->paths.size())
        return 0;
    const std::string& path = drop->paths[index];
    if (!buffer)
        return static_cast<UINT>(path.size());
    if (size == 0)
        return 0;
    // Never a partial UTF-8 character at the cut.
    std::size_t length = std::min<std::size_t>(path.size(), size - 1);
    while (length > 0 && length < path.size() &&
           (static_cast<unsigned char>(path[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(buffer, path.data(), length);
    buffer[length] = '\0';
    return static_cast<UINT>(length);
}

void DragFinish(HDROP handle) {
    if (onGuiThread())
        releaseDrop(handle);
}
