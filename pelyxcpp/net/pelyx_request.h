// HTTP requests: the request line with its query parameters, and the header lines.
#ifndef PELYXCPP_REQUEST_H
#define PELYXCPP_REQUEST_H

#include <map>

#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

// A plain value. Headers and parameters are ordered by byte-wise key comparison, which is the
// order of their lines and of the query in the text, and are looked up exactly (case matters).
class Request {
 public:
  String method;
  String url;       // the path without its query
  String protocol;  // empty until toString sets "HTTP/1.0"
  std::map<String, String> headers;
  std::map<String, String> params;  // unescaped values

  Request() {}
  Request(const String& url, const String& method) : method(method), url(url) {}

  // url, then "?" and "key=value" pairs joined by "&", the values escaped; url alone without
  // parameters.
  String getFullUrl() const;

  // The request line, one line per header and the empty line, with CR LF line ends; no body.
  // Sets protocol to "HTTP/1.0" when it is empty.
  String toString();

  // Parses a request header text; text that holds no method and path gives the empty request.
  // Header lines without ":" are ignored, so are query pieces without a key.
  static Request fromString(const String& text);

  // The parameter's value, or defaultValue when there is none.
  String getParam(const String& key, const String& defaultValue) const;

  // A copy with the header "Connection" set to "Keep-Alive".
  Request KeepAlive() const;
};

}  // namespace PelyxCpp

#endif
