#include "brenlow/log.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace brenlow {
namespace {

// A pipe whose read end collects what was written to the write end.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    closeWrite();
    if (fds[0] >= 0) ::close(fds[0]);
  }
  int writeEnd() const { return fds[1]; }
  void closeWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  std::string drain() {
    closeWrite();
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
  }
};

TEST(Logger, LineIsLetterBlankMessageNewline) {
  struct Case {
    Level level;
    std::string message;
    std::string line;
  };
  const Case cases[] = {
      {Level::CRITICAL, "down", "C down\n"},
      {Level::ERROR, "No seccomp policy file.", "E No seccomp policy file.\n"},
      {Level::WARNING, "careful", "W careful\n"},
      {Level::NOTICE, "note", "N note\n"},
      {Level::INFO, "Configuration file (x) is missing, using defaults.",
       "I Configuration file (x) is missing, using defaults.\n"},
      {Level::DEBUG, "detail", "D detail\n"},
      // A message that ends with a newline gets no second one; one in the middle stays.
      {Level::ERROR, "ends here\n", "E ends here\n"},
      {Level::ERROR, "two\nlines", "E two\nlines\n"},
      // Percent signs are text by the time a message reaches the logger.
      {Level::INFO, "100% %s %v", "I 100% %s %v\n"},
      {Level::ERROR, "", "E \n"},
  };
  for (const Case& c : cases) {
    Pipe p;
    Logger(std::string("brenlow"), p.writeEnd()).log(c.level, c.message);
    EXPECT_EQ(p.drain(), c.line) << c.message;
  }
}

TEST(Logger, LevelOperationsUseTheirLetters) {
  Pipe p;
  Logger log("brenlow", p.writeEnd());
  log.Critical("a");
  log.Error("b");
  log.Warning("c");
  log.Notice("d");
  log.Info("e");
  log.Debug("f");
  EXPECT_EQ(p.drain(), "C a\nE b\nW c\nN d\nI e\nD f\n");
}

TEST(Logger, CreateLoggerWritesToStandardErrorWithoutModuleName) {
  Pipe p;
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(p.writeEnd(), STDERR_FILENO), STDERR_FILENO);
  const Logger log = createLogger();
  log.Error("brenlow: Not enough arguments.");
  log.Info("started");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_EQ(log.module(), "brenlow");
  // The launcher's name shows only where the message itself holds it.
  EXPECT_EQ(p.drain(), "E brenlow: Not enough arguments.\nI started\n");
}

TEST(Logger, LineLongerThanTheStackBufferIsWrittenWhole) {
  Pipe p;
  const std::string message(5000, 'x');
  Logger("brenlow", p.writeEnd()).Error(message);
  EXPECT_EQ(p.drain(), "E " + message + "\n");
}

std::atomic<int> interrupts{0};
void countInterrupt(int) { interrupts.fetch_add(1, std::memory_order_relaxed); }

// A write to a full pipe that a signal interrupts comes back short (or with EINTR); the
// logger must carry on with the rest of the line.
TEST(Logger, InterruptedAndShortWritesAreContinued) {
  struct sigaction act {};
  act.sa_handler = countInterrupt;
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0;  // no SA_RESTART: the write really is interrupted
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGALRM, &act, &old), 0);

  Pipe p;
  const std::string message(4 << 20, 'y');
  std::string got;
  const int r = p.fds[0];
  std::thread reader([&] {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    char buf[8192];
    ssize_t n;
    while ((n = ::read(r, buf, sizeof buf)) > 0) {
      got.append(buf, size_t(n));
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  itimerval every{{0, 500}, {0, 500}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
  Logger("brenlow", p.writeEnd()).Error(message);
  itimerval stop{};
  ::setitimer(ITIMER_REAL, &stop, nullptr);
  p.closeWrite();
  reader.join();
  ::sigaction(SIGALRM, &old, nullptr);

  EXPECT_GT(interrupts.load(), 0) << "the write was never interrupted; the test shows nothing";
  ASSERT_EQ(got.size(), message.size() + 3);
  EXPECT_EQ(got, "E " + message + "\n");
}

TEST(Logger, WriteErrorsAreDropped) {
  // A closed descriptor and a pipe without reader: the call returns and nothing else happens.
  // SIGPIPE is ignored here as the launcher arranges for itself.
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ign, &old), 0);
  Pipe p;
  ::close(p.fds[0]);
  p.fds[0] = -1;
  Logger("brenlow", p.writeEnd()).Error("nobody reads this");
  Pipe q;
  const int closed = q.writeEnd();
  q.closeWrite();
  Logger("brenlow", closed).Error("nowhere to go");
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(WriteLine, AddsTheNewline) {
  Pipe p;
  writeLine(p.writeEnd(), "Bad switch.");
  EXPECT_EQ(p.drain(), "Bad switch.\n");
}

}  // namespace
}  // namespace brenlow
