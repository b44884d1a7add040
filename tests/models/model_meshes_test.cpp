// The work on the import's neutral meshes: which meshes are closed, how
// coloured triangles are grouped, and the solids that show points.
#include <gtest/gtest.h>

#include "tools/model/colour_groups.h"
#include "tools/model/colour_subdivision.h"
#include "tools/model/mesh_topology.h"
#include "tools/model/point_solids.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

using Tri = std::array<std::uint32_t, 3>;

// A tetrahedron over vertices 0..3, counter-clockwise seen from outside.
const std::vector<Tri> kTetrahedron = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};

// Vertices i and 4 + i ... are at different places; vertices from 12 on
// repeat the tetrahedron's corners face by face.
ModelMesh meshOf(std::uint32_t vertices, std::vector<Tri> triangles) {
    // The first up to twelve positions are (i, i*i, 0), all different, so vertices only join where
    // they share an index or a copied place.
    ModelMesh m;
    for (std::uint32_t i = 0; i < vertices && i < 12; ++i)
        m.positions.push_back({static_cast<float>(i), static_cast<float>(i * i), 0.0f});
    // Copies continue only while fewer than the requested number exist. With 24, vertex 12 + 3f +
    // k copies corner k of face f, so 12, 13 and 14 copy 0, 2 and 1, and winding is kept.
    for (const Tri& t : kTetrahedron)
        for (const std::uint32_t v : t)
            if (m.positions.size() < vertices)
                m.positions.push_back(m.positions[v]);
    m.triangles = std::move(triangles);
    return m;
}

