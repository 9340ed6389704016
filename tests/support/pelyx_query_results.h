// What a query published, copied as a reader copies it, for tests that drive queries through
// their hand-shake.
#ifndef PELYX_QUERY_RESULTS_H
#define PELYX_QUERY_RESULTS_H

#include <mutex>
#include <string>

#include "pelyxcpp/database/pelyx_query.h"

// The result a query published last.
struct Result {
  int number = 0, deltah = 0;
  PelyxCpp::Matrix position;
  std::string samples, bits;
  bool operator==(const Result& o) const {
    return number == o.number && deltah == o.deltah && samples == o.samples && bits == o.bits;
  }
};

// Waits until query is idle and copies what it published.
inline Result Settle(PelyxCpp::Query& query) {
  query.status.wait(PelyxCpp::QueryStatus::Idle, "Test");
  PelyxCpp::QueryData& data = *query.data;
  std::lock_guard<std::mutex> lock(data.mutex);
  Result r;
  r.number = data.number;
  r.deltah = data.deltah;
  r.position = data.position;
  r.samples.assign((const char*)data.buffer.data, (size_t)data.buffer.size);
  r.bits.assign((const char*)data.bitfield.data, (size_t)data.bitfield.size);
  return r;
}

#endif
