// The application the end-to-end tests start through the launcher. It shows what it received
// and does what its arguments tell it, so that a test can see the filter at work:
//   --sys=NR[,ARG...]  makes system call NR with up to six arguments (decimal or 0x hex) and
//                      prints "sys NR = RESULT" or "sys NR = -1 errno E"
//   --signals          prints SIGPIPE's disposition and the blocked-signal mask
//   --exit=N           ends at once with status N
// Every other argument is only printed.
//
// It is freestanding and statically linked: no C library start-up runs, so the only system
// calls it makes are its writev lines, its exit and what a test asks for. (The C library's own
// start-up registers rseq, a call beyond the launcher's table, which no policy can allow.)

namespace {

long sys(long nr, long a0 = 0, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0) {
  long ret;
  register long r10 asm("r10") = a3;
  register long r8 asm("r8") = a4;
  register long r9 asm("r9") = a5;
  asm volatile("syscall"
               : "=a"(ret)
               : "a"(nr), "D"(a0), "S"(a1), "d"(a2), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return ret;
}

constexpr long sysWritev = 20, sysExitGroup = 231, sysRtSigaction = 13, sysRtSigprocmask = 14;
constexpr long sigpipe = 13, sigBlock = 0;

[[noreturn]] void exitWith(long status) {
  for (;;) sys(sysExitGroup, status);
}

unsigned long length(const char* s) {
  unsigned long n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

bool startsWith(const char* s, const char* prefix) {
  for (; *prefix != '\0'; ++s, ++prefix)
    if (*s != *prefix) return false;
  return true;
}

struct Num {
  char text[24];
};

Num decimal(long v) {
  Num n{};
  char tmp[24];
  int i = 0;
  unsigned long u = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  do tmp[i++] = char('0' + u % 10);
  while ((u /= 10) != 0);
  int j = 0;
  if (v < 0) n.text[j++] = '-';
  while (i > 0) n.text[j++] = tmp[--i];
  return n;
}

Num hex(unsigned long u) {
  Num n{};
  char tmp[24];
  int i = 0;
  do tmp[i++] = "0123456789abcdef"[u % 16];
  while ((u /= 16) != 0);
  int j = 0;
  n.text[j++] = '0';
  n.text[j++] = 'x';
  while (i > 0) n.text[j++] = tmp[--i];
  return n;
}

// Reads a decimal or 0x-hexadecimal number at s, up to the first other character.
unsigned long number(const char* s) {
  unsigned long v = 0;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    for (s += 2;; ++s) {
      const char c = *s;
      if (c >= '0' && c <= '9')
        v = v * 16 + unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        v = v * 16 + unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v = v * 16 + unsigned(c - 'A' + 10);
      else
        return v;
    }
  }
  for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + unsigned(*s - '0');
  return v;
}

struct IoVec {
  const char* base;
  unsigned long len;
};

// One line, one system call.
void line(const char* a, const char* b = "", const char* c = "", const char* d = "") {
  const char* parts[] = {a, b, c, d, "\n"};
  IoVec iov[5];
  for (int i = 0; i < 5; ++i) iov[i] = {parts[i], length(parts[i])};
  sys(sysWritev, 1, reinterpret_cast<long>(iov), 5);
}

void doSyscall(const char* request) {
  const long nr = static_cast<long>(number(request));
  long a[6] = {};
  for (int i = 0; i < 6; ++i) {
    while (*request != '\0' && *request != ',') ++request;
    if (*request == '\0') break;
    a[i] = static_cast<long>(number(++request));
  }
  const long r = sys(nr, a[0], a[1], a[2], a[3], a[4], a[5]);
  Num nrText = decimal(nr);
  if (r < 0 && r > -4096) {
    Num e = decimal(-r);
    line("sys ", nrText.text, " = -1 errno ", e.text);
  } else {
    Num v = decimal(r);
    line("sys ", nrText.text, " = ", v.text);
  }
}

void showSignals() {
  struct KernelSigaction {
    unsigned long handler, flags, restorer, mask;
  } act{};
  sys(sysRtSigaction, sigpipe, 0, reinterpret_cast<long>(&act), 8);
  line("sigpipe=", act.handler == 0 ? "default" : act.handler == 1 ? "ignore" : "handler");
  unsigned long mask = 0;
  sys(sysRtSigprocmask, sigBlock, 0, reinterpret_cast<long>(&mask), 8);
  Num m = hex(mask);
  line("blocked=", m.text);
}

int appMain(int argc, char** argv, char** envp) {
  Num n = decimal(argc);
  line("argc=", n.text);
  for (int i = 0; i < argc; ++i) {
    Num idx = decimal(i);
    line("argv[", idx.text, "]=", argv[i]);
  }
  for (char** e = envp; *e != nullptr; ++e) line("env=", *e);
  for (int i = 1; i < argc; ++i) {
    if (startsWith(argv[i], "--sys="))
      doSyscall(argv[i] + 6);
    else if (startsWith(argv[i], "--signals") && argv[i][9] == '\0')
      showSignals();
    else if (startsWith(argv[i], "--exit="))
      exitWith(static_cast<long>(number(argv[i] + 7)));
  }
  return 0;
}

}  // namespace

// The compiler may call these for copies and zeroing even in freestanding code.
extern "C" void* memset(void* dst, int c, unsigned long n) {
  auto* d = static_cast<unsigned char*>(dst);
  while (n-- > 0) *d++ = static_cast<unsigned char>(c);
  return dst;
}

extern "C" void* memcpy(void* dst, const void* src, unsigned long n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  while (n-- > 0) *d++ = *s++;
  return dst;
}

// The kernel starts us with the stack pointer on argc, then argv, a null, envp and a null.
extern "C" [[noreturn]] void startApp(long* sp) {
  const int argc = static_cast<int>(sp[0]);
  char** argv = reinterpret_cast<char**>(sp + 1);
  exitWith(appMain(argc, argv, argv + argc + 1));
}

asm(R"(
  .text
  .globl _start
_start:
  xor %rbp, %rbp
  mov %rsp, %rdi
  and $-16, %rsp
  call startApp
  hlt
)");
