/*
 * Tests how an HTTP response is written as text and parsed back. A Response starts from a status
 * code; toString adds a protocol, status text and content type where none was set, and stores
 * these defaults in the object. Headers come out in byte order, so whole strings can be compared.
 * Parsing is stricter than for requests: one malformed header line discards the entire response
 * and gives Response(0).
 */
#include "pelyxcpp/net/pelyx_response.h"

#include <gtest/gtest.h>

#include <map>

using PelyxCpp::Response;
using PelyxCpp::String;

namespace {

TEST(Response, StatusTexts) {
  struct Row {
    int status;
    const char* line;
  } rows[] = {
      {200, "HTTP/1.0 200 OK\r\n"},
      {301, "HTTP/1.0 301 MOVED\r\n"},
      {302, "HTTP/1.0 302 FOUND\r\n"},
      {400, "HTTP/1.0 400 BAD REQUEST:\r\n"},
      {404, "HTTP/1.0 404 NOT FOUND\r\n"},
      {500, "HTTP/1.0 500 INTERNAL SERVER ERROR\r\n"},
      {503, "HTTP/1.0 503 SERVICE UNAVAILABLE\r\n"},
      {505, "HTTP/1.0 505 HTTP VERSION_NOT SUPPORTED\r\n"},
      {201, "HTTP/1.0 201 UNKNOWN STATUS\r\n"},
      {-7, "HTTP/1.0 -7 UNKNOWN STATUS\r\n"},
  };
  // Codes without a text of their own, including negative ones, are printed as they are with
  // UNKNOWN STATUS. The content type is added although no header was set.
  for (const Row& row : rows) {
    Response response(row.status);
    EXPECT_EQ(response.toString(), String(row.line) + "Content-Type: text/plain\r\n\r\n")
        << row.status;
  }
}

TEST(Response, TextStoresItsDefaults) {
  Response response(404);
  EXPECT_EQ(response.protocol, "");
  EXPECT_EQ(response.text, "");
  EXPECT_TRUE(response.headers.empty());
  // Writing the text changes the object: the checks after it find the defaults stored, and a
  // second call must return the same text.
  String text = response.toString();
  EXPECT_EQ(text, "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/plain\r\n\r\n");
  EXPECT_EQ(response.protocol, "HTTP/1.0");
  EXPECT_EQ(response.text, "NOT FOUND");
  EXPECT_EQ(response.headers["Content-Type"], "text/plain");
  EXPECT_EQ(response.toString(), text);

  // Values set beforehand are kept, so toString fills in just what is missing.
  Response own(200);
  own.protocol = "HTTP/1.1";
  own.text = "Fine";
  own.headers["Content-Type"] = "image/png";
  EXPECT_EQ(own.toString(), "HTTP/1.1 200 Fine\r\nContent-Type: image/png\r\n\r\n");
}

TEST(Response, ContentTypesAndHeaderOrder) {
  Response binary(200);
  // One call sets three headers: the length, the binary transfer encoding and the octet-stream
  // type.
  binary.setBinaryContentType(1234);
  binary.headers["pelyx-buffer-size"] = "1000";
  binary.headers["pelyx-compression"] = "zip";
  binary.headers["Connection"] = "close";
  EXPECT_EQ(binary.toString(),
            "HTTP/1.0 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Length: 1234\r\n"
            "Content-Transfer-Encoding: binary\r\n"
            "Content-Type: application/octet-stream\r\n"
            "pelyx-buffer-size: 1000\r\n"
            "pelyx-compression: zip\r\n"
            "\r\n");

  Response html(200);
  // A length of zero is still written, so the client knows that the body is empty.
  html.setHtmlContentType(0);
  EXPECT_EQ(html.toString(), "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nContent-Type: text/html\r\n\r\n");

  EXPECT_EQ(binary.getHeader("Content-Length", "x"), "1234");
  // Header lookup is case-sensitive, so the lower-case name is absent and the fallback is
  // returned.
  EXPECT_EQ(binary.getHeader("content-length", "x"), "x");
}

TEST(Response, Parsing) {
  using Map = std::map<String, String>;
  // The status text is the third word alone, so "NOT FOUND" is read as NOT, and it may be missing.
  // A header line with an empty name is skipped, but one without a colon voids the response. A
  // status that is not a number, is 0, or does not fit an int, such as 99999999999, voids it as
  // well.
  struct Row {
    const char* text;
    const char* protocol;
    int status;
    const char* statusText;
    Map headers;
  } rows[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", "HTTP/1.0", 200, "OK", {}},
      {"HTTP/1.0 404 NOT FOUND\r\n", "HTTP/1.0", 404, "NOT", {}},
      {" HTTP/1.0\t200\r\n", "HTTP/1.0", 200, "", {}},
      {"HTTP/1.0 -3 X\r\n", "HTTP/1.0", -3, "X", {}},
      {"HTTP/1.0 200 OK\r\nContent-Length:  12 \r\n: skipped\r\nsession: 3\r\nsession: 4\r\n"
       "Key: a: b\r\n\r\n",
       "HTTP/1.0", 200, "OK", {{"Content-Length", "12"}, {"Key", "a: b"}, {"session", "4"}}},
      // Response(0).
      {"", "", 0, "", {}},
      {"\r\n\r\n", "", 0, "", {}},
      {"HTTP/1.0", "", 0, "", {}},
      {"HTTP/1.0 OK", "", 0, "", {}},
      {"HTTP/1.0 0 OK", "", 0, "", {}},
      {"HTTP/1.0 99999999999 OK", "", 0, "", {}},
      {"HTTP/1.0 200 OK\r\nno colon\r\n\r\n", "", 0, "", {}},
  };
  // For the void rows the protocol and headers must be empty too, so nothing parsed before the
  // error remains.
  for (const Row& row : rows) {
    Response response = Response::fromString(row.text);
    EXPECT_EQ(response.protocol, row.protocol) << row.text;
    EXPECT_EQ(response.status, row.status) << row.text;
    EXPECT_EQ(response.text, row.statusText) << row.text;
    EXPECT_EQ(response.headers, row.headers) << row.text;
  }
}

TEST(Response, TextParsesBack) {
  // Status 200 suits a round trip because its text is one word; a longer text would come back cut
  // after the first.
  Response response(200);
  response.setBinaryContentType(99);
  response.headers["pelyx-bitfield-size"] = "7";
  String text = response.toString();
  Response parsed = Response::fromString(text);
  EXPECT_EQ(parsed.protocol, "HTTP/1.0");
  EXPECT_EQ(parsed.status, 200);
  EXPECT_EQ(parsed.text, "OK");
  // Equal although toString adds defaults, because setBinaryContentType had already set the
  // content type.
  EXPECT_EQ(parsed.headers, response.headers);
  EXPECT_EQ(parsed.toString(), text);
}

}  // namespace
