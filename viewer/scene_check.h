// The verdict on a scene file without a window: the scene assembly runs on an
// engine of its own (frames and a one-pixel device, no window, no paint), so
// every rule the viewer applies when it loads the scene (the file's layout,
// the mesh limit, every texture opened and decoded once per name within the
// decoded-pixel budget, the header values the engine must accept) is applied
// here too, by the same code.
#pragma once

#include "viewer/scene_file.h"

// Loads the scene file at `path` as the viewer would, with texture names
// looked up from the current folder. Returns true when the viewer would show
// it; else false with `why` holding the offset and the reason.
bool checkScene(const char* path, SceneReadError& why);
