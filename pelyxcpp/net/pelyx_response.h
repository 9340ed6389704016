// HTTP responses: the status line and the header lines.
#ifndef PELYXCPP_RESPONSE_H
#define PELYXCPP_RESPONSE_H

#include <stdint.h>

#include <map>

#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

// A plain value. Headers are ordered by byte-wise key comparison, the order of their lines in
// the text, and are looked up exactly (case matters). Response(0) is the value of a text that
// is no response.
class Response {
 public:
  String protocol;
  int32_t status;
  String text;  // the status text
  std::map<String, String> headers;

  explicit Response(int status) : status(status) {}

  // The status line, one line per header and the empty line, with CR LF line ends. Sets, in the
  // response itself, protocol "HTTP/1.0" when it is empty, the status's own text when text is
  // empty, and the header "Content-Type" "text/plain" when there is none.
  String toString();

  // Parses a response header text: protocol, a non-zero status and one word of status text,
  // then header lines that must each hold ":". Anything else gives Response(0).
  static Response fromString(const String& text);

  // The header's value, or defaultValue when there is none.
  String getHeader(const String& key, const String& defaultValue) const;

  // "Content-Type" "text/html" and "Content-Length" length.
  void setHtmlContentType(int length);
  // "Content-Type" "application/octet-stream", "Content-Transfer-Encoding" "binary" and
  // "Content-Length" length.
  void setBinaryContentType(int length);
};

}  // namespace PelyxCpp

#endif
