#include "tools/model/import_guard.h"

#include <poll.h>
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
#ifndef SV_SANITIZED
    const auto pages = static_cast<std::uint64_t>(std::max(0L, ::sysconf(_SC_PHYS_PAGES)));
    const auto pageSize = static_cast<std::uint64_t>(std::max(0L, ::sysconf(_SC_PAGESIZE)));
    const std::uint64_t ram = pages * pageSize;
    std::uint64_t bytes = (2ULL << 30) + std::min<std::uint64_t>(modelBytes, 1ULL << 40) * 32;
    if (ram > 0)
        bytes = std::min(bytes, ram / 4 * 3);
    limits.addressSpaceBytes = std::max<std::uint64_t>(bytes, 1ULL << 30);
#endif
    limits.seconds =
        static_cast<unsigned>(120 + std::min<std::uint64_t>(modelBytes / (2ULL << 20), 1000000));
    if (const char* s = std::getenv("SCENETOOL_IMPORT_SECONDS"); s != nullptr) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(s, &end, 10);
        if (end != s && *end == '\0' && v > 0 && v < 100000)
            limits.seconds = static_cast<unsigned>(v);
    }
    return limits;
}

namespace {

// Messages the model library prints itself before it aborts ("ai_assert
// failure in FILE(LINE): EXPRESSION"): held back and folded into the one line
// that reports the stop.
constexpr const char kLibraryAssert[] = "ai_assert failure";

// Forwards the child's stderr to err segment by segment (a segment ends at
// '\n' or '\r', so progress lines pass at once), holding back the library's
// own assertion text.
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
    }
    const std::string& held() const { return held_; }

  private:
    void flushSegment() {
        if (pending_.rfind(kLibraryAssert, 0) == 0) {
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
};

} // namespace

int runGuarded(const std::function<int()>& work, const GuardLimits& limits,
               const std::string& label, std::ostream& err) {
    err.flush();
    std::fflush(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        err << "scenetool: " << label << ": cannot start the import: " << std::strerror(errno)
            << "\n";
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        err << "scenetool: " << label << ": cannot start the import: " << std::strerror(errno)
            << "\n";
        return 1;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[1]);
        if (limits.addressSpaceBytes > 0) {
            const rlimit rl{limits.addressSpaceBytes, limits.addressSpaceBytes};
            ::setrlimit(RLIMIT_AS, &rl);
        }
        const int status = work();
        std::cerr.flush();
        std::exit(status & 0xFF);
    }
    ::close(pipeFds[1]);
    StderrRelay relay(err);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
    const bool callerDeadline = limits.deadline && *limits.deadline < deadline;
    if (callerDeadline)
        deadline = *limits.deadline;
    bool timedOut = false;
    bool open = true;
    char buffer[4096];
    while (open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        pollfd pfd{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1000)));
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
        if (!timedOut && std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
            ::kill(child, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (timedOut) {
        if (callerDeadline)
            err << "scenetool: " << label << ": the import was stopped at the time limit\n";
        else
            err << "scenetool: " << label << ": the import took longer than " << limits.seconds
                << " s and was stopped\n";
        return 1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (!relay.held().empty()) {
        err << "scenetool: " << label << ": the model library stopped on an inconsistent file ("
            << relay.held() << ")\n";
        return 1;
    }
    err << "scenetool: " << label << ": the model library stopped on signal " << sig << " ("
        << (sig == SIGKILL ? "out of memory" : strsignal(sig)) << ") while reading the file\n";
    return 1;
}
