/*
 * Turns a Qt key event into the Windows virtual-key code and the message, wParam and lParam of a
 * key-down or key-up. virtualKeyOf settles the code: keypad digits and keypad operators first when
 * the keypad modifier is set, then letters, digits and function keys by arithmetic, then the
 * general table. keyMessageOf builds on it. It drops keys with no code and auto-repeated releases,
 * picks the ordinary or system message, and packs the lParam bits, using isExtendedKey for the
 * extended flag.
 */
#include "platform/winapi/keys.h"

#include <QKeyEvent>

namespace winapi::detail {

namespace {

// Navigation keys count as extended only off the keypad, where they are the separate grey block;
// keypad Enter, NumLock and Print always count; Slash counts only as the keypad divide.
bool isExtendedKey(int key, bool keypad) {
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Insert:
    case Qt::Key_Delete:
        return !keypad;
    case Qt::Key_Enter: // keypad Enter
    case Qt::Key_NumLock:
    case Qt::Key_Print:
        return true;
    case Qt::Key_Slash:
        return keypad;
    default:
        return false;
    }
}

struct KeyCode {
    int qt;
    UINT vk;
};

// Keypad keys that are not digits.
constexpr KeyCode kKeypadKeys[] = {
    {Qt::Key_Asterisk, VK_MULTIPLY}, {Qt::Key_Plus, VK_ADD},      {Qt::Key_Minus, VK_SUBTRACT},
    {Qt::Key_Period, VK_DECIMAL},    {Qt::Key_Comma, VK_DECIMAL}, {Qt::Key_Slash, VK_DIVIDE},
};

// Every other key with a code of its own; punctuation by the key of a US
// keyboard that carries it.
constexpr KeyCode kKeys[] = {
    {Qt::Key_Backspace, VK_BACK},
    {Qt::Key_Tab, VK_TAB},
    {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Clear, VK_CLEAR},
    {Qt::Key_Return, VK_RETURN},
    {Qt::Key_Enter, VK_RETURN},
    {Qt::Key_Shift, VK_SHIFT},
    {Qt::Key_Control, VK_CONTROL},
    {Qt::Key_Alt, VK_MENU},
    {Qt::Key_AltGr, VK_MENU},
    {Qt::Key_Pause, VK_PAUSE},
    {Qt::Key_CapsLock, VK_CAPITAL},
    {Qt::Key_Escape, VK_ESCAPE},
    {Qt::Key_Space, VK_SPACE},
    {Qt::Key_PageUp, VK_PRIOR},
    {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_End, VK_END},
    {Qt::Key_Home, VK_HOME},
    {Qt::Key_Left, VK_LEFT},
    {Qt::Key_Up, VK_UP},
    {Qt::Key_Right, VK_RIGHT},
    {Qt::Key_Down, VK_DOWN},
    {Qt::Key_Print, VK_SNAPSHOT},
    {Qt::Key_Insert, VK_INSERT},
    {Qt::Key_Delete, VK_DELETE},
    {Qt::Key_Help, VK_HELP},
    {Qt::Key_Meta, VK_LWIN},
    {Qt::Key_Menu, VK_APPS},
    {Qt::Key_NumLock, VK_NUMLOCK},
    {Qt::Key_ScrollLock, VK_SCROLL},
    {Qt::Key_Semicolon, VK_OEM_1},
    {Qt::Key_Colon, VK_OEM_1},
    {Qt::Key_Equal, VK_OEM_PLUS},
    {Qt::Key_Plus, VK_OEM_PLUS},
    {Qt::Key_Comma, VK_OEM_COMMA},
    {Qt::Key_Less, VK_OEM_COMMA},
    {Qt::Key_Minus, VK_OEM_MINUS},
    {Qt::Key_Underscore, VK_OEM_MINUS},
    {Qt::Key_Period, VK_OEM_PERIOD},
    {Qt::Key_Greater, VK_OEM_PERIOD},
    {Qt::Key_Slash, VK_OEM_2},
    {Qt::Key_Question, VK_OEM_2},
    {Qt::Key_QuoteLeft, VK_OEM_3},
    {Qt::Key_AsciiTilde, VK_OEM_3},
    {Qt::Key_BracketLeft, VK_OEM_4},
    {Qt::Key_BraceLeft, VK_OEM_4},
    {Qt::Key_Backslash, VK_OEM_5},
    {Qt::Key_Bar, VK_OEM_5},
    {Qt::Key_BracketRight, VK_OEM_6},
    {Qt::Key_BraceRight, VK_OEM_6},
    {Qt::Key_Apostrophe, VK_OEM_7},
    {Qt::Key_QuoteDbl, VK_OEM_7},
};

// Linear scan where the first match wins; 0 means the key has no code, and callers treat it so.
template <std::size_t N> UINT lookUp(const KeyCode (&table)[N], int key) {
    for (const KeyCode& k : table)
        if (k.qt == key)
            return k.vk;
    return 0;
}

} // namespace

