#include "viewer/normals_worker.h"

#include <new>
#include <system_error>

void NormalsWorker::add(IDirect3DRMMeshBuilder* mesh) {
    if (threadFailed_)
        return;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        try {
            meshes_.push_back(mesh);
        } catch (const std::bad_alloc&) {
            return; // left to the render
        }
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            threadFailed_ = true;
            return;
        }
    }
    changed_.notify_one();
}

void NormalsWorker::finish() {
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
    }
    changed_.notify_one();
    // The caller has nothing else to do: it takes meshes too, until none are left.
    while (IDirect3DRMMeshBuilder* mesh = take(false))
        mesh->PrepareNormals();
    thread_.join();
}

IDirect3DRMMeshBuilder* NormalsWorker::take(bool wait) {
    std::unique_lock<std::mutex> hold(lock_);
    if (wait)
        changed_.wait(hold, [this] { return taken_ < meshes_.size() || closed_; });
    return taken_ < meshes_.size() ? meshes_[taken_++] : nullptr;
}

void NormalsWorker::run() {
    // A mesh left without normals (memory ran out) gets them at the first render, which reports
    // the failure if memory is still short then. Null: closed, and every mesh taken.
    while (IDirect3DRMMeshBuilder* mesh = take(true))
        mesh->PrepareNormals();
}
