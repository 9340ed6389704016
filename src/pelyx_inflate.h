// The decoder of "zip" payloads: zlib streams, decoded by the library itself with the answer
// of zlib's uncompress for every input.
#ifndef PELYX_INFLATE_H
#define PELYX_INFLATE_H

#include <stddef.h>

// Decodes the zlib stream at the start of in[0, in_len) into out[0, room). Returns 1 with
// *out_len the decoded length exactly when zlib's uncompress returns Z_OK for the same
// arguments: the stream is complete and valid, its Adler-32 matches and it decodes to at most
// room bytes; bytes after the stream are ignored. Like uncompress, a room of 0 takes a stream of
// at most one byte (decoded into a byte of its own) and reports length 0. On failure out may
// hold anything and *out_len is unchanged. Reads and writes nothing outside the two buffers.
int PelyxInflate(const unsigned char* in, size_t in_len, unsigned char* out, size_t room,
                 size_t* out_len);

#endif
