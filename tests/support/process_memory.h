// Test support: the resident memory of the test process, for tests that check memory stays
// steady across many loads or rebuilds.
#pragma once

// Resident memory of this process in KiB, from /proc/self/status; -1 when it cannot be read.
long long residentKiB();
