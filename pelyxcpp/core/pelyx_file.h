// Whole-file reads, file sizes and path texts.
#ifndef PELYXCPP_FILE_H
#define PELYXCPP_FILE_H

#include "pelyx_memoryblock.h"
#include "pelyx_string.h"

namespace PelyxCpp {

// Static functions only. Sizes are 32-bit: a directory, a file that cannot be opened or
// seeked, and a file of 2^31 bytes or more all count as size 0.
class File {
 public:
  static int getFileSize(const String& path);

  // The whole file into out, whose size becomes the file size. False for a missing, empty or
  // unreadable file, a refused growth or a short read (out's bytes are then unspecified).
  static bool readBinaryFile(const String& path, MemoryBlock& out);

  // The whole file as text, cut at its first zero byte; empty on every failure.
  static String readTextFile(const String& path);

  // The text after the last "/", "\" or ":" (the whole path when there is none).
  static String getBaseName(const String& path);

  // From the last "." of the whole path to the end, the dot included; empty without a ".".
  static String getFilenameExtension(const String& path);

  // prefix, the next value of rand, suffix; nothing is created or checked.
  static String getTemporaryFilename(const String& prefix, const String& suffix);
};

}  // namespace PelyxCpp

#endif
