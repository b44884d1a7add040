/*
 * Double buffering between the importing thread and one writer thread, sharing a single mutex and
 * condition variable. push hands the index of the filled slot to run and switches filling to the
 * other slot. run writes outside the lock, and drain waits until nothing is queued or being
 * written. Write failures and exceptions are kept, and the next push or drain reports them.
 */
#include "tools/model/record_queue.h"

RecordQueue::RecordQueue(SceneFileWriter& file) : file_(file), thread_([this] { run(); }) {}

RecordQueue::~RecordQueue() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool RecordQueue::push(bool textured) {
    std::unique_lock lock(mutex_);
    // The wait also requires that no write is in progress, because after the switch the caller
    // refills the other slot, which may be the one still being written.
    changed_.wait(lock, [this] { return queued_ < 0 && !writing_; });
    if (thrown_)
        std::rethrow_exception(thrown_);
    if (failed_)
        return false;
    queued_ = filling_;
    queuedTextured_ = textured;
    filling_ = 1 - filling_;
    lock.unlock();
    changed_.notify_all();
    return true;
}

bool RecordQueue::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queued_ < 0 && !writing_; });
    if (thrown_)
        std::rethrow_exception(thrown_);
    return !failed_;
}

void RecordQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // A queued record is handled before the stop flag is honoured, so a record pushed before
        // destruction is still written.
        changed_.wait(lock, [this] { return queued_ >= 0 || stopping_; });
        if (queued_ < 0)
            return; // stopping with nothing left
        const SceneMeshData& record = records_[queued_];
        const bool textured = queuedTextured_;
        queued_ = -1;
        writing_ = true;
        // The write runs unlocked so that push and drain can keep waiting on the condition
        // variable meanwhile.
        lock.unlock();
        // Only this thread sets failed_: after a failure nothing more is written.
        bool written = false;
        std::exception_ptr thrown;
        try {
            written =
                !failed_ && (textured ? file_.texturedMesh(record) : file_.colouredMesh(record));
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
        writing_ = false;
        failed_ = failed_ || !written;
        if (thrown && !thrown_)
            thrown_ = thrown;
        changed_.notify_all();
    }
}