UINT virtualKeyOf(const QKeyEvent& event) {
    const int key = event.key();
    // Keypad keys are tried before the plain ones. Keypad 5 gives VK_NUMPAD0 + 5, and keypad Plus
    // gives VK_ADD rather than VK_OEM_PLUS. Keypad keys missing from both checks, such as Enter or
    // arrows, fall through to the general mapping.
    if (event.modifiers() & Qt::KeypadModifier) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return VK_NUMPAD0 + static_cast<UINT>(key - Qt::Key_0);
        if (const UINT vk = lookUp(kKeypadKeys, key))
            return vk;
    }
    // Qt's codes for A to Z and 0 to 9 equal their ASCII values, which are also the Windows
    // virtual-key codes for those keys.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<UINT>(key); // 'A'..'Z'
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<UINT>(key); // '0'..'9'
    // Both ranges are contiguous, so F3 gives VK_F1 + 2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
    return lookUp(kKeys, key);
}

KeyMessage keyMessageOf(const QKeyEvent& event, bool press) {
    KeyMessage out;
    const UINT vk = virtualKeyOf(event);
    // An unmapped key leaves the returned message as default-constructed.
    if (vk == 0)
        return out;
    if (!press && event.isAutoRepeat())
        return out; // held keys repeat presses only, as on Windows

    const Qt::KeyboardModifiers mods = event.modifiers();
    // The Alt key itself counts as held, so its own press and release get the Alt bit.
    const bool altHeld = (mods & Qt::AltModifier) || vk == VK_MENU;
    // Alt with Ctrl is AltGr on many keyboards and gives ordinary key messages; F10 is a system
    // key on its own.
    const bool system = (altHeld && !(mods & Qt::ControlModifier)) || vk == VK_F10;

    // X11 key codes are Linux input codes plus 8, which are the PC scan codes for most keys.
    const quint32 native = event.nativeScanCode();
    // The scan code fills bits 16 to 23; native 38 gives 30, and codes below 8 give 0.
    const DWORD scan = native >= 8 ? ((native - 8) & 0xFF) : 0;
    // Bits 0 to 15 hold the repeat count, and every message reports 1.
    DWORD bits = 1; // repeat count
    bits |= scan << 16;
    if (isExtendedKey(event.key(), mods & Qt::KeypadModifier))
        bits |= 1u << 24;
    if (altHeld)
        bits |= 1u << 29;
    // Bit 30 is set for every release and for a repeated press, not for a first press.
    if (!press || event.isAutoRepeat())
        bits |= 1u << 30; // the key was down before
    // For a release of A with scan 30 and no Alt, lParam is 1 | 30<<16 | 1<<30 | 1<<31 =
    // 0xC01E0001.
    if (!press)
        bits |= 1u << 31;

    // A system key sends WM_SYSKEYDOWN or WM_SYSKEYUP, any other key WM_KEYDOWN or WM_KEYUP;
    // wParam is the virtual-key code.
    out.message = press ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    out.wParam = vk;
    out.lParam = static_cast<LPARAM>(bits);
    return out;
}

} // namespace winapi::detail
