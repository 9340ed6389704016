// Internal functions of the dataset library, shared between its source files and its tests.
#ifndef PELYX_INTERNAL_H
#define PELYX_INTERNAL_H

#include "pelyx.h"

#define PELYX_MODULE "NPELYXIO"
#define PelyxLogInfo(...) PelyxLog(__FILE__, __LINE__, PELYX_MODULE, "INFO", __VA_ARGS__)
#define PelyxLogWarning(...) PelyxLog(__FILE__, __LINE__, PELYX_MODULE, "WARNING", __VA_ARGS__)
#define PelyxLogError(...) PelyxLog(__FILE__, __LINE__, PELYX_MODULE, "ERROR", __VA_ARGS__)

#define PelyxMalloc(size) PelyxRealloc(__FILE__, __LINE__, nullptr, (size))
#define PelyxRelease(memory) PelyxFree(__FILE__, __LINE__, (memory))

// ---------------------------------------------------------------- bit pattern

// Expands pattern into the 512 entries of bitmask; returns maxh (digits before any group).
// Never reads past the pattern's end, also for malformed patterns.
int ExpandBitmaskPattern(const char* pattern, char* bitmask);
int SetBitmaskPattern(PelyxFile* file, const char* text);
// Writes a pattern for a grid of the given extents; out holds 512 characters.
void GuessBitmaskPattern(char* out, PelyxPoint dims);
char* strrev(char* text);

// ---------------------------------------------------------------- file system

// Creates the directory part of path with every missing parent; 1 also when path has none.
int PelyxMakeParentDir(const char* path);

// ---------------------------------------------------------------- descriptor

// Next line of a NUL-terminated text, without its line end and surrounding white space,
// which are overwritten by NUL; null at the text's end.
char* GetLine(char** cursor);
// Parses a "(fields)" text into a new array of fields owned by file; returns their number,
// 0 (and nothing allocated) when the text has no field or a piece does not parse.
int ParseFields(PelyxFile* file, const char* text, PelyxField** out);
// Store n and return 1 when n >= 1; otherwise change nothing and return 0.
int SetBitsPerBlock(PelyxFile* file, int n);
int SetBlocksPerFile(PelyxFile* file, int n);

// ---------------------------------------------------------------- traversal caches

// Fills fastloop slots 0 to maxh (a slot stays empty when memory runs out) and logs the time
// and memory the build took.
void BuildFastLoopCaches(PelyxFile* file);

// ---------------------------------------------------------------- block codecs

// The codec bound n + (n >> 12) + (n >> 14) + 11 without int overflow; PelyxCompressBound
// gives the same, capped at INT_MAX.
int64_t PelyxCompressBound64(int64_t n);

// 1 when an "exr" payload of length bytes holds, within those bytes, the header of a
// single-part scan-line image of width x height with 1 to 4 channels sampled at every pixel;
// checked before the image library reads it.
int PelyxExrHeaderFits(const void* payload, int64_t length, int width, int height);

// ---------------------------------------------------------------- block files

// Header sizes in bytes by format version (0 for versions above 6); 64-bit so that the
// validation can refuse sizes that do not fit an int.
int64_t PelyxGetHeaderSize(PelyxFile* file);
int64_t Version5_GetHeaderSize(PelyxFile* file);
int64_t Version6_GetHeaderSize(PelyxFile* file);

// Slot of a block in its data file: (block / I) mod blocksperfile, I the interleave (at least 1).
int PelyxGetBlockInFile(PelyxFile* file, PelyxAddress block);
// First block of the file that holds block: the file is named after it; -1 stays -1.
PelyxAddress PelyxGetFirstBlockInFile(PelyxFile* file, PelyxAddress block);

// Bytes of the scratch buffer that the block functions need for stored payloads: the larger of
// the codec bound of max_blockdim + max_bitfielddim and the sum of the two fields' bounds.
// The block readers refuse stored lengths that do not fit it.
int64_t PelyxGetBlockScratchSize(PelyxFile* file);

// The record of (field, slot) inside a header buffer; field must be one of file's fields and
// slot within 0 to blocksperfile - 1.
unsigned char* Version5_BlockHeader(void* header, PelyxFile* file, PelyxField* field, int slot);
unsigned char* Version6_BlockHeader(void* header, PelyxFile* file, PelyxField* field, int slot);

// Header functions: header is a buffer of PelyxGetHeaderSize bytes, its record words in host
// order; fd is the open data file (-1 for none). They read or write the header at the
// dataset's header offset and return 1, or 0 on any failure.
int ReadHeader(int fd, void* header, PelyxFile* file);
int Version5_ReadHeader(int fd, void* header, PelyxFile* file);
int Version6_ReadHeader(int fd, void* header, PelyxFile* file);
// The record words are back in host order on return, also after a failure.
int Version6_WriteHeader(int fd, void* header, PelyxFile* file);
// Files of versions 1 to 5 are never written: always 0.
int Version5_WriteHeader(int fd, void* header, PelyxFile* file);

