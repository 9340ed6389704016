// HTTP requests.
#include "pelyx_request.h"

#include <sstream>
#include <vector>

#include "pelyx_url.h"

namespace PelyxCpp {

// Converts requests to header text and back. toString builds the request line with getFullUrl and
// appends the headers; fromString takes the first line apart, splits the query off the path and
// fills both maps. Parameter values are escaped on the way out and unescaped on the way in, while
// keys are written and read without that step.
String Request::getFullUrl() const {
  String text = url;
  // The first parameter gets "?" and later ones "&": "/a" with x=1 and y=2 gives "/a?x=1&y=2".
  const char* separator = "?";
  for (const auto& param : params) {
    text += separator + param.first + "=" + URL::addEscapeChars(param.second);
    separator = "&";
  }
  return text;
}

String Request::toString() {
  if (protocol.empty()) protocol = "HTTP/1.0";
  String text = method + " " + getFullUrl() + " " + protocol + "\r\n";
  for (const auto& header : headers) text += header.first + ": " + header.second + "\r\n";
  return text + "\r\n";
}

Request Request::fromString(const String& text) {
  std::vector<String> lines = text.split("\r\n");
  if (lines.empty()) return Request();

  Request request;
  std::istringstream words(lines[0].trim());
  words >> request.method >> request.url >> request.protocol;
  // Only method and path are required; a line such as "GET /a" is accepted and leaves protocol
  // empty.
  if (request.method.empty() || request.url.empty()) return Request();

  size_t question = request.url.find('?');
  if (question != String::npos) {
    String query = request.url.substr((int)question + 1);
    request.url = request.url.substr(0, (int)question).trim();
    if (request.url.empty()) return Request();
    for (const String& piece : query.split("&")) {
      std::vector<String> parts = piece.split("=");
      if (parts.empty()) continue;
      String key = parts[0].trim();
      if (key.empty()) continue;
      // A repeated key keeps its last value, and a key without "=" is stored with an empty one.
      request.params[key] = parts.size() > 1 ? URL::removeEscapeChars(parts[1]) : String();
    }
  }

  for (size_t i = 1; i < lines.size(); i++) {
    // Only the first colon separates, so "Host: a:80" gives the value "a:80".
    size_t colon = lines[i].find(':');
    if (colon == String::npos) continue;
    String key = lines[i].substr(0, (int)colon).trim();
    if (!key.empty()) request.headers[key] = lines[i].substr((int)colon + 1).trim();
  }
  return request;
}

String Request::getParam(const String& key, const String& defaultValue) const {
  auto found = params.find(key);
  return found == params.end() ? defaultValue : found->second;
}

Request Request::KeepAlive() const {
  Request copy = *this;
  copy.headers["Connection"] = "Keep-Alive";
  return copy;
}

}  // namespace PelyxCpp
