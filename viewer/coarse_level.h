// The coarse copy of a scene that the window draws while the view moves: each mesh under a frame
// tree simplified with meshoptimizer into plain arrays (work that may run on any thread, reading
// the engine's meshes only), then made into engine meshes under a frame of its own (on the
// thread that owns the engine objects). No Qt, no window.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/retained/retained.h"

// How far the meshes are simplified.
struct CoarseLevelOptions {
    // Share of a mesh's triangles the copy aims at.
    double keepShare = 0.03;
    // A mesh is not brought below this many triangles; a mesh of fewer is kept whole.
    std::uint32_t minTriangles = 200;
    // Largest deformation allowed, relative to the extent of the whole scene (the longest side
    // of the box around all its meshes): the simplifier stops short of the aim rather than move
    // a surface further. A scene filling the window moves no surface by more than about a
    // seventh of a pixel at 1920 x 1080.
    float maxError = 1.4e-4f;
    // A copy that would keep more than this share of the triangles is not worth its memory: the
    // mesh itself is drawn instead.
    double worthShare = 0.8;
};

// One mesh of the copy: either the full mesh itself (kept whole), or new geometry.
struct CoarseMesh {
    IDirect3DRMMeshBuilder* whole = nullptr; // borrowed: the mesh drawn as it is
    std::vector<D3DVECTOR> vertices;
    std::vector<DWORD> faceData; // (3, a, b, c) a triangle, for AddFaces
    std::vector<float> u, v;     // a coordinate a vertex, or empty when the mesh has none
    D3DCOLOR colour = 0xFFFFFFFF;
    IDirect3DRMTexture* texture = nullptr; // borrowed from the full mesh
};

// The mesh builders of a frame tree in the order a render draws them (the frame's visuals, then
// its children's, depth first), borrowed.
std::vector<IDirect3DRMMeshBuilder*> collectMeshes(IDirect3DRMFrame* root);

// Triangles of the meshes together.
std::uint64_t countTriangles(const std::vector<IDirect3DRMMeshBuilder*>& meshes);

// The longest side of the box around the meshes' vertices (0 for none; non-finite coordinates
// are left out).
float sceneExtent(const std::vector<IDirect3DRMMeshBuilder*>& meshes);

// The coarse form of one mesh of a scene of the given extent. Reads the mesh only; safe on another
// thread while nothing changes it. Throws std::bad_alloc when memory runs out.
CoarseMesh simplifyMesh(IDirect3DRMMeshBuilder* mesh, float sceneExtent,
                        const CoarseLevelOptions& options);

// Every mesh simplified in order; stops early (returning false, the list partial) once cancel
// is set.
bool simplifyMeshes(const std::vector<IDirect3DRMMeshBuilder*>& meshes,
                    const CoarseLevelOptions& options, const std::atomic<bool>& cancel,
                    std::vector<CoarseMesh>& out);

// A new root frame holding the copy's meshes (new meshes with the full meshes' colour, texture
// and texture coordinates; whole meshes shared). The frame, or nullptr when the engine refused a
// step (nothing is left behind then). Each mesh's arrays are freed once the engine has taken
// them, so the copy is not held twice.
IDirect3DRMFrame* makeCoarseFrame(IDirect3DRM* rm, std::vector<CoarseMesh>&& meshes);
