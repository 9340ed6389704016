// The data server and its small pages.
#include "pelyx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_file.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/database/pelyx_page_getdata.h"
#include "pelyxcpp/database/pelyx_page_hzdata.h"

namespace PelyxCpp {

namespace {

// Relative, so it resolves against the process's working directory. The trailing slash is needed
// because the file name is appended directly to it.
const char* kDownloadFolder = "download/";
const char* kPluginClassId = "6E1F4A93-2C57-4D08-B3E9-5A7C0D42F816";

// The browser page; "{classid}" stands for the plug-in's class identifier.
const char* kPluginPage =
    "<html><head><title>Pelyx Plugin</title><style>body{margin:0;padding:0;}</style></head>"
    "<body>\r\n"
    "\t<center>\r\n"
    "\t<script type=\"text/javascript\">\r\n"
    "\t\tif (navigator.appName == \"Microsoft Internet Explorer\")\r\n"
    "\t\t\tdocument.write('<object id=\"plugin\" type=\"application/nppelyxplugin\" "
    "classid=\"CLSID:{classid}\" width=\"100%\" height=\"100%\"></object>');\r\n"
    "\t\telse\r\n"
    "\t\t\tdocument.write('<embed id=\"plugin\" type=\"application/nppelyxplugin\" src=\"\" "
    "width=\"100%\" height=\"100%\">');\r\n"
    "\t\tfunction getPlugin() { return document.getElementById(\"plugin\"); }\r\n"
    "\t\tfunction log(arg) { document.getElementById(\"result\").innerHTML += \"<p>\" + arg + "
    "\"</p>\"; }\r\n"
    "\t\tvar jscallbacks = { log: log };\r\n"
    "\t\tgetPlugin().setJSCallbacks(jscallbacks);\r\n"
    "\t\tgetPlugin().setUrl(location.href);\r\n"
    "\t</script>\r\n"
    "\t<noscript>The Pelyx plug-in needs the browser's plug-in interfaces (NPAPI or ActiveX), "
    "which are not enabled.</noscript>\r\n"
    "\t</center>\r\n"
    "</body>\r\n"
    "</html>\r\n";

String LocalHostName() {
  // The zeroed buffer and the length of one less keep the last byte zero, so a host name cut short
  // by gethostname still ends properly.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || !name[0]) return "localhost";
  return name;
}

bool HoldsControlCharacter(const String& text) {
  // Read as unsigned because bytes from 0x80 up would be negative in a signed char and pass for
  // values below 0x20. UTF-8 names would then be refused.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool IsRegularFile(const String& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Opens a regular file of 1 to INT_MAX bytes for reading and tells its size; -1 for anything
// else. A FIFO or a device is never waited for.
int OpenDownload(const String& path, int* size) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once. The checks then run on the
  // descriptor rather than the path, so they describe the very file that will be sent even if the
  // path is replaced meanwhile.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
      info.st_size > INT_MAX) {
    // A refused file is closed here and size stays untouched, so the caller owns a descriptor only
    // when the result is not -1.
    close(fd);
    return -1;
  }
  *size = (int)info.st_size;
  return fd;
}

String AbsolutePath(const String& path) {
  // The error_code overload reports failure without throwing, and the path is then returned as
  // given. Normalizing is purely textual: with /srv as working directory, "conf/../a.xml" becomes
  // "/srv/a.xml".
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path.c_str(), error);
  return error ? path : String(absolute.lexically_normal().string());
}

// Cannot collide with a parsed port, since a text of digits alone never gives a negative value.
const int kNotAPort = -1;

// The "port" attribute: its decimal value (the empty text 0, as atoi reads it), clamped to the
// int range; kNotAPort for a text that holds anything but digits.
int ParsePort(const String& text) {
  // A sign or a space is refused too, so "-5" gives kNotAPort. "70000" passes here and is left to
  // the range check in the constructor. A text too long for long long saturates in strtoll and is
  // then clamped to INT_MAX.
  if (text.find_first_not_of("0123456789") != String::npos) return kNotAPort;
  const long long value = strtoll(text.c_str(), nullptr, 10);
  return value > INT_MAX ? INT_MAX : (int)value;
}

// The port the listening socket is bound to (the kernel's choice for port 0); configured when
// nothing listens.
int BoundPort(int descriptor, int configured) {
  struct sockaddr_in address;
  socklen_t length = sizeof(address);
  if (descriptor < 0 || getsockname(descriptor, (struct sockaddr*)&address, &length) != 0)
    return configured;
  // The kernel stores the port in network byte order. Without the conversion a little-endian
  // machine would report port 10000 (0x2710) as 4135 (0x1027).
  return ntohs(address.sin_port);
}

}  // namespace

