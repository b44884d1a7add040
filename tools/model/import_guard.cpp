#include "tools/model/import_guard.h"

#include "tools/model/printable_text.h"

#ifdef SV_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

GuardLimits guardLimitsFor(std::uint64_t modelBytes) {
    GuardLimits limits;
    const auto pages = static_cast<std::uint64_t>(std::max(0L, ::sysconf(_SC_PHYS_PAGES)));
    const auto pageSize = static_cast<std::uint64_t>(std::max(0L, ::sysconf(_SC_PAGESIZE)));
    const std::uint64_t ram = pages * pageSize;
    std::uint64_t bytes = (2ULL << 30) + std::min<std::uint64_t>(modelBytes, 1ULL << 40) * 32;
    if (ram > 0)
        bytes = std::min(bytes, ram / 4 * 3);
    bytes = std::max<std::uint64_t>(bytes, 1ULL << 30);
#ifdef SV_SANITIZED
    limits.residentBytes = bytes + (1ULL << 30);
#else
    limits.addressSpaceBytes = bytes;
#endif
    limits.seconds = static_cast<unsigned>(
        (kImportBaseSeconds +
         std::min<std::uint64_t>((modelBytes + kImportBytesPerSecond - 1) / kImportBytesPerSecond,
                                 1000000)) *
        kImportSlowdown);
    if (const char* s = std::getenv("SCENETOOL_IMPORT_SECONDS"); s != nullptr) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(s, &end, 10);
        if (end != s && *end == '\0' && v > 0 && v < 100000)
            limits.seconds = static_cast<unsigned>(v);
    }
    return limits;
}

namespace {

// The stop signal noted while a StopSignalWatch lives (set by its handler).
volatile std::sig_atomic_t g_interruption = 0;
int g_watchDepth = 0;

void noteInterruption(int sig) {
    g_interruption = sig;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kStopSignals)];

// Resident memory of a process, 0 when it cannot be read.
std::uint64_t residentBytesOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return 0;
    unsigned long long size = 0, resident = 0;
    const int got = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    return got == 2 ? resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Sets up the child before its work: dies with the parent, no core file,
// its own CPU limit, the address-space limit.
void prepareChild(pid_t parent, const GuardLimits& limits) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) // the parent died before the line above
        ::_exit(1);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
#ifndef SV_SANITIZED
    // Nor through a core handler that ignores the limit (the leak checker of
    // sanitized builds needs the process traceable).
    ::prctl(PR_SET_DUMPABLE, 0);
#endif
    if (limits.seconds > 0) {
        const rlim_t cpu = static_cast<rlim_t>(limits.seconds) + 2;
        const rlimit rl{cpu, cpu + 1};
        ::setrlimit(RLIMIT_CPU, &rl);
    }
    if (limits.addressSpaceBytes > 0) {
        const rlimit rl{limits.addressSpaceBytes, limits.addressSpaceBytes};
        ::setrlimit(RLIMIT_AS, &rl);
    }
    // The stop signals act on the child as by default (the parent's handlers
    // are for the parent).
    for (const int sig : kStopSignals)
        std::signal(sig, SIG_DFL);
}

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

// Forwards the child's stderr to err segment by segment (a segment ends at
// '\n' or '\r', so progress lines pass at once), holding back the library's
// own assertion text and the sanitizer reports on the library's code.
class StderrRelay {
  public:
    explicit StderrRelay(std::ostream& err) : err_(err) {}
    void take(const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            pending_.push_back(data[i]);
            if (data[i] == '\n' || data[i] == '\r')
                flushSegment();
        }
    }
    void finish() {
        if (!pending_.empty())
            flushSegment();
        if (inReport_)
            endReport();
    }
    const std::string& held() const { return held_; }
    bool heldReport() const { return heldReport_; }

  private:
    static bool reportStart(const std::string& segment) {
        return segment.rfind("=================", 0) == 0 ||
               (segment.rfind("==", 0) == 0 && (segment.find("==ERROR: ") != std::string::npos ||
                                                segment.find("Sanitizer") != std::string::npos)) ||
               segment.find("Sanitizer:DEADLYSIGNAL") != std::string::npos;
    }
    void endReport() {
        inReport_ = false;
        lastHeld_ = libraryReport(report_);
        if (lastHeld_)
            heldReport_ = true;
        else
            err_ << report_ << std::flush;
        report_.clear();
    }
    // The sanitizer's last word after a report ("==PID==ABORTING").
    static bool reportEnd(const std::string& segment) {
        return segment.rfind("==", 0) == 0 && segment.find("==ABORTING") != std::string::npos;
    }
    void flushSegment() {
        if (!inReport_ && reportEnd(pending_)) {
            if (!lastHeld_)
                err_ << pending_ << std::flush;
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
            err_ << pending_ << std::flush;
        }
        pending_.clear();
    }
    std::ostream& err_;
    std::string pending_;
    std::string held_;
    std::string report_;
    bool inReport_ = false;
    bool heldReport_ = false;
    bool lastHeld_ = false; // the last report ended was held back
};

} // namespace

