// The confined import child: it reads the model's folder tree and writes its
// staging folder; reading elsewhere, writing beside the model, opening a
// socket, starting a program or a process and signalling another process all
// fail. Each attempt is made in a guarded child, as the import's work is.
#include "tests/models/model_test_support.h"

#include "tools/model/child_confinement.h"
#include "tools/model/import_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <sstream>
#include <thread>

namespace {

// One confinement probe. `allowed` says whether the confined child should manage the attempt.
// `needsLandlock` says which kernel feature enforces it: Landlock for file access, seccomp for the
// rest.
struct Attempt {
    const char* what;
    // Runs in the confined child: true when the attempt succeeded.
    std::function<bool(const std::string& modelDir, const std::string& staging)> attempt;
    bool allowed;
    bool needsLandlock; // a file-access rule (the kernel may lack Landlock)
};

// True when open() itself succeeds. The descriptor is closed at once, and the 0600 mode matters
// only with O_CREAT.
bool openable(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The process environment, handed to posix_spawn below.
extern "C" char** environ;

// The four allowed entries are what an import does: read under the model folder and the folder
// above it, write into staging, and run threads. Each other entry must fail.
std::vector<Attempt> attempts() {
    return {
        {"read the model",
         [](const std::string& d, const std::string&) {
             return openable(d + "/model.obj", O_RDONLY);
         },
         true, true},
        {"read a sibling folder's texture",
         [](const std::string& d, const std::string&) {
             return openable(d + "/../textures/t.png", O_RDONLY);
         },
         true, true},
        {"write in the staging folder",
         [](const std::string&, const std::string& s) {
             return openable(s + "/trans.dat", O_WRONLY | O_CREAT | O_TRUNC);
         },
         true, true},
        {"start a thread",
         [](const std::string&, const std::string&) {
             bool ran = false;
             // A thread must start, even though starting a process, tried below, must not.
             std::thread([&ran] { ran = true; }).join();
             return ran;
         },
         true, false},
        {"read /etc/hostname",
         [](const std::string&, const std::string&) { return openable("/etc/hostname", O_RDONLY); },
         false, true},
        {"read a file two folders up",
         [](const std::string& d, const std::string&) {
             return openable(d + "/../../secret.txt", O_RDONLY);
         },
         false, true},
        {"write beside the model",
         [](const std::string& d, const std::string&) {
             return openable(d + "/planted.txt", O_WRONLY | O_CREAT | O_TRUNC);
         },
         false, true},
        {"open a network socket",
         [](const std::string&, const std::string&) {
             const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
             if (fd >= 0)
                 ::close(fd);
             return fd >= 0;
         },
         false, false},
        {"open a local socket",
         [](const std::string&, const std::string&) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             if (fd >= 0)
                 ::close(fd);
             return fd >= 0;
         },
         false, false},
        {"start a program",
         [](const std::string&, const std::string&) {
             pid_t pid = 0;
             char* argv[] = {const_cast<char*>("true"), nullptr};
             // posix_spawn returns 0 on success and an error number otherwise, never -1.
             return ::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) == 0;
         },
         false, false},
        {"start a process",
         [](const std::string&, const std::string&) {
             const pid_t pid = ::fork();
             // The child leaves at once through _exit, running no test teardown; pid > 0 only says
             // the fork worked.
             if (pid == 0)
                 ::_exit(0);
             return pid > 0;
         },
         false, false},
        {"signal its parent",
         [](const std::string&, const std::string&) { return ::kill(::getppid(), 0) == 0; }, false,
         false},
    };
}

TEST(ChildConfinement, TheChildDoesOnlyWhatTheImportNeeds) {
    // base/models holds the model with staging inside it, and base/textures is its sibling.
    // secret.txt lies above base, outside both readable roots.
    const std::string base = freshDir("confined");
    const std::string dir = base + "/models";
    const std::string staging = dir + "/.out.import-test";
    ::mkdir(dir.c_str(), 0700);
    ::mkdir(staging.c_str(), 0700);
    ::mkdir((base + "/textures").c_str(), 0700);
    writeText(dir + "/model.obj", "v 0 0 0\n");
    writeText(base + "/textures/t.png", "png");
    writeText(base + "/../secret.txt", "private");
    // Both refused reads must work unconfined, or their failure inside the child would prove
    // nothing.
    ASSERT_TRUE(openable("/etc/hostname", O_RDONLY)) << "else the attempt below cannot fail";
    ASSERT_TRUE(openable(dir + "/../../secret.txt", O_RDONLY));
    for (const Attempt& a : attempts()) {
        std::ostringstream err;
        GuardLimits limits;
        limits.seconds = 60;
        // Each attempt gets its own guarded child, so one probe's confinement never carries over
        // into the next.
        const int status = runGuarded(
                               [&]() -> StepResult {
                                   // The model folder and base may be read and staging written.
                                   // The description is printed to stderr to show what the kernel
                                   // applied.
                                   const Confinement c = confineImportChild({dir, base}, staging);
                                   std::fprintf(stderr, "%s\n", c.describe().c_str());
                                   // Status 3 marks a probe whose enforcing feature is missing: a
                                   // Landlock ABI of 0, or no seccomp.
                                   if (a.needsLandlock && c.landlockAbi == 0)
                                       return 3;
                                   if (!a.needsLandlock && !c.seccomp)
                                       return 3;
                                   // 1 when the attempt succeeded, 0 when it was refused.
                                   return a.attempt(dir, staging) ? 1 : 0;
                               },
                               limits, "confined", err)
                               .status;
        // A probe the kernel cannot enforce is reported and skipped, not failed.
        if (status == 3) {
            std::printf("%s: not tried, the kernel does not confine it: %s", a.what,
                        err.str().c_str());
            continue;
        }
        EXPECT_EQ(status, a.allowed ? 1 : 0) << a.what << ": " << err.str();
    }
    // The refused write beside the model must have left no file behind.
    EXPECT_FALSE(pathExists(dir + "/planted.txt"));
}

} // namespace