// Works in a fixed order: read the configuration, bind the socket, open the datasets, then
// register the pages, which need the opened files. Requests are only handed to the socket server's
// loop later, by start().
Server::Server(const String& filename) {
  String content = File::readTextFile(filename);
  // The cause is narrowed step by step: no regular file at the path, then one of size 0, and
  // whatever remains must have failed while being read.
  if (content.empty())
    PelyxCppLog("SERVER", "ERROR", "web configuration file %s is %s",
                AbsolutePath(filename).c_str(),
                !IsRegularFile(filename)           ? "missing"
                : File::getFileSize(filename) == 0 ? "empty"
                                                   : "unreadable");
  PelyxAssert(content!="");
  PelyxCppLog("SERVER", "INFO", "Parsing web configuration file %s", filename.c_str());
  if (!config.read(content)) {
    PelyxCppLog("SERVER", "ERROR", "web configuration file %s is not XML",
                AbsolutePath(filename).c_str());
    PelyxAssert(false);
  }

  // The text is kept beside the number because the error message below quotes it, and ParsePort
  // reduces every malformed text to the same kNotAPort.
  const String portText = config.getAttribute("port", "10000");
  port = ParsePort(portText);
  // atoi gives 0 for a text that does not start with a number, which ends up as one worker below.
  nthreads = atoi(config.getAttribute("nthreads", "16").c_str());
  compressionUint8 = config.getAttribute("compression-uint8", "zip");
  compressionFloat32 = config.getAttribute("compression-float32", "zip");
  compressionGeneric = config.getAttribute("compression-generic", "zip");

  PelyxCppLog("SERVER", "INFO", "%s", "");
  String text = config.write();
  // Written by length and not through a format string, so a percent sign in the configuration
  // comes out unchanged.
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);

  // Tested before the range so that the log shows the offending text instead of -1. Neither error
  // ends construction: datasets and pages are still set up.
  if (port == kNotAPort)
    PelyxCppLog("SERVER", "ERROR", "port \"%s\" is not a number: nothing listens",
                portText.c_str());
  else if (!SocketServer::isValidPort(port))
    PelyxCppLog("SERVER", "ERROR", "port %d is outside 0 to 65535: nothing listens", port);
  int workers = nthreads;
  if (workers < 1) {
    PelyxCppLog("SERVER", "WARNING", "nthreads %d is below 1: one worker", nthreads);
    workers = 1;
  }
  // Listening before the datasets are logged, so that their addresses give the port bound for
  // port 0.
  socketServer = new SocketServer(port, workers);
  const int boundPort = BoundPort(socketServer->listenDescriptor, port);

  String host = LocalHostName();
  for (const StringTree& child : config.children) {
    String name = child.getAttribute("name");
    String url = child.getAttribute("url");
    PelyxFile* file = PelyxOpen(url.c_str());
    if (!file) {
      PelyxCppLog("SERVER", "ERROR", "opening PelyxFile %s", url.c_str());
      PelyxCppLog("SERVER", "ERROR", "dataset \"%s\" is not served: its header %s cannot be opened",
                  name.c_str(), AbsolutePath(url).c_str());
      // Skips this dataset alone; the remaining children are still opened and served.
      continue;
    }
    PelyxCppLog("SERVER", "INFO", "http://%s:%d/%s -> %s)", host.c_str(), boundPort, name.c_str(),
                url.c_str());
    // The reference creates a null entry for a new name. When two children share a name, the
    // earlier file is destroyed and the later one takes its place. This must happen before the
    // pages are built, since they are given the bare file pointers.
    PelyxFile*& entry = datasets[name];
    if (entry) PelyxDestroy(entry);
    entry = file;
    int bLocCacheCreated = PelyxCreateCacheForLocQuery(file);
    PelyxAssert(bLocCacheCreated);
  }

  std::map<String, SmartPtr<SocketServer::Page>>& pages = socketServer->pages;
  pages["/createsession"] = new Page_CreateSession(this);
  pages["/download"] = new Page_DownloadFile(this);
  // A dataset named "ocean" answers at /ocean, /ocean/hzdata, /ocean/getdata and /ocean/readidx.
  for (auto& dataset : datasets) {
    String path = "/" + dataset.first;
    pages[path] = new Page_HtmlPlugin(this, dataset.second);
    pages[path + "/hzdata"] = new Page_HzData(this, dataset.second);
    pages[path + "/getdata"] = new Page_GetData(this, dataset.second);
    pages[path + "/readidx"] = new Page_ReadIdx(this, dataset.second);
  }

  PelyxCppLog("SERVER", "INFO", "PelyxCpp Server started. Ready to accept connection!");
}

Server::~Server() {
  // The datasets map owns the opened files. It holds one file per name, as a replaced duplicate
  // was already destroyed in the constructor.
  for (auto& dataset : datasets) PelyxDestroy(dataset.second);
  datasets.clear();
}

void Server::start(bool background) {
  if (background)
    socketServer->startThread();
  else
    socketServer->run();
}

// The header goes in before the body because the answer is sent in that order. Callers must have
// announced the same size in the response.
bool WriteAnswer(SocketServer& server, const SmartPtr<Socket>& socket, Response response,
                 const char* body, int size) {
  std::unique_ptr<Answer> answer(new Answer());
  answer->addText(response.toString());
  answer->addBytes(body, size);
  return server.send(socket, std::move(answer));
}

