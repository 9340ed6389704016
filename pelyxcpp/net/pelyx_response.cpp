// HTTP responses.
#include "pelyx_response.h"

#include <sstream>
#include <vector>

namespace PelyxCpp {

namespace {

// Converts responses to header text and back, with a fixed table of texts for the statuses it
// knows. toString fills missing fields in the object itself before writing them, so the defaults
// remain visible afterwards. fromString builds on Response(0) and returns that same value for
// input it rejects, which makes status 0 the caller's test for failure.
const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "MOVED";
    case 302: return "FOUND";
    case 400: return "BAD REQUEST:";
    case 404: return "NOT FOUND";
    case 500: return "INTERNAL SERVER ERROR";
    case 503: return "SERVICE UNAVAILABLE";
    case 505: return "HTTP VERSION_NOT SUPPORTED";
    default: return "UNKNOWN STATUS";
  }
}

}  // namespace

String Response::toString() {
  if (protocol.empty()) protocol = "HTTP/1.0";
  // The text stays set after the call, so a caller that reuses the response with another status
  // must clear or replace it.
  if (text.empty()) text = StatusText(status);
  if (!headers.count("Content-Type")) headers["Content-Type"] = "text/plain";
  String result = protocol + " " + String::fromInt32(status) + " " + text + "\r\n";
  for (const auto& header : headers) result += header.first + ": " + header.second + "\r\n";
  return result + "\r\n";
}

Response Response::fromString(const String& text) {
  std::vector<String> lines = text.split("\r\n");
  if (lines.empty()) return Response(0);

  Response response(0);
  std::istringstream words(lines[0].trim());
  words >> response.protocol >> response.status;
  // A status that is not a number fails the stream, and 0 is refused because it marks a failed
  // parse.
  if (response.protocol.empty() || !words || response.status == 0) return Response(0);
  // Reads up to the next space: "HTTP/1.0 404 NOT FOUND" gives "NOT". A line that ends after the
  // status still parses, with text empty.
  words >> response.text;

  for (size_t i = 1; i < lines.size(); i++) {
    size_t colon = lines[i].find(':');
    // Unlike Request::fromString, one line without a colon rejects the whole text.
    if (colon == String::npos) return Response(0);
    String key = lines[i].substr(0, (int)colon).trim();
    if (!key.empty()) response.headers[key] = lines[i].substr((int)colon + 1).trim();
  }
  return response;
}

String Response::getHeader(const String& key, const String& defaultValue) const {
  auto found = headers.find(key);
  return found == headers.end() ? defaultValue : found->second;
}

void Response::setHtmlContentType(int length) {
  // Setting the type here keeps toString from putting in its "text/plain" default.
  headers["Content-Type"] = "text/html";
  headers["Content-Length"] = String::fromInt32(length);
}

void Response::setBinaryContentType(int length) {
  headers["Content-Type"] = "application/octet-stream";
  headers["Content-Transfer-Encoding"] = "binary";
  headers["Content-Length"] = String::fromInt32(length);
}

}  // namespace PelyxCpp
