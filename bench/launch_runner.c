// Times program starts through several launchers, alternating them so that the machine's drift
// falls on all alike. Each round runs every variant once, in an order shuffled per round; the
// wall time of one start runs from just before the spawn to the return of wait4, and wait4's
// resource usage gives the minor page faults of the whole process tree the variant made.
//
//   launch_runner [-n ROUNDS] [-w WARMUP] [-r A/B]... VARIANT...
//   VARIANT:  :: NAME [-c STATUS] [-3 FILE] ARGV...
//
// "::" separates the variants, so that a command may hold "--" itself.
//
// Before timing, every variant is run once with the extra argument "check" and must exit with
// STATUS (default 0): the test program then exits 0 only under no-new-privileges and a seccomp
// filter, so a variant that fails, or that would run the program unfiltered, is caught instead
// of timed. -3 FILE opens FILE as descriptor 3 of the child (a filter passed by descriptor).
// -r A/B prints the ratio of the medians of variants A and B.

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { maxVariants = 16, maxRatios = 16 };

typedef struct {
  const char* name;
  char** argv;  // NULL-terminated, one spare slot for "check"
  int argc;
  const char* fd3;
  int checkStatus;
  double* wall;    // microseconds per timed run
  double* faults;  // minor faults per timed run
  double* cpu;     // user + system microseconds per timed run
} Variant;

static _Noreturn void die(const char* msg) {
  fprintf(stderr, "launch_runner: %s\n", msg);
  exit(2);
}

static double nowUs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static int runOnce(const Variant* v, double* wall, struct rusage* ru) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (v->fd3) posix_spawn_file_actions_addopen(&fa, 3, v->fd3, O_RDONLY, 0);
  pid_t pid;
  double t0 = nowUs();
  int rc = posix_spawn(&pid, v->argv[0], &fa, NULL, v->argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    fprintf(stderr, "launch_runner: %s: spawn %s: %s\n", v->name, v->argv[0], strerror(rc));
    exit(2);
  }
  int status;
  while (wait4(pid, &status, 0, ru) < 0)
    if (errno != EINTR) die("wait4 failed");
  *wall = nowUs() - t0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

