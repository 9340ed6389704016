// Queries that read through a pooled network access from a peer that accepts every connection
// and every request and never answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyx_scripted_peer.h"
#include "pelyxcpp/access/pelyx_access_network.h"
#include "pelyxcpp/database/pelyx_query.h"
#include "pelyxcpp/database/pelyx_volume.h"

using PelyxCpp::Matrix;
using PelyxCpp::MemoryBlock;
using PelyxCpp::NetworkAccess;
using PelyxCpp::Point;
using PelyxCpp::QueryData;
using PelyxCpp::QueryStatus;
using PelyxCpp::SmartPtr;
using PelyxCpp::URL;
using PelyxCpp::Volume;

namespace {

// A 32^3 uint8 dataset with validity bits (its header only: nothing is read from disk) in a
// volume, and a query of its whole box through a network access of 4 connections to the peer.
class SilentServer : public ::testing::Test {
 protected:
  SilentServer()
      : peer([this](int fd) {
          while (!ReadRequestHeader(fd).empty()) requests++;
        }) {
    volume.setVf(CreateCube(dir, "cube.idx", "u 1*uint8 bitfield", 5, 10, 4));
    network = new NetworkAccess(URL("http://127.0.0.1:" + std::to_string(peer.port) + "/cube"),
                                "zip", 10, "r", 4);
    network->exchangeLimitMsec = 3600000;  // only a stop ends a read
    query = new PelyxCpp::Query(&volume, network.get());
    query->setBox(1.0);
    query->params.view = Matrix::scale(Point(4, 4, 1.0 / 64));
    query->params.viewport = {0, 0, 1024, 1024};
    query->params.field = "u";
    query->params.deltah = 6;
  }
  ~SilentServer() override { query = nullptr; }

  // Asks for the query's first step and returns once the peer holds one of its requests.
  void startRead() {
    const int before = requests;
    query->getData();
    while (requests == before) usleep(1000);
  }

  ScratchDir dir;
  Volume volume;
  std::atomic<int> requests{0};
  ScriptedPeer peer;
  SmartPtr<NetworkAccess> network;
  SmartPtr<PelyxCpp::Query> query;
};

TEST_F(SilentServer, AStopEndsTheReadAndTheNextRequestReadsAgain) {
  for (int i = 0; i < 2; i++) {
    startRead();
    query->stop();
    query->status.wait(QueryStatus::Idle, "Test");
    EXPECT_EQ(query->done, 1);
    std::lock_guard<std::mutex> lock(query->data->mutex);
    EXPECT_EQ(query->data->number, 0);  // nothing was published
  }
}

TEST_F(SilentServer, TheDestructorEndsAReadInProgress) {
  startRead();
  SmartPtr<QueryData> data = query->data;
  query = nullptr;
  std::lock_guard<std::mutex> lock(data->mutex);
  EXPECT_EQ(data->number, 0);
}

TEST_F(SilentServer, ExchangesPastTheirLimitEndTheReadWithItsBlocksFailed) {
  network->exchangeLimitMsec = 200;
  testing::internal::CaptureStdout();
  query->getData();
  query->status.wait(QueryStatus::Idle, "Test");
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(query->stop_requested);
  EXPECT_GT(requests, 0);
  EXPECT_TRUE(network->pool->pending.empty());
  std::lock_guard<std::mutex> lock(query->data->mutex);
  EXPECT_EQ(query->data->number, 1);
  const MemoryBlock& bits = query->data->bitfield;
  EXPECT_GT(bits.size, 0);
  EXPECT_EQ(std::count(bits.data, bits.data + bits.size, 0), bits.size);  // no sample arrived
}

}  // namespace
