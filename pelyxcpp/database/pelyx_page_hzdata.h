// The block-range page of the data server: the samples and validity bits of one range of HZ
// addresses of one field, read from the dataset's block files and sent raw or compressed.
#ifndef PELYXCPP_PAGE_HZDATA_H
#define PELYXCPP_PAGE_HZDATA_H

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/database/pelyx_server.h"
#include "pelyxcpp/net/pelyx_socket_server.h"

namespace PelyxCpp {

// "/" + name + "/hzdata?compression=...&field=...&from=...&time=...&to=...". Answers status 200
// with "Content-Length" a + b, "Content-Transfer-Encoding" "binary", "Content-Type"
// "application/octet-stream", "pelyx-bitfield-size" b, "pelyx-buffer-size" a and
// "pelyx-compression" ("raw", or the codec asked for), then a bytes of samples and b bytes of
// validity bits. Only ranges 0 <= from < to <= 2^maxh inside one block of the dataset are
// served; every failure answers 404, a refused range before any buffer grows for it, except a
// refused compression, which answers nothing. A whole block stored as it is sent goes out
// straight from its block file (SendStoredBlock). No lock: each request reads through its own
// store.
class Page_HzData : public SocketServer::Page {
 public:
  SmartPtr<Server> server;
  PelyxFile* file;  // not owned; only read

  Page_HzData(SmartPtr<Server> server, PelyxFile* file);
  void onLoad(SmartPtr<Socket> socket, Request request) override;
};

}  // namespace PelyxCpp

#endif
