// Triangle stage: clipping and triangle setup. Each triangle of a chunk is rejected (all
// corners outside one plane, broken geometry), culled (back faces, no pixel centre inside),
// lit per face in flat quality, clipped against the planes it crosses, and set up: integer edge
// functions, bounds and attribute planes in a record of the chunk, which the binning files into
// its tiles. In: the view, instances, model-space lights, transformed vertices. Out: the
// chunk's records and tile bins.
#include "platform/retained/render_lighting.h"
#include "platform/retained/render_pipeline.h"

#include <algorithm>
#include <cmath>

namespace retained {

namespace {

// Plane gradients of an attribute over the screen, from its values at three vertices.
struct PlaneSetup {
    float d1x, d1y, d2x, d2y, inv;
    void plane(float a0, float a1, float a2, float out[3]) const {
        const float e1 = a1 - a0, e2 = a2 - a0;
        out[0] = a0;
        out[1] = (e1 * d2y - e2 * d1y) * inv;
        out[2] = (e2 * d1x - e1 * d2x) * inv;
    }
};

// A triangle corner's colour (the face's in flat quality, else the vertex's, 0..255) and texture
// coordinates (0 on an untextured mesh), as setup and clipping take them.
struct CornerAttributes {
    float r, g, b;
    float u, v;
};

CornerAttributes cornerAttributes(const VertexOut& vertex, const Instance& inst,
                                  std::uint32_t corner, const float* flat) {
    CornerAttributes a{};
    if (flat) {
        a.r = flat[0];
        a.g = flat[1];
        a.b = flat[2];
    } else {
        a.r = vertex.r;
        a.g = vertex.g;
        a.b = vertex.b;
    }
    if (inst.textured && !inst.mesh->u.empty()) {
        a.u = inst.mesh->u[corner];
        a.v = inst.mesh->v[corner];
    }
    return a;
}

// The face colour of flat quality as 0x00RRGGBB (0 without one).
std::uint32_t packedFlatColour(const float* flat) {
    if (!flat)
        return 0;
    return (static_cast<std::uint32_t>(flat[0] + 0.5f) << 16) |
           (static_cast<std::uint32_t>(flat[1] + 0.5f) << 8) |
           static_cast<std::uint32_t>(flat[2] + 0.5f);
}

// A vertex of a polygon being clipped: camera space plus attributes.
struct ClipVertex {
    float x, y, z;
    CornerAttributes a;
};

// A corner on the screen: 1/16 pixel, 1/z and attributes (texture coordinates not divided by z).
struct ScreenVertex {
    std::int32_t X, Y;
    float invZ;
    CornerAttributes a;
};

// Where a screen triangle may draw: its area (positive for a front face) and the pixels whose
// centres (px * 16 + 8) lie within its bounds, clipped to the viewport. False when it draws
// nothing: a back face, no area, or no pixel centre inside its bounds.
inline bool coverage(const View& vw, std::int32_t ax, std::int32_t ay, std::int32_t bx,
                     std::int32_t by, std::int32_t cx, std::int32_t cy, Coverage& out) {
    out.area = std::int64_t{bx - ax} * (cy - ay) - std::int64_t{by - ay} * (cx - ax);
    if (out.area <= 0)
        return false;
    const std::int32_t minX = std::min(ax, std::min(bx, cx)), maxX = std::max(ax, std::max(bx, cx));
    const std::int32_t minY = std::min(ay, std::min(by, cy)), maxY = std::max(ay, std::max(by, cy));
    out.px0 = std::max(vw.vx0, (minX - kSubPixel / 2 + kSubPixel - 1) >> kSubPixelBits);
    out.px1 = std::min(vw.vx1, (maxX - kSubPixel / 2) >> kSubPixelBits);
    out.py0 = std::max(vw.vy0, (minY - kSubPixel / 2 + kSubPixel - 1) >> kSubPixelBits);
    out.py1 = std::min(vw.vy1, (maxY - kSubPixel / 2) >> kSubPixelBits);
    return out.px0 <= out.px1 && out.py0 <= out.py1;
}

// Edge setup and planes of a screen triangle that draws something, as a new record of the
// chunk, filed into its tiles.
void setUp(ChunkBins& bins, const View& vw, const ScreenVertex& a, const ScreenVertex& b,
           const ScreenVertex& c, const Instance& inst, bool flat, std::uint32_t flatColour,
           const Coverage& cov) {
    const std::uint32_t index = bins.records.append();
    TriSetup& t = bins.records[index];
    const ScreenVertex* v[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
        const ScreenVertex& p = *v[k];
        const ScreenVertex& q = *v[(k + 1) % 3];
        const std::int32_t A = p.Y - q.Y, B = q.X - p.X;
        const bool topLeft = A > 0 || (A == 0 && B > 0);
        t.edgeA[k] = A;
        t.edgeB[k] = B;
        t.edgeC[k] = -(std::int64_t{A} * p.X + std::int64_t{B} * p.Y) - (topLeft ? 0 : 1);
    }
    t.minX = static_cast<std::int16_t>(cov.px0);
    t.maxX = static_cast<std::int16_t>(cov.px1);
    t.minY = static_cast<std::int16_t>(cov.py0);
    t.maxY = static_cast<std::int16_t>(cov.py1);
    const float scale = 1.0f / kSubPixel;
    const float ax = a.X * scale, ay = a.Y * scale;
    t.originX = ax - 0.5f;
    t.originY = ay - 0.5f;
    PlaneSetup ps{
        (b.X - a.X) * scale, (b.Y - a.Y) * scale, (c.X - a.X) * scale, (c.Y - a.Y) * scale,
        static_cast<float>(double(kSubPixel) * kSubPixel / static_cast<double>(cov.area))};
    ps.plane(a.invZ, b.invZ, c.invZ, t.z);
    t.flatColour = flatColour;
    if (flat && !inst.textured) {
        t.mode = kModeFlat;
    } else {
        t.mode = inst.textured ? kModeTextured : kModeGouraud;
        ps.plane(a.a.r, b.a.r, c.a.r, t.r);
        ps.plane(a.a.g, b.a.g, c.a.g, t.g);
        ps.plane(a.a.b, b.a.b, c.a.b, t.b);
        if (inst.textured) {
            TexSetup& tex = bins.records.texture(index);
            tex.texture = &inst.texture;
            ps.plane(a.a.u * a.invZ, b.a.u * b.invZ, c.a.u * c.invZ, tex.uw);
            ps.plane(a.a.v * a.invZ, b.a.v * b.invZ, c.a.v * c.invZ, tex.vw);
        }
    }
    fileIntoTiles(bins, vw, index, cov);
}

ScreenVertex project(const View& vw, const ClipVertex& c) {
    const float iz = 1.0f / c.z;
    auto snap = [](float f, float lo, float hi) { return snapToSubPixel(std::clamp(f, lo, hi)); };
    ScreenVertex s;
    s.X = snap(vw.cx + vw.s * c.x * iz, vw.left - 1.0f, vw.right + 1.0f);
    s.Y = snap(vw.cy - vw.s * c.y * iz, vw.top - 1.0f, vw.bottom + 1.0f);
    s.invZ = iz;
    s.a = c.a;
    return s;
}

float planeDistance(const View& vw, std::uint32_t plane, const ClipVertex& p) {
    switch (plane) {
    case kOutNear:
        return planeDistance<kOutNear>(vw, p.x, p.y, p.z);
    case kOutFar:
        return planeDistance<kOutFar>(vw, p.x, p.y, p.z);
    case kOutLeft:
        return planeDistance<kOutLeft>(vw, p.x, p.y, p.z);
    case kOutRight:
        return planeDistance<kOutRight>(vw, p.x, p.y, p.z);
    case kOutTop:
        return planeDistance<kOutTop>(vw, p.x, p.y, p.z);
    default:
        return planeDistance<kOutBottom>(vw, p.x, p.y, p.z);
    }
}

ClipVertex lerp(const ClipVertex& a, const ClipVertex& b, float t) {
    auto mix = [t](float x, float y) { return x + (y - x) * t; };
    return {mix(a.x, b.x),
            mix(a.y, b.y),
            mix(a.z, b.z),
            {mix(a.a.r, b.a.r), mix(a.a.g, b.a.g), mix(a.a.b, b.a.b), mix(a.a.u, b.a.u),
             mix(a.a.v, b.a.v)}};
}

// A triangle inside every plane, whose coverage is known.
void setUpInside(ChunkBins& bins, const View& vw, const VertexScreen* sc[3], const VertexOut* v[3],
                 const Instance& inst, const std::uint32_t* corners, const float* flat,
                 const Coverage& cov) {
    ScreenVertex s[3];
    for (int k = 0; k < 3; ++k)
        s[k] = {sc[k]->X, sc[k]->Y, v[k]->invZ, cornerAttributes(*v[k], inst, corners[k], flat)};
    setUp(bins, vw, s[0], s[1], s[2], inst, flat != nullptr, packedFlatColour(flat), cov);
}

// A triangle crossing the planes in `outcodes`: clipped to a polygon, which is set up as a fan.
void clipAndSetUp(ChunkBins& bins, const View& vw, const VertexOut* v[3], const Instance& inst,
                  const std::uint32_t* corners, const float* flat, std::uint32_t outcodes) {
    constexpr int kMax = 3 + 6 + 1;
    ClipVertex polyA[kMax], polyB[kMax];
    ClipVertex* in = polyA;
    ClipVertex* out = polyB;
    int n = 3;
    for (int k = 0; k < 3; ++k)
        in[k] = {v[k]->x, v[k]->y, v[k]->z, cornerAttributes(*v[k], inst, corners[k], flat)};
    for (std::uint32_t plane = kOutNear; plane <= kOutBottom; plane <<= 1) {
        if (!(outcodes & plane))
            continue;
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const ClipVertex& p = in[i];
            const ClipVertex& q = in[(i + 1) % n];
            const float dp = planeDistance(vw, plane, p), dq = planeDistance(vw, plane, q);
            if (dp >= 0)
                out[m++] = p;
            if ((dp >= 0) != (dq >= 0) && m < kMax)
                out[m++] = lerp(p, q, dp / (dp - dq));
        }
        std::swap(in, out);
        n = m;
        if (n < 3)
            return;
    }
    ScreenVertex s[kMax];
    for (int i = 0; i < n; ++i) {
        if (!(in[i].z > 0.0f))
            return;
        s[i] = project(vw, in[i]);
    }
    const std::uint32_t packed = packedFlatColour(flat);
    for (int i = 1; i + 1 < n; ++i) {
        Coverage cov;
        if (coverage(vw, s[0].X, s[0].Y, s[i].X, s[i].Y, s[i + 1].X, s[i + 1].Y, cov))
            setUp(bins, vw, s[0], s[i], s[i + 1], inst, flat != nullptr, packed, cov);
    }
}

} // namespace

