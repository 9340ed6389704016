// 4 x 4 transform of doubles.
#include "pelyx_matrix.h"

#include <math.h>

#include "pelyx_textform.h"

namespace PelyxCpp {

// Determinant of the 3 x 3 matrix left when row and col are struck out of m.
static double Minor(const double* m, int row, int col) {
  // The kept elements fill a in row order, because n advances only when neither index is struck
  // out: row 0 and col 1 leave m[4], m[6], m[7], then m[8], m[10], m[11], then m[12], m[14],
  // m[15].
  double a[9];
  int n = 0;
  for (int i = 0; i < 4; i++) {
    if (i == row) continue;
    for (int j = 0; j < 4; j++) {
      if (j != col) a[n++] = m[4 * i + j];
    }
  }
  return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
         a[2] * (a[3] * a[7] - a[4] * a[6]);
}

Matrix::Matrix() : Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1) {}

Matrix::Matrix(double a00, double a01, double a02, double a03,
               double a10, double a11, double a12, double a13,
               double a20, double a21, double a22, double a23,
               double a30, double a31, double a32, double a33)
    : mat{a00, a01, a02, a03, a10, a11, a12, a13, a20, a21, a22, a23, a30, a31, a32, a33} {}

Matrix::Matrix(const String& text) {
  TextForm::read(text, mat, 16);
}

// The formula gives a pure rotation only for a q of unit length. With x, y and z all 0 it gives
// the identity whatever w is, so rotate() about a zero axis turns nothing.
Matrix::Matrix(const Quaternion& q)
    : Matrix(1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y - q.w * q.z),
             2 * (q.x * q.z + q.w * q.y), 0,
             2 * (q.x * q.y + q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z),
             2 * (q.y * q.z - q.w * q.x), 0,
             2 * (q.x * q.z - q.w * q.y), 2 * (q.y * q.z + q.w * q.x),
             1 - 2 * (q.x * q.x + q.y * q.y), 0,
             0, 0, 0, 1) {}

Matrix Matrix::transpose() const {
  Matrix t;
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) t.mat[4 * i + j] = mat[4 * j + i];
  }
  return t;
}

// Applied to a point, the product acts as o first and then this. Sums go into r, so both operands
// stay readable until the end, and m *= m works.
Matrix Matrix::operator*(const Matrix& o) const {
  Matrix r;
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      double sum = 0;
      for (int k = 0; k < 4; k++) sum += mat[4 * i + k] * o.mat[4 * k + j];
      r.mat[4 * i + j] = sum;
    }
  }
  return r;
}

Matrix& Matrix::operator*=(const Matrix& o) {
  *this = *this * o;
  return *this;
}

Point Matrix::operator*(const Point& p) const {
  const double* m = mat;
  double w = m[12] * p.x + m[13] * p.y + m[14] * p.z + m[15];
  // Affine matrices have the last row 0, 0, 0, 1 and so w = 1. A perspective() matrix gives w =
  // -z, which is 0 for points in the eye's plane.
  if (w == 0) w = 1;
  return Point(m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3],
               m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
               m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]) / w;
}

Matrix Matrix::invert() const {
  double cofactor[16];
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) cofactor[4 * i + j] = ((i + j) % 2 ? -1 : 1) * Minor(mat, i, j);
  }
  // Expansion along row 0, reusing the signed minors already computed.
  double det = mat[0] * cofactor[0] + mat[1] * cofactor[1] + mat[2] * cofactor[2] +
               mat[3] * cofactor[3];
  Matrix r;
  if (det == 0) return r;
  for (int i = 0; i < 4; i++) {
    // The swapped indices transpose the cofactors, as the inverse requires. For a translation by 5
    // in x, cofactor[12] is -5 and lands in element 3.
    for (int j = 0; j < 4; j++) r.mat[4 * i + j] = cofactor[4 * j + i] / det;
  }
  return r;
}

bool Matrix::isOrthogonal() const {
  for (int j = 0; j < 3; j++) {
    // The comparison with 0 is exact, so a rounding residue left by a rotation counts as non-zero.
    int nonZero = (mat[j] != 0) + (mat[4 + j] != 0) + (mat[8 + j] != 0);
    if (nonZero > 1) return false;
  }
  return true;
}

bool Matrix::isValid() const {
  for (double element : mat) {
    if (!isfinite(element)) return false;
  }
  return true;
}

String Matrix::toString() const {
  return TextForm::write(mat, 16);
}

Matrix Matrix::translate(const Point& t) {
  return Matrix(1, 0, 0, t.x, 0, 1, 0, t.y, 0, 0, 1, t.z, 0, 0, 0, 1);
}

Matrix Matrix::scale(const Point& s) {
  return Matrix(s.x, 0, 0, 0, 0, s.y, 0, 0, 0, 0, s.z, 0, 0, 0, 0, 1);
}

Matrix Matrix::rotate(const Point& axis, double radians) {
  return Matrix(Quaternion(axis, radians));
}

Matrix Matrix::viewport(int x, int y, int width, int height) {
  // Dividing by 2.0 keeps the half of an odd size. With x = 10 and width = 200, -1 maps to 10 and
  // 1 to 210.
  double halfWidth = width / 2.0, halfHeight = height / 2.0;
  return Matrix(halfWidth, 0, 0, x + halfWidth,
                0, halfHeight, 0, y + halfHeight,
                0, 0, 0.5, 0.5,
                0, 0, 0, 1);
}

Matrix Matrix::ortho(double left, double right, double bottom, double top, double nearZ,
                     double farZ) {
  return Matrix(2 / (right - left), 0, 0, -(right + left) / (right - left),
                0, 2 / (top - bottom), 0, -(top + bottom) / (top - bottom),
                0, 0, -2 / (farZ - nearZ), -(farZ + nearZ) / (farZ - nearZ),
                0, 0, 0, 1);
}

Matrix Matrix::perspective(double fovyDegrees, double aspect, double nearZ, double farZ) {
  double half = fovyDegrees * 0.5 * M_PI / 180;
  double s = sin(half);
  double depth = farZ - nearZ;
  if (depth == 0 || s == 0 || aspect == 0) return Matrix();
  double c = cos(half) / s;
  // The last row makes w = -z, so after the division z = -nearZ maps to -1 and z = -farZ to 1. A
  // 90 degree angle gives c = 1.
  return Matrix(c / aspect, 0, 0, 0,
                0, c, 0, 0,
                0, 0, -(farZ + nearZ) / depth, -2 * nearZ * farZ / depth,
                0, 0, -1, 0);
}

Matrix Matrix::lookAt(const Point& eye, const Point& center, const Point& up) {
  Point f = (center - eye).normalize();
  Point s = f.cross(up).normalize();
  // s and f are perpendicular unit vectors, so u needs no normalising. An up parallel to f makes
  // both s and u zero.
  Point u = s.cross(f);
  Matrix rotation(s.x, s.y, s.z, 0,
                  u.x, u.y, u.z, 0,
                  -f.x, -f.y, -f.z, 0,
                  0, 0, 0, 1);
  // The translation acts first, bringing the eye to the origin about which the rotation turns.
  return rotation * translate(-eye);
}

void Matrix::getLookAt(Point& eye, Point& direction, Point& up) const {
  Matrix i = invert();
  eye = Point(i.mat[3], i.mat[7], i.mat[11]);
  // The inverse's third column points backwards, since lookAt stores -f in its third row; hence
  // the negation.
  direction = (-Point(i.mat[2], i.mat[6], i.mat[10])).normalize();
  up = Point(i.mat[1], i.mat[5], i.mat[9]).normalize();
}

}  // namespace PelyxCpp
