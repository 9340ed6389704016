// The query page of the data server: one whole box or point-list query of a dataset within a
// session, read from the block files and sent in one answer, raw or compressed.
#ifndef PELYXCPP_PAGE_GETDATA_H
#define PELYXCPP_PAGE_GETDATA_H

#include <map>
#include <mutex>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/core/pelyx_string.h"
#include "pelyxcpp/database/pelyx_server.h"
#include "pelyxcpp/net/pelyx_socket.h"
#include "pelyxcpp/net/pelyx_socket_server.h"

namespace PelyxCpp {

// "/" + name + "/getdata?session=...&maxh=...&mode=...&fromh=...&toh=...&field=...&time=...
// &compression=...&debugid=..." with "box" (mode 1) or "nsamples" and "query2world" (any other
// mode). Answers as the block-range page does, with the query's samples and bits; 404 for a
// query that cannot be made, whose sizes pass 2^31 - 1 bytes or that would make the request
// allocate more than the server's maxRequestBytes, before anything is allocated for it; no
// answer without a session, for a request that a newer one of its session replaced, or when
// reading or compressing fails. An answer that went on without its worker (a stalled answer of
// the socket server) is no longer replaced: its client ends it by closing the connection.
class Page_GetData : public SocketServer::Page {
 public:
  SmartPtr<Server> server;  // its codec settings choose the codec of "auto"
  std::mutex lock;          // guards sessions; held only while the table changes
  // For each session, the connection of the request being answered.
  std::map<String, SmartPtr<Socket>> sessions;
  PelyxFile* file;  // not owned; only read

  Page_GetData(SmartPtr<Server> server, PelyxFile* file);
  void onLoad(SmartPtr<Socket> socket, Request request) override;

  // The abort callback of the page's library queries; arg is the request's Socket. Non-zero
  // once it is no longer connected.
  static int stopfn(void* arg);
};

}  // namespace PelyxCpp

#endif
