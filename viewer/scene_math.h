// The viewer's small maths in scene coordinates: the double-precision point, the few vector
// operations the viewer and its tools need, and the narrowing of every value handed to the
// engine. Header only, no Qt, no engine.
#pragma once

#include "scenefile/scene_vector.h"

inline Vec3d sub(const Vec3d& a, const Vec3d& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double dot(const Vec3d& a, const Vec3d& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A value handed to the engine: narrowed to nearest single precision.
inline float narrow(double v) {
    return static_cast<float>(v);
}
