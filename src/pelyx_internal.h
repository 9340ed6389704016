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

// ---------------------------------------------------------------- block files

// Header sizes in bytes by format version (0 for versions above 6); 64-bit so that the
// validation can refuse sizes that do not fit an int.
int64_t PelyxGetHeaderSize(PelyxFile* file);
int64_t Version5_GetHeaderSize(PelyxFile* file);
int64_t Version6_GetHeaderSize(PelyxFile* file);

// ---------------------------------------------------------------- file names and disk store

// The time step's part of block-file paths (empty without a time template); out holds 64
// characters. 0 when the prefix does not fit.
int PelyxGetTimePrefix(PelyxFile* file, float time, char* out);

// Seconds a writer waits for another process's lock file, each of its two waits.
extern int PelyxLockTimeoutSeconds;

#endif
