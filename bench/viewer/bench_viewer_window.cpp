// sceneview's window at 1920 x 1080 on the demo scene (or SV_BENCH_SCENE_DIR's; Qt's offscreen
// platform): a navigation key until its picture reaches the window, the same while the view
// keeps moving (the coarse copy drawn) and the time from the last move to the full picture, a
// paint alone (the engine's frame), and the rebuild that every resize runs, with the
// process's memory across 1000 rebuilds.
#include "platform/retained/retained.h"
#include "platform/winapi/testing.h"
#include "platform/winapi/winapi.h"
#include "tests/support/picture_difference.h"
#include "tools/scenegen/generated_scenes.h"
#include "viewer/render_context.h"
#include "viewer/view_motion.h"
#include "viewer/viewer_state.h"
#include "viewer/viewer_window.h"

#include <QApplication>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Pictures that reached the window.
long gPresents = 0;
void countingPresenter(HWND window, const std::uint32_t* pixels, int width, int height,
                       int strideBytes) {
    ++gPresents;
    PresentDevicePixels(window, pixels, width, height, strideBytes);
}

HWND gWindow = nullptr;
char gSceneDir[64];

void removeSceneDir() {
    const std::string cmd = std::string("rm -rf '") + gSceneDir + "'";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", gSceneDir);
}

// The demo scene in a folder of its own, or, when SV_BENCH_SCENE_DIR names a folder, the
// trans.dat there (the whole-process benchmarks' large scene).
bool openViewer() {
    if (const char* dir = std::getenv("SV_BENCH_SCENE_DIR"); dir && *dir) {
        if (::chdir(dir) != 0) {
            std::fprintf(stderr, "bench_viewer_window: cannot enter %s\n", dir);
            return false;
        }
    } else {
        std::snprintf(gSceneDir, sizeof gSceneDir, "/tmp/bench-viewer-XXXXXX");
        if (!mkdtemp(gSceneDir))
            return false;
        std::atexit(removeSceneDir);
        std::string error;
        if (!writeGeneratedScene(gSceneDir, makeDemoScene(), error) || ::chdir(gSceneDir) != 0) {
            std::fprintf(stderr, "bench_viewer_window: %s\n", error.c_str());
            return false;
        }
    }
    if (!registerViewerWindowClass(GetModuleHandleA(nullptr)))
        return false;
    gWindow = createViewerWindow(GetModuleHandleA(nullptr));
    return gWindow && winapi::testing::setClientSize(gWindow, kWidth, kHeight) &&
           viewerState.rmDevice && viewerState.rmDevice->GetWidth() == kWidth;
}

