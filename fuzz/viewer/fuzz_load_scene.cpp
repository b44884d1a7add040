// libFuzzer target: any bytes as the scene file of a whole scene load on an
// off-screen engine context, then one render of what loaded. Texture names are
// looked up in a scratch directory that holds one small texture, "t.bmp" (the
// seeds name it). Every engine object made for an input is released again:
// a leak of engine objects across a load, failed or not, is a finding.
// The target changes the current directory: give libFuzzer absolute paths.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <QImage>
#include <QString>

#include "fuzz/viewer/fuzz_temp_file.h"
#include "platform/retained/retained.h"
#include "platform/retained/testing.h"
#include "viewer/context_build.h"
#include "viewer/scene_assembly.h"

namespace rt = retained::testing;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

void check(bool condition) {
    if (!condition)
        std::abort();
}

// One state record for the whole run, made fresh for each input: a new 4.8 MB
// record per input would spend most of the run in page faults.
ViewerState& freshState() {
    static ViewerState* const state = new ViewerState;
    ViewerState& s = *state;
    s.pose = {};
    s.savedPose = {};
    s.savedPoseValid = 0;
    s.ambientLevel = s.directionalLevel = s.pointLevel = s.spotLevel = 0.0;
    s.moveStep = 2.0;
    s.renderMode = 0;
    s.backgroundColor = 0;
    std::memset(s.VertexTable, 0, sizeof s.VertexTable);
    std::memset(s.FaceDataTable, 0, sizeof s.FaceDataTable);
    s.meshVertexCount = 0;
    s.meshFaceDataCount = 0;
    return s;
}

// The viewer's off-screen context, built without a scene (the input is loaded on it).
struct Context {
    ViewerState* state = &freshState();

    Context() { check(buildOffscreenContext(*state, kWidth, kHeight, nullptr) == nullptr); }
    ~Context() { releaseRenderContext(*state); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One render thread: runs stay reproducible, and a loaded machine does not stall every
    // input on waking the workers (the worker pool has tests of its own).
    rt::setRendererThreadCount(1);
    // Texture names in the scene are relative to the current directory.
    if (::chdir(fuzzScratchDir().c_str()) != 0)
        std::abort();
    QImage texture(4, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            texture.setPixel(x, y, qRgb(x * 60, y * 60, 128));
    if (!texture.save(QStringLiteral("t.bmp"), "BMP"))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t liveBefore = rt::liveObjectCount();
    {
        const std::string path = writeFuzzFile("trans.dat", data, size);
        Context ctx;
        ViewerState& s = *ctx.state;
        if (loadScene(s, path.c_str()) == 1) {
            drawFrame(s); // the viewer's paint: the scene (lights, camera), then meshRootA
            const std::uint32_t* pixels = s.rmDevice->GetPixels();
            check(pixels != nullptr);
            std::uint32_t mix = 0;
            for (int i = 0; i < kWidth * kHeight; ++i)
                mix ^= pixels[i]; // reads every pixel: uninitialised ones show under MSan/valgrind
            (void)mix;
        }
    }
    check(rt::liveObjectCount() == liveBefore);
    return 0;
}
