// Library values: points, boxes, data types, the sample copy, the process hooks and start-up.
#include <FreeImage.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <algorithm>

#include "pelyx_internal.h"

// ---------------------------------------------------------------- hooks

PelyxReallocHook PelyxRealloc = PelyxDefaultRealloc;
// Hooks are plain globals that a program may replace; PelyxInitialize fills in only those left
// null.
PelyxFreeHook PelyxFree = PelyxDefaultFree;
PelyxLogHook PelyxLog = PelyxDefaultLog;
PelyxErrorHook PelyxError = PelyxDefaultError;

static int initialized = 0;
// Zero until PelyxInitialize records the start, which SecondsSinceTimeBase takes as "not set".
static int64_t time_base_ms = 0;

// Wall-clock time, so differences shift if the system clock is changed.
int64_t PelyxGetTimeMs() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return (int64_t)now.tv_sec * 1000 + now.tv_usec / 1000;
}

// The call site is ignored here but passed for hooks that track allocations. With null memory,
// realloc allocates.
void* PelyxDefaultRealloc(const char* file, int line, void* memory, size_t size) {
  return realloc(memory, size);
}

void PelyxDefaultFree(const char* file, int line, void* memory) {
  free(memory);
}

// Lines logged before the time base is recorded show 0.00.
static double SecondsSinceTimeBase() {
  return time_base_ms ? (PelyxGetTimeMs() - time_base_ms) / 1000.0 : 0.0;
}

