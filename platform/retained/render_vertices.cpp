// Vertex stage: each instance's vertices to camera space (the outcode of the clip planes they
// lie outside of), to the screen in 1/16 pixel when inside all, and in Gouraud quality lit.
// In: the view, the instances and their model-space lights. Out: one VertexScreen and one
// VertexOut per vertex.
#include "platform/retained/render_lighting.h"
#include "platform/retained/render_pipeline.h"

#include <algorithm>
#include <cmath>

namespace retained {

void transformVertices(const View& vw, FrameWork& work, std::size_t begin, std::size_t end) {
    if (begin >= end)
        return;
    const std::vector<Instance>& instances = work.instances;
    // The instance holding vertex `begin`.
    auto inst =
        std::upper_bound(instances.begin(), instances.end(), begin,
                         [](std::size_t i, const Instance& in) { return i < in.firstVertex; }) -
        1;
    for (std::size_t i = begin; i < end; ++i) {
        while (i >= inst->firstVertex + inst->mesh->vertices.size())
            ++inst;
        const std::size_t k = i - inst->firstVertex;
        const Vec3 p = inst->mesh->vertices[k];
        const Vec3 c = inst->modelToCamera.apply(p);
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
            const Vec3 received = lightAt(p, inst->mesh->vertexNormals[k], *inst, work);
            o.r = shade(inst->colour.x, received.x);
            o.g = shade(inst->colour.y, received.y);
            o.b = shade(inst->colour.z, received.z);
        }
    }
}

} // namespace retained
