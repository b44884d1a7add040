// Vertex normals made ahead of the first picture (PrepareNormals, on any thread): the very
// normals, bit for bit, and the very picture that the first render in Gouraud quality makes
// when it has to make them itself; faces added later get theirs; flat quality makes none.
#include "tests/retained/engine_fixture.h"

#include <cmath>
#include <cstring>
#include <set>
#include <thread>

using namespace enginetest;
namespace rt = retained::testing;

namespace {

// A bumpy sheet facing the camera, rows x columns cells, at depth z: the first half of the rows
// as two triangles a cell, the rest as quads (so faces of one and of two triangles mix).
struct Sheet {
    std::vector<D3DVECTOR> vertices;
    std::vector<DWORD> faces;
};
Sheet bumpySheet(int rows, int columns, float z, float shiftX) {
    Sheet s;
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c) {
            const float x = -1.5f + 3.0f * c / columns + shiftX;
            const float y = 1.0f - 2.0f * r / rows;
            s.vertices.push_back({x, y, z - 0.3f * std::sin(3 * x) * std::cos(2 * y)});
        }
    const auto at = [&](int r, int c) { return static_cast<DWORD>(r * (columns + 1) + c); };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const DWORD a = at(r, c), b = at(r, c + 1), d = at(r + 1, c + 1), e = at(r + 1, c);
            if (r < rows / 2)
                s.faces.insert(s.faces.end(), {3, a, b, d, 3, a, d, e});
            else
                s.faces.insert(s.faces.end(), {4, a, b, d, e});
        }
    s.faces.push_back(0);
    return s;
}

void addFaces(IDirect3DRMMeshBuilder* m, const Sheet& s) {
    ASSERT_EQ(m->AddFaces(static_cast<DWORD>(s.vertices.size()), s.vertices.data(), 0, nullptr,
                          s.faces.data(), static_cast<DWORD>(s.faces.size()), nullptr),
              0);
}

bool sameBits(const std::vector<D3DVECTOR>& a, const std::vector<D3DVECTOR>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(D3DVECTOR)) == 0);
}

void light(Scene& s) {
    s.addLight(D3DRMLIGHT_AMBIENT, 0.2f, 0.2f, 0.2f);
    s.addLight(D3DRMLIGHT_DIRECTIONAL, 0.9f, 0.8f, 0.7f, {0, 0, 0}, {0.5f, -0.4f, 1});
}

struct Drawn {
    std::vector<D3DVECTOR> normals;
    std::vector<std::uint32_t> pixels;
};

// Two sheets added to one mesh in two calls, drawn in Gouraud quality once after the first
// call and once after the second; `ahead` makes the normals first each time, on a thread of
// its own.
Drawn drawSheets(bool ahead) {
    const Sheet first = bumpySheet(16, 20, 4.0f, -0.4f);
    const Sheet second = bumpySheet(12, 14, 3.5f, 0.6f);
    Scene s(160, 120, D3DRMRENDER_GOURAUD);
    light(s);
    IDirect3DRMMeshBuilder* m = s.addMesh(first.vertices, first.faces, 0xFFC0A080);
    const auto prepare = [&] {
        std::thread worker([&] { EXPECT_EQ(m->PrepareNormals(), 0); });
        worker.join();
        EXPECT_EQ(rt::meshVertexNormals(m).size(), rt::meshVertices(m).size());
    };
    if (ahead)
        prepare();
    s.render();
    addFaces(m, second);
    if (ahead)
        prepare();
    const std::vector<D3DVECTOR> before = rt::meshVertexNormals(m);
    s.render();
    Drawn d{rt::meshVertexNormals(m), s.picture()};
    if (ahead) {
        EXPECT_TRUE(sameBits(before, d.normals)) << "the render changed them";
    }
    return d;
}

TEST(Normals, MadeAheadTheyAreTheOnesTheRenderMakes) {
    const Drawn byRender = drawSheets(false);
    const Drawn ahead = drawSheets(true);
    ASSERT_EQ(byRender.normals.size(), (17u * 21u) + (13u * 15u));
    EXPECT_TRUE(sameBits(byRender.normals, ahead.normals));
    EXPECT_TRUE(byRender.pixels == ahead.pixels);
    // Shaded, not flat: many colours.
    std::set<std::uint32_t> colours(ahead.pixels.begin(), ahead.pixels.end());
    EXPECT_GT(colours.size(), 50u);
}

TEST(Normals, OnlyGouraudQualityMakesThemAtTheRender) {
    const Sheet sheet = bumpySheet(4, 4, 4.0f, 0.0f);
    Scene flat(64, 48, D3DRMRENDER_FLAT);
    light(flat);
    IDirect3DRMMeshBuilder* m = flat.addMesh(sheet.vertices, sheet.faces);
    flat.render();
    EXPECT_TRUE(rt::meshVertexNormals(m).empty()); // no memory spent on them
    EXPECT_EQ(m->PrepareNormals(), 0);
    EXPECT_EQ(rt::meshVertexNormals(m).size(), sheet.vertices.size());
    EXPECT_EQ(m->PrepareNormals(), 0); // again: nothing to do
}

TEST(Normals, AnEmptyMeshAndAnInjectedFault) {
    Scene s(64, 48, D3DRMRENDER_GOURAUD);
    light(s);
    IDirect3DRMMeshBuilder* empty = nullptr;
    ASSERT_EQ(s.rm->CreateMeshBuilder(&empty), 0);
    EXPECT_EQ(empty->PrepareNormals(), 0);
    EXPECT_TRUE(rt::meshVertexNormals(empty).empty());
    empty->Release();

    // A mesh whose normals could not be made ahead gets them at the render, the same.
    const Sheet sheet = bumpySheet(6, 6, 4.0f, 0.0f);
    IDirect3DRMMeshBuilder* m = s.addMesh(sheet.vertices, sheet.faces);
    rt::resetFaults();
    rt::failCall("PrepareNormals");
    EXPECT_EQ(m->PrepareNormals(), D3DRMERR_FAULTINJECTED);
    rt::resetFaults();
    EXPECT_TRUE(rt::meshVertexNormals(m).empty());
    s.render();
    const std::vector<D3DVECTOR> byRender = rt::meshVertexNormals(m);
    EXPECT_EQ(byRender.size(), sheet.vertices.size());

    Scene t(64, 48, D3DRMRENDER_GOURAUD);
    IDirect3DRMMeshBuilder* n = t.addMesh(sheet.vertices, sheet.faces);
    EXPECT_EQ(n->PrepareNormals(), 0);
    EXPECT_TRUE(sameBits(rt::meshVertexNormals(n), byRender));
}

} // namespace
