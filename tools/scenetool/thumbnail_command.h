// scenetool thumbnail: the picture a file manager shows for a scene or model
// file, as the desktop's thumbnailer runs it (Exec=scenetool thumbnail %i %o %s).
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Seconds the whole run may take before it gives up (exit 1).
inline constexpr int kThumbnailTimeLimitSeconds = 5;
// Largest thumbnail side accepted.
inline constexpr int kThumbnailMaxSize = 2048;

// thumbnail [--time-limit SECONDS] INPUT OUTPUT SIZE
// Draws INPUT as sceneview first shows it (the camera of its header, textures
// from its folder) into a PNG at OUTPUT, SIZE pixels wide and 3/4 of that
// high. A model file (not named trans.dat; a model type's extension or
// signature) is imported as `scenetool import --quiet` does into a private
// temporary folder, drawn from there and the folder removed. Exit status:
// 0 written; 1 the scene cannot be shown, the model cannot be imported, the
// picture cannot be written or the time ran out (OUTPUT is then left as it
// was, and no temporary folder remains); 2 bad arguments.
int runSceneThumbnail(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
