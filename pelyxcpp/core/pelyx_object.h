// Shared ownership: the counted base of every shared heap object and its counting pointer.
#ifndef PELYXCPP_OBJECT_H
#define PELYXCPP_OBJECT_H

#include <stdint.h>

#include "pelyx_platform.h"

namespace PelyxCpp {

template <class T>
class SmartPtr;

// Base of every shared heap object. The count starts at 0, also for a copy; the release that
// brings it from 1 to 0 deletes the object. An object never held by a SmartPtr is never deleted
// by counting. Counts may change on several threads at once.
class RefCountedObject {
 public:
  RefCountedObject() : count(0) {}
  RefCountedObject(const RefCountedObject&) : count(0) {}
  RefCountedObject& operator=(const RefCountedObject&) { return *this; }
  virtual ~RefCountedObject() {}

  // Releases one reference; deletes the object when none is left.
  void decr();

 protected:
  int32_t count;

 private:
  template <class T>
  friend class SmartPtr;
  void incr() { Platform::atomicAdd(&count, 1); }
};

// Intrusive counting pointer; holding a non-null pointer means holding one reference.
// One SmartPtr variable is assigned by one thread at a time.
template <class T>
class SmartPtr {
 public:
  SmartPtr() : ptr(nullptr) {}
  SmartPtr(T* object) : ptr(object) {
    if (ptr) ptr->incr();
  }
  SmartPtr(const SmartPtr& other) : SmartPtr(other.ptr) {}
  ~SmartPtr() {
    if (ptr) ptr->decr();
  }

  // Takes the new reference before releasing the old one, so an object that only the old one
  // keeps alive survives. Assigning the held pointer changes nothing.
  SmartPtr& operator=(T* object) {
    if (object == ptr) return *this;
    if (object) object->incr();
    T* old = ptr;
    ptr = object;
    if (old) old->decr();
    return *this;
  }
  SmartPtr& operator=(const SmartPtr& other) { return *this = other.ptr; }

  T* get() const { return ptr; }
  T* operator->() const { return ptr; }
  T& operator*() const { return *ptr; }
  explicit operator bool() const { return ptr != nullptr; }

  friend bool operator==(const SmartPtr& a, const SmartPtr& b) { return a.ptr == b.ptr; }
  friend bool operator!=(const SmartPtr& a, const SmartPtr& b) { return a.ptr != b.ptr; }
  friend bool operator==(const SmartPtr& a, const T* b) { return a.ptr == b; }
  friend bool operator!=(const SmartPtr& a, const T* b) { return a.ptr != b; }

 private:
  T* ptr;
};

}  // namespace PelyxCpp

#endif
