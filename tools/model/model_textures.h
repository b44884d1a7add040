// Texture images of an imported model: each image a material names (embedded
// in the model or an external file beside it) is written once into the scene's
// folder under a short safe name, as the bytes it came in when the viewer
// reads them (BMP, PNG, JPEG, ...), otherwise decoded and converted to PNG
// (TGA, TIFF, WebP, ...). A material's base colour factor is baked into the
// picture. The decoded pictures of the written images stay within the viewer's
// texture budget, so the scene shows in full.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>

#include "platform/retained/retained.h"
#include "tools/model/model_meshes.h"

class QByteArray;
class QImage;

// A colour that multiplies every pixel of a texture (a glTF material's base
// colour factor), each channel in [0, 1]; white leaves the picture as it is.
struct TextureTint {
    float r = 1.0f, g = 1.0f, b = 1.0f;
    bool white() const { return r == 1.0f && g == 1.0f && b == 1.0f; }
    // Channels outside [0, 1] clamped, NaN taken as 1.
    static TextureTint clamped(float r, float g, float b);
    auto key() const { return std::make_tuple(r, g, b); }
};

// Every pixel of `image` (RGB32 or ARGB32) multiplied by the tint, rounded.
void applyTint(QImage& image, const TextureTint& tint);

class ModelTextures {
  public:
    // embedded: the images the model holds itself; modelPath: the model file
    // (external names are relative to its folder);
    // sceneDir: where the images go; err: one warning line per image that
    // cannot be used; budgetBytes: what the decoded pictures of the written
    // images may take together (4 bytes a pixel), the viewer's by default.
    ModelTextures(EmbeddedImages embedded, std::string modelPath, std::string sceneDir,
                  std::ostream& err, std::uint64_t budgetBytes = kTextureBudgetBytes);
    ~ModelTextures();
    ModelTextures(const ModelTextures&) = delete;
    ModelTextures& operator=(const ModelTextures&) = delete;

    // The scene-file name of the image the material names as `reference`
    // ("*N" for the N-th embedded image, else a path) multiplied by `tint`,
    // written on first use; empty when it cannot be found, read or afforded
    // (a warning naming it was given).
    std::string nameFor(const std::string& reference, const TextureTint& tint = {});

  private:
    std::string materialize(const std::string& reference, const TextureTint& tint);
    // The picture of an embedded image: its file bytes into `bytes`, or its
    // texels into `picture`. Returns the refusal's reason ("" when usable).
    std::string readEmbedded(const EmbeddedImage& image, std::uint64_t budgetLeft,
                             QByteArray& bytes, QImage& picture) const;
    // The bytes of the image file a reference names, looked for as named and
    // beside the model, in the case given and in the case on disk; false when
    // none is found (`outside`: one was outside the model's folders).
    bool readReferencedFile(const std::string& reference, QByteArray& bytes, bool& outside) const;
    // The bytes kept as they are when the viewer reads them and nothing is
    // baked in (the name), else decoded into `picture` ("" and no reason);
    // `why` says why the image cannot be used.
    std::string keepOrDecode(const std::string& label, const QByteArray& bytes,
                             const TextureTint& tint, std::uint64_t budgetLeft, QImage& picture,
                             std::string& why);
    // The picture shrunk to what the viewer shows, tinted and written as PNG.
    std::string writePicture(const std::string& label, QImage& picture, const TextureTint& tint);
    std::string uniqueName(const std::string& reference, const std::string& extension);
    std::string unusable(const std::string& label, const std::string& reason);
    // Writes `bytes` under a name of `extension` and has the viewer's own
    // texture loader read them back: the name when it takes them, else ""
    // with the file removed and the loader's reason in `why`.
    std::string keepWhenViewerReads(const std::string& label, const QByteArray& bytes,
                                    const std::string& extension, std::string& why);

    EmbeddedImages embedded_;
    std::string modelPath_;
    std::string modelDir_;
    std::string sceneDir_;
    std::ostream& err_;
    // (reference, tint) -> name ("" = unusable)
    std::map<std::tuple<std::string, float, float, float>, std::string> done_;
    std::set<std::string> used_;
    std::uint64_t budgetBytes_;
    std::uint64_t decodedBytes_ = 0; // of the images written, 4 a pixel
    IDirect3DRM* engine_ = nullptr;  // the viewer's engine, for its texture loader
};

// A safe file name from any reference: its last path component, characters
// other than letters, digits, '.', '-' and '_' replaced by '_', no leading
// dot, the stem cut so the whole name (with ".ext") is at most 64 bytes.
std::string safeTextureStem(const std::string& reference);
