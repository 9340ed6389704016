// The disk and socket speed tests.
#include "pelyx_speedtests.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_application.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/core/pelyx_utils.h"
#include "pelyxcpp/net/pelyx_socket_pool.h"

namespace PelyxCpp {

namespace {

const char* kTag = "MAIN";
const int64_t kMaxBlockSize = INT32_MAX;  // 2 GiB - 1: what one read or write call may ask
const int64_t kMebibyte = INT64_C(1) << 20;
const int kProgressReads = 1000;
const int kSocketConnections = 48;
const int kSocketRequestsInFlight = 144;
const char* kSocketPath = "/speedtest/block07.bin";
const int kSocketReportMsec = 1000;

// The size text of option in bytes; false after an ERROR line when it does not begin with a
// digit ("inf" and negative sizes included).
bool ReadSize(const char* option, const String& text, int64_t* size) {
  if (text.empty() || !isdigit((unsigned char)text[0])) {
    PelyxCppLog(kTag, "ERROR", "%s %s is not a size: digits, then k, m or g, then b", option,
                text.c_str());
    return false;
  }
  *size = Utils::getByteSizeFromString(text);
  return true;
}

// "--blocksize" in bytes; false after an ERROR line unless it is 1 byte to 2 GiB - 1.
bool ReadBlockSize(int argc, const char** argv, int64_t* size) {
  String text = Utils::getShellOption("--blocksize", argc, argv, "64kb");
  if (!ReadSize("--blocksize", text, size)) return false;
  if (*size >= 1 && *size <= kMaxBlockSize) return true;
  PelyxCppLog(kTag, "ERROR", "--blocksize %s is outside 1 byte to 2 GiB - 1", text.c_str());
  return false;
}

// units per second of elapsed milliseconds, truncated; 0 when no whole millisecond elapsed.
int64_t Rate(double units, int64_t elapsedMsec) {
  return elapsedMsec > 0 ? (int64_t)(units / (elapsedMsec / 1000.0)) : 0;
}

// The one transfer buffer of a run, from MemoryBlock::Realloc; a refusal is the failed check
// "bOk".
class TransferBuffer {
 public:
  explicit TransferBuffer(int64_t size)
      : size(size), data((unsigned char*)MemoryBlock::Realloc(__FILE__, __LINE__, nullptr, 0,
                                                              (uint64_t)size)) {
    bool bOk = data != nullptr;
    PelyxAssert(bOk);
  }
  ~TransferBuffer() { MemoryBlock::Realloc(__FILE__, __LINE__, data, (uint64_t)size, 0); }
  TransferBuffer(const TransferBuffer&) = delete;
  TransferBuffer& operator=(const TransferBuffer&) = delete;

  // A fixed pseudo-random pattern (xorshift64), so that no layer can compress what is written.
  void fillWithPattern() {
    uint64_t state = UINT64_C(0x9E3779B97F4A7C15);
    for (int64_t at = 0; at < size; at += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      memcpy(data + at, &state, (size_t)(size - at < 8 ? size - at : 8));
    }
  }

  const int64_t size;
  unsigned char* const data;
};

// A regular file of that name is replaced by a new one; any other name is opened as it is.
int OpenForWriting(const String& filename) {
  struct stat info;
  if (lstat(filename.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(filename.c_str());
  return open(filename.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// Writes all size bytes, going on after partial writes and interruptions; false when a write
// fails or moves nothing.
bool WriteWhole(int fd, const unsigned char* data, int64_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, (size_t)size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

void LogRead(int64_t nread, int64_t blocksize, const String& filename, int64_t startMsec) {
  int64_t mebibytes = nread / kMebibyte;
  PelyxCppLog(kTag, "INFO", "read(%lld mb/sec) blocksize(%lld) nread(%lld mb) filename(%s)",
              (long long)Rate((double)mebibytes, PelyxGetTimeMs() - startMsec),
              (long long)blocksize, (long long)mebibytes, filename.c_str());
}

}  // namespace

int TestWriteIO(int argc, const char** argv) {
  String filename = Utils::getShellOption("--filename", argc, argv, "temp.bin");
  int64_t blocksize, filesize;
  if (!ReadBlockSize(argc, argv, &blocksize) ||
      !ReadSize("--filesize", Utils::getShellOption("--filesize", argc, argv, "1gb"), &filesize))
    return -1;

  int fd = OpenForWriting(filename);
  if (fd < 0) {
    PelyxCppLog(kTag, "ERROR", "TestWriteIO, cannot open file %s in writing mode",
                filename.c_str());
    return -1;
  }
  TransferBuffer buffer(blocksize);
  buffer.fillWithPattern();

  int64_t start = PelyxGetTimeMs();
  int64_t nwritten = 0;
  while (nwritten + blocksize <= filesize) {
    if (!WriteWhole(fd, buffer.data, blocksize)) {
      PelyxCppLog(kTag, "ERROR", "TestWriteIO write(...) failed");
      close(fd);
      return -1;
    }
    nwritten += blocksize;
  }
  close(fd);
  int64_t elapsed = PelyxGetTimeMs() - start;

  PelyxCppLog(kTag, "INFO",
              "write(%lld mb/sec) filesize(%lld) blocksize(%lld) nwritten(%lld) filename(%s)",
              (long long)Rate(nwritten / (double)kMebibyte, elapsed), (long long)filesize,
              (long long)blocksize, (long long)nwritten, filename.c_str());
  return 0;
}

int TestReadIO(int argc, const char** argv) {
  String filename = Utils::getShellOption("--filename", argc, argv, "temp.bin");
  int64_t blocksize;
  if (!ReadBlockSize(argc, argv, &blocksize)) return -1;

  int fd = open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    PelyxCppLog(kTag, "ERROR", "cannot open file %s in reading mode", filename.c_str());
    return -1;
  }
  TransferBuffer buffer(blocksize);

  int64_t start = PelyxGetTimeMs();
  int64_t nread = 0;
  int countdown = kProgressReads;
  int error = 0;
  for (;;) {
    ssize_t n = read(fd, buffer.data, (size_t)blocksize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    nread += n;
    if (--countdown == 0) {
      LogRead(nread, blocksize, filename, start);
      countdown = kProgressReads;
    }
  }
  close(fd);
  LogRead(nread, blocksize, filename, start);
  if (error) {
    PelyxCppLog(kTag, "ERROR", "TestReadIO read(...) of %s failed: %s", filename.c_str(),
                strerror(error));
    return -1;
  }
  return 0;
}

void TestSocket(int argc, const char** argv) {
  String host = Utils::getShellOption("--host", argc, argv, "127.0.0.1");
  int port = atoi(Utils::getShellOption("--port", argc, argv, "80").c_str());
  SmartPtr<SocketPool> pool(new SocketPool(host, port, kSocketConnections));
  Request request(kSocketPath, "GET");
  for (int i = 0; i < kSocketRequestsInFlight; i++) pool->addRequest(request);

  int64_t lastReport = PelyxGetTimeMs();
  for (;;) {
    if (PelyxGetTimeMs() - lastReport > kSocketReportMsec) {
      pool->printStatistics(true);
      lastReport = PelyxGetTimeMs();
    }
    for (size_t finished = pool->dispatch(30, 0).size(); finished > 0; finished--)
      pool->addRequest(request);
  }
}

}  // namespace PelyxCpp
