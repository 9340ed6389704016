/*
 * Zeroes the scalar members, so a pinch sender must set pinchScale itself, even at Begin.
 */
#include "pelyx_gesture.h"

namespace PelyxCpp {

Gesture::Gesture(GestureType type, GestureState state)
    : type(type), state(state), tapCount(0), dragButton(0), pinchScale(0), rotateAngle(0) {}

}  // namespace PelyxCpp
