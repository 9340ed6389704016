// The thread that drives stalled answers.
#include "pelyx_stalled_answers.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "pelyx.h"

namespace PelyxCpp {

namespace {

// Drives handed-over answers to their end on one thread. take puts an answer into arriving under
// the lock and wakes the thread through an eventfd; admit moves it into waiting, which the thread
// uses without the lock, and enforces the memory bound. run then polls the connections, drives the
// ready ones and resets those without progress for too long.
const int kFailedPollUsec = 10000;

// Adds one to the eventfd's counter, which wakes its poll; a full counter wakes it as well.
void Wake(int eventDescriptor) {
  const uint64_t one = 1;
  const ssize_t written = write(eventDescriptor, &one, sizeof(one));
  (void)written;
}

}  // namespace

StalledAnswers::StalledAnswers()
    : Thread("StalledAnswers"),
      maxBytes(0),
      wakeDescriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      waitingCount(0) {}

StalledAnswers::~StalledAnswers() {
  // Set before the wake, so that the woken thread finds it; waiting may be touched here only after
  // that thread has ended.
  exitRequested = true;
  Wake(wakeDescriptor);
  waitForThreadToExit(-1);
  for (Waiting& w : arriving) reset(w.socket.get());
  for (Waiting& w : waiting) reset(w.socket.get());
  ::close(wakeDescriptor);
}

void StalledAnswers::take(const SmartPtr<Socket>& socket, std::unique_ptr<Answer> answer,
                          int stallMsec, int64_t maxBytes) {
  {
    std::lock_guard<std::mutex> hold(lock);
    // Progress starts at the hand-over, so the time already stalled in the worker does not count
    // against stallMsec.
    arriving.push_back(Waiting{socket, std::move(answer), stallMsec, PelyxGetTimeMs()});
    this->maxBytes = maxBytes;
  }
  waitingCount++;
  Wake(wakeDescriptor);
}

void StalledAnswers::run() {
  std::vector<struct pollfd> waits;
  while (!exitRequested) {
    admit();
    const int64_t now = PelyxGetTimeMs();
    // A take between admit and poll is not lost: the eventfd stays readable and poll returns at
    // once.
    waits.assign(1, pollfd{wakeDescriptor, POLLIN, 0});
    int64_t timeout = -1;
    for (const Waiting& w : waiting) {
      waits.push_back(pollfd{w.socket->descriptor, POLLOUT, 0});
      // Progress at 1000 with a limit of 30000 leaves 26000 at time 5000. Clamped to 0, as a
      // negative timeout would make poll wait without end.
      const int64_t left = std::max<int64_t>(0, w.progressMsec + w.stallMsec - now);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (poll(waits.data(), (nfds_t)waits.size(), (int)timeout) < 0 && errno != EINTR) {
      usleep(kFailedPollUsec);
      continue;
    }
    if (waits[0].revents & POLLIN) {
      uint64_t wakes;
      const ssize_t got = read(wakeDescriptor, &wakes, sizeof(wakes));  // resets the counter
      (void)got;
    }

    const int64_t after = PelyxGetTimeMs();
    size_t kept = 0;
    for (size_t i = 0; i < waiting.size(); i++) {
      Waiting& w = waiting[i];
      // waiting[i] belongs to entry i + 1, after the eventfd, so waiting must not change between
      // building waits and this loop.
      bool going = !waits[i + 1].revents || drive(w, after);
      if (going && after - w.progressMsec >= w.stallMsec) {
        reset(w.socket.get());
        going = false;
      }
      if (!going) continue;
      if (kept != i) waiting[kept] = std::move(w);
      kept++;
    }
    waiting.resize(kept);
    // Five entries mean four answers; if three are kept, one is subtracted.
    waitingCount -= (int)(waits.size() - 1 - kept);
  }
}

void StalledAnswers::admit() {
  std::deque<Waiting> taken;
  int64_t bound;
  {
    std::lock_guard<std::mutex> hold(lock);
    // Swapping keeps the lock short, so take does not wait while answers are added up or reset.
    taken.swap(arriving);
    bound = maxBytes;
  }
  if (taken.empty()) return;
  for (Waiting& w : taken) waiting.push_back(std::move(w));
  int64_t held = 0;
  for (const Waiting& w : waiting) held += w.answer->memoryBytes();
  // With 300 bytes held and a bound of 256, resetting an oldest answer of 100 leaves 200 and ends
  // the loop.
  while (held > bound && !waiting.empty()) {
    held -= waiting.front().answer->memoryBytes();
    reset(waiting.front().socket.get());
    waiting.pop_front();
    waitingCount--;
  }
}

bool StalledAnswers::drive(Waiting& w, int64_t nowMsec) {
  const int64_t moved = w.answer->sendSome(w.socket->descriptor);
  if (moved < 0) {
    reset(w.socket.get());
    return false;
  }
  if (moved > 0) w.progressMsec = nowMsec;
  if (!w.answer->done()) return true;
  // Ends the sending side after the bytes already queued, so the client still gets them, then the
  // end of the stream.
  shutdown(w.socket->descriptor, SHUT_WR);
  return false;
}

void StalledAnswers::reset(Socket* socket) {
  // Linger switched on with zero seconds makes the final close discard unsent data and send a
  // reset, so it has to be set while the descriptor is still open.
  struct linger reset = {1, 0};
  setsockopt(socket->descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  socket->close();
}

}  // namespace PelyxCpp
