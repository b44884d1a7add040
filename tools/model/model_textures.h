// Texture images of an imported model: each image a material names (embedded
// in the model or an external file beside it) is written once into the scene's
// folder under a short safe name, as the bytes it came in when the engine's
// image loader reads them, otherwise converted to PNG.
#pragma once

#include <map>
#include <ostream>
#include <set>
#include <string>

struct aiScene;

class ModelTextures {
  public:
    // modelPath: the model file (external names are relative to its folder);
    // sceneDir: where the images go; err: one warning line per image that
    // cannot be used.
    ModelTextures(const aiScene& scene, std::string modelPath, std::string sceneDir,
                  std::ostream& err);

    // The scene-file name of the image the material names as `reference`
    // ("*N" for the N-th embedded image, else a path), written on first use;
    // empty when it cannot be found or read (a warning naming it was given).
    std::string nameFor(const std::string& reference);

  private:
    std::string materialize(const std::string& reference);
    std::string uniqueName(const std::string& reference, const std::string& extension);

    const aiScene& scene_;
    std::string modelPath_;
    std::string modelDir_;
    std::string sceneDir_;
    std::ostream& err_;
    std::map<std::string, std::string> done_; // reference -> name ("" = unusable)
    std::set<std::string> used_;
};

// A safe file name from any reference: its last path component, characters
// other than letters, digits, '.', '-' and '_' replaced by '_', no leading
// dot, the stem cut so the whole name (with ".ext") is at most 64 bytes.
std::string safeTextureStem(const std::string& reference);
