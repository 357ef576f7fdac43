// The application every launch variant starts: a freestanding static program with no C runtime,
// so that its own start costs the kernel's execve and little else and the launchers' costs stand
// out. Without arguments it exits at once with status 0. With the argument "check" it reads
// /proc/self/status and exits 0 only when no-new-privileges is set and a seccomp filter is in
// force, so the harness can prove that a variant really filtered the program it timed.

#define SYS_read 0
#define SYS_open 2
#define SYS_close 3
#define SYS_exit_group 231

static long sys3(long nr, long a, long b, long c) {
  long ret;
  __asm__ volatile("syscall"
                   : "=a"(ret)
                   : "a"(nr), "D"(a), "S"(b), "d"(c)
                   : "rcx", "r11", "memory");
  return ret;
}

static _Noreturn void exitGroup(int status) {
  for (;;) sys3(SYS_exit_group, status, 0, 0);
}

static int startsWith(const char* s, const char* prefix) {
  while (*prefix)
    if (*s++ != *prefix++) return 0;
  return 1;
}

// True when the text holds a line that is exactly `line`.
static int hasLine(const char* text, long len, const char* line) {
  long i = 0;
  while (i < len) {
    if (startsWith(text + i, line)) {
      const char* p = line;
      long j = i;
      while (*p) ++p, ++j;
      if (j == len || text[j] == '\n') return 1;
    }
    while (i < len && text[i] != '\n') ++i;
    ++i;
  }
  return 0;
}

static int checkFiltered(void) {
  static char buf[8192];
  long fd = sys3(SYS_open, (long)"/proc/self/status", 0, 0);
  if (fd < 0) return 2;
  long len = 0;
  for (;;) {
    long n = sys3(SYS_read, fd, (long)(buf + len), (long)(sizeof buf - 1 - len));
    if (n < 0) return 3;
    if (n == 0) break;
    len += n;
    if (len == (long)sizeof buf - 1) break;
  }
  sys3(SYS_close, fd, 0, 0);
  buf[len] = 0;
  if (!hasLine(buf, len, "NoNewPrivs:\t1")) return 4;
  if (!hasLine(buf, len, "Seccomp:\t2")) return 5;
  return 0;
}

// Called from _start with the initial stack: argc, then the argument pointers.
__attribute__((used)) static _Noreturn void cstart(long* sp) {
  long argc = sp[0];
  char** argv = (char**)(sp + 1);
  if (argc > 1 && startsWith(argv[1], "check") && argv[1][5] == 0) exitGroup(checkFiltered());
  exitGroup(0);
}

__asm__(
    ".text\n"
    ".global _start\n"
    "_start:\n"
    "  xor %rbp, %rbp\n"
    "  mov %rsp, %rdi\n"
    "  and $-16, %rsp\n"
    "  call cstart\n"
    "  hlt\n");
