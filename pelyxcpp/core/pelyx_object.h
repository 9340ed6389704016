// Shared ownership: the counted base of every shared heap object and its counting pointer.
#ifndef PELYXCPP_OBJECT_H
#define PELYXCPP_OBJECT_H

#include <stdint.h>

#include <cstddef>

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
// One SmartPtr variable is assigned by one thread at a time. It also keeps the object's counted
// base, so a pointer is made empty, copied, assigned from another SmartPtr and destroyed where
// T is only declared; taking a raw pointer needs T's definition.
template <class T>
class SmartPtr {
 public:
  SmartPtr() : ptr(nullptr), counted(nullptr) {}
  SmartPtr(T* object) : ptr(object), counted(object) {
    if (counted) counted->incr();
  }
  SmartPtr(const SmartPtr& other) : ptr(other.ptr), counted(other.counted) {
    if (counted) counted->incr();
  }
  ~SmartPtr() {
    if (counted) counted->decr();
  }

  // Takes the new reference before releasing the old one, so an object that only the old one
  // keeps alive survives. Assigning the held pointer changes nothing.
  SmartPtr& operator=(T* object) { return hold(object, object); }
  SmartPtr& operator=(const SmartPtr& other) { return hold(other.ptr, other.counted); }
  SmartPtr& operator=(std::nullptr_t) { return hold(nullptr, nullptr); }

  T* get() const { return ptr; }
  T* operator->() const { return ptr; }
  T& operator*() const { return *ptr; }
  explicit operator bool() const { return ptr != nullptr; }

  friend bool operator==(const SmartPtr& a, const SmartPtr& b) { return a.ptr == b.ptr; }
  friend bool operator!=(const SmartPtr& a, const SmartPtr& b) { return a.ptr != b.ptr; }
  friend bool operator==(const SmartPtr& a, const T* b) { return a.ptr == b; }
  friend bool operator!=(const SmartPtr& a, const T* b) { return a.ptr != b; }

 private:
  // object and its counted base, both null or both the same object.
  SmartPtr& hold(T* object, RefCountedObject* base) {
    if (object == ptr) return *this;
    if (base) base->incr();
    RefCountedObject* old = counted;
    ptr = object;
    counted = base;
    if (old) old->decr();
    return *this;
  }

  T* ptr;
  RefCountedObject* counted;  // ptr's RefCountedObject base
};

}  // namespace PelyxCpp

#endif