TEST(MeshTopology, ClosedOnlyWhenEveryEdgeHasOneFaceEachWay) {
    struct Case {
        const char* name;
        std::uint32_t vertices;
        std::vector<Tri> triangles;
        bool closed;
    };
    std::vector<Tri> missing(kTetrahedron.begin(), kTetrahedron.end() - 1);
    std::vector<Tri> flipped = kTetrahedron;
    flipped[2] = {1, 3, 2};
    std::vector<Tri> degenerate = kTetrahedron;
    degenerate.push_back({1, 1, 2});
    std::vector<Tri> twice = kTetrahedron;
    twice.insert(twice.end(), kTetrahedron.begin(), kTetrahedron.end());
    std::vector<Tri> two = kTetrahedron; // a second tetrahedron on vertices 4..7
    for (const Tri& t : kTetrahedron)
        two.push_back({t[0] + 4, t[1] + 4, t[2] + 4});
    // Two tetrahedra sharing the edge 0-1 (four faces on it).
    std::vector<Tri> pinched = kTetrahedron;
    // The second tetrahedron maps corners 2 and 3 to 5 and 4, so it shares the edge 0-1 with the
    // first and needs vertices=6.
    pinched.insert(pinched.end(), {{0, 5, 1}, {0, 1, 4}, {1, 5, 4}, {0, 4, 5}});
    // The tetrahedron with each face on corners of its own (a seam of colours
    // or coordinates everywhere): closed by position.
    std::vector<Tri> split;
    // Each face f uses its own corners 12 + 3f to 14 + 3f. The mesh is closed only because their
    // places repeat the tetrahedron's.
    for (std::uint32_t f = 0; f < 4; ++f)
        split.push_back({12 + 3 * f, 12 + 3 * f + 1, 12 + 3 * f + 2});
    // Traced: removing a face leaves edges with one face. Flipping face 2 to {1, 3, 2} puts two
    // faces the same way on its edges. Doubling gives two each way, and the pinched edge 0-1
    // carries four. A face without area, {1, 1, 2}, is expected not to spoil closedness.
    const Case cases[] = {
        {"tetrahedron", 4, kTetrahedron, true},
        {"faces on corners of their own", 24, split, true},
        {"two tetrahedra", 8, two, true},
        {"a face missing", 4, missing, false},
        {"a face wound the other way", 4, flipped, false},
        {"a face without area besides", 4, degenerate, true},
        {"every face twice", 4, twice, false},
        {"an edge of four faces", 6, pinched, false},
        {"no triangles", 4, {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isClosedMesh(meshOf(c.vertices, c.triangles)), c.closed) << c.name;
}

// Places are compared as numbers: a corner copy at -0 is at the place of 0, so
// a surface whose faces have corners of their own stays closed.
TEST(MeshTopology, ACornerAtMinusZeroIsAtThePlaceOfZero) {
    std::vector<Tri> split;
    for (std::uint32_t f = 0; f < 4; ++f)
        split.push_back({12 + 3 * f, 12 + 3 * f + 1, 12 + 3 * f + 2});
    ModelMesh mesh = meshOf(24, split);
    ASSERT_EQ(mesh.positions[12][0], 0.0f) << "the first face's first corner is vertex 0";
    // -0.0f and 0.0f differ in their bits, so only a comparison by value finds this corner at
    // vertex 0's place.
    mesh.positions[12] = {-0.0f, -0.0f, -0.0f};
    EXPECT_TRUE(isClosedMesh(mesh));
    // 1e-30 is a normal, nonzero float, so this corner no longer matches vertex 0 and the edges at
    // it lose their partner.
    mesh.positions[12] = {0.0f, 0.0f, 1e-30f}; // a place of its own: open there
    EXPECT_FALSE(isClosedMesh(mesh));
}

// Vertices with many edges (the hubs of fans) are looked at as the others.
TEST(MeshTopology, HubsOfManyEdgesCountAsOtherVertices) {
    // A bipyramid: hubs 0 (above) and 1 (below), a ring of 40 vertices.
    constexpr std::uint32_t kRing = 40;
    // Each ring vertex has four edges, while the hubs have forty each, so the checks reach
    // vertices of very different degree.
    ModelMesh bipyramid;
    bipyramid.positions = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}};
    for (std::uint32_t i = 0; i < kRing; ++i) {
        const double a = 2.0 * 3.14159265358979 * i / kRing;
        bipyramid.positions.push_back(
            {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.0f});
    }
    for (std::uint32_t i = 0; i < kRing; ++i) {
        const std::uint32_t r = 2 + i, next = 2 + (i + 1) % kRing;
        // The upper face runs r to next and the lower face next to r, so each ring edge and each
        // hub edge is crossed once in each direction.
        bipyramid.triangles.push_back({0, r, next});
        bipyramid.triangles.push_back({1, next, r});
    }
    struct Case {
        const char* name;
        void (*change)(ModelMesh&);
        bool closed;
    };
    // triangles[0] and triangles[2] are upper faces, so every change touches hub 0.
    const Case cases[] = {
        {"closed", [](ModelMesh&) {}, true},
        {"a face missing at a hub", [](ModelMesh& m) { m.triangles.erase(m.triangles.begin()); },
         false},
        {"a hub's face twice", [](ModelMesh& m) { m.triangles.push_back(m.triangles.front()); },
         false},
        {"a hub's face wound the other way",
         [](ModelMesh& m) { std::swap(m.triangles[2][1], m.triangles[2][2]); }, false},
    };
    for (const Case& c : cases) {
        // Each case works on a fresh copy, so the changes do not pile up.
        ModelMesh mesh = bipyramid;
        c.change(mesh);
        EXPECT_EQ(isClosedMesh(mesh), c.closed) << c.name;
    }
}

