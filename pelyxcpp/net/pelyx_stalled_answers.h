// Answers of the socket server whose client stopped taking bytes, driven to their end by one
// thread so that no worker waits for a slow client.
#ifndef PELYXCPP_STALLED_ANSWERS_H
#define PELYXCPP_STALLED_ANSWERS_H

#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "pelyxcpp/core/pelyx_thread.h"
#include "pelyx_answer.h"
#include "pelyx_socket.h"

namespace PelyxCpp {

// The thread "StalledAnswers" waits with poll on every connection it drives and sends more as
// each takes it; an idle one sleeps until an answer is handed over.
class StalledAnswers : public Thread {
 public:
  StalledAnswers();
  // Stops the thread; the connections still waiting are reset.
  ~StalledAnswers() override;

  // Takes over the rest of an answer on its connection, a non-blocking socket. The answer must
  // own its bytes (Answer::keepOwnCopy). It goes out as the connection takes it, then the sending
  // side is shut down. A connection that takes no byte for stallMsec is reset, nothing more
  // sent. When the answers waiting hold more than maxBytes of memory together, the oldest ones
  // are reset until the rest fit (the new one as well when it alone does not).
  void take(const SmartPtr<Socket>& socket, std::unique_ptr<Answer> answer, int stallMsec,
            int64_t maxBytes);
  // Answers taken over and not yet ended.
  int count() const { return waitingCount; }
  // Makes the close that follows the socket's last release a reset, which drops what its send
  // queue still holds, and clears its `connected` flag.
  static void reset(Socket* socket);

  void run() override;

 private:
  struct Waiting {
    SmartPtr<Socket> socket;  // keeps the descriptor open
    std::unique_ptr<Answer> answer;
    int stallMsec;
    int64_t progressMsec;  // last time the connection took a byte
  };

  // Moves the answers handed over into waiting, resetting the oldest past the memory bound.
  void admit();
  // Sends what waiting[i]'s connection takes; false once the answer has ended.
  bool drive(Waiting& waiting, int64_t nowMsec);

  std::mutex lock;              // guards arriving and maxBytes
  std::deque<Waiting> arriving;  // handed over, not yet seen by the thread
  int64_t maxBytes;
  int wakeDescriptor;  // an eventfd: written by take and by the destructor
  std::deque<Waiting> waiting;   // the thread's own, oldest first
  std::atomic<int> waitingCount;
};

}  // namespace PelyxCpp

#endif
