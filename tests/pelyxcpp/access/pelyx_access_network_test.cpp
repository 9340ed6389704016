/*
 * Checks reading blocks over HTTP from peers on the local host, scripted to answer, stay silent or
 * hold an answer back. With at most one connection, read does the whole exchange and returns OK or
 * FAILED. With more, it hands the request to a pool and answers pending, and async_read later
 * delivers the block under the range and time it names. readBlock in the fixture hides that
 * difference, so the same answers can be tried both ways. Other tests cover stopping, also from a
 * second thread, the time limit of an exchange and the size limit on an announced body.
 */
#include "pelyxcpp/access/pelyx_access_network.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyx_allocation_probe.h"
#include "pelyx_scripted_peer.h"
#include "pelyxcpp/image/pelyx_image.h"

using PelyxCpp::Image;
using PelyxCpp::MemoryBlock;
using PelyxCpp::NetworkAccess;
using PelyxCpp::SmartPtr;
using PelyxCpp::URL;

namespace {

// Bounds a polling loop at about 30 seconds, so a block that never arrives fails the test instead
// of hanging it.
const int kMaxRounds = 1000;  // async_read calls of at most 30 ms each
const std::string kNotFound = "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/plain\r\n\r\n";

// Answer text: status 200 with the block headers and body.
std::string Answer(const std::string& codec, const std::string& body, size_t a, size_t b) {
  // Content-Length is the true length of body, while a and b, the announced bytes of samples and
  // validity bits, are free. A row can therefore announce sizes that the body does not have.
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\npelyx-bitfield-size: " + std::to_string(b) + "\r\npelyx-buffer-size: " +
         std::to_string(a) + "\r\npelyx-compression: " + codec + "\r\n\r\n" + body;
}

std::string Text(const MemoryBlock& block) {
  // The size is passed explicitly, so zero bytes inside a compressed payload do not end the
  // string.
  return std::string((const char*)block.data, (size_t)block.size);
}

// The zip payload of the samples of one block of 16 samples of type dtype.
std::string Zipped(const std::string& bytes, int dtype) {
  // bytes must hold exactly 16 samples of dtype, since the shape below is fixed at 16: 16 bytes
  // for uint8, 64 for float32.
  MemoryBlock input, output;
  input.resize((int)bytes.size(), __FILE__, __LINE__);
  memcpy(input.data, bytes.data(), bytes.size());
  PelyxPoint shape = PelyxCreatePoint(1);
  shape[0] = 16;
  EXPECT_TRUE(Image::compress("zip", dtype, 1, shape, &input, &output));
  return Text(output);
}

// A peer that reads one request per connection, records it and sends answer, then closes.
class OneAnswerPeer {
 public:
  explicit OneAnswerPeer(const std::string& answer)
      : peer([this, answer](int fd) {
          std::string request = ReadRequestHeader(fd);
          {
            // The request is recorded before the answer goes out, so a client that has its answer
            // finds its request in received(). The lock is held for the recording alone and not
            // while sending.
            std::lock_guard<std::mutex> hold(lock);
            requests.push_back(request);
          }
          SendRaw(fd, answer);
        }) {}

  std::vector<std::string> received() {
    std::lock_guard<std::mutex> hold(lock);
    return requests;
  }

  std::mutex lock;
  std::vector<std::string> requests;
  // Declared last, so it is constructed after the lock and the list that its handler uses and
  // destroyed before them.
  ScriptedPeer peer;
};

// One uint8 field with validity bits in 16 blocks of 16 samples: S = 16, B = 2.
class NetworkAccessTest : public ::testing::Test {
 protected:
  NetworkAccessTest() : dataset("0 15 0 15 0 0 0 0 0 0", "f 1*uint8 bitfield", "P01010101", 4) {}

  // With 0 or 1 connections the access has a socket and no pool, from 2 on a pool and no socket.
  // The default codec is empty, which leaves the choice of compression unnamed.
  SmartPtr<NetworkAccess> access(int port, int connections, const char* chmod = "r",
                                 const char* codec = "") {
    URL url("http://127.0.0.1:" + std::to_string(port) + "/cube");
    return SmartPtr<NetworkAccess>(new NetworkAccess(url, codec, 4, chmod, connections));
  }