TEST(ColourGroups, TrianglesGoByTheirMeanColourWithinTheBudget) {
    // Six triangles on vertices of four colours: the triangle colour is the
    // mean of its corners.
    ModelMesh mesh = meshOf(6, {{0, 1, 2}, {3, 4, 5}, {0, 0, 0}, {3, 3, 3}, {1, 1, 1}, {4, 4, 4}});
    // The triangle means are (250, 0, 0) for triangles 0 and 4, (0, 0, 185), (255, 0, 0), (0, 0,
    // 255) and (0, 0, 200) for triangles 1, 2, 3 and 5. Even the budget of 0 still gives one
    // group.
    mesh.colours = {{255, 0, 0}, {250, 0, 0}, {245, 0, 0}, {0, 0, 255}, {0, 0, 200}, {0, 0, 100}};
    struct Case {
        std::size_t budget;
        std::size_t groups;
    };
    for (const Case c :
         {Case{100, 4}, Case{4, 4}, Case{3, 3}, Case{2, 2}, Case{1, 1}, Case{0, 1}}) {
        SCOPED_TRACE("budget " + std::to_string(c.budget));
        const ColourGroups g = groupByColour(mesh, c.budget);
        EXPECT_EQ(g.groups.size(), c.groups);
        // Every triangle once, each group's triangles in their model order,
        // the group's colour the mean of its triangles' colours.
        std::multiset<std::uint32_t> all(g.order.begin(), g.order.end());
        EXPECT_EQ(all, (std::multiset<std::uint32_t>{0, 1, 2, 3, 4, 5}));
        std::size_t next = 0;
        for (const ColourGroup& group : g.groups) {
            EXPECT_EQ(group.first, next);
            next += group.count;
            double sum[3] = {0, 0, 0};
            for (std::size_t i = group.first; i < group.first + group.count; ++i) {
                if (i > group.first) {
                    EXPECT_LT(g.order[i - 1], g.order[i]);
                }
                for (int ch = 0; ch < 3; ++ch) {
                    double s = 0;
                    for (const std::uint32_t v : mesh.triangles[g.order[i]]) {
                        const ModelRgb& rgb = mesh.colours[v];
                        s += ch == 0 ? rgb.r : ch == 1 ? rgb.g : rgb.b;
                    }
                    // Each triangle's mean is rounded to a whole number before the group mean is
                    // taken, e.g. (255 + 250 + 245) / 3 = 250. The group's colour may differ by up
                    // to 1.
                    sum[ch] += std::round(s / 3);
                }
            }
            EXPECT_NEAR(group.colour.r, sum[0] / group.count, 1.0);
            EXPECT_NEAR(group.colour.g, sum[1] / group.count, 1.0);
            EXPECT_NEAR(group.colour.b, sum[2] / group.count, 1.0);
        }
        EXPECT_EQ(next, mesh.triangles.size());
    }
}

// A unit square in z = 0 of two triangles facing +z, red on the left (x = 0)
// and blue on the right.
ModelMesh gradientSquare() {
    ModelMesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    m.colours = {{255, 0, 0}, {0, 0, 255}, {0, 0, 255}, {255, 0, 0}};
    m.triangles = {{0, 1, 2}, {0, 2, 3}};
    return m;
}

TEST(ColourSubdivision, EachTriangleBecomesFourOnSharedMidpoints) {
    ModelMesh m = gradientSquare();
    subdivideOnce(m);
    ASSERT_EQ(m.triangles.size(), 8u);
    EXPECT_EQ(m.positions.size(), 9u)
        << "four corners and five edges' midpoints, the diagonal's once";
    ASSERT_EQ(m.colours.size(), m.positions.size());
    for (const Tri& t : m.triangles) {
        const auto& a = m.positions[t[0]];
        const auto& b = m.positions[t[1]];
        const auto& c = m.positions[t[2]];
        // nz is twice the signed area. Each child of a half-square of area 0.5 has area 0.125, so
        // nz = 0.25, and being positive it still faces +z.
        const double nz = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        EXPECT_NEAR(nz, 0.25, 1e-6) << "a quarter of its triangle's area, facing the same way";
    }
    for (std::size_t v = 4; v < m.positions.size(); ++v) {
        // A midpoint: its colour the mean of its edge's ends; on this square
        // the red falls linearly from x = 0 to x = 1.
        EXPECT_NEAR(m.colours[v].r, 255 * (1 - m.positions[v][0]), 1.0);
        EXPECT_NEAR(m.colours[v].b, 255 * m.positions[v][0], 1.0);
    }
}