// Block functions: block is the block number (-1 for none), blockbuffer holds the field's
// blockdim bytes of samples followed by its bitfielddim bytes of validity bits, scratch holds
// PelyxGetBlockScratchSize bytes. A read fills blockbuffer and returns 1, or 0 when the block is
// absent, its record is inconsistent or it cannot be read or decoded. A write stores the block
// and updates its record in header, or returns 0 and leaves the record unchanged.
int Version5_ReadBlock(int fd, void* header, PelyxFile* file, PelyxField* field,
                       PelyxAddress block, void* blockbuffer, void* scratch);
int Version6_ReadBlock(int fd, void* header, PelyxFile* file, PelyxField* field,
                       PelyxAddress block, void* blockbuffer, void* scratch);
int Version6_WriteBlock(int fd, void* header, PelyxFile* file, PelyxField* field,
                        PelyxAddress block, void* blockbuffer, void* scratch);
// Parts of a block: ranges [from, to) of sample offsets in the block, increasing and apart.
constexpr int kBlockParts = 64;
struct PelyxBlockParts {
  int count;
  int64_t from[kBlockParts], to[kBlockParts];
};
// Version6_ReadBlock with the samples and the validity bits in buffers of their own
// (bits may be null when the field keeps none). With parts (may be null), samples stored raw,
// in whole bytes and without validity bits to read fill only those parts of the buffer.
int Version6_ReadBlockInto(int fd, void* header, PelyxFile* file, PelyxField* field,
                           PelyxAddress block, void* samples, unsigned char* bits, void* scratch,
                           const PelyxBlockParts* parts = nullptr);
// The record of a block of a version-6 file read alone (not the whole header): 1, with the
// record in out and fd as its fd, when the record passes the checks that Version6_ReadBlock
// makes before it reads (a present block, known codes, lengths that fit them) and every stored
// piece lies inside the file, as does the whole header; 0 otherwise. Payloads are not decoded.
int Version6_ReadStoredBlock(int fd, PelyxFile* file, PelyxField* field, PelyxAddress block,
                             PelyxStoredBlock* out);
// Files of versions 1 to 5 are never written: always 0.
int Version5_WriteBlock(int fd, void* header, PelyxFile* file, PelyxField* field,
                        PelyxAddress block, void* blockbuffer, void* scratch);

// ---------------------------------------------------------------- file names and disk store

// The time step's part of block-file paths (empty without a time template); out holds 64
// characters. 0 when the prefix does not fit.
int PelyxGetTimePrefix(PelyxFile* file, float time, char* out);

// Seconds a writer waits for another process's lock file, each of its two waits.
extern int PelyxLockTimeoutSeconds;

// Tells a disk store that the caller of its next read looks only at these parts of the block
// (parts must stay valid until then): a whole block read into the caller's buffers then may
// fill only them, leaving the rest of the buffers as they were. Counters and results are those
// of a whole read. Any other store ignores it; it holds for the next read alone. 1 when access
// is a disk store, which takes parts.
int PelyxWantBlockParts(PelyxAccess* access, const PelyxBlockParts* parts);

// ---------------------------------------------------------------- queries

// 1 when maxh levels of bitmask fit the address and point types: at most 63 levels and no axis
// refined more than 30 times.
int QueryLevelsFit(const char* bitmask, int maxh);
// 1 when every grid index of the query (positions of its aligned box, indices below nsamples)
// lies below totsamples, so that buffer offsets derived from it stay inside the buffer.
int QueryGridFits(const PelyxQuery* query);
// PelyxFastLoop for a caller whose block buffers serve the walk alone (what they hold after it
// does not matter): in read mode a disk store is asked for only the parts of each block that
// the walk copies.
void PelyxFastLoopOwnBlock(PelyxFile* file, PelyxAccess* access, int bitsperblock,
                           PelyxQuery* query, int write, PelyxData data, PelyxData block);
// The box-query path of PelyxRead (write 0) and PelyxWrite (write 1); the outcome is query->status.
void ExecFastLoopQuery(PelyxFile* file, PelyxAccess* access, PelyxQuery* query, int write,
                       PelyxData data);

// ---------------------------------------------------------------- point lists

// The point-list path of PelyxRead and PelyxWrite; access must not be null.
void ExecLocQuery(PelyxFile* file, PelyxAccess* access, PelyxQuery* query, int write,
                  PelyxData data);
// Sorts keys[first..last] by increasing unsigned value, applying every exchange to index too.
void QuickSort(int* index, PelyxAddress* keys, int first, int last);
// Per axis, the number of coordinate values of the lattice of maxh levels (capped at 2^30).
PelyxPoint LatticeDims(const char* bitmask, int maxh);

#endif
