// Whole-file reads, file sizes and path texts.
#include "pelyx_file.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace PelyxCpp {

// Opens path, grows out to room bytes and reads exactly size (<= room) bytes into it.
static bool ReadFileInto(const String& path, int size, int room, MemoryBlock& out) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  bool ok = out.resize(room, __FILE__, __LINE__) && fread(out.data, 1, size, file) == (size_t)size;
  fclose(file);
  return ok;
}

int File::getFileSize(const String& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return 0;
  struct stat info;
  int64_t size = 0;
  if (fstat(fileno(file), &info) == 0 && !S_ISDIR(info.st_mode) && fseeko(file, 0, SEEK_END) == 0)
    size = ftello(file);
  fclose(file);
  return (size > 0 && size <= INT_MAX) ? (int)size : 0;
}

bool File::readBinaryFile(const String& path, MemoryBlock& out) {
  int size = getFileSize(path);
  return size != 0 && ReadFileInto(path, size, size, out);
}

String File::readTextFile(const String& path) {
  int size = getFileSize(path);
  // The terminating zero needs one byte more, which must still fit the 32-bit size.
  if (size == 0 || size == INT_MAX) return String();
  MemoryBlock text;
  if (!ReadFileInto(path, size, size + 1, text)) return String();
  text.data[size] = 0;
  return String((const char*)text.data);
}

String File::getBaseName(const String& path) {
  String unified = path.replace("\\", "/").replace(":", "/");
  size_t slash = unified.rfind('/');
  return slash == String::npos ? unified : unified.substr((int)slash + 1);
}

String File::getFilenameExtension(const String& path) {
  size_t dot = path.rfind('.');
  return dot == String::npos ? String() : path.substr((int)dot);
}

String File::getTemporaryFilename(const String& prefix, const String& suffix) {
  return prefix + String::fromInt32(rand()) + suffix;
}

}  // namespace PelyxCpp
