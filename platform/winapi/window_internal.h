// What the window files share: the registry of classes, menu resources and windows, and the
// steps one file takes for another (menus: window_classes.cpp; size and activation messages:
// window_events.cpp; surfaces and paints: window_paint.cpp). Qt side; not for use outside
// platform/winapi.
#pragma once

#include "platform/winapi/internal.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QMainWindow;
class QMenuBar;
class QRect;

namespace winapi::detail {

struct WindowClass {
    std::string name;
    WNDCLASSA wc{};
    std::string menuName; // empty: numbered or none
};

struct MenuResource {
    std::vector<std::string> popups;
    struct Item {
        std::size_t popup;
        std::string text;
        UINT id;
    };
    std::vector<Item> items;
};

struct WindowState {
    std::map<std::string, WindowClass> classes;
    std::map<std::string, MenuResource> menus;
    std::map<HWND, std::shared_ptr<WindowRecord>> windows;
    std::uintptr_t nextHandle = 0x10010;
    std::string lastError;
};

// The layer's one registry, alive for the whole process (window_classes.cpp).
WindowState& state();

// Resource and class names: numbered (MAKEINTRESOURCEA) or strings, compared without case for
// ASCII letters as Windows does.
std::string resourceKey(LPCSTR name);

// The menu bar of a menu resource on a top-level window; its commands reach the window as
// WM_COMMAND once the menu has closed (window_classes.cpp).
QMenuBar* buildMenu(HWND handle, const MenuResource& resource, QMainWindow* top);
// Opens the menu whose mnemonic letter is vk; false when there is none.
bool openMenuByMnemonic(WindowRecord& record, UINT vk);

// Sends WM_SIZE when the client size or the minimised/maximised state has changed since the
// last one, after resizing the surface the client shows (window_events.cpp).
void syncClientSize(const std::shared_ptr<WindowRecord>& record);

// Surfaces and paints (window_paint.cpp): the class background over an area of the surface; a
// WM_PAINT delivered now, or queued once; the whole client area invalidated.
void fillSurface(WindowRecord& record, const QRect& area);
void deliverPaint(HWND handle);
void schedulePaint(const std::shared_ptr<WindowRecord>& record);
void invalidateWhole(const std::shared_ptr<WindowRecord>& record, bool erase);

} // namespace winapi::detail
