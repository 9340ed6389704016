// Multiresolution dataset library: plain functions over plain records.
// Datasets are stored in hierarchical Z order, cut into blocks kept in block files.
#ifndef PELYX_H
#define PELYX_H

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------- values

typedef uint64_t PelyxAddress;  // Z address, HZ address or block number
typedef uint64_t PelyxUint64;

#define PelyxTrue 1
#define PelyxFalse 0

// Five signed 32-bit coordinates, axes 0 to 4 (x, y, z, then two more).
// Unused axes hold 0 in positions and 1 in sizes.
struct PelyxPoint {
  int v[5];
  int& operator[](int i) { return v[i]; }
  const int& operator[](int i) const { return v[i]; }
};

// Both corners inclusive; valid when 0 <= p1[i] <= p2[i] on every axis.
struct PelyxBox {
  PelyxPoint p1;
  PelyxPoint p2;
};

struct PelyxFile;
struct PelyxField;
struct PelyxQuery;
struct PelyxAccess;
struct PelyxFastLoopCache;
struct PelyxLocCache;

// ---------------------------------------------------------------- hooks

// Process-wide hooks; each points at its default from process start.
// Every allocation of the library goes through PelyxRealloc (null memory: a new block),
// every release through PelyxFree, every log line through PelyxLog.
// PelyxError never returns.
typedef void* (*PelyxReallocHook)(const char* file, int line, void* memory, size_t size);
typedef void (*PelyxFreeHook)(const char* file, int line, void* memory);
typedef void (*PelyxLogHook)(const char* file, int line, const char* module, const char* level,
                             const char* format, ...);
typedef void (*PelyxErrorHook)(const char* file, int line, const char* format, ...);

extern PelyxReallocHook PelyxRealloc;
extern PelyxFreeHook PelyxFree;
extern PelyxLogHook PelyxLog;
extern PelyxErrorHook PelyxError;

void* PelyxDefaultRealloc(const char* file, int line, void* memory, size_t size);
void PelyxDefaultFree(const char* file, int line, void* memory);
void PelyxDefaultLog(const char* file, int line, const char* module, const char* level,
                     const char* format, ...) __attribute__((format(printf, 5, 6)));
