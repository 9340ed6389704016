// 4 x 4 transform of doubles, row-major, acting on column vectors (translation in elements 3, 7
// and 11), with the projection and viewing constructions.
#ifndef PELYXCPP_MATRIX_H
#define PELYXCPP_MATRIX_H

#include "pelyx_point.h"
#include "pelyx_quaternion.h"

namespace PelyxCpp {

class Matrix {
 public:
  double mat[16];  // element 4i + j is row i, column j

  // The identity.
  Matrix();
  Matrix(double a00, double a01, double a02, double a03,
         double a10, double a11, double a12, double a13,
         double a20, double a21, double a22, double a23,
         double a30, double a31, double a32, double a33);
  // Reads the 16 elements row by row from the text form; missing numbers stay 0 (the empty
  // text gives the zero matrix).
  explicit Matrix(const String& text);
  // The rotation matrix of q, which is not normalised first.
  explicit Matrix(const Quaternion& q);

  Matrix transpose() const;

  // The product this x o.
  Matrix operator*(const Matrix& o) const;
  Matrix& operator*=(const Matrix& o);
  // This times (p, 1), divided by the resulting w; a w of exactly 0 counts as 1.
  Point operator*(const Point& p) const;

  // The cofactor inverse; the identity when the determinant is exactly 0.
  Matrix invert() const;
  // True when each of the first three columns of the upper-left 3 x 3 block has at most one
  // non-zero element: the transform only permutes and scales the axes, besides translating.
  bool isOrthogonal() const;
  // True when every element is finite.
  bool isValid() const;

  // The 16 elements row by row with 6 significant digits.
  String toString() const;

  static Matrix translate(const Point& t);
  static Matrix scale(const Point& s);
  // The rotation by radians about axis (see Quaternion).
  static Matrix rotate(const Point& axis, double radians);
  // Normalised device coordinates to window coordinates, depth in [0, 1].
  static Matrix viewport(int x, int y, int width, int height);
  // No guard against equal bounds.
  static Matrix ortho(double left, double right, double bottom, double top, double nearZ,
                      double farZ);
  // The identity when farZ equals nearZ, when the sine of half the angle is 0 or when aspect
  // is 0.
  static Matrix perspective(double fovyDegrees, double aspect, double nearZ, double farZ);
  // The viewing matrix of an eye looking at center, up giving the vertical.
  static Matrix lookAt(const Point& eye, const Point& center, const Point& up);

  // The inverse of lookAt: the eye, the normalised viewing direction and the normalised up
  // vector of this viewing matrix.
  void getLookAt(Point& eye, Point& direction, Point& up) const;
};

}  // namespace PelyxCpp

#endif
