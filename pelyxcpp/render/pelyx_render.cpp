/*
 * Gives the base render neutral answers: no new samples, no work left, and setters that hand their
 * argument back without storing it, so a derived render overrides just what it supports.
 */
#include "pelyx_render.h"

namespace PelyxCpp {

Render::Render(GL& gl) : gl(gl), palette("Gray") {}

bool Render::setData(SmartPtr<QueryData> data) {
  return false;
}

bool Render::processData(SmartPtr<Camera> camera) {
  return false;
}

void Render::beginNewFrame() {}

bool Render::render(SmartPtr<Camera> camera) {
  return false;
}

double Render::setThreshold(double threshold) {
  return threshold;
}

double Render::setPersistence(double persistence) {
  return persistence;
}

}  // namespace PelyxCpp
