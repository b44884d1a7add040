#include "viewer/scene_assembly.h"

#include "platform/retained/retained.h"
#include "scenefile/mesh_colour.h"
#include "viewer/mouse_navigation.h"
#include "viewer/navigation.h"
#include "viewer/normals_worker.h"
#include "viewer/scene_file.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Objects the load holds a reference of its own to; released on every path.
struct LoadHolds {
    IDirect3DRMFrame* meshFrameA = nullptr;
    IDirect3DRMFrame* meshFrameB = nullptr;
    IDirect3DRMMeshBuilder* mesh = nullptr;
    IDirect3DRMTexture* texture = nullptr;

    LoadHolds() = default;
    LoadHolds(const LoadHolds&) = delete;
    LoadHolds& operator=(const LoadHolds&) = delete;
    ~LoadHolds() {
        releaseTexture();
        releaseMesh();
        if (meshFrameA)
            meshFrameA->Release();
        if (meshFrameB)
            meshFrameB->Release();
    }
    void releaseTexture() {
        if (texture)
            texture->Release();
        texture = nullptr;
    }
    void releaseMesh() {
        if (mesh)
            mesh->Release();
        mesh = nullptr;
    }
};

// Whether the staged face list is whole (checkFaceData: every face's corners
// within the record's words, every corner below the vertex count); else `why`
// names the word at fault. The staged words end where the reader stands.
bool facesWhole(const ViewerState& state, const SceneReader& reader, SceneReadError& why) {
    const std::uint64_t words =
        reader.offset - 4 * static_cast<std::uint64_t>(state.meshFaceDataCount);
    return checkFaceData(state.FaceDataTable, state.meshFaceDataCount, state.meshVertexCount, words,
                         why);
}

// Hands the staged mesh to the mesh builder. AddFaces takes a face list whole
// or not at all, refusing exactly the lists checkFaceData finds not whole; so
// the list is walked again only when AddFaces did not take it, to tell why.
// A list that is not whole fails the load (false): the mesh would otherwise
// vanish from the picture without a word, and the scene is not what its file
// says. A whole list the engine could not take for its own reasons (memory,
// the test seam's faults) leaves that mesh empty while the load goes on.
bool addStagedFaces(ViewerState& state, const SceneReader& reader, IDirect3DRMMeshBuilder* mesh,
                    SceneReadError& why) {
    if (mesh->AddFaces(static_cast<DWORD>(state.meshVertexCount), state.VertexTable, 0, nullptr,
                       state.FaceDataTable, static_cast<DWORD>(state.meshFaceDataCount),
                       nullptr) == D3DRM_OK)
        return true;
    return facesWhole(state, reader, why);
}

// Attaches the held mesh to both mesh frames, which keep it, and gives up the load's own
// reference; on a Gouraud scene the mesh then goes to the normals worker.
bool attachToBothFrames(LoadHolds& holds, NormalsWorker* normals) {
    if (holds.meshFrameA->AddVisual(holds.mesh) < 0)
        return false;
    if (holds.meshFrameB->AddVisual(holds.mesh) < 0)
        return false;
    IDirect3DRMMeshBuilder* const mesh = holds.mesh;
    holds.releaseMesh();
    if (normals)
        normals->add(mesh);
    return true;
}

bool addGreyLight(ViewerState& state, D3DRMLIGHTTYPE type, double level) {
    IDirect3DRMLight* light = nullptr;
    const D3DVALUE grey = narrow(level);
    if (state.rmRoot->CreateLightRGB(type, grey, grey, grey, &light) < 0)
        return false;
    state.lightFrame->AddLight(light);
    light->Release();
    return true;
}

std::string numberText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string vectorText(const Vec3d& v) {
    return "(" + numberText(v.x) + ", " + numberText(v.y) + ", " + numberText(v.z) + ")";
}

bool singleFinite(double v) {
    return std::isfinite(narrow(v));
}

std::string singleRangeNote(double v) {
    if (std::isnan(v))
        return " is not a number";
    if (!singleFinite(v))
        return " is beyond single precision";
    return " was refused by the engine";
}