// Up on even turns, Down on odd ones, as the window layer sends the key message, then the
// event loop until the window has shown the picture of the paint that follows.
void pressUpOrDown(int turn) {
    const long before = gPresents;
    SendMessageA(gWindow, WM_KEYDOWN, (turn & 1) ? VK_DOWN : VK_UP, 0);
    while (gPresents == before)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Key to screen: a key, then the event loop until its picture is in the window.
// The coarse copy is put aside: every key draws the full scene.
void BM_KeyToPresent(benchmark::State& state) {
    stopCoarseLevel(viewerState);
    viewerState.coarseLevelStarted = 1; // and none is built
    int n = 0;
    for (auto _ : state) {
        pressUpOrDown(n++);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KeyToPresent)->Unit(benchmark::kMillisecond)->UseRealTime();

// Takes and dispatches the window's messages (its timer's ticks among them) as the program's
// loop does, waiting for them as it does, until done() or timeoutMs have passed.
template <class Done> bool pumpUntil(Done&& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    MSG m{};
    while (!done()) {
        if (std::chrono::steady_clock::now() > end || GetMessageA(&m, nullptr, 0, 0) <= 0)
            return false;
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    return true;
}

// A full paint, then the ticks until the coarse copy its build makes in the background is
// taken in. Milliseconds from the paint's end to the copy, or -1 when the scene gets none.
double waitForCoarseCopy() {
    settleView(viewerState);
    SendMessageA(gWindow, WM_PAINT, 0, 0);
    const auto start = std::chrono::steady_clock::now();
    if (!pumpUntil([] { return viewerState.meshRootCoarse || !coarseBuildRunning(viewerState); },
                   600000) ||
        !viewerState.meshRootCoarse)
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

std::vector<std::uint32_t> devicePicture() {
    IDirect3DRMDevice* device = viewerState.rmDevice;
    const std::uint32_t* pixels = device->GetPixels();
    return {pixels, pixels + static_cast<std::size_t>(device->GetStrideBytes() / 4) * kHeight};
}

// Key to screen while the view keeps moving (keys less than the rest time apart): the coarse
// copy is drawn. Counters: how long its background build took after the first full picture,
// and how faithful the moving picture is: the share of the model's pixels (either picture's
// pixels not the background) that differ from the full picture's by more than 8 levels in a
// channel, for the view before the first key.
void BM_KeyToPresentMoving(benchmark::State& state) {
    stopCoarseLevel(viewerState); // the next full picture starts the build afresh
    const double buildMs = waitForCoarseCopy();
    if (buildMs < 0) {
        state.SkipWithError("the scene has no coarse copy (too small)");
        return;
    }
    settleView(viewerState);
    SendMessageA(gWindow, WM_PAINT, 0, 0);
    const std::vector<std::uint32_t> full = devicePicture();
    noteViewMoving(viewerState);
    SendMessageA(gWindow, WM_PAINT, 0, 0);
    const std::vector<std::uint32_t> moving = devicePicture();
    const PictureDifference d =
        comparePictures(full.data(), moving.data(), kWidth, kHeight,
                        viewerState.rmDevice->GetStrideBytes(), viewerState.backgroundColor, 8);
    int n = 0;
    for (auto _ : state) {
        pressUpOrDown(n++);
        if (viewerState.coarseOnScreen == 0)
            state.SkipWithError("a moving view was drawn whole");
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["coarse_build_ms"] = buildMs;
    state.counters["differing_share"] = d.share();
    state.counters["covered_px"] = static_cast<double>(d.covered);
}
BENCHMARK(BM_KeyToPresentMoving)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the last key of a move (its coarse picture on screen) until the full picture is in the
// window: the rest time, the tick that notices it, and the full frame.
void BM_FullPictureAfterLastMove(benchmark::State& state) {
    if (!viewerState.meshRootCoarse && waitForCoarseCopy() < 0) {
        state.SkipWithError("the scene has no coarse copy (too small)");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        pressUpOrDown(n++);
        if (!pumpUntil([] { return viewerState.coarseOnScreen == 0; }, 10000))
            state.SkipWithError("the full picture did not come");
    }
}
BENCHMARK(BM_FullPictureAfterLastMove)->Unit(benchmark::kMillisecond)->UseRealTime();

// The paint alone: clear, render both roots, present (the engine's frame time).
void BM_PaintFrame(benchmark::State& state) {
    for (auto _ : state)
        SendMessageA(gWindow, WM_PAINT, 0, 0);
}
BENCHMARK(BM_PaintFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// A resize's rebuild: the whole context released and built again at the client
// size, the scene file and its textures read again, the view put back.
void BM_ResizeRebuild(benchmark::State& state) {
    for (auto _ : state)
        SendMessageA(gWindow, WM_SIZE, SIZE_RESTORED, MAKELPARAM(kWidth, kHeight));
}
BENCHMARK(BM_ResizeRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rebuild and the paint after it: what a resize costs until the new picture is there (the
// first paint after a load also works the meshes' vertex normals).
void BM_ResizeRebuildAndPaint(benchmark::State& state) {
    for (auto _ : state) {
        SendMessageA(gWindow, WM_SIZE, SIZE_RESTORED, MAKELPARAM(kWidth, kHeight));
        SendMessageA(gWindow, WM_PAINT, 0, 0);
    }
}
BENCHMARK(BM_ResizeRebuildAndPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

long residentKiB() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Memory across 1000 rebuilds, after 20 to settle the allocator.
void BM_ThousandRebuildsMemory(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i)
            SendMessageA(gWindow, WM_SIZE, SIZE_RESTORED, MAKELPARAM(kWidth, kHeight));
        const long before = residentKiB();
        for (int i = 0; i < 1000; ++i)
            SendMessageA(gWindow, WM_SIZE, SIZE_RESTORED, MAKELPARAM(kWidth, kHeight));
        state.counters["rss_before_KiB"] = static_cast<double>(before);
        state.counters["rss_growth_KiB"] = static_cast<double>(residentKiB() - before);
    }
}
BENCHMARK(BM_ThousandRebuildsMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Direct3DRMSetPresenter(countingPresenter);
    if (!openViewer()) {
        std::fprintf(stderr, "bench_viewer_window: could not open the viewer at %dx%d\n", kWidth,
                     kHeight);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DestroyWindow(gWindow);
    return 0;
}
