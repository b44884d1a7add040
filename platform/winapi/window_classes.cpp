// Window classes and menu resources: their registration, and the menu bar a resource becomes
// on a window (with its mnemonics).

#include "platform/winapi/window_internal.h"

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace winapi::detail {

namespace {

// The mnemonic letter of a menu text ("&File" -> 'F'), 0 without one.
char mnemonicOf(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (text[i + 1] == QLatin1Char('&')) {
                ++i;
                continue;
            }
            const char c = text[i + 1].toUpper().toLatin1();
            return c;
        }
    }
    return 0;
}

} // namespace

WindowState& state() {
    static WindowState* s = new WindowState; // lives for the whole process
    return *s;
}

std::string resourceKey(LPCSTR name) {
    if (IS_INTRESOURCE(name))
        return "#" + std::to_string(reinterpret_cast<std::uintptr_t>(name));
    std::string key(name);
    for (char& c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return key;
}

bool openMenuByMnemonic(WindowRecord& record, UINT vk) {
    if (!record.menuBar)
        return false;
    for (QAction* action : record.menuBar->actions()) {
        const char m = mnemonicOf(action->text());
        if (m != 0 && static_cast<UINT>(static_cast<unsigned char>(m)) == vk) {
            record.menuBar->setActiveAction(action);
            return true;
        }
    }
    return false;
}

QMenuBar* buildMenu(HWND handle, const MenuResource& resource, QMainWindow* top) {
    QMenuBar* bar = new QMenuBar(top);
    bar->setNativeMenuBar(false); // the menu belongs to the window, above the client area
    std::vector<QMenu*> menus;
    for (const std::string& popup : resource.popups)
        menus.push_back(bar->addMenu(QString::fromUtf8(popup)));
    for (const MenuResource::Item& item : resource.items) {
        // "&Open...\tCtrl+O": the part after a tab names the item's shortcut key, shown beside
        // it and working while the window is active.
        const QString text = QString::fromUtf8(item.text);
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        QAction* action = menus[item.popup]->addAction(tab < 0 ? text : text.left(tab));
        if (tab >= 0)
            action->setShortcut(QKeySequence(text.mid(tab + 1), QKeySequence::PortableText));
        const UINT id = item.id;
        QObject::connect(action, &QAction::triggered, top, [handle, id, top] {
            // Delivered once the menu has closed, so a command may open dialogs or destroy
            // the window.
            QMetaObject::invokeMethod(
                top,
                [handle, id] {
                    if (auto record = findWindow(handle))
                        sendToWindow(record, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
                },
                Qt::QueuedConnection);
        });
    }
    top->setMenuBar(bar);
    return bar;
}

} // namespace winapi::detail

using namespace winapi::detail;

BOOL RegisterMenuResource(LPCSTR name, const MenuResourceItem* items, int count) {
    if (!name || !items || count <= 0 || !onGuiThread())
        return FALSE;
    MenuResource resource;
    for (int i = 0; i < count; ++i) {
        const MenuResourceItem& item = items[i];
        if (!item.popup || !item.text)
            return FALSE;
        if (resource.popups.empty() || resource.popups.back() != item.popup)
            resource.popups.emplace_back(item.popup);
        resource.items.push_back({resource.popups.size() - 1, item.text, item.id});
    }
    state().menus[resourceKey(name)] = std::move(resource);
    return TRUE;
}

HINSTANCE GetModuleHandleA(LPCSTR moduleName) {
    if (moduleName)
        return nullptr; // only the program's own module exists
    return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x400000));
}

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc ||
        !onGuiThread() || IS_INTRESOURCE(windowClass->lpszClassName) ||
        windowClass->cbClsExtra < 0 || windowClass->cbWndExtra < 0)
        return 0;
    keepSettingsInMemory();
    const std::string key = resourceKey(windowClass->lpszClassName);
    auto& classes = state().classes;
    if (classes.count(key))
        return 0; // already registered
    WindowClass entry;
    entry.name = windowClass->lpszClassName;
    entry.wc = *windowClass;
    entry.wc.lpszClassName = nullptr; // the copy owns its names
    if (windowClass->lpszMenuName && !IS_INTRESOURCE(windowClass->lpszMenuName)) {
        entry.menuName = windowClass->lpszMenuName;
        entry.wc.lpszMenuName = nullptr;
    }
    classes.emplace(key, std::move(entry));
    return static_cast<ATOM>(0xC000 + classes.size());
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    if (!className || !onGuiThread())
        return FALSE;
    const std::string key = resourceKey(className);
    for (const auto& [handle, record] : state().windows)
        if (!record->destroyed && record->className == key)
            return FALSE; // windows of the class still exist
    return state().classes.erase(key) ? TRUE : FALSE;
}
