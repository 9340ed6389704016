/*
 * Checks that sendNow and receiveNow return at once even on blocking sockets. They answer with the
 * number of bytes moved, with 0 when nothing can move at present, and with -1 when the connection
 * has ended or the descriptor is invalid. The tests run over local socket pairs.
 */
#include "pelyxcpp/core/pelyx_platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

using PelyxCpp::Platform::receiveNow;
using PelyxCpp::Platform::sendNow;

// A connected pair of blocking stream sockets.
class SocketPair : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  void TearDown() override {
    for (int fd : fds) {
      // A test that closes an end itself sets it to -1, which keeps it from being closed twice.
      if (fd >= 0) close(fd);
    }
  }
  int fds[2] = {-1, -1};
};

TEST_F(SocketPair, NothingToMoveIsNoProgressOnBlockingSockets) {
  char bytes[16];
  EXPECT_EQ(receiveNow(fds[0], bytes, sizeof(bytes)), 0);

  // Sends until the connection holds no more: the last call moves nothing instead of waiting.
  std::vector<char> chunk(1 << 16, 'x');
  int sent = 0, moved;
  while ((moved = sendNow(fds[0], chunk.data(), (int)chunk.size())) > 0) sent += moved;
  EXPECT_EQ(moved, 0);
  EXPECT_GT(sent, 0);

  EXPECT_EQ(receiveNow(fds[1], bytes, sizeof(bytes)), (int)sizeof(bytes));
}

TEST_F(SocketPair, EndedConnectionsAreReported) {
  close(fds[1]);
  fds[1] = -1;
  char byte = 'x';
  EXPECT_EQ(receiveNow(fds[0], &byte, 1), -1);  // end of stream
  EXPECT_EQ(receiveNow(-1, &byte, 1), -1);
  EXPECT_EQ(sendNow(-1, &byte, 1), -1);
}

TEST(PlatformDeathTest, SendingToAGonePeerRaisesNoSigpipe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // SIGPIPE's default action would kill the child by signal, so exit code 0 proves both the -1
  // result and the absence of the signal.
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) _exit(2);
        close(fds[1]);
        char byte = 'x';
        _exit(sendNow(fds[0], &byte, 1) == -1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
