// A model file read by the Open Asset Import Library and written as a scene
// file ("trans.dat") with its texture images into a folder.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "tools/model/model_mapping.h"
#include "tools/model/step_result.h"

struct aiScene;

struct ModelImportOptions {
    std::string modelPath;
    std::string sceneDir;     // an existing, empty folder that receives the files
    std::optional<UpAxis> up; // default: z for STL, y for every other format
    bool keepUnits = false;   // no scaling nor centring
    bool quiet = false;       // no progress and no notes (warnings still go out)
    bool progress = false;    // show progress on err (the caller decides: a terminal)
    // The process ends once the import returns (the guarded child): the
    // library's scene, millions of small blocks for a large model, is left
    // to the end of the process instead of being freed block by block.
    bool endsProcess = false;
};

// Bounding-box diagonal of an imported scene unless keepUnits is given.
inline constexpr double kImportDiagonal = 100.0;

// Triangles from which progress is shown when it is asked for, and the file
// size from which the library's read shows its progress (a binary model of a
// million triangles takes about 18 MB).
inline constexpr unsigned long long kProgressTriangles = 1000000;
inline constexpr unsigned long long kProgressFileBytes = 16ULL << 20;

// Reads the model and writes sceneDir/trans.dat and the textures. Returns
// status 0 when written, 1 when the model is unreadable or unusable, with
// the reason ("MODEL: WHY"). Notes (scale factor, dropped points and lines),
// warnings (textures) and progress go to err as single lines.
StepResult importModel(const ModelImportOptions& options, std::ostream& err);

// The part of importModel after the read: writes the scene the library made of
// options.modelPath (triangulated, node transforms applied) into
// options.sceneDir, with the same results and messages. Throws std::bad_alloc
// when memory runs out.
StepResult writeImportedScene(const aiScene& scene, const ModelImportOptions& options,
                              std::ostream& err);

// Post-processing asked of the model library for the file (triangulated,
// node transforms applied, checked; unindexed formats get shared corners
// joined); see importProcessFlags for what a read scene is given.
unsigned importReadFlags(const std::string& modelPath);

// The post-processing the import asks of the library for a scene it has read
// from modelPath: importReadFlags, less the joining of corners when some mesh
// has vertex colours (see hasVertexColours) and less the flattening of the
// node tree when it would give the meshes back as they are (placedAsRead).
unsigned importProcessFlags(const aiScene& scene, const std::string& modelPath);

// The extension of a file name in lower case ("" when it has none).
std::string modelExtension(const std::string& path);

// Up axis of a model when none is given: z for STL (the 3D-printing
// convention), y for every other format.
UpAxis defaultUpAxis(const std::string& modelPath);