void WriteNotFound(Socket* socket) {
  if (socket->writeHeader(Response(404).toString(), "wt")) socket->flushAndClose();
}

PelyxField* FieldNamed(PelyxFile* file, const String& name) {
  // A String can hold a zero byte, where the C lookup would stop reading; a name with trailing
  // bytes after it would then match the shorter field name.
  if (name.find('\0') != String::npos) return nullptr;
  return PelyxGetFieldByName(file, name.c_str());
}

bool CanSendCodecName(const String& codec) {
  // Strictly less, to leave room for the terminator in the field's compression array. Control
  // characters are refused because the name becomes a header value, where a line break would end
  // the header early.
  return codec.size() < sizeof(PelyxField::compression) && !HoldsControlCharacter(codec);
}

String DataAnswerHeader(const String& codec, int samples, int bits) {
  Response response(200);
  // The content length covers both parts, and the two size headers tell the client where to split
  // them. With 4096 bytes of samples and 512 of bits, the body is 4608 bytes and the bits start at
  // offset 4096.
  response.setBinaryContentType(samples + bits);
  response.headers["pelyx-bitfield-size"] = String::fromInt32(bits);
  response.headers["pelyx-buffer-size"] = String::fromInt32(samples);
  response.headers["pelyx-compression"] = codec;
  return response.toString();
}

bool WriteDataAnswer(SocketServer& server, const SmartPtr<Socket>& socket, const String& codec,
                     const MemoryBlock& samples, const MemoryBlock& bits) {
  std::unique_ptr<Answer> answer(new Answer());
  answer->addText(DataAnswerHeader(codec, samples.size, bits.size));
  // Samples come first, then bits, matching the split that DataAnswerHeader describes.
  answer->addBytes(samples.data, samples.size);
  answer->addBytes(bits.data, bits.size);
  return server.send(socket, std::move(answer));
}

Page_CreateSession::Page_CreateSession(SmartPtr<Server> server) : server(server), counter(0) {
  logRequests = true;
}

void Page_CreateSession::onLoad(SmartPtr<Socket> socket, Request request) {
  // Held over both the increment and the reading of counter, so that requests on different workers
  // never get the same session number. The first session is 1.
  std::lock_guard<std::mutex> hold(lock);
  counter++;
  Response response(200);
  response.headers["session"] = String::fromInt32(counter);
  if (socket->writeHeader(response.toString(), "wt")) socket->flushAndClose();
}

Page_DownloadFile::Page_DownloadFile(SmartPtr<Server> server) : server(server) {
  logRequests = true;
}

void Page_DownloadFile::onLoad(SmartPtr<Socket> socket, Request request) {
  String name = File::getBaseName(request.getParam("filename", ""));
  int size = 0;
  // The name is checked because it is repeated in the Content-Disposition header. An empty name
  // opens the download folder itself, which is not a regular file and so ends in a 404.
  const int fd = HoldsControlCharacter(name) ? -1 : OpenDownload(kDownloadFolder + name, &size);
  if (fd < 0) {
    WriteNotFound(socket.get());
    return;
  }
  Response response(200);
  response.setBinaryContentType(size);
  response.headers["Content-Disposition"] = "attachment; filename=" + name;
  std::unique_ptr<Answer> answer(new Answer());
  answer->addText(response.toString());
  // The descriptor is handed to the answer and not closed here, since the file's bytes are still
  // to be read from it when the answer is sent.
  answer->keepFile(fd);
  answer->addFile(fd, 0, size);
  server->socketServer->send(socket, std::move(answer));
}

Page_HtmlPlugin::Page_HtmlPlugin(SmartPtr<Server> server, PelyxFile* file)
    : html(String(kPluginPage).replace("{classid}", kPluginClassId)), server(server), file(file) {
  logRequests = true;
}

void Page_HtmlPlugin::onLoad(SmartPtr<Socket> socket, Request request) {
  Response response(200);
  // Counts the page after the class identifier was filled in, so the announced length matches the
  // bytes sent.
  response.setHtmlContentType((int)html.size());
  WriteAnswer(*server->socketServer, socket, response, html.data(), (int)html.size());
}

Page_ReadIdx::Page_ReadIdx(SmartPtr<Server> server, PelyxFile* file)
    : server(server), file(file), filename(file->path) {
  logRequests = true;
  // Read once, when the page is built; requests are answered from content, so later changes to the
  // file on disk do not show.
  String idx_file = File::readTextFile(filename);
  PelyxAssert(idx_file!="");
  content = idx_file;
}

void Page_ReadIdx::onLoad(SmartPtr<Socket> socket, Request request) {
  Response response(200);
  response.setBinaryContentType((int)content.size());
  WriteAnswer(*server->socketServer, socket, response, content.data(), (int)content.size());
}

}  // namespace PelyxCpp
