// Lighting of a point, shared by the vertex stage (Gouraud: per vertex) and the triangle stage
// (flat: per face, at its centroid): what the point receives from the instance's lights, and a
// channel of the mesh colour shaded by it.
#pragma once

#include "platform/retained/render_pipeline.h"

#include <algorithm>
#include <cmath>

namespace retained {

// A spot light's cone, as cosines of the angle from its axis: full light inside kSpotInner,
// none outside kSpotOuter, and between them a fall-off.
inline const float kSpotInner = std::cos(0.4f), kSpotOuter = std::cos(0.5f);

// A spot light's fall-off between its inner and outer cone: the factor at cosine c.
inline float spotFalloff(float c) {
    return (0.5f - std::acos(std::min(1.0f, c))) / 0.1f;
}

// Light received at p with normal n (model space) from `count` non-ambient lights plus the
// ambient sum.
[[gnu::always_inline]] inline Vec3 lightAt(const Vec3& p, const Vec3& n, const SceneLight* lights,
                                           std::size_t count, const Vec3& ambient) {
    Vec3 received = ambient;
    for (std::size_t i = 0; i < count; ++i) {
        const SceneLight& l = lights[i];
        float amount = 0.0f;
        if (l.type == D3DRMLIGHT_DIRECTIONAL) {
            amount = std::max(0.0f, -dot(n, l.direction));
        } else {
            const Vec3 toLight = l.position - p;
            const float distance = length(toLight);
            if (!(distance > 0.0f) || !std::isfinite(distance))
                continue;
            amount = std::max(0.0f, dot(n, toLight) / distance);
            if (l.type == D3DRMLIGHT_SPOT && amount > 0.0f) {
                // Angle between the light's axis and the way to the point.
                const float c = -dot(l.direction, toLight) / distance;
                if (c < kSpotOuter)
                    amount = 0.0f;
                else if (c < kSpotInner)
                    amount *= spotFalloff(c);
            }
        }
        received = received + l.colour * amount;
    }
    return received;
}

// Light received at an instance's point.
[[gnu::always_inline]] inline Vec3 lightAt(const Vec3& p, const Vec3& n, const Instance& inst,
                                           const FrameWork& work) {
    return lightAt(p, n, work.modelLights.data() + inst.lightsBegin,
                   inst.lightsEnd - inst.lightsBegin, inst.ambient);
}

// A colour channel (0..1) lit by the light received on it, as 0..255.
inline float shade(float base, float received) {
    return std::clamp(base * received, 0.0f, 1.0f) * 255.0f;
}

} // namespace retained
