// A thread beside the scene load that makes the vertex normals of the meshes the load hands it
// (PrepareNormals), one after the other, while the load reads the next meshes: on a scene drawn
// in Gouraud quality the first picture then finds them made, and the reading and the normals
// share the processors instead of taking turns. No Qt.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/retained/retained.h"

class NormalsWorker {
  public:
    NormalsWorker() = default;
    NormalsWorker(const NormalsWorker&) = delete;
    NormalsWorker& operator=(const NormalsWorker&) = delete;
    ~NormalsWorker() { finish(); }

    // Hands a mesh over: from now until finish() returns the caller makes no call on it and
    // keeps it alive (a frame holds it). The thread starts with the first mesh; when it cannot
    // start, the mesh is left to the first render, which makes its normals as before.
    void add(IDirect3DRMMeshBuilder* mesh);

    // Returns once every mesh handed over has its normals (or was left to the render because
    // memory ran out), and the thread has ended. The caller makes normals too meanwhile.
    void finish();

  private:
    void run();
    // The next mesh nobody has taken; null when there is none (waiting first, if asked, until
    // one comes or no more will).
    IDirect3DRMMeshBuilder* take(bool wait);

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<IDirect3DRMMeshBuilder*> meshes_; // handed over, in order
    std::size_t taken_ = 0;                       // meshes the thread has taken
    bool closed_ = false;                         // no more meshes come
    std::thread thread_;
    bool threadFailed_ = false;
};
