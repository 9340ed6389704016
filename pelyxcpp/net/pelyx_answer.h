// The bytes of one answer of the socket server, as pieces of memory and of open files that go
// out in order as the connection takes them.
#ifndef PELYXCPP_ANSWER_H
#define PELYXCPP_ANSWER_H

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

// Pieces go out in the order they were added. Borrowed bytes must stay valid while the answer
// sends them, until keepOwnCopy has copied those not yet sent; file pieces go out straight from
// the file system, never read into memory. Used by one thread at a time.
class Answer {
 public:
  Answer() = default;
  // Closes the files it keeps.
  ~Answer();
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  // size bytes at bytes, borrowed.
  void addBytes(const void* bytes, int64_t size);
  // A copy of the text.
  void addText(const String& text);
  // Takes over an open file: closed with the answer. Its pieces are added with addFile.
  void keepFile(int descriptor);
  // size bytes of the open file from offset; follows the previous piece when that one ends
  // where this one starts in the same file.
  void addFile(int descriptor, int64_t offset, int64_t size);

  bool done() const { return pieces.empty(); }
  // Sends what the connection, a non-blocking stream socket, takes now: the bytes moved (0 when
  // it takes none), or -1 when the connection failed or a file ended before its piece did.
  int64_t sendSome(int socket);
  // Copies the borrowed bytes not yet sent, so that the answer needs nothing of its caller.
  void keepOwnCopy();
  // Bytes of memory that the pieces not yet sent take: their own bytes, and the borrowed ones
  // that keepOwnCopy would copy.
  int64_t memoryBytes() const;

 private:
  struct Piece {
    const char* borrowed;  // memory pieces whose bytes are not owned
    std::string owned;     // memory pieces whose bytes are owned
    int file;              // -1 for memory pieces
    int64_t at;            // next byte to send: into the bytes, or the file offset
    int64_t left;          // bytes still to send
  };

  std::deque<Piece> pieces;  // not yet sent whole; the first one may be partly sent
  std::vector<int> files;
};

}  // namespace PelyxCpp

#endif
