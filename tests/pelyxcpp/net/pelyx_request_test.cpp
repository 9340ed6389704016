/*
 * Tests how an HTTP request is built, written as text and parsed back. Fields, params and headers
 * are filled in directly or by Request::fromString, and toString and getFullUrl turn them into
 * text. Both maps are ordered by key, which makes the text predictable and lets the tests compare
 * whole strings. Parsing is lenient about spacing and stray header lines, but text without a
 * method and a url gives an empty request.
 */
#include "pelyxcpp/net/pelyx_request.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using PelyxCpp::Request;
using PelyxCpp::String;

namespace {

TEST(Request, Construction) {
  Request empty;
  EXPECT_EQ(empty.method, "");
  EXPECT_EQ(empty.url, "");
  EXPECT_EQ(empty.protocol, "");
  EXPECT_TRUE(empty.headers.empty());
  EXPECT_TRUE(empty.params.empty());

  // The url comes first in the constructor, although the method comes first in the text.
  Request request("/d/hzdata", "GET");
  EXPECT_EQ(request.url, "/d/hzdata");
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.protocol, "");
}

TEST(Request, Text) {
  Request plain("/d", "GET");
  EXPECT_EQ(plain.getFullUrl(), "/d");
  EXPECT_EQ(plain.toString(), "GET /d HTTP/1.0\r\n\r\n");
  // toString does more than format: it stores HTTP/1.0 in an empty protocol. The second call must
  // therefore give the same text.
  EXPECT_EQ(plain.protocol, "HTTP/1.0");
  EXPECT_EQ(plain.toString(), "GET /d HTTP/1.0\r\n\r\n");

  // Parameters and headers in byte order, whatever the order they were set in; values escaped,
  // keys as they stand.
  Request request("/d/hzdata", "GET");
  request.params["to"] = "10";
  // In values, everything but letters and digits is escaped here, even the - . _ ~ that URLs allow
  // unescaped. A space becomes %20, not +, and the byte 0xE9 must be treated as unsigned to give
  // %E9.
  request.params["from"] = "a b/-._~\xe9";
  request.params["a-b"] = "";
  request.headers["pelyx-compression"] = "zip";
  request.headers["Content-Type"] = "text/plain";
  request.headers["Connection"] = "close";
  request.headers["Content-Length"] = "0";
  request.protocol = "HTTP/1.1";
  EXPECT_EQ(request.getFullUrl(), "/d/hzdata?a-b=&from=a%20b%2F%2D%2E%5F%7E%E9&to=10");
  EXPECT_EQ(request.toString(),
            "GET /d/hzdata?a-b=&from=a%20b%2F%2D%2E%5F%7E%E9&to=10 HTTP/1.1\r\n"
            "Connection: close\r\n"
            "Content-Length: 0\r\n"
            "Content-Type: text/plain\r\n"
            "pelyx-compression: zip\r\n"
            "\r\n");
}

TEST(Request, KeysCompareAsUnsignedBytes) {
  Request request("/", "GET");
  // The byte 0xC3 is negative where char is signed and would then sort first; compared as unsigned
  // it comes last. Capitals precede small letters, and Content precedes the longer names it
  // begins.
  for (const char* key : {"\xc3", "b", "B", "Content-Type", "Connection", "Content-Length",
                          "Content-Transfer-Encoding", "Content", "pelyx-compression"})
    request.headers[key] = "v";
  std::vector<String> keys;
  for (const auto& header : request.headers) keys.push_back(header.first);
  std::vector<String> expected = {"B", "Connection", "Content", "Content-Length",
                                  "Content-Transfer-Encoding", "Content-Type", "b",
                                  "pelyx-compression", "\xc3"};
  EXPECT_EQ(keys, expected);
}

