// The network access: blocks of a remote dataset read from a data server's "/hzdata" page, one
// block per request, over one connection per block or a pool of kept-alive connections.
#ifndef PELYXCPP_ACCESS_NETWORK_H
#define PELYXCPP_ACCESS_NETWORK_H

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>

#include "pelyxcpp/access/pelyx_access.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/net/pelyx_request.h"
#include "pelyxcpp/net/pelyx_socket.h"
#include "pelyxcpp/net/pelyx_socket_pool.h"
#include "pelyxcpp/net/pelyx_url.h"

namespace PelyxCpp {

// Never writes. With fewer than 2 connections each read opens a connection, waits for its
// block and answers OK or FAILED; with 2 or more a read queues its request and answers PENDING,
// and each async_read moves the pool's connections on by one round. Used by one query thread at
// a time; only stop may come from another thread.
class NetworkAccess : public Access {
 public:
  SmartPtr<Socket> socket;  // the one connection per block; null in pooled mode
  URL url;                  // the dataset on the server; its path is the dataset's page path
  // Work blocks reused from block to block, only growing: decoded and received samples, decoded
  // and received validity bits.
  MemoryBlock samples, packedSamples, bits, packedBits;
  String compression;         // the codec asked of the server; empty: raw samples
  SmartPtr<SocketPool> pool;  // pooled mode only
  // Exchanges the pool finished (or that expired) not yet handed out, oldest first. Declared
  // after pool: they are released before it.
  std::deque<SmartPtr<SocketPool::RequestResponse>> finished;
  // A pooled exchange not finished this long after it was queued is dropped and answers failed.
  int64_t exchangeLimitMsec;

  // Nothing is connected yet.
  NetworkAccess(const URL& url, const String& compression, int bitsperblock, const String& chmod,
                int maxConnectedSocket);

  using Access::print;
  // "hostname(%s) port(%d) compression(%s)" under "NETWORK", the statistics, and in pooled mode
  // the pool's statistics line, whose counters then restart.
  void print() override;
  void flush() override {}
  // Safe from any thread. One connection: ends the transfer in progress within 10 ms. Pooled:
  // the query thread's next read or async_read first drops every queued and finished exchange,
  // so that no block asked before the stop arrives after it.
  void stop() override;
  // Fails when the access cannot read, data names no field, its range is empty or longer than
  // one answer holds, or its set buffers are shorter than the range's samples and bits.
  int read(int mode, PelyxData data) override;
  // Always FAILED; counted as a write when the access may write.
  int write(int mode, PelyxData data) override;
  // One connection: always PENDING. Pooled: one finished block, with data's time, from and to
  // rewritten to name it, OK or FAILED; PENDING when none has finished; FAILED when a stop
  // dropped the exchange that the pending read waited for.
  int async_read(int mode, PelyxData* data) override;

 private:
  std::atomic<bool> stopped;  // pooled mode: a stop waits for the query thread's next call
  // When each exchange still in the pool expires, in milliseconds since the epoch.
  std::map<const SocketPool::RequestResponse*, int64_t> deadlines;

  // The "/hzdata" request of data's field, time and range with the access's codec.
  Request blockRequest(const PelyxData& data) const;
  int readOverOneConnection(PelyxData data);
  // Fetches data's block over the socket into the work blocks and then into data.
  bool fetch(const PelyxData& data, int64_t sampleBytes, int64_t bitBytes);
  int queue(PelyxData data);
  // Takes out the exchanges of a stop; true when there were any.
  bool dropIfStopped();
  // One dispatch round; the exchanges that finished or expired go to finished.
  void collect();
  // Fills data from one finished exchange: OK or FAILED.
  int deliver(SocketPool::RequestResponse& exchange, PelyxData* data);
  // Decodes the received parts (packedSamples, packedBits) of a block of n samples of field into
  // samples and bits, already sized to the decoded lengths.
  bool unpack(const String& codec, const PelyxField* field, int n);
};

}  // namespace PelyxCpp

#endif
