/*
 * Constructs a gesture in storage filled with 0xff and reads its members back, so that a zero can
 * only come from the constructor.
 */
#include "pelyxcpp/gui/pelyx_gesture.h"

#include <gtest/gtest.h>
#include <string.h>

#include <new>

using namespace PelyxCpp;

namespace {

bool IsZero(const Point& p) {
  return p.x == 0 && p.y == 0 && p.z == 0;
}

// Made over storage full of set bits, so a member that the constructor skips shows.
TEST(Gesture, ConstructorZeroesEveryMemberButKindAndState) {
  // Placement new needs storage aligned for Gesture, which a plain char array does not promise.
  alignas(Gesture) unsigned char storage[sizeof(Gesture)];
  memset(storage, 0xff, sizeof storage);
  Gesture* tap = new (storage) Gesture(Gesture::Tap, Gesture::End);
  tap->tapCount = 1;
  EXPECT_EQ(tap->type, Gesture::Tap);
  EXPECT_EQ(tap->state, Gesture::End);
  EXPECT_TRUE(IsZero(tap->tapPosition));
  EXPECT_EQ(tap->dragButton, 0);
  EXPECT_TRUE(IsZero(tap->dragPosition));
  EXPECT_TRUE(IsZero(tap->dragDelta));
  EXPECT_TRUE(IsZero(tap->pinchCenter));
  EXPECT_EQ(tap->pinchScale, 0);
  EXPECT_TRUE(IsZero(tap->rotateCenter));
  EXPECT_EQ(tap->rotateAngle, 0);
  // Placement new has no matching delete: the destructor is called by hand and the array goes with
  // the scope.
  tap->~Gesture();
}

}  // namespace
