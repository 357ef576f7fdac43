// The x86-64 Linux system-call names, 0 to 322, and the exact name lookup.
#include <algorithm>
#include <array>

#include "seccomp/seccomp.hpp"

namespace seccomp {

namespace {

// Row i is the name of system call i. Numbers the kernel reserves without a working call
// behind them keep their rows, so a policy may name them like any other call.
// clang-format off
constexpr std::array<std::string_view, 323> syscallTable = {
    /*   0 */ "read", "write", "open", "close", "stat",
    /*   5 */ "fstat", "lstat", "poll", "lseek", "mmap",
    /*  10 */ "mprotect", "munmap", "brk", "rt_sigaction", "rt_sigprocmask",
    /*  15 */ "rt_sigreturn", "ioctl", "pread64", "pwrite64", "readv",
    /*  20 */ "writev", "access", "pipe", "select", "sched_yield",
    /*  25 */ "mremap", "msync", "mincore", "madvise", "shmget",
    /*  30 */ "shmat", "shmctl", "dup", "dup2", "pause",
    /*  35 */ "nanosleep", "getitimer", "alarm", "setitimer", "getpid",
    /*  40 */ "sendfile", "socket", "connect", "accept", "sendto",
    /*  45 */ "recvfrom", "sendmsg", "recvmsg", "shutdown", "bind",
    /*  50 */ "listen", "getsockname", "getpeername", "socketpair", "setsockopt",
    /*  55 */ "getsockopt", "clone", "fork", "vfork", "execve",
    /*  60 */ "exit", "wait4", "kill", "uname", "semget",
    /*  65 */ "semop", "semctl", "shmdt", "msgget", "msgsnd",
    /*  70 */ "msgrcv", "msgctl", "fcntl", "flock", "fsync",
    /*  75 */ "fdatasync", "truncate", "ftruncate", "getdents", "getcwd",
    /*  80 */ "chdir", "fchdir", "rename", "mkdir", "rmdir",
    /*  85 */ "creat", "link", "unlink", "symlink", "readlink",
    /*  90 */ "chmod", "fchmod", "chown", "fchown", "lchown",
    /*  95 */ "umask", "gettimeofday", "getrlimit", "getrusage", "sysinfo",
    /* 100 */ "times", "ptrace", "getuid", "syslog", "getgid",
    /* 105 */ "setuid", "setgid", "geteuid", "getegid", "setpgid",
    /* 110 */ "getppid", "getpgrp", "setsid", "setreuid", "setregid",
    /* 115 */ "getgroups", "setgroups", "setresuid", "getresuid", "setresgid",
    /* 120 */ "getresgid", "getpgid", "setfsuid", "setfsgid", "getsid",
    /* 125 */ "capget", "capset", "rt_sigpending", "rt_sigtimedwait", "rt_sigqueueinfo",
    /* 130 */ "rt_sigsuspend", "sigaltstack", "utime", "mknod", "uselib",
    /* 135 */ "personality", "ustat", "statfs", "fstatfs", "sysfs",
    /* 140 */ "getpriority", "setpriority", "sched_setparam", "sched_getparam", "sched_setscheduler",
    /* 145 */ "sched_getscheduler", "sched_get_priority_max", "sched_get_priority_min", "sched_rr_get_interval", "mlock",
    /* 150 */ "munlock", "mlockall", "munlockall", "vhangup", "modify_ldt",
    /* 155 */ "pivot_root", "_sysctl", "prctl", "arch_prctl", "adjtimex",
    /* 160 */ "setrlimit", "chroot", "sync", "acct", "settimeofday",
    /* 165 */ "mount", "umount2", "swapon", "swapoff", "reboot",
    /* 170 */ "sethostname", "setdomainname", "iopl", "ioperm", "create_module",
    /* 175 */ "init_module", "delete_module", "get_kernel_syms", "query_module", "quotactl",
    /* 180 */ "nfsservctl", "getpmsg", "putpmsg", "afs_syscall", "tuxcall",
    /* 185 */ "security", "gettid", "readahead", "setxattr", "lsetxattr",
    /* 190 */ "fsetxattr", "getxattr", "lgetxattr", "fgetxattr", "listxattr",
    /* 195 */ "llistxattr", "flistxattr", "removexattr", "lremovexattr", "fremovexattr",
    /* 200 */ "tkill", "time", "futex", "sched_setaffinity", "sched_getaffinity",
    /* 205 */ "set_thread_area", "io_setup", "io_destroy", "io_getevents", "io_submit",
    /* 210 */ "io_cancel", "get_thread_area", "lookup_dcookie", "epoll_create", "epoll_ctl_old",
    /* 215 */ "epoll_wait_old", "remap_file_pages", "getdents64", "set_tid_address", "restart_syscall",
    /* 220 */ "semtimedop", "fadvise64", "timer_create", "timer_settime", "timer_gettime",
    /* 225 */ "timer_getoverrun", "timer_delete", "clock_settime", "clock_gettime", "clock_getres",
    /* 230 */ "clock_nanosleep", "exit_group", "epoll_wait", "epoll_ctl", "tgkill",
    /* 235 */ "utimes", "vserver", "mbind", "set_mempolicy", "get_mempolicy",
    /* 240 */ "mq_open", "mq_unlink", "mq_timedsend", "mq_timedreceive", "mq_notify",
    /* 245 */ "mq_getsetattr", "kexec_load", "waitid", "add_key", "request_key",
    /* 250 */ "keyctl", "ioprio_set", "ioprio_get", "inotify_init", "inotify_add_watch",
    /* 255 */ "inotify_rm_watch", "migrate_pages", "openat", "mkdirat", "mknodat",
    /* 260 */ "fchownat", "futimesat", "newfstatat", "unlinkat", "renameat",
    /* 265 */ "linkat", "symlinkat", "readlinkat", "fchmodat", "faccessat",
    /* 270 */ "pselect6", "ppoll", "unshare", "set_robust_list", "get_robust_list",
    /* 275 */ "splice", "tee", "sync_file_range", "vmsplice", "move_pages",
    /* 280 */ "utimensat", "epoll_pwait", "signalfd", "timerfd_create", "eventfd",
    /* 285 */ "fallocate", "timerfd_settime", "timerfd_gettime", "accept4", "signalfd4",
    /* 290 */ "eventfd2", "epoll_create1", "dup3", "pipe2", "inotify_init1",
    /* 295 */ "preadv", "pwritev", "rt_tgsigqueueinfo", "perf_event_open", "recvmmsg",
    /* 300 */ "fanotify_init", "fanotify_mark", "prlimit64", "name_to_handle_at", "open_by_handle_at",
    /* 305 */ "clock_adjtime", "syncfs", "sendmmsg", "setns", "getcpu",
    /* 310 */ "process_vm_readv", "process_vm_writev", "kcmp", "finit_module", "sched_setattr",
    /* 315 */ "sched_getattr", "renameat2", "seccomp", "getrandom", "memfd_create",
    /* 320 */ "kexec_file_load", "bpf", "execveat",
};
// clang-format on

struct NameNumber {
  // Views a string literal of syscallTable, which lives as long as the program, so rows can be
  // copied and sorted without owning any text.
  std::string_view name;
  // The row's index in syscallTable, 0 to 322. Signed and 64 bits wide like the result of
  // syscallNum, which hands it out unchanged.
  std::int64_t number;
};

// The same rows sorted by name, for the lookup by name.
constexpr auto byName = [] {
  // Sized from syscallTable, so a name appended there gets its row here without a second edit. The
  // lambda runs during compilation, so no sorting is left for program start.
  std::array<NameNumber, syscallTable.size()> rows{};
  // The index has to be stored with the name before the sort, because sorting moves rows away from
  // the position that gave them their number. "seccomp" stands at index 317 in syscallTable and
  // keeps 317 wherever it ends up here.
  for (std::size_t i = 0; i < syscallTable.size(); ++i)
    rows[i] = {syscallTable[i], static_cast<std::int64_t>(i)};
  // Orders by plain character comparison, which is also how syscallNum compares; the two must stay
  // the same or the binary search would miss names that are present. In this order "_sysctl" comes
  // first, as the underscore sorts before the lower-case letters, and "writev" comes last.
  std::sort(rows.begin(), rows.end(),
            [](const NameNumber& a, const NameNumber& b) { return a.name < b.name; });
  return rows;
}();

// Relies on byName being sorted: equal names then stand next to each other, so comparing
// neighbours finds a duplicate without testing every pair. It shows only that names differ; that
// each name has the right number depends on the row order of syscallTable alone.
constexpr bool namesAreUnique() {
  // Starts at 1 because each step looks back at row i - 1.
  for (std::size_t i = 1; i < byName.size(); ++i)
    if (byName[i - 1].name == byName[i].name) return false;
  return true;
}
// Stops the build when a name is entered twice. Otherwise syscallNum would return the number of
// whichever duplicate the sort put first, and the other number could not be reached by name.
static_assert(namesAreUnique());

}  // namespace

// Binary search over byName, followed by an equality test that makes the match exact. No case
// folding, trimming or prefix matching takes place, so "Read" and "read " both give nothing while
// "read" gives 0. Callers must test for the empty result rather than for zero, since 0 is a valid
// number.
std::optional<std::int64_t> syscallNum(std::string_view name) {
  // Finds the first row whose name is not less than the wanted one, which is the place where the
  // name would be and not proof that it is there.
  auto it =
      std::lower_bound(byName.begin(), byName.end(), name,
                       [](const NameNumber& row, std::string_view n) { return row.name < n; });
  // The end test must come first, as the end iterator may not be dereferenced: "zzz" sorts after
  // "writev" and lands there. The name test rejects near hits: "rea" lands on the row of "read",
  // which differs, so the result is empty.
  if (it == byName.end() || it->name != name) return std::nullopt;
  return it->number;
}

// Gives the table in number order, not the sorted copy, so an index into the span is a system-call
// number. The span refers to static storage and stays valid for the whole run.
std::span<const std::string_view> syscallNames() { return syscallTable; }

}  // namespace seccomp
