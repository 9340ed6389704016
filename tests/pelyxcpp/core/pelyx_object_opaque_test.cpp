// SmartPtr of a class that this file only declares: everything here but the factory compiles
// without the class's definition.
#include <gtest/gtest.h>

#include "pelyxcpp/core/pelyx_object.h"

using PelyxCpp::SmartPtr;

struct OpaqueObject;
// Defined beside the class, in pelyx_object_test.cpp.
SmartPtr<OpaqueObject> MakeOpaqueObject();
int OpaqueObjectDeletions();

namespace {

TEST(SmartPtrOfADeclaredClass, IsMadeEmptyCopiedAssignedAndDestroyed) {
  const int before = OpaqueObjectDeletions();
  {
    SmartPtr<OpaqueObject> empty;
    EXPECT_FALSE(empty);
    SmartPtr<OpaqueObject> a = MakeOpaqueObject();
    SmartPtr<OpaqueObject> b(a);
    empty = b;
    a = nullptr;
    b = empty;
    EXPECT_TRUE(b == empty);
    EXPECT_EQ(OpaqueObjectDeletions(), before);
    b = SmartPtr<OpaqueObject>();
    empty = MakeOpaqueObject();
    EXPECT_EQ(OpaqueObjectDeletions(), before + 1);
  }
  EXPECT_EQ(OpaqueObjectDeletions(), before + 2);
}

}  // namespace
