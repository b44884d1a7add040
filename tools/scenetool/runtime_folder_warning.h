// scenetool draws off-screen and keeps no per-session files, so Qt's warning
// that the session's runtime folder (XDG_RUNTIME_DIR) is not set, which it
// prints for a service user or root, says nothing that matters to it.
#pragma once

// Installs a Qt message handler that drops that one warning and passes every
// other message on.
void dropRuntimeFolderWarning();
