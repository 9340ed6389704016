// Named threads that are asked to stop and waited for by polling, a pool of worker threads
// over one first-in-first-out job queue, and the mutex-and-condition pair they share.
#ifndef PELYXCPP_THREAD_H
#define PELYXCPP_THREAD_H

#include <pthread.h>

#include <atomic>
#include <deque>
#include <vector>

#include "pelyx_object.h"
#include "pelyx_string.h"

namespace PelyxCpp {

// A mutex and a condition variable with default attributes; users lock, wait, signal and
// broadcast on the two members directly.
class WaitableEvent {
 public:
  pthread_mutex_t mutex;
  pthread_cond_t condition;

  WaitableEvent();
  ~WaitableEvent();
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;
};

// A named OS thread running the virtual run inside an AppleAutoReleasePool. The body polls
// exitRequested and returns soon after it is set. A thread is never joined: it is detached at
// creation and its owner waits for handle to become null.
class Thread {
 public:
  // Non-null exactly while the thread runs: from startThread's commitment to create it until
  // run has returned (cleared with release ordering, read with acquire ordering). It is only
  // the running indicator: it points at an identifier holder that the running thread frees.
  std::atomic<pthread_t*> handle;
  String name;  // names the thread in log lines
  std::atomic<bool> exitRequested;

  explicit Thread(const String& name);
  // Sets exitRequested and waits for the body to return. The body is a subclass's run, which
  // must not outlive its subclass: a subclass stops and waits for its thread in its own
  // destructor first.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Clears exitRequested and starts run on a new detached OS thread with default attributes.
  // False when the thread is running already (nothing changes) or the OS refuses to create it.
  bool startThread();

  // Returns true once the body has returned, polling every 10 ms, however long it takes;
  // timeout is not used. Logs a warning naming the thread after every 500 polls.
  bool waitForThreadToExit(int timeout);

  // The body; it runs once per startThread.
  virtual void run() = 0;

 private:
  // The OS thread's entry: runs the body, then clears handle and touches this object no more.
  static void* entryProc(void* thread);
};

// One unit of work of a ThreadPool; it runs once, on a worker thread.
class ThreadPoolJob : public RefCountedObject {
 public:
  String name;

  explicit ThreadPoolJob(const String& name);

  // The job's work. An exception escaping it is swallowed by the worker.
  virtual void runJob() = 0;
};

class ThreadPool;

// A worker of a ThreadPool: takes jobs from the pool's queue and runs them until the pool or
// the worker is asked to stop. Owned by its pool.
class ThreadPoolThread : public Thread {
 public:
  ThreadPool* pool;  // not a counted reference: the pool owns its workers

  ThreadPoolThread(ThreadPool* pool, const String& name);

  void run() override;
};

// A fixed set of workers, "Thread 0" to "Thread n-1", sharing one first-in-first-out queue.
// Jobs start in the order they were added; with several workers they run concurrently.
class ThreadPool : public RefCountedObject {
 public:
  std::atomic<bool> exiting;  // set by the destructor
  std::vector<ThreadPoolThread*> workers;
  std::deque<SmartPtr<ThreadPoolJob>> queue;  // guarded by event.mutex
  WaitableEvent event;                        // its condition wakes idle workers

  // Creates n workers, then starts them in order. A pool of 0 workers never runs a job.
  explicit ThreadPool(int n);
  // Drops every queued job unrun, lets running jobs finish and returns once every worker has
  // ended.
  ~ThreadPool() override;

  // Queues job at the back and wakes at most one idle worker. Any thread may call it.
  void addJob(SmartPtr<ThreadPoolJob> job);
};

}  // namespace PelyxCpp

#endif
