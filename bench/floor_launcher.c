// The floor for the launcher: the system work a launcher of this kind cannot avoid, and nothing
// else. It takes the same files the launcher takes (the configuration file with the status and
// permission look-ups of its directory, every profile of the profile directory, the policy file)
// and reads them whole, but parses none of them; it then sets no-new-privileges, loads the filter
// that the launcher would compile from the policy (compiled in at build time) and starts the
// program. Called like the launcher: floor_launcher -w PROGRAM [ARGUMENT...].
//
// Built statically, with no work at start-up beyond the C library's own.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "desktop_filter.h"  // desktopFilter[], generated from the policy

#define CONFIG_PATH "/etc/vorn/vorn.conf"
#define CONFIG_DIR "/etc/vorn"
#define PROFILE_DIR "/var/lib/vorn/cells.d"
#define DESKTOP_POLICY_PATH "/etc/vorn/policies/desktop.policy"

extern char** environ;

static _Noreturn void fail(const char* what) {
  static const char prefix[] = "floor_launcher: ";
  (void)!write(2, prefix, sizeof prefix - 1);
  (void)!write(2, what, strlen(what));
  (void)!write(2, "\n", 1);
  _exit(1);
}

// Reads the whole file the way the launcher's file helper does (open, fstat, read to the end,
// close) into a buffer that stays allocated, as the launcher's copies do until execve.
static void readWhole(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) fail(path);
  struct stat st;
  size_t cap = 65536;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) cap = (size_t)st.st_size + 1;
  char* data = malloc(cap);
  if (!data) fail("out of memory");
  size_t len = 0;
  for (;;) {
    if (len == cap) {
      cap *= 2;
      data = realloc(data, cap);
      if (!data) fail("out of memory");
    }
    ssize_t n = read(fd, data + len, cap - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path);
    }
    if (n == 0) break;
    len += (size_t)n;
  }
  close(fd);
}

static void checkRootOnly(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) fail(path);
  if ((st.st_mode & 0002) || ((st.st_mode & 0020) && st.st_gid != 0)) fail(path);
}

static int byName(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

static void readProfiles(void) {
  int dfd = open(PROFILE_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) fail(PROFILE_DIR);
  DIR* dir = fdopendir(dfd);
  if (!dir) fail(PROFILE_DIR);
  char* names[1024];
  size_t count = 0;
  struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (count == sizeof names / sizeof names[0]) fail("too many profiles");
    names[count++] = strdup(e->d_name);
  }
  qsort(names, count, sizeof names[0], byName);
  char path[4096];
  for (size_t i = 0; i < count; ++i) {
    struct stat st;
    if (fstatat(dfd, names[i], &st, AT_SYMLINK_NOFOLLOW) != 0) fail(names[i]);
    if (S_ISDIR(st.st_mode) || !strstr(names[i], ".json")) continue;
    size_t dl = strlen(PROFILE_DIR), nl = strlen(names[i]);
    if (dl + 1 + nl >= sizeof path) fail(names[i]);
    memcpy(path, PROFILE_DIR, dl);
    path[dl] = '/';
    memcpy(path + dl + 1, names[i], nl + 1);
    readWhole(path);
  }
  closedir(dir);
}

int main(int argc, char** argv) {
  if (argc < 3) fail("usage: floor_launcher -w PROGRAM [ARGUMENT...]");
  const char* profile = getenv("INIT_PROFILE");
  if (!profile || !*profile) fail("INIT_PROFILE is not set");

  struct stat st;
  if (stat(CONFIG_PATH, &st) != 0) fail(CONFIG_PATH);
  checkRootOnly(CONFIG_DIR);
  checkRootOnly(CONFIG_PATH);
  readWhole(CONFIG_PATH);
  readProfiles();
  if (strcmp(argv[1], "-w") != 0) fail("bad switch");
  readWhole(DESKTOP_POLICY_PATH);

  if (syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0, 0) != 0) fail("prctl");
  struct sock_fprog prog = {
      .len = (unsigned short)(sizeof desktopFilter / sizeof desktopFilter[0]),
      .filter = (struct sock_filter*)desktopFilter,
  };
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &prog) != 0)
    fail("seccomp");
  execve(argv[2], argv + 2, environ);
  fail("execve");
}