  // Block number's request, the buffers filled with 0xEE.
  struct Block {
    // data points into the two vectors, so a Block has to stay where it was built. The fill 0xEE
    // occurs in none of the answers, so bytes the access did not write are recognised.
    Block(PelyxField* field, PelyxAddress number, float time = 0)
        : samples(16, 0xEE), bits(2, 0xEE) {
      data = PelyxCreateData(field, 16, samples.data(), 2, bits.data(), time);
      data.from = number * 16;
      data.to = data.from + 16;
    }
    // Joins samples and validity bits in the order in which they travel in the body, so one
    // comparison covers both.
    std::string text() const {
      return std::string(samples.begin(), samples.end()) + std::string(bits.begin(), bits.end());
    }
    std::vector<unsigned char> samples, bits;
    PelyxData data;
  };

  // Polls until the pending block arrives; data's range and time are cleared first, so that
  // async_read must name the block.
  int collect(NetworkAccess* network, PelyxData* data) {
    data->from = data->to = 0;
    data->time = -1;
    int result = PELYX_ACCESS_PENDING;
    // There is no sleep in the loop because async_read itself waits a moment for the pool. If the
    // rounds run out, the caller gets PENDING, which no test accepts as a result.
    for (int round = 0; result == PELYX_ACCESS_PENDING && round < kMaxRounds; round++)
      result = network->async_read('r', data);
    return result;
  }

  // Reads block 1 in the given mode: OK or FAILED.
  int readBlock(NetworkAccess* network, Block& block) {
    const int result = network->read('r', block.data);
    // No pool means that read has already finished the exchange and its answer is final. With a
    // pool the first answer must be pending, and the result comes from polling.
    if (!network->pool) return result;
    EXPECT_EQ(result, PELYX_ACCESS_PENDING);
    return collect(network, &block.data);
  }

