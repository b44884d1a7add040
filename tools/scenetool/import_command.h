// scenetool import: a model file (glTF, OBJ, PLY, STL, COLLADA, FBX, 3DS, OFF
// and whatever else the model library reads) turned into a scene folder that
// sceneview shows.
#pragma once

#include "tools/model/model_import.h"
#include "tools/model/step_result.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// import MODEL [-o DIR] [--up y|z] [--keep-units] [--force] [--quiet]
// Exit status: 0 written, 1 the model is unreadable or unusable, 2 bad
// arguments or an existing scene that --force was not given to replace.
int runModelImport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// One import as a function: the model in options.modelPath into `folder`.
struct ModelImportRequest {
    ModelImportOptions options; // its sceneDir is the import's own staging folder
    std::string folder;         // "": defaultImportFolder of the model
    bool force = false;         // replace the files of an existing scene
    bool verbose = false;       // say how the import's child is confined
    // The moment by which the guarded child is stopped at the latest (a
    // caller's own time limit; status 1 then, nothing written).
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Runs the import in its guarded child and moves what it wrote into place.
// Status 0 written; 1 the model is unreadable or unusable, or the folder
// cannot be written; 2 an existing scene that force was not given to
// replace, or a folder path that is a file. The reason names the file.
// Notes, warnings and progress of the import go to notes.
StepResult importModelFolder(const ModelImportRequest& request, std::ostream& notes);

// The folder an import writes to by default: the model's path without its
// extension ("cars/jeep.glb" -> "cars/jeep"), or with "-scene" added when it
// has none.
std::string defaultImportFolder(const std::string& modelPath);
