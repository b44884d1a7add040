// The frame's calls: its children, visuals and lights, placement, orientation, background and
// the read-only views of its tree.
#include "platform/retained/internal.h"

#include <cmath>

using namespace retained;

// ---------------------------------------------------------------------------------------------
// Frame

HRESULT IDirect3DRMFrame::AddVisual(IDirect3DRMMeshBuilder* visual) {
    // No duplicate check: the same mesh may be added several times or to several frames, and each
    // add takes its own reference.
    if (injectedFault("AddVisual"))
        return D3DRMERR_FAULTINJECTED;
    if (!visual)
        return D3DRMERR_BADOBJECT;
    MeshImpl* mesh = impl(visual);
    // The order of visuals is the order the renderer submits their triangles in.
    impl(this)->visuals.push_back(mesh);
    addRef(mesh);
    return D3DRM_OK;
}

HRESULT IDirect3DRMFrame::AddLight(IDirect3DRMLight* light) {
    if (injectedFault("AddLight"))
        return D3DRMERR_FAULTINJECTED;
    if (!light)
        return D3DRMERR_BADOBJECT;
    LightImpl* l = impl(light);
    // Lights are collected from every frame of the tree at render time, each placed by its frame's
    // world transform.
    impl(this)->lights.push_back(l);
    addRef(l);
    return D3DRM_OK;
}

HRESULT IDirect3DRMFrame::SetPosition(IDirect3DRMFrame* reference, D3DVALUE x, D3DVALUE y,
                                      D3DVALUE z) {
    if (injectedFault("SetPosition"))
        return D3DRMERR_FAULTINJECTED;
    // The position is stored in the parent's coordinates, or in world coordinates for a frame
    // without a parent.
    FrameImpl* self = impl(this);
    const Vec3 given{x, y, z};
    if (!isFinite(given))
        return D3DRMERR_BADVALUE;
    Vec3 local = given;
    // A reference frame maps the point to world space and then back through the parent's inverse.
    // With the reference at world (10,0,0), the parent at (5,0,0), both unrotated, the point
    // (1,2,3) becomes world (11,2,3) and is stored as (6,2,3). Without a reference, the point is
    // taken as already in parent coordinates.
    if (reference) {
        const Vec3 world = impl(reference)->world().apply(given);
        local = self->parent ? self->parent->world().applyInverse(world) : world;
    }
    // Finite input can still overflow through the transforms, so the result is checked again
    // before anything is stored.
    if (!isFinite(local))
        return D3DRMERR_BADVALUE;
    self->position = local;
    return D3DRM_OK;
}

HRESULT IDirect3DRMFrame::SetOrientation(IDirect3DRMFrame* reference, D3DVALUE dx, D3DVALUE dy,
                                         D3DVALUE dz, D3DVALUE ux, D3DVALUE uy, D3DVALUE uz) {
    if (injectedFault("SetOrientation"))
        return D3DRMERR_FAULTINJECTED;
    FrameImpl* self = impl(this);
    const Vec3 dir{dx, dy, dz};
    const Vec3 up{ux, uy, uz};
    if (!isFinite(dir) || !isFinite(up))
        return D3DRMERR_BADVALUE;
    const Vec3 z = normalised(dir);
    // A direction that normalises to zero has no axis to build on, so it is refused.
    if (z.x == 0 && z.y == 0 && z.z == 0)
        return D3DRMERR_BADVALUE;
    // Up made perpendicular to the direction; when it is (nearly) parallel or zero, the world
    // axis least aligned with the direction stands in, so that the choice is stable.
    Vec3 u = normalised(up);
    Vec3 y = normalised(u - z * dot(u, z));
    // Example: direction (0,0,1) with up (0,0,2) leaves no perpendicular part, so the x axis
    // (least aligned) is chosen as up. Then y = (1,0,0) and x = cross(y, z) = (0,-1,0).
    if (length(u - z * dot(u, z)) < 1e-6f || (y.x == 0 && y.y == 0 && y.z == 0)) {
        const float ax = std::fabs(z.x), ay = std::fabs(z.y), az = std::fabs(z.z);
        Vec3 axis = (ax <= ay && ax <= az) ? Vec3{1, 0, 0}
                    : (ay <= az)           ? Vec3{0, 1, 0}
                                           : Vec3{0, 0, 1};
        y = normalised(axis - z * dot(axis, z));
    }
    // With y and z unit and perpendicular, the three axes form an orthonormal rotation.
    const Vec3 x = cross(y, z);
    Mat3 axes{x, y, z}; // in the reference's coordinates (or the parent's)
    if (reference) {
        // The reference's world rotation takes the axes to world space. The parent's transposed
        // rotation, which is its inverse, then brings them into the parent's space.
        const Mat3 refWorld = impl(reference)->world().rotation;
        axes = refWorld * axes;
        if (self->parent)
            axes = self->parent->world().rotation.transposed() * axes;
    }
    // Only the rotation changes; the stored position is left as it was.
    self->rotation = axes;
    return D3DRM_OK;
}

HRESULT IDirect3DRMFrame::SetSceneBackground(D3DCOLOR colour) {
    if (injectedFault("SetSceneBackground"))
        return D3DRMERR_FAULTINJECTED;
    // The background lives on the scene's root, so setting it from any frame of the tree changes
    // what Clear fills for every viewport whose camera is in that scene.
    impl(this)->root()->background = colour;
    return D3DRM_OK;
}

DWORD IDirect3DRMFrame::GetChildCount() {
    return static_cast<DWORD>(impl(this)->children.size());
}

IDirect3DRMFrame* IDirect3DRMFrame::GetChild(DWORD index) {
    const auto& children = impl(this)->children;
    // An index past the end gives null instead of failing.
    return index < children.size() ? children[index] : nullptr;
}

DWORD IDirect3DRMFrame::GetVisualCount() {
    return static_cast<DWORD>(impl(this)->visuals.size());
}

IDirect3DRMMeshBuilder* IDirect3DRMFrame::GetVisual(DWORD index) {
    const auto& visuals = impl(this)->visuals;
    return index < visuals.size() ? visuals[index] : nullptr;
}
