/*
 * Tests Answer, a queue of text, borrowed bytes and file ranges sent over a non-blocking socket.
 * Connection supplies a real socket pair, with a thread draining the far end while sendAll pushes
 * from the near one. A test queues pieces, sends, then calls finish and compares what arrived with
 * what was queued. The order matters: finish ends the stream and joins the thread, and received
 * may be read just after that.
 */
#include "pelyxcpp/net/pelyx_answer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "pelyx_test_support.h"

using PelyxCpp::Answer;

namespace {

// Different seeds give unrelated contents, so bytes taken from the wrong piece or offset show up
// in the comparison.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = (char)random();
  return bytes;
}

// A connected pair of stream sockets: the answer goes out on the non-blocking first one, and a
// reader thread collects what the second one receives until the first is shut down.
class Connection {
 public:
  Connection() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  // Does not join the reader: once startReading has run, finish must be called first, since
  // destroying a joinable std::thread terminates the process.
  ~Connection() {
    close(fds[0]);
    close(fds[1]);
  }
  void startReading() {
    reader = std::thread([this] {
      char chunk[65536];
      for (ssize_t n; (n = recv(fds[1], chunk, sizeof(chunk), 0)) > 0;)
        received.append(chunk, (size_t)n);
    });
  }
  // Sends the whole answer, waiting for room as it goes; the last sendSome result.
  int64_t sendAll(Answer& answer) {
    // A result of 0 means the socket is full, so poll waits up to a second for room before the
    // next try; a negative result ends the loop.
    int64_t moved = 0;
    while (!answer.done() && (moved = answer.sendSome(fds[0])) >= 0) {
      struct pollfd wait = {fds[0], POLLOUT, 0};
      if (moved == 0) poll(&wait, 1, 1000);
    }
    return moved;
  }
  std::string finish() {
    // Closing the sending direction makes recv return 0 once the remaining bytes are read, which
    // ends the reader's loop; without it join would wait forever.
    shutdown(fds[0], SHUT_WR);
    reader.join();
    return received;
  }

  int fds[2];
  std::thread reader;
  std::string received;
};

TEST(Answer, SendsItsPiecesInOrderAndFilePiecesStraightFromTheFile) {
  ScratchDir dir;
  const std::string stored = RandomBytes(300000, 1);
  std::ofstream(dir.file("stored.bin"), std::ios::binary) << stored;
  const std::string large = RandomBytes(3 << 20, 2);

  Connection connection;
  connection.startReading();
  Answer answer;
  const int file = open(dir.file("stored.bin").c_str(), O_RDONLY);
  answer.keepFile(file);
  answer.addText("head:");
  answer.addFile(file, 1000, 50000);
  answer.addFile(file, 51000, 1000);  // goes on where the one before ends
  answer.addBytes(large.data(), (int64_t)large.size());
  answer.addBytes(large.data(), 0);
  answer.addFile(file, 0, 10);
  answer.addText("");
  EXPECT_FALSE(answer.done());
  // File pieces do not count here: just the 5 bytes of "head:" and the large block are held in
  // memory.
  EXPECT_EQ(answer.memoryBytes(), 5 + (int64_t)large.size());
  EXPECT_GE(connection.sendAll(answer), 0);
  EXPECT_TRUE(answer.done());
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes. The two adjoining file
  // pieces appear as one range of 50000 + 1000 bytes.
  EXPECT_TRUE(connection.finish() ==
              "head:" + stored.substr(1000, 51000) + large + stored.substr(0, 10));
}

TEST(Answer, AnOwnCopyOfTheRestNoLongerNeedsTheCallersBytes) {
  std::string borrowed = RandomBytes(8 << 20, 3);
  const std::string original = borrowed;
  Connection connection;
  std::unique_ptr<Answer> answer(new Answer());
  answer->addText("x");
  answer->addBytes(borrowed.data(), (int64_t)borrowed.size());
  // Nobody reads yet: the connection takes part of the bytes, then nothing.
  int64_t sent = 0;
  // 8 MiB is meant to exceed what the socket buffers, so sending stops partway; the assertions
  // below confirm it.
  for (int64_t moved; (moved = answer->sendSome(connection.fds[0])) > 0;) sent += moved;
  ASSERT_GT(sent, 1);
  ASSERT_LT(sent, 1 + (int64_t)borrowed.size());
  const int64_t rest = 1 + (int64_t)borrowed.size() - sent;
  EXPECT_EQ(answer->memoryBytes(), rest);
  answer->keepOwnCopy();
  EXPECT_EQ(answer->memoryBytes(), rest);
  // Overwrites the caller's bytes: any still read from there would arrive as 'z'.
  borrowed.assign(borrowed.size(), 'z');
  connection.startReading();
  EXPECT_GE(connection.sendAll(*answer), 0);
  EXPECT_EQ(answer->memoryBytes(), 0);
  EXPECT_TRUE(connection.finish() == "x" + original);
}

TEST(Answer, FailsWhenAFileEndsBeforeItsPieceOrTheConnectionIsGone) {
  ScratchDir dir;
  std::ofstream(dir.file("short.bin"), std::ios::binary) << "0123456789";
  {
    Connection connection;
    connection.startReading();
    Answer answer;
    const int file = open(dir.file("short.bin").c_str(), O_RDONLY);
    answer.keepFile(file);
    // Bytes 4 to 23 are asked of a 10-byte file, so the six that exist are sent before the
    // failure.
    answer.addFile(file, 4, 20);
    EXPECT_EQ(connection.sendAll(answer), -1);
    EXPECT_EQ(connection.finish(), "456789");
  }
  Connection gone;
  close(gone.fds[1]);
  // Keeps the destructor from closing a descriptor number that may since have been reused.
  gone.fds[1] = -1;
  Answer answer;
  answer.addText("lost");
  EXPECT_EQ(answer.sendSome(gone.fds[0]), -1);
}

}  // namespace