  Dataset dataset;
};

const std::string kSamples = std::string(16, '\x07');
// Neither byte is zero, so building the string from a literal keeps both.
const std::string kBits = "\x5a\xa5";

// Block 1 gives from=16 and to=32, and the parameters are expected in alphabetical order. A time
// of 1000001 needs seven digits; printed with the usual six it would become 1e+06 and ask for
// another time.
TEST_F(NetworkAccessTest, SendsOneGetOfTheBlockRangeWithAllFiveParameters) {
  OneAnswerPeer peer(Answer("raw", kSamples + kBits, 16, 2));
  SmartPtr<NetworkAccess> network = access(peer.peer.port, 1, "r", "zip");
  Block block(dataset.field(), 1, 1000001);
  ASSERT_EQ(network->read('r', block.data), PELYX_ACCESS_OK);
  ASSERT_EQ(peer.received().size(), 1u);
  // The time is written so that it reads back as the same float.
  EXPECT_EQ(peer.received()[0],
            "GET /cube/hzdata?compression=zip&field=f&from=16&time=1000001&to=32 HTTP/1.0\r\n\r\n");
}

// Zero connections behave like one. The body goes on after the 18 bytes of the block, and the rest
// is left unread because the connection is closed after the block. With nothing outstanding, a
// poll then answers pending.
TEST_F(NetworkAccessTest, ReadsARawAnswerOverOneConnectionPerBlock) {
  for (int connections : {0, 1}) {
    SCOPED_TRACE(connections);
    // The answer's own sizes are not consulted: exactly S and then B bytes are read.
    OneAnswerPeer peer(Answer("", kSamples + kBits + "trailing", 0, 0));
    SmartPtr<NetworkAccess> network = access(peer.peer.port, connections);
    EXPECT_EQ(network->pool.get(), nullptr);
    Block block(dataset.field(), 1);
    EXPECT_EQ(network->read('r', block.data), PELYX_ACCESS_OK);
    EXPECT_EQ(block.text(), kSamples + kBits);
    EXPECT_FALSE(network->socket->connected);
    EXPECT_EQ(network->c_access->reads, 1);
    EXPECT_EQ(network->c_access->read_bytes_ok, 18);
    EXPECT_EQ(network->async_read('r', &block.data), PELYX_ACCESS_PENDING);
  }
}

// Each row's answer, read over one connection and through the pool.
TEST_F(NetworkAccessTest, DecodesOrRefusesEachAnswerInBothModes) {
  const std::string zippedSamples = Zipped(kSamples, 8);
  // The payload has to be shorter than the block, because samples announced with the full 16 bytes
  // are taken as a plain copy and would not be decompressed.
  ASSERT_LT(zippedSamples.size(), 16u);
  const struct Row {
    const char* what;
    std::string answer;
    bool ok;
  } rows[] = {
      {"raw", Answer("raw", kSamples + kBits, 16, 2), true},
      {"zip samples, bits as long as B",
       Answer("zip", zippedSamples + kBits, zippedSamples.size(), 2), true},
      {"samples as long as S are a plain copy", Answer("zip", kSamples + kBits, 16, 2), true},
      {"samples one above S", Answer("zip", kSamples + "x" + kBits, 17, 2), false},
      {"bits one above B", Answer("zip", kSamples + kBits + "x", 16, 3), false},
      {"samples announced empty", Answer("zip", kBits, 0, 2), false},
      {"undecodable samples", Answer("zip", "garbage" + kBits, 7, 2), false},
      {"body shorter than announced",
       "HTTP/1.0 200 OK\r\nContent-Length: 5\r\npelyx-bitfield-size: 2\r\n"
       "pelyx-buffer-size: 16\r\npelyx-compression: zip\r\n\r\nabcde",
       false},
      {"raw body shorter than S + B", Answer("raw", kSamples, 16, 0), false},
      {"404", kNotFound, false},
  };
  for (const Row& row : rows) {
    for (int connections : {1, 2}) {
      SCOPED_TRACE(std::string(row.what) + (connections == 1 ? ", one connection" : ", pooled"));
      // A new peer and a new access for each pass keep connections and counters of one row out of
      // the next.
      OneAnswerPeer peer(row.answer);
      SmartPtr<NetworkAccess> network = access(peer.peer.port, connections);
      Block block(dataset.field(), 1);
      EXPECT_EQ(readBlock(network.get(), block), row.ok ? PELYX_ACCESS_OK : PELYX_ACCESS_FAILED);
      if (row.ok) {
        EXPECT_EQ(block.text(), kSamples + kBits);
      }
      if (connections == 1) {
        EXPECT_FALSE(network->socket->connected);
        EXPECT_EQ(network->c_access->reads, 1);
        // The 18 bytes are those of the block and not those received: a failed read adds the same
        // amount to the failed bytes, even when a 404 brought no samples.
        EXPECT_EQ(row.ok ? network->c_access->read_bytes_ok : network->c_access->read_bytes_failed,
                  18);
      } else {
        // Pooled reads name their block also when it failed, and leave the counters alone.
        EXPECT_EQ(block.data.from, 16u);
        EXPECT_EQ(block.data.to, 32u);
        EXPECT_EQ(block.data.time, 0.f);
        // In pooled mode the outcome is also left in data, next to the range and time that
        // identify the block.
        EXPECT_EQ(block.data.ok, row.ok ? 1 : 0);
        EXPECT_EQ(network->c_access->reads, 0);
      }
    }
  }
}

TEST_F(NetworkAccessTest, LeavesTheBitsOfAFieldWithoutValidityBitsAlone) {
  Dataset floats("0 15 0 15 0 0 0 0 0 0", "f 1*float32", "P01010101", 4);
  std::string samples(64, '\0');
  // Each sample gets the bytes 00 00 00 3f, which is 0.5 as a little-endian float32. The
  // repetition makes the zip payload shorter than the 64 raw bytes, as the check below requires.
  for (size_t i = 0; i < samples.size(); i += 4) samples[i + 3] = '\x3f';
  const std::string zipped = Zipped(samples, floats.field()->dtype);
  ASSERT_LT(zipped.size(), samples.size());
  for (int connections : {1, 8}) {
    SCOPED_TRACE(connections);
    OneAnswerPeer peer(Answer("zip", zipped, zipped.size(), 0));
    SmartPtr<NetworkAccess> network = access(peer.peer.port, connections);
    // The caller offers a bitfield of 2 bytes although the field has no validity bits. It must
    // come back still filled with 0xEE in both modes.
    std::vector<unsigned char> buffer(64, 0xEE), bits(2, 0xEE);
    PelyxData data = PelyxCreateData(floats.field(), 64, buffer.data(), 2, bits.data(), 0);
    data.from = 32;
    data.to = 48;
    int result = network->read('r', data);
    if (connections > 1) result = collect(network.get(), &data);
    EXPECT_EQ(result, PELYX_ACCESS_OK);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), samples);
    EXPECT_EQ(bits, std::vector<unsigned char>(2, 0xEE));
  }
}

