// Threads, the worker pool and the waitable event.
#include "pelyx_thread.h"

#include <unistd.h>

#include "pelyx_application.h"
#include "pelyx_platform.h"

namespace PelyxCpp {

namespace {

const int kPollMicroseconds = 10000;
const int kPollsPerWarning = 500;  // 5 seconds of waiting

}  // namespace

WaitableEvent::WaitableEvent() {
  pthread_mutex_init(&mutex, nullptr);
  pthread_cond_init(&condition, nullptr);
}

WaitableEvent::~WaitableEvent() {
  pthread_mutex_destroy(&mutex);
  pthread_cond_destroy(&condition);
}

Thread::Thread(const String& name) : handle(nullptr), name(name), exitRequested(false) {}

Thread::~Thread() {
  exitRequested = true;
  waitForThreadToExit(-1);
}

bool Thread::startThread() {
  if (handle.load(std::memory_order_acquire)) return false;
  exitRequested = false;
  pthread_t* holder = new pthread_t();
  handle.store(holder, std::memory_order_release);
  // The body may end and free the holder before pthread_create returns: the id goes into a
  // local and nothing here touches the holder again once the thread exists.
  pthread_t id;
  if (pthread_create(&id, nullptr, entryProc, this) != 0) {
    handle.store(nullptr, std::memory_order_release);
    delete holder;
    return false;
  }
  pthread_detach(id);
  return true;
}

void* Thread::entryProc(void* object) {
  AppleAutoReleasePool autoReleasePool;
  Thread* thread = static_cast<Thread*>(object);
  pthread_t* holder = thread->handle.load(std::memory_order_acquire);
  thread->run();
  thread->handle.store(nullptr, std::memory_order_release);
  delete holder;
  return nullptr;
}

bool Thread::waitForThreadToExit(int timeout) {
  int polls = 0;
  while (handle.load(std::memory_order_acquire)) {
    if (polls == kPollsPerWarning) {
      PelyxCppLog("THREAD", "Warning", "thread %s is not exiting. I'm going to wait forevet",
                  name.c_str());
      polls = 0;
    }
    usleep(kPollMicroseconds);
    polls++;
  }
  return true;
}

ThreadPoolJob::ThreadPoolJob(const String& name) : name(name) {}

ThreadPoolThread::ThreadPoolThread(ThreadPool* pool, const String& name)
    : Thread(name), pool(pool) {}

void ThreadPoolThread::run() {
  auto stopping = [this] { return pool->exiting || exitRequested; };
  while (!stopping()) {
    pthread_mutex_lock(&pool->event.mutex);
    while (pool->queue.empty()) {
      // The flags are set before the destructor's broadcast under this mutex, so a worker
      // that sees them clear here is waiting when the broadcast comes.
      if (stopping()) {
        pthread_mutex_unlock(&pool->event.mutex);
        return;
      }
      pthread_cond_wait(&pool->event.condition, &pool->event.mutex);
    }
    SmartPtr<ThreadPoolJob> job = pool->queue.front();
    pool->queue.pop_front();
    pthread_mutex_unlock(&pool->event.mutex);

    if (stopping()) return;
    try {
      job->runJob();
    } catch (...) {
    }
  }
}

ThreadPool::ThreadPool(int n) : exiting(false) {
  for (int i = 0; i < n; i++)
    workers.push_back(new ThreadPoolThread(this, "Thread " + String::fromInt32(i)));
  for (ThreadPoolThread* worker : workers) worker->startThread();
}

ThreadPool::~ThreadPool() {
  exiting = true;
  for (ThreadPoolThread* worker : workers) worker->exitRequested = true;

  // Queued jobs are released after unlocking: no job's destructor runs under the queue's mutex.
  std::deque<SmartPtr<ThreadPoolJob>> dropped;
  pthread_mutex_lock(&event.mutex);
  dropped.swap(queue);
  pthread_cond_broadcast(&event.condition);
  pthread_mutex_unlock(&event.mutex);
  dropped.clear();

  for (ThreadPoolThread* worker : workers) {
    worker->waitForThreadToExit(-1);
    delete worker;
  }
}

void ThreadPool::addJob(SmartPtr<ThreadPoolJob> job) {
  pthread_mutex_lock(&event.mutex);
  queue.push_back(job);
  pthread_mutex_unlock(&event.mutex);
  // Signalled after unlocking, so the worker it wakes does not wait for the mutex at once.
  pthread_cond_signal(&event.condition);
}

}  // namespace PelyxCpp
