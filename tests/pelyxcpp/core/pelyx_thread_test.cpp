#include "pelyxcpp/core/pelyx_thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelyx_probe_support.h"
#include "pelyxcpp/core/pelyx_application.h"

using PelyxCpp::SmartPtr;
using PelyxCpp::String;
using PelyxCpp::Thread;
using PelyxCpp::ThreadPool;
using PelyxCpp::ThreadPoolJob;
using PelyxCpp::WaitableEvent;

namespace {

// A thread whose body is a function of the thread; it stops and waits in its own destructor,
// before the function goes.
class FunctionThread : public Thread {
 public:
  FunctionThread(const String& name, std::function<void(FunctionThread&)> body)
      : Thread(name), body(std::move(body)) {}
  ~FunctionThread() override {
    exitRequested = true;
    waitForThreadToExit(-1);
  }
  void run() override { body(*this); }

 private:
  std::function<void(FunctionThread&)> body;
};

void SleepUntil(const std::function<bool()>& condition) {
  while (!condition()) usleep(1000);
}

TEST(Thread, StartsOnlyWhenIdleAndAgainAfterItsBodyReturned) {
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  std::atomic<bool> exitRequestedAtEntry{true};
  FunctionThread thread("Starter", [&](FunctionThread& self) {
    exitRequestedAtEntry = self.exitRequested.load();
    runs++;
    SleepUntil([&] { return release.load(); });
  });
  EXPECT_EQ(thread.handle.load(), nullptr);
  EXPECT_FALSE(thread.exitRequested);

  ASSERT_TRUE(thread.startThread());
  SleepUntil([&] { return runs == 1; });
  pthread_t* running = thread.handle.load();
  EXPECT_NE(running, nullptr);
  thread.exitRequested = true;
  EXPECT_FALSE(thread.startThread());
  EXPECT_EQ(thread.handle.load(), running);
  EXPECT_TRUE(thread.exitRequested);

  release = true;
  EXPECT_TRUE(thread.waitForThreadToExit(-1));
  EXPECT_EQ(thread.handle.load(), nullptr);
  EXPECT_EQ(runs, 1);

  // A finished thread starts again, with its exit request cleared.
  release = false;
  ASSERT_TRUE(thread.startThread());
  SleepUntil([&] { return runs == 2; });
  EXPECT_FALSE(exitRequestedAtEntry);
  release = true;
  EXPECT_TRUE(thread.waitForThreadToExit(-1));
  EXPECT_EQ(thread.handle.load(), nullptr);
}

// Bodies that end before startThread returns: the start must not touch what the ended body
// freed, and everything the body wrote is visible once the wait has returned.
TEST(Thread, BodyThatReturnsAtOnceLeavesTheThreadIdle) {
  int written = 0;  // plain: the end of the wait orders it
  FunctionThread thread("Quick", [&](FunctionThread&) { written++; });
  for (int i = 1; i <= 200; i++) {
    ASSERT_TRUE(thread.startThread());
    EXPECT_TRUE(thread.waitForThreadToExit(-1));
    EXPECT_EQ(thread.handle.load(), nullptr);
    EXPECT_EQ(written, i);
  }
  EXPECT_TRUE(thread.waitForThreadToExit(-1));
}

// The body ignores its exit request until the warning is in the log file, so the wait goes
// through 500 polls exactly once.
TEST(Thread, IgnoredExitRequestGivesOneWarningAfter500Polls) {
  const String name = "Stubborn" + String::fromInt32(getpid());
  const std::string warning = "thread " + name + " is not exiting. I'm going to wait forevet";
  const std::string logPath = PelyxCpp::Application::getDirectory(0) + "/pelyx.log";
  const std::streamoff logStart = ReadWholeFile(logPath).size();
  auto logged = [&] {
    std::ifstream log(logPath, std::ios::binary);
    log.seekg(logStart);
    for (std::string line; std::getline(log, line);) {
      if (line.find(warning) != std::string::npos) return true;
    }
    return false;
  };
  FunctionThread thread(name, [&](FunctionThread&) {
    while (!logged()) usleep(10000);
  });

  testing::internal::CaptureStdout();
  ASSERT_TRUE(thread.startThread());
  thread.exitRequested = true;
  EXPECT_TRUE(thread.waitForThreadToExit(-1));
  std::string out = testing::internal::GetCapturedStdout();

  std::vector<std::string> lines = SplitLines(out);
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_EQ(LogLineText(lines[0]), "  THREAD Warning " + warning);
}

TEST(WaitableEvent, HandsAValueToAWaitingThread) {
  WaitableEvent event;
  int value = 0;  // guarded by event.mutex
  FunctionThread consumer("Consumer", [&](FunctionThread&) {
    pthread_mutex_lock(&event.mutex);
    while (value == 0) pthread_cond_wait(&event.condition, &event.mutex);
    value++;
    pthread_mutex_unlock(&event.mutex);
  });
  ASSERT_TRUE(consumer.startThread());
  pthread_mutex_lock(&event.mutex);
  value = 41;
  pthread_cond_signal(&event.condition);
  pthread_mutex_unlock(&event.mutex);
  consumer.waitForThreadToExit(-1);
  EXPECT_EQ(value, 42);
}

// What the jobs of one test did, shared by the jobs and the test.
struct JobRecord {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> started;  // job ids in the order their work began
  int destroyed = 0;

