// Byte-string text type.
#include "pelyx_string.h"

#include <stdio.h>
#include <stdlib.h>

#include <sstream>

namespace PelyxCpp {

// Independent of the locale: bytes outside A to Z, those above 127 included, come back as they
// are.
static char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

// Reads n bytes of both texts without looking for a terminating zero, so callers compare the sizes
// first.
static bool SameChars(const char* a, const char* b, size_t n, bool caseSensitive) {
  for (size_t i = 0; i < n; i++) {
    if (caseSensitive ? a[i] != b[i] : LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

String String::fromInt32(int32_t value) {
  return std::to_string(value);
}

String String::fromInt64(int64_t value) {
  return std::to_string(value);
}

// std::to_string would write 0.5 as "0.500000"; the stream's default notation drops the trailing
// zeros.
String String::fromFloat32(float value) {
  std::ostringstream out;
  out << (double)value;
  return out.str();
}

String String::format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  String text = vformat(format, args);
  va_end(args);
  return text;
}

String String::vformat(const char* format, va_list args) {
  char buffer[2048];
  // One byte less than the buffer: at most 2046 characters and the terminating zero.
  vsnprintf(buffer, sizeof(buffer) - 1, format, args);
  // The result ends at the first zero byte, so a zero character printed through %c cuts the text
  // there.
  return String(buffer);
}

String String::replace(const String& what, const String& with) const {
  // An empty text is found at every position without moving from forward, so the loop below would
  // never end.
  if (what.empty()) return *this;
  String result;
  size_t from = 0;
  for (size_t found; (found = find(what, from)) != npos; from = found + what.size()) {
    result.append(*this, from, found - from);
    result += with;
  }
  // Copies what follows the last match, or the whole text when there was none; from may equal
  // size(), which appends nothing.
  result.append(*this, from, npos);
  return result;
}

bool String::startsWith(const String& prefix, bool caseSensitive) const {
  if (size() < prefix.size()) return false;
  return SameChars(data(), prefix.data(), prefix.size(), caseSensitive);
}

bool String::endsWith(const String& suffix, bool caseSensitive) const {
  if (size() < suffix.size()) return false;
  // Compares from where the suffix would begin: for "photo.JPG" and ".jpg" that is 9 - 4 = 5, the
  // dot.
  return SameChars(data() + size() - suffix.size(), suffix.data(), suffix.size(), caseSensitive);
}

String String::ltrim(const String& chars) const {
  size_t first = find_first_not_of(chars);
  // npos means that no character is left to keep; passed to substr as a position it would throw.
  return first == npos ? String() : String(std::string::substr(first));
}

String String::rtrim(const String& chars) const {
  size_t last = find_last_not_of(chars);
  // last is an index and substr wants a count, hence the 1: in "ab  " last is 1 and two characters
  // stay.
  return last == npos ? String() : String(std::string::substr(0, last + 1));
}

String String::trim(const String& chars) const {
  return ltrim(chars).rtrim(chars);
}

std::vector<String> String::split(const String& separator) const {
  std::vector<String> pieces;
  if (separator.empty()) {
    if (!empty()) pieces.push_back(*this);
    return pieces;
  }
  size_t from = 0;
  for (size_t found; (found = find(separator, from)) != npos; from = found + separator.size()) {
    // Two separators in a row give found == from and no piece: "a,,b" split at "," gives "a" and
    // "b".
    if (found > from) pieces.push_back(std::string::substr(from, found - from));
  }
  // After a trailing separator from equals size(), so no empty last piece is added.
  if (from < size()) pieces.push_back(std::string::substr(from));
  return pieces;
}

bool String::toBool() const {
  // The whole text must be the word: "true " with a space goes on to strtol, which finds no
  // digits, and gives false.
  if (size() == 4 && SameChars(data(), "true", 4, false)) return true;
  // strtol reads the integer as atoi does, without atoi's overflow.
  return strtol(c_str(), nullptr, 10) != 0;
}

}  // namespace PelyxCpp