// Block 5 covers [80, 96). collect clears the range and time before polling, so the values checked
// here were put back by the delivery. Once the block is handed over, the pool has nothing left and
// a further poll is pending.
TEST_F(NetworkAccessTest, PooledReadIsPendingUntilItsBlockArrivesNamedWithItsTime) {
  OneAnswerPeer peer(Answer("raw", kSamples + kBits, 16, 2));
  SmartPtr<NetworkAccess> network = access(peer.peer.port, 2);
  ASSERT_NE(network->pool.get(), nullptr);
  EXPECT_EQ(network->socket.get(), nullptr);
  Block block(dataset.field(), 5, 1000001);
  EXPECT_EQ(network->read('r', block.data), PELYX_ACCESS_PENDING);
  EXPECT_EQ(collect(network.get(), &block.data), PELYX_ACCESS_OK);
  EXPECT_EQ(block.data.from, 80u);
  EXPECT_EQ(block.data.to, 96u);
  EXPECT_EQ(block.data.time, 1000001.f);
  EXPECT_EQ(block.text(), kSamples + kBits);
  EXPECT_EQ(network->async_read('r', &block.data), PELYX_ACCESS_PENDING);
}

// The peer announces 1 GiB and sends no body. The pool accepts at most 16 + 2 = 18 bytes for a
// block, so it must give up on the header, before memory for the announced length is reserved; the
// largest allocation has to stay below 1 MiB.
TEST_F(NetworkAccessTest, DropsAnAnnouncedBodyLargerThanAnyBlockBeforeItGrows) {
  OneAnswerPeer peer("HTTP/1.0 200 OK\r\nContent-Length: 1073741824\r\n\r\n");
  SmartPtr<NetworkAccess> network = access(peer.peer.port, 2);
  Block block(dataset.field(), 1);
  int result = PELYX_ACCESS_PENDING;
  size_t largest = LargestAllocationOf([&] { result = readBlock(network.get(), block); });
  EXPECT_EQ(result, PELYX_ACCESS_FAILED);
  EXPECT_LT(largest, 1u << 20);
  EXPECT_EQ(network->pool->maxBodyBytes, 18);
}

// No peer is started, and port 1 only completes the address: the calls are meant to be refused
// without a connection. A write fails in either mode, but it is counted when the access has 'w'.
TEST_F(NetworkAccessTest, NeverWritesAndCountsAWriteOnlyWhenItMay) {
  Block block(dataset.field(), 1);
  SmartPtr<NetworkAccess> writable = access(1, 1, "rw");
  EXPECT_EQ(writable->write('w', block.data), PELYX_ACCESS_FAILED);
  EXPECT_EQ(writable->c_access->writes, 1);
  SmartPtr<NetworkAccess> readOnly = access(1, 1, "r");
  EXPECT_EQ(readOnly->write('w', block.data), PELYX_ACCESS_FAILED);
  EXPECT_EQ(readOnly->c_access->writes, 0);
  SmartPtr<NetworkAccess> none = access(1, 2, "");
  EXPECT_EQ(none->read('r', block.data), PELYX_ACCESS_FAILED);
  // A read without the 'r' mode is refused before anything is queued, so no later poll can deliver
  // it.
  EXPECT_TRUE(none->pool->pending.empty());
}

TEST_F(NetworkAccessTest, RefusesRequestsItsBuffersCannotHold) {
  OneAnswerPeer peer(Answer("raw", kSamples + kBits, 16, 2));
  for (int connections : {1, 2}) {
    SmartPtr<NetworkAccess> network = access(peer.peer.port, connections);
    Block shortBuffer(dataset.field(), 1), shortBits(dataset.field(), 1), empty(dataset.field(), 1),
        noField(dataset.field(), 1);
    // A block needs 16 bytes for samples and 2 for validity bits, so one byte less in either
    // buffer is refused. So are an empty range and a request without a field. All this happens
    // before anything is sent, and the peer sees no request in either mode.
    shortBuffer.data.buffersize = 15;
    shortBits.data.bitfieldsize = 1;
    empty.data.to = empty.data.from;
    noField.data.field = nullptr;
    for (Block* block : {&shortBuffer, &shortBits, &empty, &noField})
      EXPECT_EQ(network->read('r', block->data), PELYX_ACCESS_FAILED) << connections;
  }
  EXPECT_TRUE(peer.received().empty());
}

