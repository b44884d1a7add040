// The scalar and handle types both platform stand-ins name (the engine's
// statuses and counts, the window and device-context handles a device is
// bound to): declared once here, so the engine's and the window layer's
// headers can be included together. No Qt, no code.
#pragma once

#include <cstdint>

using WORD = std::uint16_t;
using DWORD = std::uint32_t;

struct HWND__;
using HWND = HWND__*;
struct HDC__;
using HDC = HDC__*;
