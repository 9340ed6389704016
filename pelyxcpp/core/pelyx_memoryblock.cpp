// Growable byte buffer and the class library's reallocation.
#include "pelyx_memoryblock.h"

#include <stdlib.h>

#include "pelyx_application.h"

namespace PelyxCpp {

MemoryBlock::~MemoryBlock() {
  free(data);
  size = capacity = 0;
  data = nullptr;
}

bool MemoryBlock::resize(int newSize, const char* file, int line) {
  if (newSize < 0) return false;
  if (capacity < newSize) {
    // The result is held apart from data because on failure the old allocation is still owned here
    // and must stay reachable.
    void* grown = Realloc(file, line, data, (uint64_t)capacity, (uint64_t)newSize);
    if (!grown) return false;
    data = (unsigned char*)grown;
    capacity = newSize;
  }
  size = newSize;
  return true;
}

bool MemoryBlock::shrink(const char* file, int line) {
  if (capacity == size) return true;
  // Size 0 cannot go through Realloc, which would free the buffer and return null. That reads as a
  // refusal below and would leave data pointing at freed memory.
  if (size == 0) {
    free(data);
    data = nullptr;
    capacity = 0;
    return true;
  }
  void* shrunk = Realloc(file, line, data, (uint64_t)capacity, (uint64_t)size);
  if (shrunk) {
    data = (unsigned char*)shrunk;
    capacity = size;
  }
  return true;
}

void* MemoryBlock::Realloc(const char* file, int line, void* pointer, uint64_t oldSize,
                           uint64_t newSize) {
  if (newSize == 0) {
    free(pointer);
    return nullptr;
  }
  // The unsigned difference wraps and is read back as a signed 32-bit number, so going from 100 to
  // 40 bytes reports -60.
  int change = (int32_t)(uint32_t)(newSize - oldSize);
  if (Application::willReceiveRamMemoryWarning(change, file, line)) return nullptr;
  return realloc(pointer, newSize);
}

void* MemoryBlock::Realloc(const char* file, int line, void* pointer, size_t size) {
  return realloc(pointer, size);
}

void MemoryBlock::Free(const char* file, int line, void* pointer) {
  free(pointer);
}

}  // namespace PelyxCpp