// The address line is followed by the three lines of statistics, and a pooled access adds a fifth
// for its pool. connected(0) shows that creating the pool opens no connection yet.
TEST_F(NetworkAccessTest, PrintsItsAddressTheStatisticsAndThePoolsLine) {
  SmartPtr<NetworkAccess> single = access(4321, 1, "rw", "zip");
  std::vector<std::string> lines = LoggedLines([&] { single->print(); });
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], " NETWORK  INFO hostname(127.0.0.1) port(4321) compression(zip)");
  EXPECT_EQ(lines[1], " NETWORK  INFO chdmod('rw') bitsperblock(4)         ");

  SmartPtr<NetworkAccess> pooled = access(4321, 3);
  lines = LoggedLines([&] { pooled->print(); });
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], " NETWORK  INFO hostname(127.0.0.1) port(4321) compression()");
  EXPECT_NE(lines[4].find("SOCKPOOL  INFO msec("), std::string::npos) << lines[4];
  EXPECT_NE(lines[4].find("socket[connected(0) max(3)]"), std::string::npos) << lines[4];
}

// A peer that answers every block request of a connection with S + B bytes, kept alive; the
// answer to the request of block 1 waits until release is set.
class KeepAlivePeer {
 public:
  KeepAlivePeer()
      : peer([this](int fd) {
          // Serves one connection until ReadRequestHeader returns nothing. A request is counted
          // before its answer is held back, so a test can wait until it has arrived. The & after
          // from=16 keeps from=160, block 10, from being taken for block 1.
          for (std::string request; !(request = ReadRequestHeader(fd)).empty();) {
            requests++;
            while (request.find("from=16&") != std::string::npos && !release) usleep(1000);
            const char value = request.find("from=16&") != std::string::npos ? '\x01' : '\x02';
            // Content-Length marks where the answer ends, so the connection can stay open for the
            // next request. The 18 bytes are 1 for block 1 and 2 for other blocks, which tells a
            // late answer from the wanted one.
            SendRaw(fd, "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 18\r\n"
                        "pelyx-compression: raw\r\n\r\n" + std::string(18, value));
          }
        }) {}
  // Lets a handler that still waits for release finish. This runs before the members are
  // destroyed, so it comes in time for peer.
  ~KeepAlivePeer() { release = true; }

  // Both values are shared between the test's thread and the peer's handler, hence atomic. peer
  // comes last so that it is destroyed before them.
  std::atomic<bool> release{false};
  std::atomic<int> requests{0};
  ScriptedPeer peer;
};

TEST_F(NetworkAccessTest, StopDropsThePooledExchangesAtTheNextCall) {
  KeepAlivePeer peer;
  SmartPtr<NetworkAccess> network = access(peer.peer.port, 2);
  Block first(dataset.field(), 1);
  ASSERT_EQ(network->read('r', first.data), PELYX_ACCESS_PENDING);
  // The polling also drives the exchange: the request goes out while async_read runs. The loop
  // ends once the peer has the request, and as its answer is held back, each poll must be pending.
  for (int round = 0; peer.requests == 0 && round < kMaxRounds; round++)
    EXPECT_EQ(network->async_read('r', &first.data), PELYX_ACCESS_PENDING);
  ASSERT_EQ(peer.requests, 1);
  // stop leaves the exchange in place and the next async_read drops it. That poll reports the
  // block as failed, so the reader is told once, and the poll after it is pending again because
  // nothing is left.
  network->stop();
  EXPECT_FALSE(network->pool->pending.empty());  // left to the query thread
  // The pending read's exchange is dropped: it fails, and nothing is left to wait for.
  EXPECT_EQ(network->async_read('r', &first.data), PELYX_ACCESS_FAILED);
  EXPECT_TRUE(network->pool->pending.empty());
  EXPECT_EQ(network->async_read('r', &first.data), PELYX_ACCESS_PENDING);

  // The first block, answered now, never arrives; a later read works as usual.
  peer.release = true;
  Block second(dataset.field(), 2);
  EXPECT_EQ(readBlock(network.get(), second), PELYX_ACCESS_OK);
  EXPECT_EQ(second.data.from, 32u);
  // Samples of 2 belong to block 2; the late answer to block 1 would have brought 1.
  EXPECT_EQ(second.samples, std::vector<unsigned char>(16, 2));
  // Keeps polling for a while after the release, so that a late delivery of the dropped block
  // would be seen.
  for (int round = 0; round < 20; round++)
    EXPECT_EQ(network->async_read('r', &second.data), PELYX_ACCESS_PENDING);

  // A stop while nothing is asked changes nothing for the next read.
  network->stop();
  Block third(dataset.field(), 3);
  EXPECT_EQ(readBlock(network.get(), third), PELYX_ACCESS_OK);
  EXPECT_EQ(third.data.from, 48u);
}

