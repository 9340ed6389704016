// The viewer's built-in logo: a picture of 253 x 209 samples of 8-bit red, green, blue and
// alpha, first row at the top, held as constant data.
#ifndef PELYXCPP_VIEWER_LOGO_H
#define PELYXCPP_VIEWER_LOGO_H

namespace PelyxCpp {
namespace ViewerLogo {

constexpr int width = 253, height = 209, components = 4;
// Its corners are opaque squares of 20 x 20 samples: red at the top left, green at the top
// right, blue at the bottom left, yellow at the bottom right.
constexpr unsigned char topLeft[3] = {230, 50, 50}, topRight[3] = {60, 190, 80},
                        bottomLeft[3] = {50, 90, 230}, bottomRight[3] = {240, 210, 50};

// width x height samples, row by row from the first.
const unsigned char* pixels();

}  // namespace ViewerLogo
}  // namespace PelyxCpp

#endif
