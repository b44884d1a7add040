#include "tools/model/child_confinement.h"

#include <linux/landlock.h>
#include <seccomp.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Rights of Landlock's first versions (the later ones are added by version).
constexpr std::uint64_t kFsAbi1 =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
    LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM;
constexpr std::uint64_t kFsRefer = 1ULL << 13;    // version 2
constexpr std::uint64_t kFsTruncate = 1ULL << 14; // version 3

constexpr std::uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

struct RulesetAttr {
    std::uint64_t handledAccessFs;
};

struct PathBeneathAttr {
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
} __attribute__((packed));

long landlockCreateRuleset(const RulesetAttr* attr, std::size_t size, std::uint32_t flags) {
    return ::syscall(SYS_landlock_create_ruleset, attr, size, flags);
}

bool addPath(int ruleset, const std::string& path, std::uint64_t access) {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT; // nothing there to allow
    PathBeneathAttr rule{access, fd};
    const long added =
        ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    ::close(fd);
    return added == 0;
}

// Landlock: read under readRoots, read and write under writeFolder. Returns
// the version applied (0 when the kernel has none), or -1 with `error`.
int applyLandlock(const std::vector<std::string>& readRoots, const std::string& writeFolder,
                  std::string& error) {
    const long abi = landlockCreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1)
        return 0;
    std::uint64_t handled = kFsAbi1;
    if (abi >= 2)
        handled |= kFsRefer;
    if (abi >= 3)
        handled |= kFsTruncate;
    const RulesetAttr attr{handled};
    const long ruleset = landlockCreateRuleset(&attr, sizeof attr, 0);
    if (ruleset < 0) {
        error = std::string("cannot create a ruleset: ") + std::strerror(errno);
        return -1;
    }
    const int fd = static_cast<int>(ruleset);
    bool ok = true;
    for (const std::string& root : readRoots)
        ok = ok && addPath(fd, root, kRead);
    // Writing: files made, written, cut and removed in the staging folder.
    const std::uint64_t write = kRead | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                                (abi >= 3 ? kFsTruncate : 0);
    ok = ok && addPath(fd, writeFolder, write);
    // The process's own entries (the sanitizer reads its maps for reports).
    ok =
        ok && addPath(fd, "/proc/self", LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR);
    if (!ok) {
        error = std::string("cannot add a rule: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (::syscall(SYS_landlock_restrict_self, fd, 0) != 0) {
        error = std::string("cannot restrict: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    ::close(fd);
    return static_cast<int>(abi);
}

// seccomp: every system call allowed except those that reach the network,
// start programs or processes, or touch other processes; they fail with
// EPERM (EACCES for sockets), so that the child gets an error, not a kill.
bool applySeccomp(std::string& error) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (ctx == nullptr) {
        error = "cannot make a filter";
        return false;
    }
    const auto deny = SCMP_ACT_ERRNO(EPERM);
    int rc = 0;
    auto rule = [&](std::uint32_t action, int call) {
        if (rc == 0)
            rc = seccomp_rule_add(ctx, action, call, 0);
    };
    // The network (and local sockets: another way out).
    rule(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket));
    rule(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socketpair));
    // Programs.
    rule(deny, SCMP_SYS(execve));
    rule(deny, SCMP_SYS(execveat));
    // Processes: fork, vfork and clone without a shared address space (a
    // thread shares it); clone3 hides its flags, so it is reported missing
    // and the C library falls back to clone.
    rule(deny, SCMP_SYS(fork));
    rule(deny, SCMP_SYS(vfork));
    rule(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
    if (rc == 0)
        rc = seccomp_rule_add(ctx, deny, SCMP_SYS(clone), 1,
                              SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_VM | CLONE_THREAD, 0));
    if (rc == 0)
        rc = seccomp_rule_add(
            ctx, deny, SCMP_SYS(clone), 1,
            SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_VM | CLONE_VFORK, CLONE_VM | CLONE_VFORK));
    // Other processes: signals only to itself, no tracing, no reading or
    // writing their memory, no handles on them.
    const auto self = static_cast<scmp_datum_t>(::getpid());
    if (rc == 0)
        rc = seccomp_rule_add(ctx, deny, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_NE, self));
    if (rc == 0)
        rc = seccomp_rule_add(ctx, deny, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_NE, self));
    rule(deny, SCMP_SYS(tkill));
    rule(deny, SCMP_SYS(rt_sigqueueinfo));
    rule(deny, SCMP_SYS(rt_tgsigqueueinfo));
#ifndef SV_SANITIZED
    // (The leak checker of sanitized builds traces the process's own threads.)
    rule(deny, SCMP_SYS(ptrace));
#endif
    rule(deny, SCMP_SYS(process_vm_readv));
    rule(deny, SCMP_SYS(process_vm_writev));
    rule(deny, SCMP_SYS(pidfd_open));
    rule(deny, SCMP_SYS(pidfd_getfd));
    rule(deny, SCMP_SYS(pidfd_send_signal));
    rule(deny, SCMP_SYS(setpriority));
    rule(deny, SCMP_SYS(sched_setaffinity));
    // The system: mounts, name spaces, kernel keys and programs, io_uring
    // (a way around the filter), page-fault handlers.
    for (const int call :
         {SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(unshare), SCMP_SYS(setns), SCMP_SYS(chroot),
          SCMP_SYS(pivot_root), SCMP_SYS(bpf), SCMP_SYS(perf_event_open), SCMP_SYS(keyctl),
          SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(io_uring_setup), SCMP_SYS(userfaultfd),
          SCMP_SYS(kexec_load), SCMP_SYS(init_module), SCMP_SYS(finit_module), SCMP_SYS(reboot),
          SCMP_SYS(swapon), SCMP_SYS(swapoff)})
        rule(deny, call);
    if (rc == 0)
        rc = seccomp_load(ctx);
    seccomp_release(ctx);
    if (rc != 0) {
        error = std::string("cannot load the filter: ") + std::strerror(-rc);
        return false;
    }
    return true;
}

} // namespace

std::string Confinement::describe() const {
    std::string line;
    if (landlockAbi > 0)
        line = "file access confined (Landlock version " + std::to_string(landlockAbi) + ")";
    else if (!landlockError.empty())
        line = "file access not confined (Landlock: " + landlockError + ")";
    else
        line = "file access not confined (the kernel lacks Landlock)";
    if (seccomp)
        line += ", system calls filtered (seccomp)";
    else
        line += ", system calls not filtered (seccomp: " +
                (seccompError.empty() ? std::string("not available") : seccompError) + ")";
    return line;
}

Confinement confineImportChild(const std::vector<std::string>& readRoots,
                               const std::string& writeFolder) {
    Confinement c;
    // Both need it; it also keeps a set-user-ID program from gaining rights.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        c.landlockError = c.seccompError = std::string("no_new_privs: ") + std::strerror(errno);
        return c;
    }
    const int abi = applyLandlock(readRoots, writeFolder, c.landlockError);
    c.landlockAbi = abi > 0 ? abi : 0;
    c.seccomp = applySeccomp(c.seccompError);
    return c;
}
