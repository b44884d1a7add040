// Runs work on an untrusted model in a child process with a memory and a time
// limit, so that a file which makes the model library allocate without end,
// loop or crash costs the caller one clear line and nothing else. The child
// dies with its caller, carries its own CPU limit and never writes a core
// file; a caller stopped by SIGINT, SIGTERM or SIGHUP stops the child first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "tools/model/step_result.h"

struct GuardLimits {
    std::uint64_t addressSpaceBytes = 0; // 0: no address-space limit (sanitized builds)
    // Resident memory at which the child is stopped (0: none): the limit of
    // sanitized builds, whose shadow memory needs the address space.
    std::uint64_t residentBytes = 0;
    unsigned seconds = 0; // wall-clock limit; the child's CPU limit is a little more
    // The moment by which the work must end even when `seconds` would allow
    // more: the time limit of a caller that covers more than the work.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Limits for a model file of `modelBytes`: 2 GiB plus 32 bytes per byte of the
// file, at most three quarters of the machine's memory (sanitized builds: as
// resident memory, with 1 GiB more for the sanitizer's own); and the time
// the largest models take to import, scaled with a margin:
// kImportBaseSeconds plus one second per kImportBytesPerSecond of the file.
// SCENETOOL_IMPORT_SECONDS overrides the time (tests).
inline constexpr unsigned kImportBaseSeconds = 10;
inline constexpr std::uint64_t kImportBytesPerSecond = 4ULL << 20;
// Sanitized builds do the same work about three times slower.
#ifdef SV_SANITIZED
inline constexpr unsigned kImportSlowdown = 3;
#else
inline constexpr unsigned kImportSlowdown = 1;
#endif
GuardLimits guardLimitsFor(std::uint64_t modelBytes);

// Runs work() in a child process under the limits and returns its result:
// the status it ended with (0 to 255) and its reason, which comes back from
// the child as a value. A child that is stopped by the time limit (or the
// deadline), the memory limit or by a signal gives status 1 and the reason
// "LABEL: WHY". What the child prints goes to passOn, except the model
// library's own assertion text and sanitizer reports whose code is the
// library's (folded into that reason); a sanitizer report on our own code is
// passed on whole.
StepResult runGuarded(const std::function<StepResult()>& work, const GuardLimits& limits,
                      const std::string& label, std::ostream& passOn);

// While one lives (the outermost of nested ones), SIGINT, SIGTERM and SIGHUP
// do not end the process but are noted: runGuarded stops its child at once,
// and the caller removes what the work wrote before it ends. Made before
// anything is written, so that no moment leaves it behind.
class StopSignalWatch {
  public:
    StopSignalWatch();
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;
};

// The stop signal noted since the outermost StopSignalWatch was made, 0 when
// none was.
int guardInterruption();

// When a stop signal was noted: ends the process by it (default action),
// else returns.
void endByGuardSignal();
