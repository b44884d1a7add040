// A model as the import sees it, whatever library read it: a list of meshes,
// each with its positions, triangles, points, per-vertex colours and texture
// coordinates and its material. Everything in it is already checked: indices
// are in range and positions finite. No model library and no Qt here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// An 8-bit colour.
struct ModelRgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
};

struct ModelMaterial {
    ModelRgb base{153, 153, 153}; // the colour of corners without their own
    std::string texture;          // the image a base-colour texture names ("" = none)
    std::array<float, 3> textureFactor{1.0f, 1.0f, 1.0f}; // multiplies that image (glTF)
    bool twoSided = false;                                // both sides of each triangle are shown
};

struct ModelMesh {
    std::vector<std::array<float, 3>> positions;         // model coordinates, finite
    std::vector<std::array<std::uint32_t, 3>> triangles; // counter-clockwise seen from the front
    std::vector<std::uint32_t> points;                   // vertices shown as points
    std::vector<ModelRgb> colours;         // per vertex (base colour applied); empty: none
    std::vector<std::array<float, 2>> uvs; // per vertex, finite; empty: none
    ModelMaterial material;
};

struct ModelMeshes {
    std::vector<ModelMesh> meshes;
    unsigned long long lines = 0;             // line primitives, not shown
    unsigned long long unusableTriangles = 0; // corners out of range or not finite
    unsigned long long unusablePoints = 0;    // index out of range or position not finite
};

// An image the model file holds itself (a glTF binary chunk, FBX data), as
// the library keeps it: the bytes of an image file, or raw texels (rows top
// down, 4 bytes a texel in the order blue, green, red, alpha). The pointers
// are the library's and live as long as the model it read.
struct EmbeddedImage {
    std::string name; // the file name the model gives it ("" when none)
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    const unsigned char* texels = nullptr;
    long long width = 0, height = 0;
};

// The embedded image a material's texture reference names ("*N" or the name
// the model gives it); nothing when the reference names none.
using EmbeddedImages = std::function<std::optional<EmbeddedImage>(const std::string& reference)>;
