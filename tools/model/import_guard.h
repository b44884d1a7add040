// Runs work on an untrusted model in a child process with a memory and a time
// limit, so that a file which makes the model library allocate without end,
// loop or crash costs the caller one clear line and nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

struct GuardLimits {
    std::uint64_t addressSpaceBytes = 0; // 0: no memory limit (sanitized builds)
    unsigned seconds = 0;                // wall-clock limit
    // The moment by which the work must end even when `seconds` would allow
    // more: the time limit of a caller that covers more than the work.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Limits for a model file of `modelBytes`: 2 GiB plus 32 bytes per byte of the
// file, at most three quarters of the machine's memory; 120 s plus 1 s per
// 2 MB. Sanitized builds get no memory limit (their shadow memory needs the
// address space). SCENETOOL_IMPORT_SECONDS overrides the time (tests).
GuardLimits guardLimitsFor(std::uint64_t modelBytes);

// Runs work() in a child process under the limits and returns its exit status
// (0 to 255). A child that is stopped by the time limit (or the deadline) or
// by a signal gives 1, with one line "scenetool: LABEL: REASON" on err.
int runGuarded(const std::function<int()>& work, const GuardLimits& limits,
               const std::string& label, std::ostream& err);