// The peer takes the request and never answers, so only stop can end this read. The stopper waits
// for the connection and then 50 ms more, which gives read time to be waiting for the answer when
// stop is called.
TEST_F(NetworkAccessTest, OneConnectionStopEndsTheTransferInProgress) {
  ScriptedPeer silent([](int fd) {
    ReadRequestHeader(fd);
    ReceiveAll(fd);
  });
  SmartPtr<NetworkAccess> network = access(silent.port, 1);
  Block block(dataset.field(), 1);
  std::thread stopper([&] {
    while (silent.connections == 0) usleep(1000);
    usleep(50000);
    network->stop();
  });
  EXPECT_EQ(network->read('r', block.data), PELYX_ACCESS_FAILED);
  stopper.join();
}

TEST_F(NetworkAccessTest, AnExchangeUnfinishedPastItsLimitAnswersFailed) {
  ScriptedPeer silent([](int fd) {
    ReadRequestHeader(fd);
    ReceiveAll(fd);
  });
  SmartPtr<NetworkAccess> network = access(silent.port, 2);
  // The limit of 200 ms passes after a few polls, far within kMaxRounds. The failed block is still
  // named, [48, 64) for block 3, so the caller knows which request to give up.
  network->exchangeLimitMsec = 200;
  Block block(dataset.field(), 3);
  EXPECT_EQ(readBlock(network.get(), block), PELYX_ACCESS_FAILED);
  EXPECT_EQ(block.data.from, 48u);
  EXPECT_EQ(block.data.to, 64u);
  EXPECT_TRUE(network->pool->pending.empty());
  EXPECT_EQ(network->pool->openSockets, 1);  // the silent connection is closed, the idle one kept
}

// Under ThreadSanitizer too: stops from another thread while the query thread reads.
TEST_F(NetworkAccessTest, StopsFromAnotherThreadDuringPooledReads) {
  // release is set from the start, so no answer is held back and a read can fail only because of a
  // stop.
  KeepAlivePeer peer;
  peer.release = true;
  SmartPtr<NetworkAccess> network = access(peer.peer.port, 4);
  std::atomic<bool> reading{true};
  std::thread stopper([&] {
    while (reading) {
      network->stop();
      usleep(2000);
    }
  });
  int ok = 0, failed = 0;
  for (int i = 0; i < 200; i++) {
    // Blocks 2 to 9 are asked in turn. Block 1 is left out, so a delivered block has samples of 2.
    Block block(dataset.field(), 2 + i % 8);
    const int result = readBlock(network.get(), block);
    ASSERT_NE(result, PELYX_ACCESS_PENDING);
    if (result == PELYX_ACCESS_OK) {
      ok++;
      // A delivered block is always the one asked for, with its own samples.
      EXPECT_EQ(block.data.from, (PelyxAddress)(2 + i % 8) * 16);
      EXPECT_EQ(block.samples, std::vector<unsigned char>(16, 2));
    } else {
      failed++;
    }
  }
  // The stopper is joined before the last read, so no new stop can hit it. A stop that came while
  // nothing was asked must not count against it either, and the read has to succeed.
  reading = false;
  stopper.join();
  EXPECT_EQ(ok + failed, 200);
  Block last(dataset.field(), 4);
  EXPECT_EQ(readBlock(network.get(), last), PELYX_ACCESS_OK);
}

}  // namespace
