// Growable byte buffer; every growth reports the caller's source file and line.
#ifndef PELYXCPP_MEMORYBLOCK_H
#define PELYXCPP_MEMORYBLOCK_H

#include <stddef.h>
#include <stdint.h>

namespace PelyxCpp {

// Invariants: 0 <= size <= capacity; capacity is 0 exactly when data is null.
// Used by one thread at a time; never copied.
class MemoryBlock {
 public:
  int size;             // bytes in use
  int capacity;         // bytes allocated
  unsigned char* data;  // system allocator's memory, null while nothing is allocated

  MemoryBlock() : size(0), capacity(0), data(nullptr) {}
  ~MemoryBlock();
  MemoryBlock(const MemoryBlock&) = delete;
  MemoryBlock& operator=(const MemoryBlock&) = delete;

  int getSize() const { return size; }
  // The bytes in use; null while size is 0.
  unsigned char* getData() { return size ? data : nullptr; }
  const unsigned char* getData() const { return size ? data : nullptr; }

  // Sets the size to newSize, growing the allocation to exactly newSize when it is smaller;
  // never shrinks it. False, with the block unchanged, for a negative size or a refused growth.
  bool resize(int newSize, const char* file, int line);

  // Makes the capacity equal to the size (releasing everything when the size is 0). A refused
  // reallocation keeps the old buffer and capacity. Always true.
  bool shrink(const char* file, int line);

  // Reallocates pointer to newSize bytes after asking the application whether the change is
  // acceptable. A newSize of 0 releases pointer and gives null; a refusal gives null and leaves
  // pointer untouched.
  static void* Realloc(const char* file, int line, void* pointer, uint64_t oldSize,
                       uint64_t newSize);
  // Plain reallocation, no question asked: the dataset library's reallocate hook.
  static void* Realloc(const char* file, int line, void* pointer, size_t size);
  // Releases pointer when not null: the dataset library's free hook.
  static void Free(const char* file, int line, void* pointer);
};

}  // namespace PelyxCpp

#endif
