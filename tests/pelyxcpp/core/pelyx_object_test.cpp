/*
 * Checks the reference counting of SmartPtr and RefCountedObject by watching destructors: the
 * counted classes here bump an atomic counter when they are deleted, and Node also exposes its
 * count. The tests compare the two after copies, assignments, releases and use from several
 * threads. OpaqueObject's factory and deletion counter are defined here as well, where the class
 * is complete.
 */
#include "pelyxcpp/core/pelyx_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using PelyxCpp::RefCountedObject;
using PelyxCpp::SmartPtr;

// The class that pelyx_object_opaque_test.cpp holds while knowing only its name.
struct OpaqueObject : RefCountedObject {
  ~OpaqueObject() override;
};

namespace {
std::atomic<int> opaqueDeletions{0};
}  // namespace

OpaqueObject::~OpaqueObject() { opaqueDeletions++; }
// The new object has a count of 0; converting the raw pointer to the returned SmartPtr takes the
// first reference.
SmartPtr<OpaqueObject> MakeOpaqueObject() { return new OpaqueObject; }
int OpaqueObjectDeletions() { return opaqueDeletions; }

namespace {

std::atomic<int> deletions{0};

// A counted object that records its deletion and may hold the last reference to another.
struct Node : RefCountedObject {
  // Deleting a node releases this reference, which may delete the next node in turn.
  SmartPtr<Node> next;
  ~Node() override { deletions++; }
  int refs() const { return count; }
};

class SmartPtrTest : public ::testing::Test {
 protected:
  // The counter is shared by the tests of this file, so each one starts it from 0.
  void SetUp() override { deletions = 0; }
};

TEST_F(SmartPtrTest, CountsFollowHoldersAndTheLastReleaseDeletes) {
  Node* node = new Node;
  EXPECT_EQ(node->refs(), 0);
  {
    SmartPtr<Node> a(node);
    EXPECT_EQ(node->refs(), 1);
    SmartPtr<Node> b(a);
    EXPECT_EQ(node->refs(), 2);
    SmartPtr<Node> c;
    c = a;
    EXPECT_EQ(node->refs(), 3);
    c = nullptr;
    EXPECT_EQ(node->refs(), 2);
    EXPECT_EQ(deletions, 0);
  }
  EXPECT_EQ(deletions, 1);
}

TEST_F(SmartPtrTest, AssigningTheHeldObjectChangesNoCount) {
  SmartPtr<Node> a(new Node);
  Node* raw = a.get();
  // Releasing the old pointer first would take the count from 1 to 0 and delete the very object
  // being assigned.
  a = raw;
  EXPECT_EQ(raw->refs(), 1);
  a = a;
  EXPECT_EQ(raw->refs(), 1);
  SmartPtr<Node> b(a);
  a = b;
  EXPECT_EQ(raw->refs(), 2);
  EXPECT_EQ(deletions, 0);
}

TEST_F(SmartPtrTest, NeverHeldObjectIsNotDeletedByARelease) {
  Node local;
  // The count is 0 and the object lives on the stack, so a delete here would be invalid.
  local.decr();
  EXPECT_EQ(deletions, 0);
}

TEST_F(SmartPtrTest, CopiedObjectStartsUncounted) {
  SmartPtr<Node> held(new Node);
  // The count belongs to the holders of one object, so neither copying nor assigning the contents
  // carries it over.
  Node copy(*held);
  EXPECT_EQ(copy.refs(), 0);
  *held = copy;
  EXPECT_EQ(held->refs(), 1);
}

// The old object holds the last reference to the new one: the new reference must be taken
// before the old object goes, in both assignment forms.
TEST_F(SmartPtrTest, AssigningAnObjectOnlyTheOldOneKeepsAlive) {
  for (bool fromRaw : {true, false}) {
    SCOPED_TRACE(fromRaw ? "raw" : "copy");
    deletions = 0;
    SmartPtr<Node> p(new Node);
    p->next = new Node;
    Node* second = p->next.get();
    if (fromRaw)
      p = p->next.get();
    else
      p = p->next;
    // The assignment takes second from 1 to 2; deleting the first node then drops its next and
    // brings it back to 1.
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(p.get(), second);
    EXPECT_EQ(second->refs(), 1);
    p = nullptr;
    EXPECT_EQ(deletions, 2);
  }
}

TEST_F(SmartPtrTest, ConcurrentCopiesDeleteOnce) {
  SmartPtr<Node> shared(new Node);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&shared] {
      // Each copy dies within its own iteration, so 8 million increments must be matched by as
      // many decrements to leave the count at 1.
      for (int i = 0; i < 1000000; i++) SmartPtr<Node> copy(shared);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(deletions, 0);
  EXPECT_EQ(shared->refs(), 1);
  shared = nullptr;
  EXPECT_EQ(deletions, 1);
}

TEST_F(SmartPtrTest, ComparesByObject) {
  SmartPtr<Node> a(new Node), b(a), c(new Node), empty;
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a != c);
  EXPECT_TRUE(a == a.get());
  EXPECT_TRUE(empty == nullptr);
  EXPECT_FALSE(empty);
  EXPECT_TRUE(a);
}

}  // namespace
