// A model as the import sees it, whatever library read it: a list of meshes,
// each with its positions, triangles, points, per-vertex colours and texture
// coordinates and its material. Everything in it is already checked: indices
// are in range and positions finite. No model library and no Qt here.
#pragma once

#include <array>
#include <cstdint>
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