TEST(ColourSubdivision, SplitsAsOftenAsTheBudgetAllowsAndOnlyGradients) {
    // Builds one mesh of gradient squares side by side at x offset i, with two triangles each.
    // Corners are either the square's red and blue or a flat (9, 9, 9), and a texture name can be
    // added.
    auto many = [](std::size_t squares, bool gradient, bool textured) {
        ModelMeshes model;
        ModelMesh& m = model.meshes.emplace_back();
        for (std::size_t i = 0; i < squares; ++i) {
            ModelMesh s = gradientSquare();
            const auto base = static_cast<std::uint32_t>(m.positions.size());
            for (std::size_t v = 0; v < 4; ++v) {
                m.positions.push_back({s.positions[v][0] + i, s.positions[v][1], 0});
                m.colours.push_back(gradient ? s.colours[v] : ModelRgb{9, 9, 9});
            }
            for (const Tri& t : s.triangles)
                m.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
        }
        if (textured)
            m.material.texture = "wood.png";
        return model;
    };
    struct Case {
        const char* name;
        std::size_t squares;
        bool gradient, textured;
        int levels;
    };
    // The budget case holds kGradientTriangles triangles, leaving no room for a split. The
    // sixteenth holds kGradientTriangles / 16, and two splits multiply that by 16 to reach the
    // budget exactly. One flat colour and a textured mesh are expected not to be split.
    const Case cases[] = {
        {"small", 1, true, false, kMaxGradientLevels},
        {"a sixteenth of the budget", kGradientTriangles / 32, true, false, 2},
        {"the budget", kGradientTriangles / 2, true, false, 0},
        {"one colour", 1, false, false, 0},
        {"textured", 1, true, true, 0},
    };
    for (const Case& c : cases) {
        ModelMeshes model = many(c.squares, c.gradient, c.textured);
        EXPECT_EQ(subdivideColourGradients(model), c.levels) << c.name;
        std::size_t factor = 1;
        for (int l = 0; l < c.levels; ++l)
            factor *= 4;
        // Every level turns each triangle into four, so the count is 2 per square times 4 to the
        // power of the levels.
        EXPECT_EQ(model.meshes[0].triangles.size(), c.squares * 2 * factor) << c.name;
    }
}