TEST(Request, Parsing) {
  using Map = std::map<String, String>;
  // Words are split at runs of spaces and tabs, and words after the third are ignored. Parameters
  // are split at & and then at =, with empty parts dropped: "=x" yields the key x with no value,
  // and "a=b=c" keeps just b. A repeated key keeps its last value. A + stays a plus, while %41
  // becomes A. Header lines without a colon or without a name are skipped, and values lose their
  // surrounding spaces.
  struct Row {
    const char* text;
    const char* method;
    const char* url;
    const char* protocol;
    Map params;
    Map headers;
  } rows[] = {
      {"GET /d HTTP/1.0\r\n\r\n", "GET", "/d", "HTTP/1.0", {}, {}},
      {" \tGET  /d\tHTTP/1.0 extra\r\n", "GET", "/d", "HTTP/1.0", {}, {}},
      {"GET /d", "GET", "/d", "", {}, {}},
      {"\r\n\r\nGET /d HTTP/1.0", "GET", "/d", "HTTP/1.0", {}, {}},
      {"GET /d?from=1&to=2%203 HTTP/1.0\r\n", "GET", "/d", "HTTP/1.0",
       {{"from", "1"}, {"to", "2 3"}}, {}},
      {"GET /d?a=1&a=2 HTTP/1.0", "GET", "/d", "HTTP/1.0", {{"a", "2"}}, {}},
      {"GET /d?=x&flag HTTP/1.0", "GET", "/d", "HTTP/1.0", {{"x", ""}, {"flag", ""}}, {}},
      {"GET /d?a=b=c HTTP/1.0", "GET", "/d", "HTTP/1.0", {{"a", "b"}}, {}},
      {"GET /d?&&a=1&&=&==&b= HTTP/1.0", "GET", "/d", "HTTP/1.0", {{"a", "1"}, {"b", ""}}, {}},
      {"GET /d?a=+%41 HTTP/1.0", "GET", "/d", "HTTP/1.0", {{"a", "+A"}}, {}},
      {"GET /d? HTTP/1.0", "GET", "/d", "HTTP/1.0", {}, {}},
      {"GET /d HTTP/1.0\r\nHost: h\r\nnot a header\r\n: empty\r\nKey:  a: b \r\nhost: x\r\n"
       "Host: h2\r\n\r\n",
       "GET", "/d", "HTTP/1.0", {}, {{"Host", "h2"}, {"Key", "a: b"}, {"host", "x"}}},
      // The empty request.
      {"", "", "", "", {}, {}},
      {"\r\n\r\n", "", "", "", {}, {}},
      {"GET", "", "", "", {}, {}},
      {"GET\r\nHost: h\r\n", "", "", "", {}, {}},
      {"GET ?a=1 HTTP/1.0", "", "", "", {}, {}},
      {"   \r\n", "", "", "", {}, {}},
  };
  // In the rows for the empty request, a valid header after a lone GET is discarded too, and a url
  // with nothing before its ? counts as missing.
  for (const Row& row : rows) {
    Request request = Request::fromString(row.text);
    EXPECT_EQ(request.method, row.method) << row.text;
    EXPECT_EQ(request.url, row.url) << row.text;
    EXPECT_EQ(request.protocol, row.protocol) << row.text;
    EXPECT_EQ(request.params, row.params) << row.text;
    EXPECT_EQ(request.headers, row.headers) << row.text;
  }
}

TEST(Request, TextParsesBack) {
  Request request("/d/getdata", "GET");
  request.params["box"] = "0 10 0 10 0 0";
  // Holds a control byte, a byte above 127 and the characters that delimit a query, so the value
  // survives only if it is escaped on the way out and decoded after splitting.
  request.params["field"] = "\x01\xfe%&=?";
  request.headers["session"] = "3";
  Request parsed = Request::fromString(request.toString());
  EXPECT_EQ(parsed.method, request.method);
  EXPECT_EQ(parsed.url, request.url);
  // Equal because toString has already stored the default protocol in request.
  EXPECT_EQ(parsed.protocol, request.protocol);
  EXPECT_EQ(parsed.params, request.params);
  EXPECT_EQ(parsed.headers, request.headers);
}

TEST(Request, ParamsAndKeepAlive) {
  Request request = Request::fromString("GET /d?a=1&b= HTTP/1.0");
  EXPECT_EQ(request.getParam("a", "x"), "1");
  // The fallback is for absent keys: b is present with an empty value, so the empty value is
  // returned. Key lookup is case-sensitive, so A is absent.
  EXPECT_EQ(request.getParam("b", "x"), "");
  EXPECT_EQ(request.getParam("A", "x"), "x");
  EXPECT_EQ(request.getParam("c", ""), "");

  request.headers["Connection"] = "close";
  // KeepAlive returns a changed copy; the original must keep its "close" header.
  Request kept = request.KeepAlive();
  EXPECT_EQ(kept.headers["Connection"], "Keep-Alive");
  EXPECT_EQ(request.headers["Connection"], "close");
  EXPECT_EQ(kept.params, request.params);
  EXPECT_EQ(kept.url, request.url);
}

}  // namespace