std::string singleRangeNote(const Vec3d& v) {
    for (double c : {v.x, v.y, v.z})
        if (!singleFinite(c))
            return " has a component that" + singleRangeNote(c);
    return " was refused by the engine";
}

std::string directionNote(const Vec3d& d) {
    for (double c : {d.x, d.y, d.z})
        if (!singleFinite(c))
            return " has a component that" + singleRangeNote(c);
    if (narrow(d.x) == 0.0f && narrow(d.y) == 0.0f && narrow(d.z) == 0.0f)
        return " is zero: the two points are the same";
    return " was refused by the engine";
}

// A texture name for a message: its bytes as they stand, control characters as \xNN.
std::string quotedName(const char* name) {
    std::string out = "\"";
    for (const char* p = name; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

} // namespace

void applyRenderSettings(ViewerState& state) {
    state.sceneFrame->SetSceneBackground(state.backgroundColor);
    if (state.renderMode == 0)
        state.rmDevice->SetQuality(D3DRMRENDER_FLAT);
    else if (state.renderMode == 1)
        state.rmDevice->SetQuality(D3DRMRENDER_GOURAUD);
}

int loadScene(ViewerState& state, const char* path) {
    return loadSceneWithReason(state, path).ok ? 1 : 0;
}

namespace {

// Sets the reason of a refused load; false, for the caller to return.
bool refuseAt(SceneReadError& why, std::uint64_t offset, std::string message) {
    why.offset = offset;
    why.message = std::move(message);
    return false;
}

// Reads the mesh records, the textured ones and then the coloured ones to the end of the file,
// each mesh attached to both mesh frames (its normals handed to `normals` when there is one).
// False with `why` set on the first fault.
bool readMeshRecords(ViewerState& state, SceneReader& reader, LoadHolds& holds,
                     NormalsWorker* normals, SceneReadError& why) {
    const auto readFailure = [&] {
        return refuseAt(why, reader.error.offset, reader.error.message);
    };
    std::uint32_t texturedMeshCount = 0;
    if (readTexturedMeshCount(reader, texturedMeshCount) != SceneRead::ok)
        return readFailure();
    char textureName[kTextureNameSize];
    for (std::uint32_t i = 0; i < texturedMeshCount; ++i) {
        const std::uint64_t record = reader.offset;
        if (state.rmRoot->CreateMeshBuilder(&holds.mesh) < 0)
            return refuseAt(why, record, "the engine could not create a mesh builder");
        if (readTextureName(reader, textureName) != SceneRead::ok)
            return readFailure();
        if (state.rmRoot->LoadTexture(textureName, &holds.texture) < 0)
            return refuseAt(why, record,
                            "texture " + quotedName(textureName) + ": " +
                                state.rmRoot->GetLoadTextureError());
        if (readMeshGeometry(reader, state, MeshKind::textured) != SceneRead::ok)
            return readFailure();
        if (!addStagedFaces(state, reader, holds.mesh, why))
            return false;
        holds.mesh->SetColor(0xFFFFFFFFu);
        holds.mesh->SetTexture(holds.texture);
        forEachTextureCoordinate(
            state, state.meshVertexCount, [&](std::int32_t index, float u, float v) {
                holds.mesh->SetTextureCoordinates(static_cast<DWORD>(index), u, v);
            });
        holds.releaseTexture();
        if (!attachToBothFrames(holds, normals))
            return refuseAt(why, record, "the engine could not attach the mesh");
    }
    for (;;) {
        const std::uint64_t record = reader.offset;
        std::uint32_t colourWord = 0;
        const SceneRead word = readColourWord(reader, colourWord);
        if (word == SceneRead::end)
            return true;
        if (word != SceneRead::ok)
            return readFailure();
        if (state.rmRoot->CreateMeshBuilder(&holds.mesh) < 0)
            return refuseAt(why, record, "the engine could not create a mesh builder");
        if (readMeshGeometry(reader, state, MeshKind::coloured) != SceneRead::ok)
            return readFailure();
        if (!addStagedFaces(state, reader, holds.mesh, why))
            return false;
        holds.mesh->SetColor(meshColourFromWord(colourWord));
        if (!attachToBothFrames(holds, normals))
            return refuseAt(why, record, "the engine could not attach the mesh");
    }
}

// The four grey lights of the header's levels; false with `why` naming the refused level.
bool addSceneLights(ViewerState& state, SceneReadError& why) {
    const struct {
        D3DRMLIGHTTYPE type;
        double level;
        const char* name;
        std::uint64_t offset;
    } lights[] = {{D3DRMLIGHT_AMBIENT, state.ambientLevel, "ambient light level", 96},
                  {D3DRMLIGHT_DIRECTIONAL, state.directionalLevel, "directional light level", 104},
                  {D3DRMLIGHT_POINT, state.pointLevel, "point light level", 112},
                  {D3DRMLIGHT_SPOT, state.spotLevel, "spot light level", 120}};
    for (const auto& light : lights) {
        if (!addGreyLight(state, light.type, light.level))
            return refuseAt(why, light.offset,
                            std::string(light.name) + " " + numberText(light.level) +
                                singleRangeNote(light.level));
    }
    return true;
}

// The home pose from the header (the restored pose of the last paint when there is one), and
// the camera and light frames placed by it; false with `why` naming the refused value.
bool placeCameraAndLight(ViewerState& state, SceneReadError& why) {
    CameraPose& pose = state.pose;
    pose.viewDir.x = pose.target.x - pose.eye.x;
    pose.viewDir.y = pose.target.y - pose.eye.y;
    pose.viewDir.z = pose.target.z - pose.eye.z;
    state.homePose = pose;
    const bool restored = state.savedPoseValid == 1;
    if (restored)
        pose = state.savedPose;
    // Where a refused pose value comes from: the header field, or the pose of the last paint.
    const auto poseFailure = [&](std::uint64_t offset, std::string message) {
        return refuseAt(why, restored ? 0 : offset,
                        restored ? message + " (in the restored pose)" : std::move(message));
    };
    if (positionCameraFrame(state) < 0)
        return poseFailure(0, "eye " + vectorText(pose.eye) + singleRangeNote(pose.eye));
    if (orientCameraFrame(state) < 0)
        return poseFailure(24, "view direction (target - eye) " + vectorText(pose.viewDir) +
                                   directionNote(pose.viewDir));
    if (positionLightFrame(state) < 0)
        return poseFailure(48, "light position " + vectorText(pose.lightPos) +
                                   singleRangeNote(pose.lightPos));
    const Vec3d lightDir{pose.lightTarget.x - pose.lightPos.x, pose.lightTarget.y - pose.lightPos.y,
                         pose.lightTarget.z - pose.lightPos.z};
    if (orientLightFrame(state) < 0)
        return poseFailure(72, "light direction (aim point - position) " + vectorText(lightDir) +
                                   directionNote(lightDir));
    return true;
}

} // namespace

SceneLoadResult loadSceneWithReason(ViewerState& state, const char* path) {
    SceneLoadResult result;
    SceneReadError& why = result.why;
    LoadHolds holds;
    if (state.rmRoot->CreateFrame(state.meshRootB, &holds.meshFrameB) < 0 ||
        state.rmRoot->CreateFrame(state.meshRootA, &holds.meshFrameA) < 0) {
        refuseAt(why, 0, "the engine could not create a mesh frame");
        return result;
    }
    SceneReader reader; // closes the file on every path
    if (!openSceneFile(reader, path) || readSceneHeader(reader, state) != SceneRead::ok) {
        refuseAt(why, reader.error.offset, reader.error.message);
        return result;
    }
    applyRenderSettings(state);
    // A Gouraud scene's vertex normals are made beside the reading, each mesh's as soon as it
    // is attached (the worker is done before the load returns, on every path).
    NormalsWorker normalsWorker;
    if (!readMeshRecords(state, reader, holds, state.renderMode == 1 ? &normalsWorker : nullptr,
                         why))
        return result;
    closeSceneFile(reader);
    normalsWorker.finish();
    result.ok = addSceneLights(state, why) && placeCameraAndLight(state, why);
    return result; // ~LoadHolds releases meshFrameA and meshFrameB; their roots keep them
}