  void start(int id) {
    std::lock_guard<std::mutex> lock(mutex);
    started.push_back(id);
    changed.notify_all();
  }
  void waitForStarts(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return started.size() >= n; });
  }
  std::vector<int> startedIds() {
    std::lock_guard<std::mutex> lock(mutex);
    return started;
  }
  int destroyedJobs() {
    std::lock_guard<std::mutex> lock(mutex);
    return destroyed;
  }
};

// A job that records its start, then does its work; it records its destruction too.
class RecordingJob : public ThreadPoolJob {
 public:
  RecordingJob(JobRecord* record, int id, std::function<void()> work = [] {})
      : ThreadPoolJob("RecordingJob"), record(record), id(id), work(std::move(work)) {}
  ~RecordingJob() override {
    std::lock_guard<std::mutex> lock(record->mutex);
    record->destroyed++;
  }
  void runJob() override {
    record->start(id);
    work();
  }

 private:
  JobRecord* record;
  int id;
  std::function<void()> work;
};

TEST(ThreadPool, WorkersAreNamedByTheirIndex) {
  SmartPtr<ThreadPool> pool(new ThreadPool(3));
  ASSERT_EQ(pool->workers.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(pool->workers[i]->name, "Thread " + std::to_string(i));
    EXPECT_EQ(pool->workers[i]->pool, pool.get());
  }
}

TEST(ThreadPool, OneWorkerRunsJobsInTheOrderAdded) {
  JobRecord record;
  SmartPtr<ThreadPool> pool(new ThreadPool(1));
  std::vector<int> expected;
  for (int id = 0; id < 20; id++) {
    pool->addJob(new RecordingJob(&record, id, [] { usleep(100); }));
    expected.push_back(id);
  }
  record.waitForStarts(expected.size());
  EXPECT_EQ(record.startedIds(), expected);
  pool = nullptr;
  EXPECT_EQ(record.destroyedJobs(), 20);
}

TEST(ThreadPool, JobThatThrowsDoesNotStopItsWorker) {
  JobRecord record;
  SmartPtr<ThreadPool> pool(new ThreadPool(1));
  pool->addJob(new RecordingJob(&record, 0, [] { throw std::runtime_error("job failed"); }));
  pool->addJob(new RecordingJob(&record, 1, [] { throw 7; }));
  pool->addJob(new RecordingJob(&record, 2));
  record.waitForStarts(3);
  EXPECT_EQ(record.startedIds(), (std::vector<int>{0, 1, 2}));
  pool = nullptr;
  EXPECT_EQ(record.destroyedJobs(), 3);
}

