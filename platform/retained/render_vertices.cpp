// Vertex stage: each instance's vertices to camera space (the outcode of the clip planes they
// lie outside of), to the screen in 1/16 pixel when inside all, and in Gouraud quality lit.
// In: the view, the instances and their model-space lights. Out: one VertexScreen and one
// VertexOut per vertex.
//
// On x86-64 four vertices of an instance are worked at once in SSE registers, with the very
// operations of the one-vertex path in the same order (no fused multiply-add, the same
// comparisons for the clamps), so that both give the same bits; the one-vertex path takes the
// rest. A spot light's fall-off (an arc cosine) is worked lane by lane where a vertex lies in
// it.
#include "platform/retained/render_lighting.h"
#include "platform/retained/render_pipeline.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace retained {

namespace {

// Vertex k of the instance, frame vertex i.
inline void transformOne(const View& vw, FrameWork& work, const Instance& inst, std::size_t k,
                         std::size_t i) {
    const Vec3 p = inst.mesh->vertices[k];
    const Vec3 c = inst.modelToCamera.apply(p);
    VertexOut& o = work.vertices[i - work.vertexBase];
    VertexScreen& sc = work.screen[i - work.vertexBase];
    o.x = c.x;
    o.y = c.y;
    o.z = c.z;
    const std::uint32_t out = std::fabs(c.x) < kHugeCoordinate &&
                                      std::fabs(c.y) < kHugeCoordinate &&
                                      std::fabs(c.z) < kHugeCoordinate
                                  ? outcode(vw, c.x, c.y, c.z)
                                  : kOutInvalid;
    sc.outcode = out;
    if (out == 0) {
        const float iz = 1.0f / c.z;
        o.invZ = iz;
        sc.X = snapToSubPixel(vw.cx + vw.s * c.x * iz);
        sc.Y = snapToSubPixel(vw.cy - vw.s * c.y * iz);
    }
    if (vw.gouraud && !(out & kOutInvalid)) {
        const Vec3 received = lightAt(p, inst.mesh->vertexNormals[k], inst, work);
        o.r = shade(inst.colour.x, received.x);
        o.g = shade(inst.colour.y, received.y);
        o.b = shade(inst.colour.z, received.z);
    }
}

#if defined(__SSE2__)

// Four points, a register per coordinate.
struct V4 {
    __m128 x, y, z;
};

inline __m128 splat(float f) {
    return _mm_set1_ps(f);
}
// mask ? a : b
inline __m128 choose(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
// std::max(0.0f, a): a when 0 < a, else 0 (NaN gives 0).
inline __m128 maxZero(__m128 a) {
    return _mm_and_ps(_mm_cmplt_ps(_mm_setzero_ps(), a), a);
}
// shade(): std::clamp(base * received, 0, 1) * 255, NaN passed through as std::clamp does.
inline __m128 shade4(float base, __m128 received) {
    const __m128 v = _mm_mul_ps(splat(base), received);
    const __m128 clamped = choose(_mm_cmplt_ps(v, _mm_setzero_ps()), _mm_setzero_ps(),
                                  choose(_mm_cmplt_ps(splat(1.0f), v), splat(1.0f), v));
    return _mm_mul_ps(clamped, splat(255.0f));
}
// a.x * b.x + a.y * b.y + a.z * b.z with b the same in every lane.
inline __m128 dot4(const V4& a, const Vec3& b) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, splat(b.x)), _mm_mul_ps(a.y, splat(b.y))),
                      _mm_mul_ps(a.z, splat(b.z)));
}
inline __m128 dot4(const V4& a, const V4& b) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}
inline V4 load4(const Vec3* v) {
    V4 r;
    r.x = _mm_setr_ps(v[0].x, v[1].x, v[2].x, v[3].x);
    r.y = _mm_setr_ps(v[0].y, v[1].y, v[2].y, v[3].y);
    r.z = _mm_setr_ps(v[0].z, v[1].z, v[2].z, v[3].z);
    return r;
}

