// The disk block store: reads and writes blocks of the block data files, one file at a time,
// with optional lock files guarding the writes of different processes.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "pelyx_internal.h"

// Serves block reads and writes on top of one open data file whose header is kept in memory. A
// request is checked, its block number derived from the sample address, and the file switched only
// when the block lives in another one. Writes change the header in memory and mark it dirty; the
// flush puts it on disk, closes the file and then releases the lock, so stored blocks can be found
// by other readers only after a flush. Opening a file leaves its cleanup to the flush too, which
// callers run before each switch and after each failed open.
int PelyxLockTimeoutSeconds = 60;

static const int lock_poll_ms = 1000;
static const PelyxAddress no_block = (PelyxAddress)-1;

// State behind one store. fd, filename, lock_held, header and header_dirty describe the same file
// and are reset together by the flush, except the header bytes, which the next open overwrites.
struct DiskAccessState {
  PelyxFile* dataset;
  int use_write_lock;
  unsigned char* block;  // samples, then validity bits
  unsigned char* header;
  unsigned char* scratch;
  int fd;
  int open_mode;  // 1 opened for reading, 2 for writing
  // Block of the latest served or failed request, no_block after a flush. With fd at -1 it marks a
  // file whose opening failed.
  PelyxAddress last_block;
  // Also the base of the lock file's name, so it must stay unchanged while lock_held is set.
  char filename[1024];
  int lock_held;
  int header_dirty;
  int64_t header_size;
  int64_t block_size;
  const PelyxBlockParts* wanted;  // for the next read only
};

static DiskAccessState* StateOf(PelyxAccess* access) {
  return (DiskAccessState*)access->owner;
}

// ---------------------------------------------------------------- lock files

static int LockName(const char* path, char* out) {
  const int n = snprintf(out, 1024, "%s.lock", path);
  return n > 0 && n < 1024;
}

// Takes the lock by creating the lock file: O_EXCL lets just one process succeed, the others poll
// until the file is gone. Returns 1 when held, 0 on a bad path, a timeout or a failed write of the
// process id.
int PelyxLockFile(PelyxFile* file, const char* path, int timeout_seconds, int poll_ms) {
  char lock[1024];
  if (!path || !*path || !LockName(path, lock)) return 0;
  const int64_t start = PelyxGetTimeMs();
  for (int attempt = 0;; attempt++) {
    int fd = open(lock, O_RDWR | O_CREAT | O_EXCL, 0600);
    // The first failure may only mean that the directory is missing, so it is created once and the
    // open repeated before any waiting.
    if (fd < 0 && attempt == 0) {
      PelyxMakeParentDir(lock);
      fd = open(lock, O_RDWR | O_CREAT | O_EXCL, 0600);
    }
    if (fd >= 0) {
      const int32_t pid = (int32_t)getpid();
      const int written = write(fd, &pid, sizeof(pid)) == (ssize_t)sizeof(pid);
      close(fd);
      // A lock file left behind here would block every later writer, since nobody would hold it.
      if (!written) remove(lock);
      return written;
    }
    // Tested after an attempt and before the sleep, so the wait can overrun the timeout by about
    // one poll interval.
    if ((PelyxGetTimeMs() - start) / 1000.0 > timeout_seconds) return 0;
    PelyxLogInfo("[PID=%d] Waiting for lock on %s", (int)getpid(), path);
    usleep((useconds_t)poll_ms * 1000);
  }
}

// Removes the lock file by name without looking at the process id in it, so call it only while
// holding the lock.
int PelyxUnlockFile(const char* path) {
  char lock[1024];
  if (!path || !*path || !LockName(path, lock)) return 0;
  return remove(lock) == 0;
}

// ---------------------------------------------------------------- files

static int BuildFilename(DiskAccessState* state, PelyxAddress block, float time) {
  char prefix[64];
  if (!PelyxGetTimePrefix(state->dataset, time, prefix)) return 0;
  return PelyxGetFilename(state->dataset, block, state->filename, prefix);
}

static int WriteFreshHeader(DiskAccessState* state) {
  if (state->dataset->version != 6) return 0;
  // A zeroed record means that no block is stored in its slot.
  memset(state->header, 0, (size_t)state->header_size);
  return Version6_WriteHeader(state->fd, state->header, state->dataset);
}

