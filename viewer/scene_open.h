// Opening another scene from the window (File > Open, a dropped file). The file goes through
// the sceneview-open launcher, run as a child process behind a progress dialog: it names the
// folder of a trans.dat, or imports a model into the per-user cache (the same entries as when
// it starts the viewer) and names that entry. The folder's scene is then checked as the viewer
// would load it before anything of the current scene is given up.
#pragma once

#include "platform/winapi/wintypes.h"

// Text of the progress dialog while a file is being prepared.
inline constexpr const char* kMsgOpening = "Opening %s...";
// How long a preparation runs before its progress dialog shows.
inline constexpr DWORD kProgressDelayMs = 400;

// Makes the folder of the scene for `path` (UTF-8) the current folder, once its trans.dat has
// passed the viewer's own check. false, with the current folder unchanged, when the user
// cancelled, or after one message box saying why the file cannot be shown.
bool enterSceneOf(HWND window, const char* path);

// The file dialog of File > Open: the chosen file's path into `path` (size bytes); false when
// cancelled.
bool chooseSceneFile(HWND window, char* path, DWORD size);
