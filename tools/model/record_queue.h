// Scene-file records handed to a second thread that checks, encodes and
// writes them, so that the import builds the next record while the last one
// goes to the file: two records in turn, the one being filled and the one
// being written.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "scenefile/scene_writer.h"

class RecordQueue {
  public:
    // Writes through `file` (open) until the queue goes; the file is not
    // touched by the caller meanwhile, except after drain().
    explicit RecordQueue(SceneFileWriter& file);
    ~RecordQueue();
    RecordQueue(const RecordQueue&) = delete;
    RecordQueue& operator=(const RecordQueue&) = delete;

    // The record to fill next (none that is being written).
    SceneMeshData& record() { return records_[filling_]; }

    // Hands the record just filled to the writing thread (a textured or a
    // coloured record), waiting for the one before it to be written; false
    // when some write failed (the file's error() says why). Rethrows what the
    // writing threw (std::bad_alloc).
    bool push(bool textured);

    // Waits until every record handed over is written; false when some write
    // failed. Rethrows as push does.
    bool drain();

  private:
    void run();

    SceneFileWriter& file_;
    SceneMeshData records_[2];
    int filling_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    int queued_ = -1; // the record waiting to be written, -1 when none
    bool queuedTextured_ = false;
    bool writing_ = false;
    bool failed_ = false;
    std::exception_ptr thrown_;
    bool stopping_ = false;
    std::thread thread_; // last: started once the rest is set up
};