TEST(PointSolids, EveryPointAnOutwardOctahedronInItsColourUpToTheBudget) {
    ModelMeshes model;
    model.meshes.resize(2);
    ModelMesh& coloured = model.meshes[0];
    ModelMesh& plain = model.meshes[1];
    for (int i = 0; i < 100; ++i) {
        // 100 coloured points on a 10 x 10 grid, each with red = i and green = 7. The green marks
        // them, and the red tells which point is shown.
        coloured.positions.push_back({static_cast<float>(i % 10), static_cast<float>(i / 10), 0});
        coloured.colours.push_back({static_cast<std::uint8_t>(i), 7, 9});
        coloured.points.push_back(static_cast<std::uint32_t>(i));
    }
    plain.material.base = {1, 2, 3};
    // The two plain points at z = 5 stretch the bounding box to 9 x 9 x 5 and make 102 points in
    // all.
    plain.positions = {{0, 0, 5}, {9, 9, 5}};
    plain.points = {1, 0};
    struct Case {
        std::size_t budget;
        std::size_t shown;
    };
    for (const Case c : {Case{1000, 102}, Case{102, 102}, Case{51, 51}, Case{10, 10}}) {
        SCOPED_TRACE("budget " + std::to_string(c.budget));
        const PointSolids s = pointSolids(model, c.budget);
        EXPECT_EQ(s.points, 102u);
        EXPECT_EQ(s.shownPoints, c.shown);
        // Each shown point becomes an octahedron of 6 vertices and 8 triangles, stored one after
        // another.
        ASSERT_EQ(s.mesh.positions.size(), c.shown * 6);
        ASSERT_EQ(s.mesh.triangles.size(), c.shown * 8);
        // Spread over the box's surface of 2 * (9 * 9 + 9 * 5 + 9 * 5) = 342,
        // at most a twentieth of its diagonal.
        EXPECT_NEAR(s.radius,
                    std::min(0.6 * std::sqrt(342.0 / static_cast<double>(c.shown)),
                             std::sqrt(9.0 * 9 + 9 * 9 + 5 * 5) / 20),
                    1e-9);
        std::set<int> firstColours; // which coloured points are shown, by colour
        for (std::size_t p = 0; p < c.shown; ++p) {
            std::array<double, 3> centre{};
            // The octahedron's centre is the mean of its six vertices. out is the dot product of a
            // face's normal with the vector from the centre to that face, and it is positive when
            // the face points away.
            for (int k = 0; k < 6; ++k)
                for (int a = 0; a < 3; ++a)
                    centre[a] += s.mesh.positions[p * 6 + k][a] / 6.0;
            for (int k = 0; k < 8; ++k) {
                const Tri& t = s.mesh.triangles[p * 8 + k];
                const auto& a = s.mesh.positions[t[0]];
                const auto& b = s.mesh.positions[t[1]];
                const auto& d = s.mesh.positions[t[2]];
                const double n[3] = {(b[1] - a[1]) * (d[2] - a[2]) - (b[2] - a[2]) * (d[1] - a[1]),
                                     (b[2] - a[2]) * (d[0] - a[0]) - (b[0] - a[0]) * (d[2] - a[2]),
                                     (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0])};
                double out = 0;
                for (int ax = 0; ax < 3; ++ax)
                    out += n[ax] * (a[ax] - centre[ax]);
                EXPECT_GT(out, 0.0) << "point " << p << " face " << k << " faces outward";
            }
            // A point's colour is read from its first vertex.
            const ModelRgb& colour = s.mesh.colours[p * 6];
            if (colour.g == 7) {
                firstColours.insert(colour.r);
                continue;
            }
            EXPECT_EQ((std::array<int, 3>{colour.r, colour.g, colour.b}),
                      (std::array<int, 3>{1, 2, 3}))
                << "a point without its own colour takes the base colour";
        }
        // Thinned evenly: the shown points of the first 100 are spaced
        // 102 / shown apart, give or take one.
        if (c.shown < 102) {
            // Traced: 51 shown gives a step of 2, and 10 shown gives 10.2, so neighbouring shown
            // indices may differ by 1 from the step.
            const double step = 102.0 / static_cast<double>(c.shown);
            int previous = -1;
            for (const int i : firstColours) {
                if (previous >= 0) {
                    EXPECT_NEAR(i - previous, step, 1.0);
                }
                previous = i;
            }
        }
    }
}

TEST(PointSolids, ADenseCloudsSolidsAreSizedFromItsSpacing) {
    ModelMeshes model;
    ModelMesh& m = model.meshes.emplace_back();
    for (std::uint32_t i = 0; i < 10000; ++i) {
        m.positions.push_back({static_cast<float>(i % 100), static_cast<float>(i / 100), 0});
        m.points.push_back(i);
    }
    // A 99 x 99 square: 2 * 99 * 99 over 10000 points.
    const PointSolids s = pointSolids(model);
    // Traced: the grid spans 0 to 99 in x and y and is flat, so the surface is 2 * 99 * 99 =
    // 19602. The radius is then 0.6 * sqrt(1.9602), or 0.84, well below the cap of 99 * sqrt(2) /
    // 20, about 7.
    EXPECT_NEAR(s.radius, 0.6 * std::sqrt(2.0 * 99 * 99 / 10000), 1e-9);
    EXPECT_LT(s.radius, 99 * std::sqrt(2.0) / 20);
}

TEST(PointSolids, OnePlaceOrNoPoints) {
    ModelMeshes model;
    // An empty model shows nothing.
    EXPECT_EQ(pointSolids(model).shownPoints, 0u);
    ModelMesh& m = model.meshes.emplace_back();
    m.positions = {{3, 3, 3}};
    // Three point records all name vertex 0, so there are three points at one place and the spread
    // is zero. The spacing formula would then give a radius of 0, yet the solid must still have a
    // positive, finite size.
    m.points = {0, 0, 0};
    const PointSolids s = pointSolids(model);
    EXPECT_EQ(s.shownPoints, 3u);
    EXPECT_GT(s.radius, 0.0) << "a solid with a size even without a spread";
    EXPECT_TRUE(std::isfinite(s.radius));
}

} // namespace
