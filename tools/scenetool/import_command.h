// scenetool import: a model file (glTF, OBJ, PLY, STL, COLLADA, FBX, 3DS, OFF
// and whatever else the model library reads) turned into a scene folder that
// sceneview shows.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// import MODEL [-o DIR] [--up y|z] [--keep-units] [--force] [--quiet]
// Exit status: 0 written, 1 the model is unreadable or unusable, 2 bad
// arguments or an existing scene that --force was not given to replace.
int runModelImport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The same import, its guarded child stopped at `deadline` at the latest (a
// caller's own time limit; exit 1 then, nothing written).
int runModelImportBy(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     std::optional<std::chrono::steady_clock::time_point> deadline);

// The folder an import writes to by default: the model's path without its
// extension ("cars/jeep.glb" -> "cars/jeep"), or with "-scene" added when it
// has none.
std::string defaultImportFolder(const std::string& modelPath);