StopSignalWatch::StopSignalWatch() {
    if (g_watchDepth++ > 0)
        return;
    g_interruption = 0;
    struct sigaction action {};
    action.sa_handler = noteInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: a waiting poll() returns at once
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        ::sigaction(kStopSignals[i], &action, &g_previous[i]);
}

StopSignalWatch::~StopSignalWatch() {
    if (--g_watchDepth > 0)
        return;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
}

int runGuarded(const std::function<int()>& work, const GuardLimits& limits,
               const std::string& label, std::ostream& err) {
    const std::string name = printableText(label);
    err.flush();
    std::fflush(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        err << "scenetool: " << name << ": cannot start the import: " << std::strerror(errno)
            << "\n";
        return 1;
    }
    const StopSignalWatch watch;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        err << "scenetool: " << name << ": cannot start the import: " << std::strerror(errno)
            << "\n";
        return 1;
    }
    if (child == 0) {
        // Set up before its stderr becomes the pipe: a child whose stderr is
        // the pipe dies with its parent.
        prepareChild(parent, limits);
        ::close(pipeFds[0]);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[1]);
        const int status = work();
        std::cerr.flush();
        std::cout.flush();
#ifdef SV_SANITIZED
        // Leaks are looked for now, so that the work's own status is the
        // exit status (the checker's report passes the relay like any other).
        __lsan_do_recoverable_leak_check();
#endif
        // The caller's exit handlers and static objects are the caller's: the
        // child ends without running them.
        std::fflush(nullptr);
        ::_exit(status & 0xFF);
    }
    ::close(pipeFds[1]);
    StderrRelay relay(err);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
    const bool callerDeadline = limits.deadline && *limits.deadline < deadline;
    if (callerDeadline)
        deadline = *limits.deadline;
    enum class Stop { none, time, memory, signal } stop = Stop::none;
    std::uint64_t resident = 0;
    // Checks the limits; kills the child when one is passed.
    auto check = [&] {
        if (stop != Stop::none)
            return;
        if (g_interruption != 0)
            stop = Stop::signal;
        else if (std::chrono::steady_clock::now() >= deadline)
            stop = Stop::time;
        else if (limits.residentBytes > 0 &&
                 (resident = residentBytesOf(child)) > limits.residentBytes)
            stop = Stop::memory;
        if (stop != Stop::none)
            ::kill(child, SIGKILL);
    };
    const int pollMs = limits.residentBytes > 0 ? 50 : 1000;
    bool open = true;
    char buffer[4096];
    while (open) {
        check();
        if (stop != Stop::none)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::clamp<long long>(left, 0, pollMs)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0)
                relay.take(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                open = false; // the child (and anything it started) closed stderr
        }
    }
    ::close(pipeFds[0]);
    relay.finish();
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            break;
        check();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    switch (stop) {
    case Stop::signal:
        err << "scenetool: " << name << ": the import was interrupted\n";
        return 1;
    case Stop::time:
        if (callerDeadline)
            err << "scenetool: " << name << ": the import was stopped at the time limit\n";
        else
            err << "scenetool: " << name << ": the import took longer than " << limits.seconds
                << " s and was stopped\n";
        return 1;
    case Stop::memory:
        err << "scenetool: " << name << ": the import needed more than "
            << (limits.residentBytes >> 20) << " MiB of memory and was stopped\n";
        return 1;
    case Stop::none:
        break;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (sig == SIGXCPU) {
        err << "scenetool: " << name << ": the import used more than " << limits.seconds
            << " s of processor time and was stopped\n";
        return 1;
    }
    if (!relay.held().empty()) {
        err << "scenetool: " << name << ": the model library stopped on an inconsistent file ("
            << relay.held() << ")\n";
        return 1;
    }
    err << "scenetool: " << name << ": the model library stopped on signal " << sig << " ("
        << (sig == SIGKILL ? "out of memory" : strsignal(sig)) << ") while reading the file\n";
    return 1;
}

int guardInterruption() {
    return g_interruption;
}

void endByGuardSignal() {
    const int sig = g_interruption;
    if (sig == 0)
        return;
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    ::_exit(128 + sig);
}