void PelyxDefaultLog(const char* file, int line, const char* module, const char* level,
                     const char* format, ...) {
  // vsnprintf cuts longer messages to 1023 characters and ends them with a zero.
  char message[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  printf("%04.2f %8s %5s %s\n", SecondsSinceTimeBase(), module, level, message);
  // Flushed at once so that the line is out even if the process dies next.
  fflush(stdout);
}

void PelyxDefaultError(const char* file, int line, const char* format, ...) {
  char message[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  // Reported through the PelyxLog hook, so a replaced log sees errors too; the default log cuts
  // the text again at its own, smaller limit.
  PelyxLog(file, line, "NPELISIO", "ERROR", "PelyxRaiseError at file(%s) line(%d)\nError message: %s\n",
           file, line, message);
  // Ends the process, so code after an error raised through this default does not run.
  exit(-1);
}

static const char* const banner =
    "****************************************************\n"
    "*                                                  *\n"
    "*   Pelyx multiresolution dataset library          *\n"
    "*   hierarchical Z order, blocks and block files   *\n"
    "*                                                  *\n"
    "****************************************************";

int PelyxInitialize() {
  if (initialized) return 1;
  initialized = 1;
  // Hooks set before start-up are kept. They must be in place before the log call below, which
  // goes through them.
  if (!PelyxRealloc) PelyxRealloc = PelyxDefaultRealloc;
  if (!PelyxFree) PelyxFree = PelyxDefaultFree;
  if (!PelyxLog) PelyxLog = PelyxDefaultLog;
  if (!PelyxError) PelyxError = PelyxDefaultError;
  PelyxLogInfo("PelyxInitialize()\n%s\n", banner);
  // Taken after the banner, which on a first start therefore shows 0.00.
  time_base_ms = PelyxGetTimeMs();
  FreeImage_Initialise(TRUE);
  return 1;
}

int PelyxShutdown() {
  // Shutting down twice, or without a start, does nothing; clearing the flag lets PelyxInitialize
  // run again.
  if (!initialized) return 1;
  initialized = 0;
  FreeImage_DeInitialise();
  PelyxLogInfo("PelyxShutdown()\n");
  return 1;
}

// ---------------------------------------------------------------- points and boxes

// 32-bit arithmetic that wraps instead of overflowing; callers check their own ranges.
static inline int WrapAdd(int a, int b) { return (int)((unsigned)a + (unsigned)b); }
static inline int WrapMul(int a, int b) { return (int)((unsigned)a * (unsigned)b); }

PelyxPoint PelyxCreatePoint(int value) {
  return PelyxPoint{{value, value, value, value, value}};
}

PelyxBox PelyxCreateBox(PelyxPoint p1, PelyxPoint p2) {
  return PelyxBox{p1, p2};
}

// With p1 at 1 and p2 at 0 on each axis, this fails PelyxIsValidBox and has dimension 0.
PelyxBox PelyxCreateInvalidBox() {
  return PelyxBox{PelyxCreatePoint(1), PelyxCreatePoint(0)};
}

int PelyxPointEquals(PelyxPoint a, PelyxPoint b) {
  for (int i = 0; i < 5; i++)
    if (a[i] != b[i]) return 0;
  return 1;
}

int PelyxBoxEquals(PelyxBox a, PelyxBox b) {
  return PelyxPointEquals(a.p1, b.p1) && PelyxPointEquals(a.p2, b.p2);
}

// Corners are inclusive, so p1 equal to p2 is a valid box one sample wide; a negative p1 makes the
// box invalid.
int PelyxIsValidBox(PelyxBox b) {
  for (int i = 0; i < 5; i++)
    if (b.p1[i] < 0 || b.p1[i] > b.p2[i]) return 0;
  return 1;
}

// Boxes that share only an edge intersect, such as 0 to 3 and 3 to 5.
int PelyxBoxIntersectBox(PelyxBox a, PelyxBox b) {
  for (int i = 0; i < 5; i++)
    if (a.p1[i] > b.p2[i] || b.p1[i] > a.p2[i]) return 0;
  return 1;
}

int PelyxBoxContainsBox(PelyxBox a, PelyxBox b) {
  for (int i = 0; i < 5; i++)
    if (a.p1[i] > b.p1[i] || b.p2[i] > a.p2[i]) return 0;
  return 1;
}

int PelyxBoxContainsPoint(PelyxBox b, PelyxPoint p) {
  for (int i = 0; i < 5; i++)
    if (p[i] < b.p1[i] || p[i] > b.p2[i]) return 0;
  return 1;
}

PelyxBox PelyxTrimBox(PelyxBox a, PelyxBox b) {
  return PelyxGetBoxIntersection(a, b);
}

// Disjoint boxes give p1 above p2, as 0 to 3 with 5 to 9 gives 5 to 3, so callers must test the
// result with PelyxIsValidBox.
PelyxBox PelyxGetBoxIntersection(PelyxBox a, PelyxBox b) {
  PelyxBox r;
  for (int i = 0; i < 5; i++) {
    r.p1[i] = std::max(a.p1[i], b.p1[i]);
    r.p2[i] = std::min(a.p2[i], b.p2[i]);
  }
  return r;
}

// Covers the gap between the boxes as well. An invalid box is not neutral: 1 to 0 joined with 5 to
// 9 gives 1 to 9.
PelyxBox PelyxGetBoxUnion(PelyxBox a, PelyxBox b) {
  PelyxBox r;
  for (int i = 0; i < 5; i++) {
    r.p1[i] = std::min(a.p1[i], b.p1[i]);
    r.p2[i] = std::max(a.p2[i], b.p2[i]);
  }
  return r;
}

PelyxPoint PelyxGetBoxDimension(PelyxBox b) {
  PelyxPoint d;
  // The 1 counts the inclusive far corner: 2 to 5 is 4 wide. Unsigned arithmetic wraps where int
  // would overflow.
  for (int i = 0; i < 5; i++) d[i] = (int)((unsigned)b.p2[i] - (unsigned)b.p1[i] + 1u);
  return d;
}

// The first axis varies fastest: dims 4, 3, 2, 1, 1 give strides 1, 4, 12, 24, 24.
PelyxPoint PelyxGetStride(PelyxPoint dims) {
  PelyxPoint s;
  s[0] = 1;
  for (int i = 1; i < 5; i++) s[i] = WrapMul(s[i - 1], dims[i - 1]);
  return s;
}

int PelyxInnerProduct(PelyxPoint p) {
  int product = 1;
  for (int i = 0; i < 5; i++) {
    if (!p[i]) return 0;
    product = WrapMul(product, p[i]);
  }
  return product;
}

// With an index and its strides this gives a buffer position: (1, 2, 0, 0, 0) with 1, 4, 12, 24,
// 24 is 1 + 8 = 9.
int PelyxDotProduct(PelyxPoint a, PelyxPoint b) {
  int sum = 0;
  for (int i = 0; i < 5; i++) sum = WrapAdd(sum, WrapMul(a[i], b[i]));
  return sum;
}

// Gives the smallest power of two not below a: 5 gives 8, and 1 or less gives 1. Above 2^30 the
// answer stays 2^30, as one more doubling would leave the int range.
int PelyxGetPowerOf2(int a) {
  const int largest = 1 << 30;
  if (a > largest) return largest;
  int p = 1;
  while (p < a) p <<= 1;
  return p;
}

int PelyxIsPowerOf2(PelyxUint64 n) {
  return n && !(n & (n - 1));
}

// Bits count from the lowest of each byte: bit 10 is bit 2 of byte 1.
int PelyxGetBit(const void* buffer, PelyxUint64 i) {
  return (((const unsigned char*)buffer)[i >> 3] >> (i & 7)) & 1;
}

// ---------------------------------------------------------------- text forms

int PelyxPrintfPoint(char* out, PelyxPoint p) {
  // The caller's buffer must hold five numbers of up to 11 characters, each with a space, and the
  // final zero: 61 bytes.
  out[0] = 0;
  for (int i = 0; i < 5; i++) out += sprintf(out, "%d ", p[i]);
  return 1;
}

int PelyxPrintfBox(char* out, PelyxBox b) {
  // Writes low and high per axis, the order PelyxScanfBox reads; the longest text takes 121 bytes.
  out[0] = 0;
  for (int i = 0; i < 5; i++) out += sprintf(out, "%d %d ", b.p1[i], b.p2[i]);
  return 1;
}

int PelyxScanfPoint(const char* text, PelyxPoint* out) {
  *out = PelyxCreatePoint(0);
  if (!text || !*text) return 0;
  PelyxPoint& p = *out;
  int n = sscanf(text, "%d %d %d %d %d", &p[0], &p[1], &p[2], &p[3], &p[4]);
  // Axes without a number stay 0. Two numbers are the least accepted, but a single one is still
  // stored in out when the result is 0.
  return n >= 2 ? 1 : 0;
}

int PelyxScanfBox(const char* text, PelyxBox* out) {
  if (!text || !*text) {
    *out = PelyxCreateInvalidBox();
    return 0;
  }
  PelyxBox b = {PelyxCreatePoint(0), PelyxCreatePoint(0)};
  int n = sscanf(text, "%d %d %d %d %d %d %d %d %d %d", &b.p1[0], &b.p2[0], &b.p1[1], &b.p2[1],
                 &b.p1[2], &b.p2[2], &b.p1[3], &b.p2[3], &b.p1[4], &b.p2[4]);
  // Numbers must come in whole low and high pairs for at least two axes; the rest stay 0 to 0. "0
  // 9 0 4" is a box of 10 by 5 samples.
  if ((n == 4 || n == 6 || n == 8 || n == 10) && PelyxIsValidBox(b)) {
    *out = b;
    return 1;
  }
  *out = PelyxCreateInvalidBox();
  return 0;
}

static int IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Cuts the tail in place and returns a pointer into the same text, so the caller must keep the
// original pointer to free it.
char* PelyxTrim(char* text) {
  while (*text && IsBlank(*text)) text++;
  for (char* end = text + strlen(text); end > text && IsBlank(end[-1]); end--) end[-1] = 0;
  return text;
}

// ---------------------------------------------------------------- data types and samples

int PelyxDType(const char* text) {
  if (!text || !*text) return 0;
  int unsigned_prefix = 0;
  if (*text == 'u') {
    unsigned_prefix = 1;
    text++;
  }
  int kind;
  if (!strncmp(text, "float", 5)) {
    kind = 0x10000;
    text += 5;
  } else if (!strncmp(text, "int", 3)) {
    // The kind sits above the low 16 bits, which hold the bit count: uint8 is 8, int16 is 0x20010
    // and float32 is 0x10020.
    kind = unsigned_prefix ? 0 : 0x20000;
    text += 3;
  } else {
    return 0;
  }
  unsigned bits = 0;
  // The mask keeps the count out of the kind bits and stops long digit strings from overflowing.
  for (; *text >= '0' && *text <= '9'; text++) bits = (bits * 10 + (*text - '0')) & 0xFFFF;
  if (*text || !bits) return 0;
  return kind | (int)bits;
}

int PelyxGetBitSize(int dtype, int ndtype, int n) {
  return (dtype & 0xFFFF) * ndtype * n;
}

int64_t PelyxGetByteSize(int dtype, int ndtype, int64_t n) {
  int64_t bits = (int64_t)((dtype & 0xFFFF) * ndtype) * n;
  // Rounds up to whole bytes: 12 samples of 1 bit take (12 + 7) / 8 = 2 bytes.
  return (bits + 7) / 8;
}

static inline int GetBitAt(const unsigned char* buffer, uint64_t k) {
  return (buffer[k >> 3] >> (k & 7)) & 1;
}

static inline void SetBitAt(unsigned char* buffer, uint64_t k, int bit) {
  unsigned char mask = (unsigned char)(1u << (k & 7));
  if (bit)
    buffer[k >> 3] |= mask;
  else
    buffer[k >> 3] &= (unsigned char)~mask;
}

void PelyxCopySamples(int dtype, int ndtype, int n, void* dst, int64_t dstindex, const void* src,
                      int64_t srcindex) {
  if (n <= 0) return;
  const uint64_t b = (uint64_t)(dtype & 0xFFFF) * (uint64_t)ndtype;
  unsigned char* d = (unsigned char*)dst;
  const unsigned char* s = (const unsigned char*)src;
  // Samples of whole bytes start on byte boundaries, so one memcpy does it; source and destination
  // must not overlap.
  if (b % 8 == 0) {
    memcpy(d + dstindex * (b / 8), s + srcindex * (b / 8), (size_t)(n * (b / 8)));
    return;
  }
  uint64_t from = (uint64_t)srcindex * b, to = (uint64_t)dstindex * b, len = (uint64_t)n * b;
  // When the two sides start at different places within a byte, no byte lines up with another, so
  // each bit moves alone.
  if ((from & 7) != (to & 7)) {
    for (uint64_t k = 0; k < len; k++) SetBitAt(d, to + k, GetBitAt(s, from + k));
    return;
  }
  // Same alignment: single bits up to the first byte boundary and from the last one, bytes between.
  while (len && (from & 7)) {
    SetBitAt(d, to++, GetBitAt(s, from++));
    len--;
  }
  // Trims the tail so that whole bytes remain. With 20 one-bit samples from 5 to 13, the loop
  // above moves 3 bits, this one moves 1, and memcpy takes the other 16 as 2 bytes, from byte 1 to
  // byte 2. Neighbouring bits in the edge bytes are kept.
  while (len && ((from + len) & 7)) {
    len--;
    SetBitAt(d, to + len, GetBitAt(s, from + len));
  }
  if (len) memcpy(d + (to >> 3), s + (from >> 3), (size_t)(len >> 3));
}

// Both ends are included: 3 and 5 give 3 + rand() % 3. b must not be below a, since b = a - 1
// would divide by zero.
int PelyxGetRandInteger(int a, int b) {
  return a + rand() % (b - a + 1);
}