[[noreturn]] void PelyxDefaultError(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Internal check: a false expression reports its text (printed as written) and never returns.
#define PelyxAssert(expression)                                 \
  do {                                                          \
    if (!(expression)) {                                        \
      PelyxError(__FILE__, __LINE__, "%s", #expression);        \
      __builtin_abort();                                        \
    }                                                           \
  } while (0)

// Fills the hooks that are null, logs the banner, records the time base and
// initialises the image library; once only. Returns 1.
int PelyxInitialize();
// Undoes PelyxInitialize when it ran; returns 1.
int PelyxShutdown();

// Milliseconds since the epoch.
int64_t PelyxGetTimeMs();

// ---------------------------------------------------------------- points and boxes

PelyxPoint PelyxCreatePoint(int value);
PelyxBox PelyxCreateBox(PelyxPoint p1, PelyxPoint p2);
PelyxBox PelyxCreateInvalidBox();
int PelyxPointEquals(PelyxPoint a, PelyxPoint b);
int PelyxBoxEquals(PelyxBox a, PelyxBox b);
int PelyxIsValidBox(PelyxBox b);
int PelyxBoxIntersectBox(PelyxBox a, PelyxBox b);
int PelyxBoxContainsBox(PelyxBox a, PelyxBox b);
int PelyxBoxContainsPoint(PelyxBox b, PelyxPoint p);
PelyxBox PelyxTrimBox(PelyxBox a, PelyxBox b);
PelyxBox PelyxGetBoxIntersection(PelyxBox a, PelyxBox b);
PelyxBox PelyxGetBoxUnion(PelyxBox a, PelyxBox b);
PelyxPoint PelyxGetBoxDimension(PelyxBox b);
PelyxPoint PelyxGetStride(PelyxPoint dims);
int PelyxInnerProduct(PelyxPoint p);
int PelyxDotProduct(PelyxPoint a, PelyxPoint b);
// Smallest power of two >= a; 1 for a <= 1; 2^30, the largest int power of two, for a above it.
int PelyxGetPowerOf2(int a);
int PelyxIsPowerOf2(PelyxUint64 n);
// Bit i of a bit field, least significant bit first within each byte.
int PelyxGetBit(const void* buffer, PelyxUint64 i);

int PelyxPrintfPoint(char* out, PelyxPoint p);
int PelyxPrintfBox(char* out, PelyxBox b);
int PelyxScanfPoint(const char* text, PelyxPoint* out);
int PelyxScanfBox(const char* text, PelyxBox* out);
char* PelyxTrim(char* text);

// ---------------------------------------------------------------- data types and samples

// Type code: low 16 bits the bits of one component, 0x10000 float, 0x20000 signed.
int PelyxDType(const char* text);
int PelyxGetBitSize(int dtype, int ndtype, int n);
int64_t PelyxGetByteSize(int dtype, int ndtype, int64_t n);
// Copies n samples bit-exactly; destination bits outside the range keep their values.
void PelyxCopySamples(int dtype, int ndtype, int n, void* dst, int64_t dstindex, const void* src,
                      int64_t srcindex);
int PelyxGetRandInteger(int a, int b);

// ---------------------------------------------------------------- bit pattern and HZ order

// The bitmask argument is the expanded bit pattern (512 one-byte entries).
PelyxAddress PelyxInterleave(const char* bitmask, int maxh, PelyxPoint p);
PelyxPoint PelyxDeinterleave(const char* bitmask, int maxh, PelyxAddress z);
PelyxAddress PelyxHZAddress(const char* bitmask, int maxh, PelyxAddress z);
PelyxAddress PelyxZAddress(const char* bitmask, int maxh, PelyxAddress hz);
PelyxAddress PelyxZStart(const char* bitmask, int maxh, int h);
PelyxAddress PelyxZEnd(const char* bitmask, int maxh, int h);
PelyxAddress PelyxZBitmask(const char* bitmask, int maxh);
PelyxBox PelyxZBox(const char* bitmask, int maxh, int h);
PelyxPoint PelyxZDelta(const char* bitmask, int maxh, int h);
PelyxPoint PelyxZShift(const char* bitmask, int maxh, int h);
PelyxPoint PelyxGetShift(PelyxBox box, PelyxPoint nsamples);
int PelyxGetBlockingH(PelyxAddress x);
int PelyxGetLog2(PelyxAddress x);

// ---------------------------------------------------------------- dataset descriptor

struct PelyxField {
  PelyxFile* owner;
  char name[256];
  char dtype_name[16];
  int ndtype;
  int dtype;
  char options[256];
  int blockdim;     // bytes of one block of samples
  int bitfielddim;  // bytes of one block of validity bits, 0 without "bitfield"
  int bitfield;     // 1 when each sample has a validity bit
  char compression[36];
  double Min;
  double Max;
};

struct PelyxFile {
  int version;
  char path[1024];
  PelyxBox box;
  PelyxBox bound;
  int maxh;
  int nfields;
  PelyxField* fields;
  char bitmask_pattern[512];
  char bitmask[512];
  int bitsperblock;
  char filename_template[1024];
  int blocksperfile;
  int samplesperblock;
  int header_offset;
  int time_from;
  int time_to;
  char time_template[64];
  int interleave;
  int max_blockdim;
  int max_bitfielddim;
  PelyxFastLoopCache* fastloop_cache[513];
  PelyxLocCache* loc_cache[512];
};

// One block request over caller-owned buffers; HZ range [from, to), -1 for none.
struct PelyxData {
  PelyxField* field;
  float time;
  PelyxAddress from;
  PelyxAddress to;
  int ok;
  int buffersize;
  int bitfieldsize;
  void* buffer;
  unsigned char* bitfield;
};

PelyxFile* PelyxOpen(const char* path);
PelyxFile* PelyxOpenFromBuffer(const char* path, char* text);
int PelyxSave(PelyxFile* file, const char* path);
void PelyxDestroy(PelyxFile* file);
void PelyxPrint(PelyxFile* file, const char* prefix);
PelyxField* PelyxGetFieldByName(PelyxFile* file, const char* name);
PelyxField* PelyxGetFieldByPos(PelyxFile* file, int i);
int PelyxGetPDim(PelyxFile* file);
int PelyxGetMaxH(PelyxFile* file);
PelyxBox PelyxGetWorldBox(PelyxFile* file, int h);
PelyxBox PelyxGetStoredWorldBox(PelyxFile* file, int h);
PelyxPoint PelyxGetStoredWorldDim(PelyxFile* file, int h);
PelyxData PelyxCreateData(PelyxField* field, int buffersize, void* buffer, int bitfieldsize,
                          unsigned char* bitfield, float time);

int PelyxValidate(PelyxFile* file);
int PelyxCreate(const char* path, const char* fields, const char* bitmask, int bitsperblock,
                int blocksperfile, const char* filename_template, PelyxBox box, int from, int to,
                const char* time_template);
int PelyxCheckField(PelyxField field);

// ---------------------------------------------------------------- block codecs

int PelyxCompress(const char* codec, int dtype, int ndtype, int flat_len, const void* flat,
                  int* compressed_len, PelyxPoint dims, void* compressed);
int PelyxUncompress(const char* codec, int dtype, int ndtype, int compressed_len,
                    const void* compressed, int* flat_len, PelyxPoint dims, void* flat);
int PelyxCompressBound(int n);

// ---------------------------------------------------------------- block files and file system

int PelyxGetFilename(PelyxFile* file, PelyxAddress block, char* out, const char* time_prefix);
void PelyxRemoveAllFiles(PelyxFile* file, int maxh);
int PelyxSplitFilename(const char* path, char* dir, char* name);
int PelyxMakeDir(const char* path);
int PelyxRemoveDir(const char* path);
int PelyxFileExist(const char* path);
int PelyxDirectoryExist(const char* path);
int64_t PelyxGetFileSize(const char* path);
int PelyxRemoveFile(const char* path);

// ---------------------------------------------------------------- block stores

#define PELYX_ACCESS_FAILED 0
#define PELYX_ACCESS_OK 1
#define PELYX_ACCESS_PENDING 2

struct PelyxAccess {
  void* owner;
  int can_read;
  int can_write;
  int bitsperblock;
  int64_t start_ms;
  int64_t end_ms;
  int64_t reads;
  int64_t read_bytes_ok;
  int64_t read_bytes_failed;
  int64_t read_ms;
  int64_t writes;
  int64_t write_bytes_ok;
  int64_t write_bytes_failed;
  int64_t write_ms;
  void (*flush)(PelyxAccess* access);
  int (*read)(PelyxAccess* access, int mode, PelyxData data);
  int (*write)(PelyxAccess* access, int mode, PelyxData data);
  int (*async_read)(PelyxAccess* access, int mode, PelyxData* data);
  void (*stop)(PelyxAccess* access);
  // 1 when the latest flush failed to store what was written before it.
  int flush_failed;
};

// Blocks of 2^bitsperblock samples of a field: a block is held as its sample bytes followed by
// its validity-bit bytes (none when the field keeps no validity bits).
int64_t PelyxGetBlockSampleBytes(const PelyxField* field, int bitsperblock);
int64_t PelyxGetBlockBitBytes(const PelyxField* field, int bitsperblock);
// Whether data's range [from, to) is not empty, lies inside one block, and data's buffer and
// bitfield (those that are set) hold its samples and bits.
int PelyxIsBlockRange(const PelyxField* field, int bitsperblock, PelyxData data);
// Whether data's range is exactly one whole block and its set buffers hold the block.
int PelyxIsWholeBlock(const PelyxField* field, int bitsperblock, PelyxData data);
// Copies data's range (which PelyxIsBlockRange accepts) out of block into data's buffer and,
// when the field keeps validity bits, its bitfield (each only when set); a whole block is a
// plain byte copy, any other range a bit-exact sample copy.
void PelyxCopyBlockRange(const PelyxField* field, int bitsperblock, const unsigned char* block,
                         PelyxData data);

// Where one whole block of a field lies in its version-6 data file, as the disk store reads it.
// Offsets are absolute file positions and lengths are bytes as stored; the codes are the block
// record's, PELYX_STORED_* among them. Bits are described only for a field that keeps them
// (otherwise all 0).
struct PelyxStoredBlock {
  int fd;  // the data file, open for reading; the caller closes it
  uint64_t data_offset;
  int data_length;
  int data_code;
  uint64_t bits_offset;
  int bits_length;
  int bits_code;
};
#define PELYX_STORED_RAW 0        // stored as they are (samples or bits)
#define PELYX_STORED_ALL_VALID 2  // bits: every sample valid, nothing stored
#define PELYX_STORED_ZIP 3        // stored as a "zip" payload (samples or bits)

// Opens the data file of block at time and reads the block's record alone. 1, out filled, for
// a field of file and a version-6 file that holds its header and the block's stored pieces,
// whose record passes the checks the disk store makes before it reads (a present block, known
// codes, lengths that fit them). 0 otherwise, with nothing left open. Payloads are not decoded.
int PelyxOpenStoredBlock(PelyxFile* file, PelyxField* field, PelyxAddress block, float time,
                         PelyxStoredBlock* out);

PelyxAccess* PelyxCreateAccess(PelyxFile* file);
void PelyxDestroyAccess(PelyxAccess* access);
void PelyxUseWriteLock(PelyxAccess* access, int on);
int PelyxLockFile(PelyxFile* file, const char* path, int timeout_seconds, int poll_ms);
int PelyxUnlockFile(const char* path);

// ---------------------------------------------------------------- queries

#define PELYX_QUERY_FASTLOOP 1
#define PELYX_QUERY_LOCBYLOC 2

#define PELYX_QUERY_CREATED 1
#define PELYX_QUERY_RUNNING 2
#define PELYX_QUERY_FAILED 3
#define PELYX_QUERY_ABORTED 4
#define PELYX_QUERY_FINISHED 5

struct PelyxQuery {
  int mode;
  PelyxBox user_box;
  PelyxBox aligned_box;
  int maxh;
  int fromh;
  int toh;
  int currenth;
  PelyxPoint nsamples;
  int totsamples;
  PelyxPoint shift;
  PelyxPoint stride;
  int (*stopfn)(void* arg);
  void* stopfn_arg;
  int status;
  PelyxPoint* locs;
};

PelyxQuery* PelyxCreateQuery(PelyxFile* file, int maxh, int fromh, int toh, PelyxBox box);
PelyxQuery* PelyxCreateLocQuery(PelyxFile* file, int maxh, int fromh, int toh,
                                PelyxPoint nsamples);
void PelyxDestroyQuery(PelyxFile* file, PelyxQuery* query);
PelyxPoint PelyxMap(PelyxFile* file, PelyxQuery* query, PelyxPoint logic);
PelyxPoint PelyxUnmap(PelyxFile* file, PelyxQuery* query, PelyxPoint index);
int PelyxUpgradeQuery(PelyxFile* file, PelyxQuery* query, int maxh);
int PelyxRead(PelyxFile* file, PelyxAccess* access, PelyxQuery* query, PelyxData data);
int PelyxWrite(PelyxFile* file, PelyxAccess* access, PelyxQuery* query, PelyxData data);

// Box traversal over levels currenth + 1 to toh; the outcome is query->status.
void PelyxFastLoop(PelyxFile* file, PelyxAccess* access, int bitsperblock, PelyxQuery* query,
                   int write, PelyxData data, PelyxData block);

#define PELYX_MERGE_INSERT 1
#define PELYX_MERGE_REPLICATE 2

int PelyxMergeLevels(int mode, PelyxQuery* Wquery, PelyxQuery* Rquery, PelyxData W, PelyxData R);
int PelyxMergeLevelsEx(int mode, int dtype, int ndtype, void* Wbuffer, unsigned char* Wbitfield,
                       void* Rbuffer, PelyxPoint Wfrom, PelyxPoint Wto, PelyxPoint Wstep,
                       PelyxBox Waligned_box, PelyxPoint Wshift, PelyxPoint Wstride,
                       PelyxPoint Rfrom, PelyxPoint Rto, PelyxPoint Rstep, PelyxBox Raligned_box,
                       PelyxPoint Rshift, PelyxPoint Rstride, unsigned char* Rbitfield);

// ---------------------------------------------------------------- traversal caches

// Steps between consecutive samples of one level in HZ order.
struct PelyxFastLoopCache {
  int num;
  PelyxPoint* delta;
  int ndim;
};

// Per axis, the Z bits and HZ shift of every coordinate value.
struct PelyxLocCache {
  PelyxAddress* zpart[5];
  int* hzshift[5];
};

PelyxFastLoopCache* PelyxCreateFastLoopCache(PelyxFile* file, int H, int* memsize);
void PelyxDestroyFastLoopCache(PelyxFile* file, PelyxFastLoopCache* cache);
int PelyxCreateCacheForLocQuery(PelyxFile* file);
PelyxLocCache* PelyxCreateLocCache(PelyxFile* file, int H, int* memsize);
void PelyxDestroyLocCache(PelyxFile* file, PelyxLocCache* cache);

#endif
