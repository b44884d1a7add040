// Test seam: call counts and fault injection. Linked into a test program only when the test
// uses failCall, resetFaults or callCount (its own member of the retained_testing archive); it
// then installs the engine's fault hook before main() runs, so every call is counted. Programs
// and benchmarks never carry it.
#include "platform/retained/internal.h"
#include "platform/retained/testing.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace retained {

namespace {

struct FaultTable {
    std::mutex lock;
    std::map<std::string, int, std::less<>> calls;
    std::map<std::string, std::set<int>, std::less<>> armed; // absolute call numbers that fail
};

FaultTable& faults() {
    static FaultTable table;
    return table;
}

// Counts the call and says whether an armed fault makes it fail.
bool countAndFail(const char* operation) {
    FaultTable& t = faults();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.calls.find(operation);
    if (it == t.calls.end())
        it = t.calls.emplace(operation, 0).first;
    const int n = ++it->second;
    auto armed = t.armed.find(operation);
    if (armed == t.armed.end())
        return false;
    return armed->second.erase(n) > 0;
}

// Installed before main() runs, so every call of a test program is counted.
const bool hookInstalled = (faultHook = &countAndFail, true);

} // namespace

} // namespace retained

namespace retained::testing {

void failCall(const std::string& operation, int nth) {
    FaultTable& t = faults();
    std::lock_guard<std::mutex> guard(t.lock);
    const int done = t.calls[operation];
    t.armed[operation].insert(done + std::max(1, nth));
}

void resetFaults() {
    FaultTable& t = faults();
    std::lock_guard<std::mutex> guard(t.lock);
    t.calls.clear();
    t.armed.clear();
}

int callCount(const std::string& operation) {
    FaultTable& t = faults();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.calls.find(operation);
    return it == t.calls.end() ? 0 : it->second;
}

} // namespace retained::testing