void setupTriangles(const View& vw, const FrameWork& work, ChunkBins& bins, std::size_t begin,
                    std::size_t end) {
    if (begin >= end)
        return;
    const std::vector<Instance>& instances = work.instances;
    auto inst =
        std::upper_bound(instances.begin(), instances.end(), begin,
                         [](std::size_t i, const Instance& in) { return i < in.firstTriangle; }) -
        1;
    const bool flatQuality = !vw.gouraud;
    // Flat quality: the face of the current triangle (found when the instance changes, then
    // followed), and the one whose colour `flat` holds.
    const Instance* faceInstance = nullptr;
    std::size_t face = 0;
    const Instance* lastInstance = nullptr;
    std::size_t lastFace = 0;
    float flat[3] = {0, 0, 0};
    for (std::size_t tri = begin; tri < end; ++tri) {
        while (tri >= inst->firstTriangle + inst->mesh->triangleCount())
            ++inst;
        const Instance& in = *inst;
        const std::size_t local = tri - in.firstTriangle;
        const std::size_t local3 = local * 3;
        const std::uint32_t* corners = in.mesh->triangles.data() + local3;
        const std::size_t meshBase = in.firstVertex - work.vertexBase;
        const VertexScreen* meshScreen = work.screen.data() + meshBase;
        const VertexScreen* sc[3] = {meshScreen + corners[0], meshScreen + corners[1],
                                     meshScreen + corners[2]};
        const std::uint32_t orCodes = sc[0]->outcode | sc[1]->outcode | sc[2]->outcode;
        const std::uint32_t andCodes = sc[0]->outcode & sc[1]->outcode & sc[2]->outcode;
        if (andCodes != 0 || (orCodes & kOutInvalid))
            continue;
        Coverage cov{};
        if (orCodes == 0) {
            // Back faces and triangles between pixel centres go before anything else is read.
            if (!coverage(vw, sc[0]->X, sc[0]->Y, sc[1]->X, sc[1]->Y, sc[2]->X, sc[2]->Y, cov))
                continue;
        }
        const VertexOut* meshVertices = work.vertices.data() + meshBase;
        const VertexOut* v[3] = {meshVertices + corners[0], meshVertices + corners[1],
                                 meshVertices + corners[2]};
        if (orCodes != 0) {
            // A face seen from behind needs no clipping: a front face's normal points to the
            // camera at the origin.
            const Vec3 p0{v[0]->x, v[0]->y, v[0]->z}, p1{v[1]->x, v[1]->y, v[1]->z},
                p2{v[2]->x, v[2]->y, v[2]->z};
            if (dot(cross(p1 - p0, p2 - p0), p0) >= 0.0f)
                continue;
        }
        if (flatQuality) {
            const std::vector<std::uint32_t>& firsts = in.mesh->faceFirstTriangle;
            if (firsts.empty()) {
                face = local; // every face a triangle
            } else {
                if (&in != faceInstance) {
                    faceInstance = &in;
                    face = static_cast<std::size_t>(
                        std::upper_bound(firsts.begin(), firsts.end(), local) - firsts.begin() - 1);
                }
                while (local >= firsts[face + 1])
                    ++face;
            }
            if (&in != lastInstance || face != lastFace) {
                lastInstance = &in;
                lastFace = face;
                const FaceGeometry geometry = faceGeometry(*in.mesh, face);
                const Vec3 received = lightAt(geometry.centroid, geometry.normal, in, work);
                flat[0] = shade(in.colour.x, received.x);
                flat[1] = shade(in.colour.y, received.y);
                flat[2] = shade(in.colour.z, received.z);
            }
        }
        const float* faceColour = flatQuality ? flat : nullptr;
        if (orCodes == 0)
            setUpInside(bins, vw, sc, v, in, corners, faceColour, cov);
        else
            clipAndSetUp(bins, vw, v, in, corners, faceColour, orCodes);
    }
}

} // namespace retained
