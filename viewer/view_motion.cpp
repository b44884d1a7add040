// The moving view's state: motion and rest, and the coarse copy's background build.
#include "viewer/view_motion.h"

#include <chrono>
#include <new>
#include <thread>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

// The background build of one context's coarse copy.
struct CoarseBuild {
    std::vector<IDirect3DRMMeshBuilder*> meshes; // borrowed from meshRootA's tree
    CoarseLevelOptions options;
    std::vector<CoarseMesh> result;
    bool complete = false; // written by the worker before finished
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    std::thread worker;
};

namespace {

void runBuild(CoarseBuild* build) {
#if defined(__linux__)
    // A low priority: the build takes little from the window's paints while the view moves.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
    try {
        build->complete =
            simplifyMeshes(build->meshes, build->options, build->cancel, build->result);
    } catch (const std::bad_alloc&) {
        build->complete = false; // no copy: the view moves with the full scene
    }
    if (!build->complete)
        std::vector<CoarseMesh>().swap(build->result);
    build->finished.store(true, std::memory_order_release);
}

void endBuild(ViewerState& state) {
    CoarseBuild* build = std::exchange(state.coarseBuild, nullptr);
    if (!build)
        return;
    build->cancel.store(true, std::memory_order_relaxed);
    if (build->worker.joinable())
        build->worker.join();
    delete build;
}

} // namespace

std::int64_t viewerClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void noteViewMoving(ViewerState& state, std::int64_t nowMs) {
    state.viewMoving = 1;
    state.lastMoveMs = nowMs;
}

void noteViewMoving(ViewerState& state) {
    noteViewMoving(state, viewerClockMs());
}

bool viewComesToRest(ViewerState& state, std::int64_t nowMs) {
    if (state.viewMoving == 0 || nowMs - state.lastMoveMs < kRestMs)
        return false;
    return settleView(state);
}

bool settleView(ViewerState& state) {
    state.viewMoving = 0;
    return state.coarseOnScreen != 0;
}

void startCoarseBuild(ViewerState& state, std::uint64_t minTriangles,
                      const CoarseLevelOptions& options) {
    if (state.coarseLevelStarted != 0 || !state.meshRootA)
        return;
    state.coarseLevelStarted = 1;
    std::vector<IDirect3DRMMeshBuilder*> meshes = collectMeshes(state.meshRootA);
    if (countTriangles(meshes) < minTriangles)
        return;
    auto* build = new CoarseBuild;
    build->meshes = std::move(meshes);
    build->options = options;
    try {
        build->worker = std::thread(runBuild, build);
    } catch (const std::system_error&) {
        delete build; // no thread to be had: the view moves with the full scene
        return;
    }
    state.coarseBuild = build;
}

bool adoptCoarseBuild(ViewerState& state) {
    CoarseBuild* build = state.coarseBuild;
    if (!build || !build->finished.load(std::memory_order_acquire))
        return false;
    build->worker.join();
    state.coarseBuild = nullptr;
    if (build->complete && state.rmRoot && !state.meshRootCoarse)
        state.meshRootCoarse = makeCoarseFrame(state.rmRoot, std::move(build->result));
    delete build;
#if defined(__GLIBC__)
    // The build's working memory went back to its thread's heap; give it back to the system.
    malloc_trim(0);
#endif
    return state.meshRootCoarse != nullptr;
}

bool coarseBuildRunning(const ViewerState& state) {
    return state.coarseBuild != nullptr;
}

void stopCoarseLevel(ViewerState& state) {
    endBuild(state);
    if (IDirect3DRMFrame* frame = std::exchange(state.meshRootCoarse, nullptr))
        frame->Release();
    state.coarseLevelStarted = 0;
    state.coarseOnScreen = 0;
}

bool buildCoarseLevelNow(ViewerState& state, const CoarseLevelOptions& options) {
    stopCoarseLevel(state);
    state.coarseLevelStarted = 1;
    std::vector<CoarseMesh> meshes;
    const std::atomic<bool> never{false};
    if (!state.rmRoot || !simplifyMeshes(collectMeshes(state.meshRootA), options, never, meshes))
        return false;
    state.meshRootCoarse = makeCoarseFrame(state.rmRoot, std::move(meshes));
    return state.meshRootCoarse != nullptr;
}
