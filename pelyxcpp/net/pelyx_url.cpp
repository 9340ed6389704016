// Dataset addresses and percent escaping.
#include "pelyx_url.h"

#include <stdlib.h>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_memoryblock.h"

namespace PelyxCpp {

namespace {

// The host name of addresses that give none; the socket layer resolves it without a lookup.
const char* kLocalHost = "127.0.0.1";
const int kDefaultPort = 10000;

// 1 for the bytes that are never escaped: 0-9, A-Z, a-z.
const unsigned char SAFE[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x10
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x20
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0,  // 0x30: 0-9
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x40: A-O
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,  // 0x50: P-Z
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x60: a-o
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,  // 0x70: p-z
    // 0x80 to 0xFF: all 0
};

const unsigned char N = 0xFF;  // no hex digit

// The value of a hex digit, N for any other byte.
const unsigned char HEX2DEC[256] = {
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // 0x00
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // 0x10
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // 0x20
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, N, N, N, N, N, N,  // 0x30: 0-9
    N, 10, 11, 12, 13, 14, 15, N, N, N, N, N, N, N, N, N,  // 0x40: A-F
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // 0x50
    N, 10, 11, 12, 13, 14, 15, N, N, N, N, N, N, N, N, N,  // 0x60: a-f
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // 0x70
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // 0x80
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // 0x90
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // 0xA0
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // 0xB0
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // 0xC0
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // 0xD0
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // 0xE0
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,  // 0xF0
};

// The leading decimal integer as atoi reads it (blanks, one sign, digits); 0 without digits
// and for values beyond 32 bits.
int32_t LeadingInteger(const String& text) {
  long value = strtol(text.c_str(), nullptr, 10);
  return (value < INT32_MIN || value > INT32_MAX) ? 0 : (int32_t)value;
}

}  // namespace

URL::URL(const String& text) : port(0) {
  size_t separator = text.find("://");
  if (separator == String::npos) return;
  String scheme = text.substr(0, (int)separator);
  if (scheme != "http" && scheme != "file") return;
  String rest = text.substr((int)(separator + 3));

  String host;
  int32_t hostPort;
  String hostPath;
  if (rest.startsWith("/", true)) {
    host = kLocalHost;
    hostPort = 0;
    hostPath = rest;
  } else {
    size_t slash = rest.find('/');
    host = rest.substr(0, (int)(slash == String::npos ? rest.size() : slash));
    hostPath = slash == String::npos ? String() : rest.substr((int)slash);
    size_t colon = host.find(':');
    if (colon == String::npos) {
      hostPort = kDefaultPort;
    } else {
      hostPort = LeadingInteger(host.substr((int)colon + 1));
      host = host.substr(0, (int)colon);
    }
  }
  if (hostPath.find(':') != String::npos && hostPath.startsWith("/", true))
    hostPath = hostPath.substr(1);
  if (hostPath.empty()) return;

  protocol = scheme;
  hostname = host;
  port = hostPort;
  path = hostPath;
}

String URL::toString() const {
  if (path.empty()) return String();
  String text = protocol + "://";
  if (protocol == "http") text += hostname + ":" + String::fromInt32(port);
  if (path.find(':') != String::npos) text += "/";
  return text + path;
}

String URL::addEscapeChars(const String& text, bool flag) {
  if (text.empty()) return String();
  static const char kHexDigits[] = "0123456789ABCDEF";
  MemoryBlock work;
  bool bOk = work.resize((int)(3 * text.size()), __FILE__, __LINE__);
  PelyxAssert(bOk);
  unsigned char* out = work.data;
  for (unsigned char byte : text) {
    if (SAFE[byte]) {
      *out++ = byte;
    } else {
      *out++ = '%';
      *out++ = kHexDigits[byte >> 4];
      *out++ = kHexDigits[byte & 15];
    }
  }
  return String((const char*)work.data, (size_t)(out - work.data));
}

String URL::removeEscapeChars(const String& text) {
  if (text.empty()) return String();
  MemoryBlock work;
  bool bOk = work.resize((int)text.size(), __FILE__, __LINE__);
  PelyxAssert(bOk);
  unsigned char* out = work.data;
  const unsigned char* in = (const unsigned char*)text.data();
  size_t size = text.size();
  for (size_t i = 0; i < size;) {
    if (in[i] == '%' && i + 2 < size && HEX2DEC[in[i + 1]] != N && HEX2DEC[in[i + 2]] != N) {
      *out++ = (unsigned char)(HEX2DEC[in[i + 1]] * 16 + HEX2DEC[in[i + 2]]);
      i += 3;
    } else {
      *out++ = in[i++];
    }
  }
  return String((const char*)work.data, (size_t)(out - work.data));
}

}  // namespace PelyxCpp