// Vertices k .. k+3 of the instance, frame vertices i .. i+3, as transformOne does each.
void transformFour(const View& vw, FrameWork& work, const Instance& inst, std::size_t k,
                   std::size_t i) {
    const V4 p = load4(inst.mesh->vertices.data() + k);
    // Transform::apply: rotation.x * p.x + rotation.y * p.y + rotation.z * p.z + position.
    const Mat3& m = inst.modelToCamera.rotation;
    const Vec3& t = inst.modelToCamera.position;
    auto row = [&](float mx, float my, float mz, float pos) {
        return _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(splat(mx), p.x), _mm_mul_ps(splat(my), p.y)),
                       _mm_mul_ps(splat(mz), p.z)),
            splat(pos));
    };
    const V4 c{row(m.x.x, m.y.x, m.z.x, t.x), row(m.x.y, m.y.y, m.z.y, t.y),
               row(m.x.z, m.y.z, m.z.z, t.z)};
    // Outcodes.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 huge = splat(kHugeCoordinate);
    const __m128 valid = _mm_and_ps(_mm_and_ps(_mm_cmplt_ps(_mm_and_ps(c.x, absMask), huge),
                                               _mm_cmplt_ps(_mm_and_ps(c.y, absMask), huge)),
                                    _mm_cmplt_ps(_mm_and_ps(c.z, absMask), huge));
    const __m128 zero = _mm_setzero_ps();
    const __m128 sx = _mm_mul_ps(splat(vw.s), c.x), sy = _mm_mul_ps(splat(vw.s), c.y);
    auto bit = [&](__m128 distance, std::uint32_t plane) {
        return _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(distance, zero)),
                             _mm_set1_epi32(static_cast<int>(plane)));
    };
    __m128i out = bit(_mm_sub_ps(c.z, splat(vw.front)), kOutNear);
    out = _mm_or_si128(out, bit(_mm_sub_ps(splat(vw.back), c.z), kOutFar));
    out = _mm_or_si128(out, bit(_mm_add_ps(sx, _mm_mul_ps(splat(vw.cx - vw.left), c.z)), kOutLeft));
    out =
        _mm_or_si128(out, bit(_mm_sub_ps(_mm_mul_ps(splat(vw.right - vw.cx), c.z), sx), kOutRight));
    out = _mm_or_si128(out, bit(_mm_sub_ps(_mm_mul_ps(splat(vw.cy - vw.top), c.z), sy), kOutTop));
    out = _mm_or_si128(out,
                       bit(_mm_add_ps(sy, _mm_mul_ps(splat(vw.bottom - vw.cy), c.z)), kOutBottom));
    const __m128i validI = _mm_castps_si128(valid);
    out = _mm_or_si128(_mm_and_si128(validI, out),
                       _mm_andnot_si128(validI, _mm_set1_epi32(static_cast<int>(kOutInvalid))));
    // Screen positions (used only where the outcode is 0).
    const __m128 iz = _mm_div_ps(splat(1.0f), c.z);
    const __m128 sub = splat(static_cast<float>(kSubPixel));
    const __m128i X =
        _mm_cvtps_epi32(_mm_mul_ps(_mm_add_ps(splat(vw.cx), _mm_mul_ps(sx, iz)), sub));
    const __m128i Y =
        _mm_cvtps_epi32(_mm_mul_ps(_mm_sub_ps(splat(vw.cy), _mm_mul_ps(sy, iz)), sub));

    alignas(16) float fx[4], fy[4], fz[4], fiz[4], fr[4], fg[4], fb[4];
    alignas(16) std::int32_t iX[4], iY[4], iOut[4];
    _mm_store_ps(fx, c.x);
    _mm_store_ps(fy, c.y);
    _mm_store_ps(fz, c.z);
    _mm_store_ps(fiz, iz);
    _mm_store_si128(reinterpret_cast<__m128i*>(iX), X);
    _mm_store_si128(reinterpret_cast<__m128i*>(iY), Y);
    _mm_store_si128(reinterpret_cast<__m128i*>(iOut), out);
    const bool gouraud = vw.gouraud;
    if (gouraud) {
        // lightAt, light by light in the same order (used only where the vertex is valid).
        const V4 n = load4(inst.mesh->vertexNormals.data() + k);
        __m128 rx = splat(inst.ambient.x), ry = splat(inst.ambient.y), rz = splat(inst.ambient.z);
        const SceneLight* lights = work.modelLights.data() + inst.lightsBegin;
        for (std::size_t l = 0; l < inst.lightsEnd - inst.lightsBegin; ++l) {
            const SceneLight& light = lights[l];
            __m128 amount;
            __m128 use = _mm_castsi128_ps(_mm_set1_epi32(-1));
            if (light.type == D3DRMLIGHT_DIRECTIONAL) {
                amount = maxZero(_mm_xor_ps(dot4(n, light.direction), splat(-0.0f))); // -dot
            } else {
                const V4 toLight{_mm_sub_ps(splat(light.position.x), p.x),
                                 _mm_sub_ps(splat(light.position.y), p.y),
                                 _mm_sub_ps(splat(light.position.z), p.z)};
                const __m128 distance = _mm_sqrt_ps(dot4(toLight, toLight));
                use = _mm_and_ps(_mm_cmplt_ps(zero, distance),
                                 _mm_cmplt_ps(distance, splat(INFINITY)));
                amount = maxZero(_mm_div_ps(dot4(n, toLight), distance));
                if (light.type == D3DRMLIGHT_SPOT) {
                    // The cosine of the angle between the light's axis and the way to the point.
                    const __m128 c = _mm_div_ps(
                        _mm_xor_ps(dot4(toLight, light.direction), splat(-0.0f)), distance);
                    const __m128 lit = _mm_cmplt_ps(zero, amount);
                    const __m128 outside = _mm_and_ps(lit, _mm_cmplt_ps(c, splat(kSpotOuter)));
                    amount = _mm_andnot_ps(outside, amount);
                    const __m128 falloff =
                        _mm_andnot_ps(outside, _mm_and_ps(lit, _mm_cmplt_ps(c, splat(kSpotInner))));
                    if (const int lanes = _mm_movemask_ps(falloff)) {
                        alignas(16) float a[4], cs[4];
                        _mm_store_ps(a, amount);
                        _mm_store_ps(cs, c);
                        for (int j = 0; j < 4; ++j)
                            if (lanes & (1 << j))
                                a[j] *= spotFalloff(cs[j]);
                        amount = _mm_load_ps(a);
                    }
                }
            }
            rx = choose(use, _mm_add_ps(rx, _mm_mul_ps(splat(light.colour.x), amount)), rx);
            ry = choose(use, _mm_add_ps(ry, _mm_mul_ps(splat(light.colour.y), amount)), ry);
            rz = choose(use, _mm_add_ps(rz, _mm_mul_ps(splat(light.colour.z), amount)), rz);
        }
        _mm_store_ps(fr, shade4(inst.colour.x, rx));
        _mm_store_ps(fg, shade4(inst.colour.y, ry));
        _mm_store_ps(fb, shade4(inst.colour.z, rz));
    }
    for (int j = 0; j < 4; ++j) {
        VertexOut& o = work.vertices[i + j - work.vertexBase];
        VertexScreen& s = work.screen[i + j - work.vertexBase];
        o.x = fx[j];
        o.y = fy[j];
        o.z = fz[j];
        const auto code = static_cast<std::uint32_t>(iOut[j]);
        s.outcode = code;
        if (code == 0) {
            o.invZ = fiz[j];
            s.X = iX[j];
            s.Y = iY[j];
        }
        if (gouraud && !(code & kOutInvalid)) {
            o.r = fr[j];
            o.g = fg[j];
            o.b = fb[j];
        }
    }
}

#endif

} // namespace

void transformVertices(const View& vw, FrameWork& work, std::size_t begin, std::size_t end) {
    if (begin >= end)
        return;
    const std::vector<Instance>& instances = work.instances;
    // The instance holding vertex `begin`.
    auto inst =
        std::upper_bound(instances.begin(), instances.end(), begin,
                         [](std::size_t i, const Instance& in) { return i < in.firstVertex; }) -
        1;
    for (std::size_t i = begin; i < end; ++inst) {
        const Instance& in = *inst;
        const std::size_t runEnd = std::min(end, in.firstVertex + in.mesh->vertices.size());
        if (i >= runEnd)
            continue;
#if defined(__SSE2__)
        for (; i + 4 <= runEnd; i += 4)
            transformFour(vw, work, in, i - in.firstVertex, i);
#endif
        for (; i < runEnd; ++i)
            transformOne(vw, work, in, i - in.firstVertex, i);
    }
}

} // namespace retained
