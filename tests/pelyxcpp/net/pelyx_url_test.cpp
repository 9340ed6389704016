/*
 * Checks how a URL is split into protocol, hostname, port and path, how it is written back as
 * text, and how strings are percent-escaped and unescaped. The tests walk tables of inputs and
 * expected results, printing the row's input on a mismatch. Parsing and writing are separate
 * tables because the written form can differ from the text that was parsed.
 */
#include "pelyxcpp/net/pelyx_url.h"

#include <gtest/gtest.h>

#include <string>

using PelyxCpp::String;
using PelyxCpp::URL;

namespace {

TEST(URL, Parsing) {
  struct Row {
    const char* text;
    const char* protocol;
    const char* hostname;
    int port;
    const char* path;
  } rows[] = {
      {"http://host:8080/d/x", "http", "host", 8080, "/d/x"},
      {"http://host/d", "http", "host", 10000, "/d"},
      {"http:///d", "http", "127.0.0.1", 0, "/d"},
      {"http://host:8080/d/x?a=1&b=2", "http", "host", 8080, "/d/x?a=1&b=2"},
      {"http://host:/d", "http", "host", 0, "/d"},
      {"http://host: 81x/d", "http", "host", 81, "/d"},
      {"http://host:-5/d", "http", "host", -5, "/d"},
      {"http://host:99999999999/d", "http", "host", 0, "/d"},
      {"http://host:8080://d", "http", "host", 8080, "//d"},
      {"file:///tmp/a.idx", "file", "127.0.0.1", 0, "/tmp/a.idx"},
      {"file:///C:/data/a.idx", "file", "127.0.0.1", 0, "C:/data/a.idx"},
      {"file://machine/tmp/a.idx", "file", "machine", 10000, "/tmp/a.idx"},
      // The empty URL.
      {"http://host", "", "", 0, ""},
      {"http://host:8080", "", "", 0, ""},
      {"http://", "", "", 0, ""},
      {"HTTP://host/d", "", "", 0, ""},
      {"ftp://host/d", "", "", 0, ""},
      {"host/d", "", "", 0, ""},
      {"", "", "", 0, ""},
  };
  for (const Row& row : rows) {
    URL url(row.text);
    EXPECT_EQ(url.protocol, row.protocol) << row.text;
    EXPECT_EQ(url.hostname, row.hostname) << row.text;
    EXPECT_EQ(url.port, row.port) << row.text;
    EXPECT_EQ(url.path, row.path) << row.text;
  }
  URL empty;
  EXPECT_EQ(empty.protocol, "");
  EXPECT_EQ(empty.hostname, "");
  EXPECT_EQ(empty.port, 0);
  EXPECT_EQ(empty.path, "");
}

TEST(URL, Text) {
  struct Row {
    const char* text;
    const char* written;
  } rows[] = {
      {"http://host:8080/d/x", "http://host:8080/d/x"},
      {"http://host/d", "http://host:10000/d"},
      {"http:///d", "http://127.0.0.1:0/d"},
      {"http://host/C:/d", "http://host:10000/C:/d"},
      {"file:///tmp/a.idx", "file:///tmp/a.idx"},
      {"file://machine/tmp/a.idx", "file:///tmp/a.idx"},
      {"file:///C:/data/a.idx", "file:///C:/data/a.idx"},
      {"http://host", ""},
      {"nothing", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(URL(row.text).toString(), row.written) << row.text;
}

TEST(URL, Escaping) {
  struct Row {
    // A std::string with an explicit length lets a row hold a zero byte.
    std::string text;
    const char* escaped;
  } rows[] = {
      {"", ""},
      {"azAZ09", "azAZ09"},
      {"a b/c-d.e_f~g", "a%20b%2Fc%2Dd%2Ee%5Ff%7Eg"},
      {"\x80\xff\xab", "%80%FF%AB"},
      {std::string("\0\n%+", 4), "%00%0A%25%2B"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(URL::addEscapeChars(row.text), row.escaped) << row.text;
    EXPECT_EQ(URL::addEscapeChars(row.text, true), row.escaped) << row.text;
    EXPECT_EQ(URL::removeEscapeChars(row.escaped), row.text) << row.escaped;
  }

  std::string all;
  // The counter is an int because a byte would wrap before reaching 256.
  for (int byte = 0; byte < 256; byte++) all += (char)byte;
  String escaped = URL::addEscapeChars(all);
  // The 62 ASCII letters and digits stay single and the other 194 bytes take three characters
  // each: 62 + 582 = 644.
  EXPECT_EQ(escaped.size(), 62 + 3 * (256 - 62));
  EXPECT_EQ(URL::removeEscapeChars(escaped), all);
}

// Decoding is a single pass that copies malformed escapes unchanged, so "%2541" stops at "%41".
TEST(URL, Unescaping) {
  struct Row {
    std::string text;
    std::string unescaped;
  } rows[] = {
      {"", ""},
      {"%41", "A"},
      {"%4a%4A", "JJ"},
      {"%G1", "%G1"},
      {"%1G", "%1G"},
      {"%\x80\x81", "%\x80\x81"},
      {"a%4", "a%4"},
      {"a%", "a%"},
      {"%", "%"},
      {"a+b", "a+b"},
      {"%%41", "%A"},
      {"%2541", "%41"},
      {"x%20y%2Fz", "x y/z"},
  };
  for (const Row& row : rows) EXPECT_EQ(URL::removeEscapeChars(row.text), row.unescaped) << row.text;
}

}  // namespace