static int cmpDouble(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

// The q-quantile of a sorted sample, interpolated between neighbours.
static double quantile(const double* sorted, int n, double q) {
  double pos = q * (n - 1);
  int i = (int)pos;
  if (i + 1 >= n) return sorted[n - 1];
  return sorted[i] + (pos - i) * (sorted[i + 1] - sorted[i]);
}

static double median(double* xs, int n) {
  qsort(xs, (size_t)n, sizeof xs[0], cmpDouble);
  return quantile(xs, n, 0.5);
}

static uint64_t rng = 0x9e3779b97f4a7c15u;
static uint64_t nextRandom(void) {
  rng ^= rng << 13;
  rng ^= rng >> 7;
  rng ^= rng << 17;
  return rng;
}

int main(int argc, char** argv) {
  int rounds = 1000, warmup = 50;
  const char* ratios[maxRatios];
  int nratios = 0;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "::") != 0; ++i) {
    if (strcmp(argv[i], "-n") == 0 && i + 1 < argc)
      rounds = atoi(argv[++i]);
    else if (strcmp(argv[i], "-w") == 0 && i + 1 < argc)
      warmup = atoi(argv[++i]);
    else if (strcmp(argv[i], "-r") == 0 && i + 1 < argc && nratios < maxRatios)
      ratios[nratios++] = argv[++i];
    else
      die("usage: launch_runner [-n ROUNDS] [-w WARMUP] [-r A/B]... VARIANT...");
  }
  if (rounds < 1 || warmup < 0) die("bad round counts");

  Variant vs[maxVariants];
  int nv = 0;
  while (i < argc) {
    ++i;  // the "::"
    if (i >= argc) die("a variant needs a name and a command");
    if (nv == maxVariants) die("too many variants");
    Variant* v = &vs[nv++];
    memset(v, 0, sizeof *v);
    v->name = argv[i++];
    for (;;) {
      if (i + 1 < argc && strcmp(argv[i], "-c") == 0) {
        v->checkStatus = atoi(argv[i + 1]);
        i += 2;
      } else if (i + 1 < argc && strcmp(argv[i], "-3") == 0) {
        v->fd3 = argv[i + 1];
        i += 2;
      } else {
        break;
      }
    }
    int start = i;
    while (i < argc && strcmp(argv[i], "::") != 0) ++i;
    v->argc = i - start;
    if (v->argc == 0) die("a variant needs a command");
    v->argv = calloc((size_t)v->argc + 2, sizeof(char*));
    v->wall = calloc((size_t)rounds, sizeof(double));
    v->faults = calloc((size_t)rounds, sizeof(double));
    v->cpu = calloc((size_t)rounds, sizeof(double));
    if (!v->argv || !v->wall || !v->faults || !v->cpu) die("out of memory");
    memcpy(v->argv, argv + start, (size_t)v->argc * sizeof(char*));
  }
  if (nv == 0) die("no variants");

  for (int k = 0; k < nv; ++k) {
    Variant* v = &vs[k];
    v->argv[v->argc] = "check";
    double wall;
    struct rusage ru;
    int st = runOnce(v, &wall, &ru);
    v->argv[v->argc] = NULL;
    if (st != v->checkStatus) {
      fprintf(stderr, "launch_runner: %s: check run exited %d, expected %d\n", v->name, st,
              v->checkStatus);
      return 1;
    }
    st = runOnce(v, &wall, &ru);
    if (st != 0) {
      fprintf(stderr, "launch_runner: %s: run exited %d\n", v->name, st);
      return 1;
    }
  }

  int order[maxVariants];
  for (int k = 0; k < nv; ++k) order[k] = k;
  for (int r = -warmup; r < rounds; ++r) {
    for (int k = nv - 1; k > 0; --k) {
      int j = (int)(nextRandom() % (uint64_t)(k + 1));
      int t = order[k];
      order[k] = order[j];
      order[j] = t;
    }
    for (int k = 0; k < nv; ++k) {
      Variant* v = &vs[order[k]];
      double wall;
      struct rusage ru;
      int st = runOnce(v, &wall, &ru);
      if (st != 0) {
        fprintf(stderr, "launch_runner: %s: run exited %d\n", v->name, st);
        return 1;
      }
      if (r < 0) continue;
      v->wall[r] = wall;
      v->faults[r] = (double)ru.ru_minflt;
      v->cpu[r] = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
                  (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    }
  }

  double med[maxVariants];
  printf("%d rounds (after %d warm-up rounds), variants alternated in shuffled order\n\n", rounds,
         warmup);
  printf("%-22s %10s %10s %10s %10s %8s %10s\n", "variant", "median us", "p10 us", "p90 us",
         "IQR us", "faults", "cpu us");
  for (int k = 0; k < nv; ++k) {
    Variant* v = &vs[k];
    qsort(v->wall, (size_t)rounds, sizeof(double), cmpDouble);
    med[k] = quantile(v->wall, rounds, 0.5);
    double q1 = quantile(v->wall, rounds, 0.25), q3 = quantile(v->wall, rounds, 0.75);
    printf("%-22s %10.1f %10.1f %10.1f %10.1f %8.0f %10.0f\n", v->name, med[k],
           quantile(v->wall, rounds, 0.1), quantile(v->wall, rounds, 0.9), q3 - q1,
           median(v->faults, rounds), median(v->cpu, rounds));
  }
  if (nratios > 0) printf("\n");
  for (int q = 0; q < nratios; ++q) {
    const char* slash = strchr(ratios[q], '/');
    int a = -1, b = -1;
    for (int k = 0; k < nv && slash; ++k) {
      size_t al = (size_t)(slash - ratios[q]);
      if (strlen(vs[k].name) == al && strncmp(vs[k].name, ratios[q], al) == 0) a = k;
      if (strcmp(vs[k].name, slash + 1) == 0) b = k;
    }
    if (a < 0 || b < 0) {
      fprintf(stderr, "launch_runner: no such variants for ratio %s\n", ratios[q]);
      return 2;
    }
    printf("ratio %-30s %6.3f\n", ratios[q], med[a] / med[b]);
  }
  return 0;
}
