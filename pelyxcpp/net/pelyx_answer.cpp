// Answers in pieces.
#include "pelyx_answer.h"

#include <unistd.h>

#include <algorithm>

#include "pelyxcpp/core/pelyx_platform.h"

namespace PelyxCpp {

namespace {

// Queues one answer as memory and file pieces and drains the queue from the front as a
// non-blocking socket takes bytes. The add methods append pieces; sendSome sends from the first
// one and drops it when nothing of it is left. keepOwnCopy may run between two sends, because
// every piece records its own position. Descriptors handed to keepFile stay open until the
// destructor, whatever has been sent.
const int64_t kLargestCall = 1 << 30;  // bytes handed to one send call

}  // namespace

Answer::~Answer() {
  for (int file : files) ::close(file);
}

void Answer::addBytes(const void* bytes, int64_t size) {
  if (size > 0) pieces.push_back(Piece{(const char*)bytes, std::string(), -1, 0, size});
}

void Answer::addText(const String& text) {
  if (!text.empty()) pieces.push_back(Piece{nullptr, text, -1, 0, (int64_t)text.size()});
}

void Answer::keepFile(int descriptor) { files.push_back(descriptor); }

void Answer::addFile(int descriptor, int64_t offset, int64_t size) {
  if (size <= 0) return;
  // The sum at + left is the end of the last piece: one at 0 with 100 left, followed by offset 100
  // and size 50, becomes a single piece with 150 left.
  if (!pieces.empty() && pieces.back().file == descriptor &&
      pieces.back().at + pieces.back().left == offset) {
    pieces.back().left += size;
    return;
  }
  pieces.push_back(Piece{nullptr, std::string(), descriptor, offset, size});
}

int64_t Answer::sendSome(int socket) {
  int64_t moved = 0;
  while (!pieces.empty()) {
    Piece& piece = pieces.front();
    // The cap keeps the count within an int; a longer piece takes several rounds of the loop.
    const int size = (int)std::min(piece.left, kLargestCall);
    int sent;
    if (piece.file != -1) {
      sent = Platform::sendFileNow(socket, piece.file, &piece.at, size);
    } else {
      const char* bytes = (piece.borrowed ? piece.borrowed : piece.owned.data()) + piece.at;
      sent = Platform::sendNow(socket, bytes, size, pieces.size() > 1);
      // Only memory pieces advance here; for a file piece sendFileNow is given the address of at.
      if (sent > 0) piece.at += sent;
    }
    if (sent < 0) return -1;
    if (sent == 0) break;
    moved += sent;
    piece.left -= sent;
    if (piece.left == 0) pieces.pop_front();
  }
  return moved;
}

void Answer::keepOwnCopy() {
  for (Piece& piece : pieces) {
    if (!piece.borrowed) continue;
    // Only the unsent tail is copied, so at restarts at 0: of 100 bytes with 30 sent, 70 are
    // copied.
    piece.owned.assign(piece.borrowed + piece.at, (size_t)piece.left);
    piece.borrowed = nullptr;
    piece.at = 0;
  }
}

int64_t Answer::memoryBytes() const {
  int64_t bytes = 0;
  // An owned string counts whole until its piece is dropped, even when partly sent; a borrowed
  // piece counts only what is left.
  for (const Piece& piece : pieces)
    if (piece.file == -1) bytes += piece.borrowed ? piece.left : (int64_t)piece.owned.size();
  return bytes;
}

}  // namespace PelyxCpp
