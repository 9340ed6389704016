// The data server: reads "web.config", opens its datasets, builds the socket server and
// registers the pages of the HTTP data protocol; and the small pages (sessions, downloads, a
// dataset's browser page and header).
#ifndef PELYXCPP_SERVER_H
#define PELYXCPP_SERVER_H

#include <stdint.h>

#include <map>
#include <mutex>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/core/pelyx_stringtree.h"
#include "pelyxcpp/net/pelyx_response.h"
#include "pelyxcpp/net/pelyx_socket_server.h"

namespace PelyxCpp {

// Once its pages are registered each holds the server, so it lives, with its datasets and
// threads, until the process ends.
class Server : public RefCountedObject {
 public:
  String compressionUint8;    // codec of query answers of unsigned 8-bit 1, 3 or 4 components
  String compressionFloat32;  // codec of query answers of 32-bit float 1, 3 or 4 components
  String compressionGeneric;  // codec of query answers of every other field
  int32_t nthreads;
  int32_t port;
  StringTree config;
  SmartPtr<SocketServer> socketServer;
  std::map<String, PelyxFile*> datasets;  // by name; owned
  // Bytes that one "/getdata" request may make the server allocate; a request that would need
  // more is answered 404. The owner may change it before serving.
  int64_t maxRequestBytes = (int64_t)256 << 20;

  // Builds the server from the configuration file: a root whose attributes "port" (10000),
  // "nthreads" (16), "compression-uint8", "compression-float32" and "compression-generic"
  // ("zip") are the settings, and one child per dataset with its "name" and the "url" of its
  // .idx file. A missing, empty or unparsable file is a failed check after an ERROR line that
  // names the file's full path and what is wrong. A dataset that cannot be opened is logged
  // with its name and full path and gets no pages; a port that is not all digits or lies outside
  // 0 to 65535 is logged and nothing listens (port is then -1 or the value); the dataset lines
  // give the port bound, the kernel's choice for port 0; nthreads below 1 gives one worker and a
  // warning.
  explicit Server(const String& filename);
  // Destroys the datasets.
  ~Server() override;

  // background: the socket server's own thread runs the accept loop and this returns at once;
  // otherwise the calling thread runs it and this does not return while the server serves.
  void start(bool background);
};

// Sends response and then size bytes of body, through SocketServer::send.
bool WriteAnswer(SocketServer& server, const SmartPtr<Socket>& socket, Response response,
                 const char* body, int size);
// Writes the 404 answer, no body, and ends with Socket::flushAndClose when that succeeded.
void WriteNotFound(Socket* socket);

// The field of file whose name equals name whole; null when there is none or name holds a zero
// byte, which would end the comparison early.
PelyxField* FieldNamed(PelyxFile* file, const String& name);

// Whether codec may go back in a "pelyx-compression" header: at most as long as a field's codec
// name (35 characters) and without a control byte.
bool CanSendCodecName(const String& codec);
// The header of a data answer: status 200 with "Content-Length", "Content-Transfer-Encoding",
// "Content-Type", "pelyx-bitfield-size" bits, "pelyx-buffer-size" samples and
// "pelyx-compression" codec.
String DataAnswerHeader(const String& codec, int samples, int bits);
// Sends a data answer: its header, then the samples and the bits, through SocketServer::send.
bool WriteDataAnswer(SocketServer& server, const SmartPtr<Socket>& socket, const String& codec,
                     const MemoryBlock& samples, const MemoryBlock& bits);

// "/createsession": the header "session" with the next number of this process, from 1.
class Page_CreateSession : public SocketServer::Page {
 public:
  SmartPtr<Server> server;
  std::mutex lock;  // held while a number is counted and written
  int32_t counter;

  explicit Page_CreateSession(SmartPtr<Server> server);
  void onLoad(SmartPtr<Socket> socket, Request request) override;
};

// "/download?filename=...": a regular file directly inside "download/" by its base name, as an
// attachment, sent straight from the file as the client takes it; 404 for anything else and for
// an empty file or one of 2^31 bytes or more.
class Page_DownloadFile : public SocketServer::Page {
 public:
  SmartPtr<Server> server;

  explicit Page_DownloadFile(SmartPtr<Server> server);
  void onLoad(SmartPtr<Socket> socket, Request request) override;
};

// "/" + name: the page that embeds the browser plug-in, the same for every dataset.
class Page_HtmlPlugin : public SocketServer::Page {
 public:
  String html;
  SmartPtr<Server> server;
  PelyxFile* file;  // not owned

  Page_HtmlPlugin(SmartPtr<Server> server, PelyxFile* file);
  void onLoad(SmartPtr<Socket> socket, Request request) override;
};

// "/" + name + "/readidx": the dataset's .idx text as read at start-up (up to its first zero
// byte). An unreadable or empty header is a failed check.
class Page_ReadIdx : public SocketServer::Page {
 public:
  SmartPtr<Server> server;
  PelyxFile* file;  // not owned
  String filename;
  String content;

  Page_ReadIdx(SmartPtr<Server> server, PelyxFile* file);
  void onLoad(SmartPtr<Socket> socket, Request request) override;
};

}  // namespace PelyxCpp

#endif
