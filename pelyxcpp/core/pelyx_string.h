// Byte-string text type with number conversion, formatting, trimming and splitting.
#ifndef PELYXCPP_STRING_H
#define PELYXCPP_STRING_H

#include <stdarg.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace PelyxCpp {

// A standard string of 8-bit characters (no encoding interpreted). Every member below leaves
// the string unchanged and returns a new value.
class String : public std::string {
 public:
  using std::string::string;
  String() {}
  String(const std::string& text) : std::string(text) {}
  String(std::string&& text) : std::string(std::move(text)) {}

  static String fromInt32(int32_t value);
  static String fromInt64(int64_t value);
  // 6 significant digits in the general notation ("0.5", "3", "1e+06").
  static String fromFloat32(float value);

  // printf-style text of at most 2046 characters; longer results are cut.
  static String format(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static String vformat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

  bool isEmpty() const { return empty(); }

  String substr(int pos, int len) const { return std::string::substr(pos, len); }
  String substr(int pos) const { return std::string::substr(pos); }

  // Every occurrence of what, left to right and not overlapping, replaced by with; the
  // inserted text is not searched again. An empty what changes nothing.
  String replace(const String& what, const String& with) const;

  // Empty prefixes and suffixes match; without caseSensitive, ASCII letters compare lower-cased.
  bool startsWith(const String& prefix, bool caseSensitive) const;
  bool endsWith(const String& suffix, bool caseSensitive) const;

  // Without the leading (ltrim), trailing (rtrim) or both (trim) characters that belong to chars.
  String ltrim(const String& chars) const;
  String rtrim(const String& chars) const;
  String trim(const String& chars = " \t\r\n") const;

  // The pieces between occurrences of separator; empty pieces are dropped. An empty separator
  // gives the whole text as one piece.
  std::vector<String> split(const String& separator) const;

  // "true" in any case is true; otherwise whether the leading integer (as atoi reads it) is not 0.
  bool toBool() const;
};

}  // namespace PelyxCpp

#endif