// Returns 0 with fd possibly still open, for instance when the header cannot be read; the caller's
// flush closes it.
static int OpenFileForReading(DiskAccessState* state, PelyxAddress block, float time) {
  state->open_mode = 1;
  if (!BuildFilename(state, block, time)) return 0;
  state->fd = open(state->filename, O_RDONLY);
  if (state->fd < 0) return 0;
  return ReadHeader(state->fd, state->header, state->dataset);
}

// Opens an existing file or creates a new one, leaving its header in memory. On failure the lock
// and fd may still be held, and the caller's flush gives them back.
static int OpenFileForWriting(DiskAccessState* state, PelyxFile* file, PelyxAddress block, float time) {
  state->open_mode = 2;
  if (!BuildFilename(state, block, time)) return 0;
  // The lock comes before the open and the header read: a header read earlier could miss blocks
  // that another process adds, and writing it back would drop their records.
  if (state->use_write_lock) {
    int locked = PelyxLockFile(file, state->filename, PelyxLockTimeoutSeconds, lock_poll_ms);
    if (!locked) {
      PelyxMakeParentDir(state->filename);
      locked = PelyxLockFile(file, state->filename, PelyxLockTimeoutSeconds, lock_poll_ms);
    }
    state->lock_held = locked;
    if (!locked) return 0;
  }
  state->fd = open(state->filename, O_RDWR);
  if (state->fd >= 0) {
    if (ReadHeader(state->fd, state->header, file)) return 1;
    // Only an empty data file (or a header that ends at its block area) gets a fresh header.
    if (lseek(state->fd, 0, SEEK_END) != file->header_offset) return 0;
    return WriteFreshHeader(state);
  }
  // O_EXCL keeps a file that exists but could not be opened from being given an empty header.
  state->fd = open(state->filename, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (state->fd < 0) {
    PelyxMakeParentDir(state->filename);
    state->fd = open(state->filename, O_RDWR | O_CREAT | O_EXCL, 0600);
  }
  if (state->fd < 0) return 0;
  return WriteFreshHeader(state);
}

// Works apart from any store, with a descriptor of its own. On success the open fd passes to the
// caller in out; on failure it is closed here. Blocks written through a store are found once that
// store's flush has written the header.
int PelyxOpenStoredBlock(PelyxFile* file, PelyxField* field, PelyxAddress block, float time,
                         PelyxStoredBlock* out) {
  char prefix[64], name[1024];
  // The field must be an element of this file's own array, because header records are located by
  // field; an equal field of another descriptor is refused.
  const int own_field = field && field >= file->fields && field < file->fields + file->nfields;
  if (file->version != 6 || !own_field || !PelyxGetTimePrefix(file, time, prefix) ||
      !PelyxGetFilename(file, block, name, prefix))
    return 0;
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  if (Version6_ReadStoredBlock(fd, file, field, block, out)) return 1;
  close(fd);
  return 0;
}

// ---------------------------------------------------------------- the record's functions

static void DiskAccessFlush(PelyxAccess* access) {
  DiskAccessState* state = StateOf(access);
  access->flush_failed = 0;
  if (state->header_dirty) {
    const int64_t start = PelyxGetTimeMs();
    if (state->dataset->version != 6 ||
        !Version6_WriteHeader(state->fd, state->header, state->dataset))
      access->flush_failed = 1;
    access->write_ms += PelyxGetTimeMs() - start;
    // Cleared after a failed write as well, so the failure is reported through flush_failed and
    // not retried.
    state->header_dirty = 0;
  }
  if (state->fd >= 0) close(state->fd);
  state->fd = -1;
  if (state->lock_held) PelyxUnlockFile(state->filename);
  state->lock_held = 0;
  state->last_block = no_block;
  state->filename[0] = 0;
  state->wanted = nullptr;
}

// The store's own field of the request: the caller's may belong to another descriptor.
static PelyxField* OwnField(DiskAccessState* state, PelyxField* field) {
  if (!field) return nullptr;
  if (field->owner == state->dataset) return field;
  return PelyxGetFieldByName(state->dataset, field->name);
}

// Two blocks share a file when their first blocks agree: with 256 blocks per file and an
// interleave of 1, blocks 300 and 400 both give 256, while block 200 gives 0.
static int IsOtherFile(DiskAccessState* state, PelyxAddress block) {
  return state->last_block == no_block ||
         PelyxGetFirstBlockInFile(state->dataset, block) !=
             PelyxGetFirstBlockInFile(state->dataset, state->last_block);
}

// A version-6 read of a whole block (a range that PelyxIsBlockRange accepts) lands in the
// caller's buffers: samples, and validity bits when the field keeps them. Those buffers may
// then hold part of a block that failed.
static int ReadsInPlace(DiskAccessState* state, PelyxField* field, PelyxData data) {
  return state->dataset->version == 6 && data.buffer &&
         data.to - data.from == (PelyxAddress)state->dataset->samplesperblock &&
         (field->bitfielddim == 0 || (field->bitfield && data.bitfield));
}

static int ReadBlock(DiskAccessState* state, PelyxField* field, PelyxAddress block) {
  PelyxFile* file = state->dataset;
  if (state->fd < 0) return 0;
  if (file->version <= 5)
    return Version5_ReadBlock(state->fd, state->header, file, field, block, state->block,
                              state->scratch);
  if (file->version == 6)
    return Version6_ReadBlock(state->fd, state->header, file, field, block, state->block,
                              state->scratch);
  return 0;
}

// Counts the field's full block size whatever part of it was asked for, and adds the time since
// start_ms, which the caller must have set.
static int Finish(PelyxAccess* access, int ok, int64_t* bytes_ok, int64_t* bytes_failed,
                  int64_t* total_ms, PelyxField* field) {
  *(ok ? bytes_ok : bytes_failed) += field->blockdim + field->bitfielddim;
  access->end_ms = PelyxGetTimeMs();
  *total_ms += access->end_ms - access->start_ms;
  return ok ? PELYX_ACCESS_OK : PELYX_ACCESS_FAILED;
}

static int DiskAccessRead(PelyxAccess* access, int mode, PelyxData data) {
  DiskAccessState* state = StateOf(access);
  PelyxFile* file = state->dataset;
  PelyxField* field = OwnField(state, data.field);
  // Taken out before anything else: the flush below clears state->wanted, and an early return must
  // not leave the pointer for a later read.
  const PelyxBlockParts* wanted = state->wanted;
  state->wanted = nullptr;
  if (!field || !access->can_read) return PELYX_ACCESS_FAILED;

  access->start_ms = PelyxGetTimeMs();
  access->reads++;
  // A request that cannot be served leaves the open file and the last block as they were.
  int ok = PelyxIsBlockRange(field, file->bitsperblock, data);
  if (ok) {
    // Sample address to block number: with 16 bits per block, address 131072 is in block 2.
    const PelyxAddress block = data.from >> file->bitsperblock;
    if (IsOtherFile(state, block)) {
      DiskAccessFlush(access);
      int opened = 0;
      // Mode 'w' opens for writing already at the read, so that a following write to the same file
      // keeps the open file and its lock. Any other mode opens nothing and the read fails.
      if (mode == 'r')
        opened = OpenFileForReading(state, block, data.time);
      else if (mode == 'w')
        opened = OpenFileForWriting(state, file, block, data.time);
      if (!opened) DiskAccessFlush(access);
    }
    if (ReadsInPlace(state, field, data)) {
      ok = state->fd >= 0 && Version6_ReadBlockInto(state->fd, state->header, file, field, block,
                                                    data.buffer, data.bitfield, state->scratch,
                                                    wanted);
    } else {
      ok = ReadBlock(state, field, block);
      if (ok) PelyxCopyBlockRange(field, file->bitsperblock, state->block, data);
    }
    // Set after a failure too: further reads from a file that could not be opened then fail at
    // once, until a flush or a block of another file.
    state->last_block = block;
  }
  return Finish(access, ok, &access->read_bytes_ok, &access->read_bytes_failed, &access->read_ms,
                field);
}

static int DiskAccessWrite(PelyxAccess* access, int mode, PelyxData data) {
  DiskAccessState* state = StateOf(access);
  PelyxFile* file = state->dataset;
  PelyxField* field = OwnField(state, data.field);
  if (!field || !access->can_write) return PELYX_ACCESS_FAILED;

  access->start_ms = PelyxGetTimeMs();
  access->writes++;
  int ok = PelyxIsWholeBlock(field, file->bitsperblock, data);
  if (ok) {
    // The open mode decides: a file opened (or tried) for reading is reopened for writing.
    if (state->open_mode == 1) DiskAccessFlush(access);
    const PelyxAddress block = data.from >> file->bitsperblock;
    if (IsOtherFile(state, block)) {
      DiskAccessFlush(access);
      if (!OpenFileForWriting(state, file, block, data.time)) DiskAccessFlush(access);
    }
    ok = state->fd >= 0 && file->version == 6;
    // Samples without validity bits are stored from the caller's buffer itself.
    void* samples = data.buffer && field->bitfielddim == 0 ? data.buffer : state->block;
    if (ok) {
      if (samples == state->block && data.buffer)
        memcpy(state->block, data.buffer, (size_t)field->blockdim);
      if (data.bitfield)
        memcpy(state->block + field->blockdim, data.bitfield, (size_t)field->bitfielddim);
      ok = Version6_WriteBlock(state->fd, state->header, file, field, block, samples,
                               state->scratch);
      if (ok) state->header_dirty = 1;
    }
    // As in the read, a failed open is remembered, so a lock that timed out is not waited for
    // again with each block of that file.
    state->last_block = block;
  }
  return Finish(access, ok, &access->write_bytes_ok, &access->write_bytes_failed,
                &access->write_ms, field);
}

int PelyxWantBlockParts(PelyxAccess* access, const PelyxBlockParts* parts) {
  // Comparing the read function proves that owner points to a DiskAccessState before it is used as
  // one.
  if (!access || access->read != DiskAccessRead) return 0;
  StateOf(access)->wanted = parts;
  return 1;
}

static int DiskAccessAsyncRead(PelyxAccess* access, int mode, PelyxData* data) {
  return PELYX_ACCESS_PENDING;
}

static void DiskAccessStop(PelyxAccess* access) {}

// ---------------------------------------------------------------- store lifecycle

PelyxAccess* PelyxCreateAccess(PelyxFile* file) {
  const int64_t header_size = PelyxGetHeaderSize(file);
  const int64_t block_size = (int64_t)file->max_blockdim + file->max_bitfielddim;
  // One allocation holds header, block and scratch in that order: with a header of 1000 bytes and
  // a block of 5000, the block starts at 1000 and scratch at 6000.
  const int64_t buffer_size = header_size + block_size + PelyxGetBlockScratchSize(file);
  PelyxAccess* access = (PelyxAccess*)PelyxMalloc(sizeof(PelyxAccess));
  DiskAccessState* state = (DiskAccessState*)PelyxMalloc(sizeof(DiskAccessState));
  unsigned char* buffer = (unsigned char*)PelyxMalloc((size_t)buffer_size);
  if (!access || !state || !buffer) {
    PelyxRelease(access);
    PelyxRelease(state);
    PelyxRelease(buffer);
    return nullptr;
  }
  memset(access, 0, sizeof(*access));
  memset(state, 0, sizeof(*state));
  // Only the header needs zeros (no block stored); the block and scratch parts are always
  // written before they are read, and stay untouched, unmapped pages until then.
  memset(buffer, 0, (size_t)header_size);

  access->owner = state;
  access->can_read = 1;
  access->can_write = 1;
  access->bitsperblock = file->bitsperblock;
  access->flush = DiskAccessFlush;
  access->read = DiskAccessRead;
  access->write = DiskAccessWrite;
  access->async_read = DiskAccessAsyncRead;
  access->stop = DiskAccessStop;

  state->dataset = file;
  state->header = buffer;
  state->block = buffer + header_size;
  state->scratch = buffer + header_size + block_size;
  state->header_size = header_size;
  state->block_size = block_size;
  state->fd = -1;
  state->last_block = no_block;
  return access;
}

// Settles unflushed writes first: a dirty header is written and a held lock released.
void PelyxDestroyAccess(PelyxAccess* access) {
  if (!access) return;
  DiskAccessFlush(access);
  DiskAccessState* state = StateOf(access);
  // The header pointer is the start of the shared buffer, so this frees the block and scratch
  // parts too.
  PelyxRelease(state->header);
  PelyxRelease(state);
  PelyxRelease(access);
}

// Takes effect at the next open for writing. A lock already held is still released by the flush,
// which looks at lock_held and not at this setting.
void PelyxUseWriteLock(PelyxAccess* access, int on) {
  StateOf(access)->use_write_lock = on ? 1 : 0;
}
