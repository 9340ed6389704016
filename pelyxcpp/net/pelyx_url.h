// Dataset addresses ("http" for a data server, "file" for a local header) and the percent
// escaping of query values.
#ifndef PELYXCPP_URL_H
#define PELYXCPP_URL_H

#include <stdint.h>

#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

// A plain value; the empty URL (empty texts, port 0) stands for a text that is no URL.
class URL {
 public:
  String protocol;  // "http" or "file"
  String hostname;
  int32_t port;
  String path;      // with any query ("?" and what follows)

  URL() : port(0) {}
  // Parses "http://host:port/path", "http://host/path" (port 10000), "http:///path" or
  // "file:///path" (the local host, port 0). Anything else, and a text without a path, gives
  // the empty URL. A path beginning with "/" and holding ":" (a drive letter) drops that "/".
  explicit URL(const String& text);

  // The URL's text; "http" URLs always carry host and port, "file" URLs neither. The empty
  // text for a URL without a path.
  String toString() const;

  // Every byte but 0-9, A-Z and a-z written as "%" and two upper-case hex digits. The flag
  // changes nothing.
  static String addEscapeChars(const String& text, bool flag = false);
  // Every "%" followed by two hex digits (either case) becomes that byte; everything else,
  // "+" included, stays as it is.
  static String removeEscapeChars(const String& text);
};

}  // namespace PelyxCpp

#endif
