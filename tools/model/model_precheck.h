// Checks of a model file made before the model library reads it, for the
// shapes of hostile input the library handles badly: a PLY cut short (the
// library loops), an OBJ of tens of thousands of objects, of a face of
// thousands of corners or naming material libraries again and again, a
// sparse file of gigabytes of holes, and node structures that the library
// would expand without bound (a glTF, COLLADA or 3MF web of shared children,
// hierarchies thousands deep, cycles). Each check reads the file's declared
// structure only, in one streaming pass or less.
#pragma once

#include <cstdint>
#include <string>

// Bounds of what the import takes.
inline constexpr std::uint64_t kMaxModelObjects = 16384;    // OBJ objects and groups
inline constexpr std::uint64_t kMaxFaceCorners = 4096;      // corners of one polygon
inline constexpr std::uint64_t kMaxMaterialLibraries = 64;  // OBJ mtllib lines
inline constexpr std::uint64_t kMaxNodeDepth = 1000;        // node hierarchy depth
inline constexpr std::uint64_t kMaxNodeInstances = 1 << 20; // nodes once shared ones are expanded

// Empty when the library may read the model, else the reason it is refused
// (to follow "scenetool: MODEL: ").
std::string precheckModel(const std::string& modelPath);
