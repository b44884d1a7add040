#include "tools/model/child_output_relay.h"

namespace {

// Messages the model library prints itself before it aborts ("ai_assert
// failure in FILE(LINE): EXPRESSION"): held back and folded into the one line
// that reports the stop.
constexpr const char kLibraryAssert[] = "ai_assert failure";

// A frame of a sanitizer report that belongs to the sanitizer's runtime, the
// C and C++ runtime libraries or the allocator, not to the code that called
// them.
bool runtimeFrame(const std::string& line) {
    for (const char* mark :
         {"libasan", "libubsan", "liblsan", "libc.so", "libstdc++.so", "libgcc_s",
          " in operator new", " in operator delete", " in malloc", " in calloc", " in realloc",
          " in free", " in __interceptor_", " in __asan", " in __sanitizer", " in __lsan",
          " in __libc_start", " in _start", " in __cxa_"})
        if (line.find(mark) != std::string::npos)
            return true;
    return false;
}

// True when the sanitizer report's stacks start (past the runtime's frames)
// in the model library: the library's own fault, not ours.
bool libraryReport(const std::string& report) {
    bool any = false;
    bool atStackStart = true;
    std::size_t from = 0;
    while (from < report.size()) {
        std::size_t end = report.find('\n', from);
        if (end == std::string::npos)
            end = report.size();
        const std::string line = report.substr(from, end - from);
        from = end + 1;
        const auto first = line.find_first_not_of(' ');
        const bool frame = first != std::string::npos && line[first] == '#';
        if (!frame) {
            atStackStart = true;
            continue;
        }
        if (!atStackStart || runtimeFrame(line))
            continue;
        atStackStart = false; // the first frame of this stack past the runtime
        any = true;
        if (line.find("libassimp") == std::string::npos)
            return false;
    }
    return any;
}

// The start of a sanitizer report, and the sanitizer's last word after one
// ("==PID==ABORTING").
bool reportStart(const std::string& segment) {
    return segment.rfind("=================", 0) == 0 ||
           (segment.rfind("==", 0) == 0 && (segment.find("==ERROR: ") != std::string::npos ||
                                            segment.find("Sanitizer") != std::string::npos)) ||
           segment.find("Sanitizer:DEADLYSIGNAL") != std::string::npos;
}

bool reportEnd(const std::string& segment) {
    return segment.rfind("==", 0) == 0 && segment.find("==ABORTING") != std::string::npos;
}

} // namespace

void ChildOutputRelay::take(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        pending_.push_back(data[i]);
        if (data[i] == '\n' || data[i] == '\r')
            flushSegment();
    }
}

void ChildOutputRelay::finish() {
    if (!pending_.empty())
        flushSegment();
    if (inReport_)
        endReport();
}

void ChildOutputRelay::endReport() {
    inReport_ = false;
    lastHeld_ = libraryReport(report_);
    if (!lastHeld_)
        out_ << report_ << std::flush;
    report_.clear();
}

void ChildOutputRelay::flushSegment() {
    if (!inReport_ && reportEnd(pending_)) {
        if (!lastHeld_)
            out_ << pending_ << std::flush;
    } else if (inReport_ || reportStart(pending_)) {
        inReport_ = true;
        report_ += pending_;
        if (pending_.rfind("SUMMARY: ", 0) == 0)
            endReport();
    } else if (pending_.rfind(kLibraryAssert, 0) == 0) {
        held_ = pending_;
        while (!held_.empty() && (held_.back() == '\n' || held_.back() == '\r'))
            held_.pop_back();
    } else {
        out_ << pending_ << std::flush;
    }
    pending_.clear();
}