TEST(ThreadPool, ReleaseDropsQueuedJobsAndWaitsForTheRunningOne) {
  JobRecord record;
  ThreadPool* raw = new ThreadPool(1);
  SmartPtr<ThreadPool> pool(raw);
  std::atomic<bool> firstEnded{false};
  // The first job runs until the pool is being destroyed, with two jobs queued behind it.
  pool->addJob(new RecordingJob(&record, 0, [&] {
    SleepUntil([&] { return raw->exiting.load(); });
    usleep(20000);
    firstEnded = true;
  }));
  pool->addJob(new RecordingJob(&record, 1));
  pool->addJob(new RecordingJob(&record, 2));
  record.waitForStarts(1);

  pool = nullptr;
  EXPECT_TRUE(firstEnded);
  EXPECT_EQ(record.startedIds(), std::vector<int>{0});
  EXPECT_EQ(record.destroyedJobs(), 3);
}

// The state letter of a thread of this process in /proc ('S' while it sleeps in a wait).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t end = text.rfind(')');
  return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

// Each of the four workers takes one job (the jobs wait for each other), finishes it and goes
// to sleep on the empty queue; the release must wake all four. A release that wakes only one
// hangs, which the test's CTest timeout ends.
TEST(ThreadPool, ReleaseWakesEveryIdleWorker) {
  const int kWorkers = 4;
  JobRecord record;
  std::mutex tidsMutex;
  std::vector<pid_t> tids;
  SmartPtr<ThreadPool> pool(new ThreadPool(kWorkers));
  for (int id = 0; id < kWorkers; id++) {
    pool->addJob(new RecordingJob(&record, id, [&] {
      {
        std::lock_guard<std::mutex> lock(tidsMutex);
        tids.push_back((pid_t)syscall(SYS_gettid));
      }
      record.waitForStarts(kWorkers);
    }));
  }
  SleepUntil([&] { return record.destroyedJobs() == kWorkers; });
  std::lock_guard<std::mutex> lock(tidsMutex);
  for (pid_t tid : tids) SleepUntil([&] { return ThreadState(tid) == 'S'; });

  pool = nullptr;
  EXPECT_EQ(record.startedIds().size(), (size_t)kWorkers);
}

TEST(ThreadPool, PoolWithoutWorkersNeverRunsItsJobs) {
  JobRecord record;
  SmartPtr<ThreadPool> pool(new ThreadPool(0));
  pool->addJob(new RecordingJob(&record, 0));
  pool = nullptr;
  EXPECT_TRUE(record.startedIds().empty());
  EXPECT_EQ(record.destroyedJobs(), 1);
}

// 16 workers; the jobs after the first 1000 hold their worker until the pool is being
// destroyed, so the release always comes while jobs run and others wait.
TEST(ThreadPool, ReleaseMidRunRunsNoJobTwice) {
  const int kJobs = 10000, kFree = 1000;
  JobRecord record;
  std::vector<std::atomic<int>> runs(kJobs);
  ThreadPool* raw = new ThreadPool(16);
  SmartPtr<ThreadPool> pool(raw);
  for (int id = 0; id < kJobs; id++) {
    pool->addJob(new RecordingJob(&record, id, [&, id] {
      runs[id]++;
      if (id >= kFree) SleepUntil([&] { return raw->exiting.load(); });
    }));
  }
  record.waitForStarts(kFree + 16);

  pool = nullptr;
  std::vector<int> started = record.startedIds();
  EXPECT_LT(started.size(), (size_t)kJobs);
  for (int id = 0; id < kJobs; id++) ASSERT_LE(runs[id], 1) << "job " << id;
  for (int id = 0; id < kFree; id++) EXPECT_EQ(runs[id], 1) << "job " << id;
  int ran = 0;
  for (int id = 0; id < kJobs; id++) ran += runs[id];
  EXPECT_EQ(ran, (int)started.size());
  EXPECT_EQ(record.destroyedJobs(), kJobs);
}

}  // namespace
