/*
 * Checks 4 x 4 matrices of doubles: text form, products, inversion, validity, and the builders for
 * rotation, projection and viewing. Elements are given row by row and points act as columns on the
 * right, so in a product the right-hand matrix applies first and a translation sits in the last
 * column. Expected values are mostly tables of rows worked out by hand. A tolerance of 0 is passed
 * where the arithmetic is exact, and the default one where roots or trigonometry round. Singular
 * or degenerate input is expected to give the identity, not an error.
 */
#include "pelyxcpp/geometry/pelyx_matrix.h"

#include <gtest/gtest.h>
#include <math.h>

#include "pelyx_geometry_expect.h"

using PelyxCpp::Matrix;
using PelyxCpp::Point;
using PelyxCpp::Quaternion;
using PelyxCpp::String;

namespace {

// Differs from Matrix(), which is the identity. It is also what reading an empty text gives.
const Matrix kZero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
// Exchanging x and y twice restores them, so this matrix is its own inverse and its own transpose.
const Matrix kSwapXY(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

TEST(Matrix, TextForm) {
  // Numbers are written with six significant digits. Negating a point turns its zeros into -0, and
  // the translation keeps that sign in its text.
  struct Row {
    Matrix matrix;
    const char* text;
  } rows[] = {
      {Matrix(), "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"},
      {Matrix::scale(Point(-1, 0.5, 1e6)), "-1 0 0 0 0 0.5 0 0 0 0 1e+06 0 0 0 0 1"},
      {Matrix::translate(-Point(0, 1, 0)), "1 0 0 -0 0 1 0 -1 0 0 1 -0 0 0 0 1"},
      {Matrix(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1.0 / 3),
       "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 0.333333"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.matrix.toString(), row.text);

  // Elements that are not read become 0, not those of the identity. Reading stops at the first
  // word that is no number, and anything after the sixteenth number is ignored.
  struct ReadRow {
    const char* text;
    Matrix expected;
  } readRows[] = {
      {"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", Matrix()},
      {"", kZero},
      {"1 2", Matrix(1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
      {"0 1 0 0 1 0 0 0 0 0 1 0 0 0 0 1 99", kSwapXY},
      {"2 0 0 7 no", Matrix(2, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
  };
  for (const ReadRow& row : readRows)
    EXPECT_TRUE(MatricesNear(Matrix(String(row.text)), row.expected, 0)) << row.text;
}

TEST(Matrix, ProductPutsThisOnTheLeft) {
  Matrix translate = Matrix::translate(Point(1, 0, 0));
  Matrix scale = Matrix::scale(Point(2, 2, 2));
  // Scaling first takes (1, 1, 1) to (2, 2, 2), and the move then gives x = 3. In the other order
  // x becomes 2 and is then doubled to 4.
  EXPECT_TRUE(PointsNear((translate * scale) * Point(1, 1, 1), Point(3, 2, 2), 0));
  EXPECT_TRUE(PointsNear((scale * translate) * Point(1, 1, 1), Point(4, 2, 2), 0));
  Matrix product = translate;
  product *= scale;
  EXPECT_TRUE(MatricesNear(product, translate * scale, 0));

  // Sixteen different elements make any exchanged row, column or index visible.
  Matrix m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  EXPECT_TRUE(MatricesNear(m * Matrix(), m, 0));
  EXPECT_TRUE(MatricesNear(m.transpose(), Matrix(1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8,
                                                 12, 16), 0));
  // On the right, the swap exchanges the first two columns, so the row 1 2 3 4 becomes 2 1 3 4. On
  // the left it would exchange rows.
  EXPECT_TRUE(MatricesNear(m * kSwapXY, Matrix(2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13,
                                               15, 16), 0));
}

TEST(Matrix, PointTransformDividesByW) {
  // The last row of the matrix gives w, and x, y and z are divided by it: with w = -z, the point
  // (4, 6, -2) has w = 2 and becomes (2, 3, -1). Treating a zero w as 1 keeps the result finite.
  struct Row {
    Matrix matrix;
    Point point;
    Point expected;
  } rows[] = {
      {Matrix::translate(Point(1, 2, 3)), Point(1, 1, 1), Point(2, 3, 4)},
      // w = 2 everywhere.
      {Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2), Point(4, 6, 8), Point(2, 3, 4)},
      // w = -z.
      {Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0), Point(4, 6, -2), Point(2, 3, -1)},
      // A w of exactly 0 counts as 1.
      {Matrix(1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0), Point(1, 2, 3), Point(6, 2, 3)},
      {Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0), Point(1, 2, 0), Point(1, 2, 0)},
  };
  for (const Row& row : rows)
    EXPECT_TRUE(PointsNear(row.matrix * row.point, row.expected, 0)) << row.matrix.toString();
}

TEST(Matrix, Invert) {
  // The upper 3 x 3 part has determinant 5, so this matrix can be inverted, and its zeros follow
  // no simple pattern.
  Matrix general(2, 0, 1, 3, 1, 1, 0, -1, 0, 3, 1, 2, 0, 0, 0, 1);
  // A matrix without an inverse gives the identity, so the result alone does not tell a caller
  // that inversion failed. The swap has a 0 in its top left corner, where elimination without
  // exchanging rows would divide by zero.
  struct Row {
    const char* name;
    Matrix matrix;
    Matrix expected;
  } rows[] = {
      {"identity", Matrix(), Matrix()},
      {"zero row", Matrix(1, 2, 3, 4, 0, 0, 0, 0, 9, 10, 11, 12, 0, 0, 0, 1), Matrix()},
      {"equal rows", Matrix(1, 2, 3, 4, 1, 2, 3, 4, 0, 0, 1, 0, 0, 0, 0, 1), Matrix()},
      {"zero matrix", kZero, Matrix()},
      {"translate", Matrix::translate(Point(1, -2, 3)), Matrix::translate(Point(-1, 2, -3))},
      {"scale", Matrix::scale(Point(2, 4, -0.5)), Matrix::scale(Point(0.5, 0.25, -2))},
      {"swap", kSwapXY, kSwapXY},
      {"rotate", Matrix::rotate(Point(1, 2, 3), 0.7),
       Matrix::rotate(Point(1, 2, 3), 0.7).transpose()},
      {"projective", Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1),
       Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1)},
  };
  for (const Row& row : rows)
    EXPECT_TRUE(MatricesNear(row.matrix.invert(), row.expected)) << row.name;

  // The inverse is tested from both sides, within the default tolerance because of rounding.
  EXPECT_TRUE(MatricesNear(general * general.invert(), Matrix()));
  EXPECT_TRUE(MatricesNear(general.invert() * general, Matrix()));
}

TEST(Matrix, Orthogonal) {
  // True here goes with one nonzero element in each row and column of the upper 3 x 3 part, so
  // that axes map to axes. Lengths, translation and the last row do not matter. The test for zero
  // is exact: cos(M_PI / 2) leaves about 6e-17, which is enough to make the quarter turn false.
  struct Row {
    const char* name;
    Matrix matrix;
    bool orthogonal;
  } rows[] = {
      {"identity", Matrix(), true},
      {"scale", Matrix::scale(Point(2, -3, 0.5)), true},
      {"swap", kSwapXY, true},
      {"translate and scale", Matrix::translate(Point(4, 5, 6)) * Matrix::scale(Point(2, 2, 2)),
       true},
      {"projective row", Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1), true},
      {"45 degrees", Matrix::rotate(Point(0, 0, 1), M_PI / 4), false},
      {"90 degrees with residues", Matrix::rotate(Point(0, 0, 1), M_PI / 2), false},
      {"shear", Matrix(1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), false},
  };
  for (const Row& row : rows) EXPECT_EQ(row.matrix.isOrthogonal(), row.orthogonal) << row.name;
}

TEST(Matrix, ValidOnlyWhenEveryElementIsFinite) {
  EXPECT_TRUE(Matrix().isValid());
  EXPECT_TRUE(kZero.isValid());
  for (int i = 0; i < 16; i++) {
    // A new identity for each position leaves a single bad element, so a position that isValid
    // skips would show up.
    Matrix m;
    m.mat[i] = NAN;
    EXPECT_FALSE(m.isValid()) << i;
    m.mat[i] = -INFINITY;
    EXPECT_FALSE(m.isValid()) << i;
  }
}

TEST(Matrix, RotateByQuarterTurns) {
  // Positive angles turn x towards y about the z axis, the right-handed sense. The length of the
  // axis has no effect, and a third of a turn about (1, 1, 1) moves x to y. A zero or NAN axis
  // gives no rotation.
  struct Row {
    Point axis;
    double radians;
    Point point;
    Point expected;
  } rows[] = {
      {Point(0, 0, 1), M_PI / 2, Point(1, 0, 0), Point(0, 1, 0)},
      {Point(0, 0, 1), M_PI / 2, Point(0, 1, 0), Point(-1, 0, 0)},
      {Point(0, 0, 5), M_PI / 2, Point(1, 0, 0), Point(0, 1, 0)},
      {Point(0, 0, 1), -M_PI / 2, Point(1, 0, 0), Point(0, -1, 0)},
      {Point(1, 0, 0), M_PI / 2, Point(0, 1, 0), Point(0, 0, 1)},
      {Point(0, 1, 0), M_PI / 2, Point(0, 0, 1), Point(1, 0, 0)},
      {Point(0, 1, 0), M_PI / 2, Point(1, 0, 0), Point(0, 0, -1)},
      {Point(1, 1, 1), 2 * M_PI / 3, Point(1, 0, 0), Point(0, 1, 0)},
      {Point(0, 0, 0), M_PI / 2, Point(1, 2, 3), Point(1, 2, 3)},
      {Point(NAN, 0, 0), M_PI / 2, Point(1, 2, 3), Point(1, 2, 3)},
  };
  for (const Row& row : rows)
    EXPECT_TRUE(PointsNear(Matrix::rotate(row.axis, row.radians) * row.point, row.expected))
        << row.axis.toString() << " by " << row.radians;
}

TEST(Matrix, FromQuaternionIsNotNormalised) {
  // The first element is 1 - 2(y² + z²) = -1 and the second 2(xy - wz) = -2. A normalised
  // quaternion would give 0 and -1 instead, a quarter turn, so callers wanting a pure rotation
  // must pass a unit quaternion.
  EXPECT_TRUE(MatricesNear(Matrix(Quaternion(0, 0, 1, 1)),
                           Matrix(-1, -2, 0, 0, 2, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), 0));
  EXPECT_TRUE(MatricesNear(Matrix(Quaternion()), Matrix(), 0));
}

TEST(Matrix, Projections) {
  // The 90 degree case has 1 / tan(45°) = 1, halved in x by the aspect of 2, with depth terms (3 +
  // 1) / (1 - 3) = -2 and 2 * 3 * 1 / (1 - 3) = -3. In the y-down case the bottom is 50 and the
  // top 0, so the y scale is 2 / (0 - 50) = -0.04. The width of 101 must be halved to 50.5, which
  // integer division would lose.
  struct Row {
    const char* name;
    Matrix matrix;
    Matrix expected;
  } rows[] = {
      {"zero aspect", Matrix::perspective(60, 0, 1, 100), Matrix()},
      {"equal near and far", Matrix::perspective(60, 1, 5, 5), Matrix()},
      {"zero angle", Matrix::perspective(0, 1, 1, 100), Matrix()},
      {"90 degrees", Matrix::perspective(90, 2, 1, 3),
       Matrix(0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -3, 0, 0, -1, 0)},
      {"ortho", Matrix::ortho(0, 640, 0, 480, -1, 1),
       Matrix(2.0 / 640, 0, 0, -1, 0, 2.0 / 480, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1)},
      {"ortho y down", Matrix::ortho(0, 100, 50, 0, 0, 1),
       Matrix(0.02, 0, 0, -1, 0, -0.04, 0, 1, 0, 0, -2, -1, 0, 0, 0, 1)},
      {"viewport of odd width", Matrix::viewport(10, 20, 101, 50),
       Matrix(50.5, 0, 0, 60.5, 0, 25, 0, 45, 0, 0, 0.5, 0.5, 0, 0, 0, 1)},
  };
  for (const Row& row : rows) EXPECT_TRUE(MatricesNear(row.matrix, row.expected)) << row.name;

  // The near and far planes go to depth -1 and 1 in normalised device coordinates.
  Matrix perspective = Matrix::perspective(60, 1.5, 2, 50);
  EXPECT_NEAR((perspective * Point(0, 0, -2)).z, -1, 1e-12);
  EXPECT_NEAR((perspective * Point(0, 0, -50)).z, 1, 1e-12);
  // The angle covers the full height of the view, so at distance 2 the upper edge lies at 2
  // tan(30°) and lands on y = 1.
  EXPECT_NEAR((perspective * Point(0, 2 * tan(M_PI / 6), -2)).y, 1, 1e-12);
}

TEST(Matrix, LookAtRoundTrip) {
  // For the view along -(1, 1, 1), removing the part of (0, 1, 0) that lies along it leaves (-1,
  // 2, -1) / 3, which has unit form (-1, 2, -1) / sqrt(6).
  const double r3 = 1 / sqrt(3.0), r6 = 1 / sqrt(6.0);
  struct Row {
    Point eye, center, up;
    Point direction, recomputedUp;
  } rows[] = {
      {Point(0, 0, 5), Point(0, 0, 0), Point(0, 1, 0), Point(0, 0, -1), Point(0, 1, 0)},
      {Point(3, 0, 0), Point(0, 0, 0), Point(0, 0, 1), Point(-1, 0, 0), Point(0, 0, 1)},
      // An up vector that is neither unit nor square to the view is recomputed.
      {Point(1, 2, 3), Point(1, 2, 0), Point(0, 2, 0.5), Point(0, 0, -1), Point(0, 1, 0)},
      {Point(1, 1, 1), Point(0, 0, 0), Point(0, 1, 0), Point(-r3, -r3, -r3),
       Point(-r6, 2 * r6, -r6)},
      {Point(-2, 4, 1), Point(-2, 4, 11), Point(0, -3, 0), Point(0, 0, 1), Point(0, -1, 0)},
  };
  for (const Row& row : rows) {
    Matrix view = Matrix::lookAt(row.eye, row.center, row.up);
    Point eye, direction, up;
    // Only a unit direction comes back: a view matrix does not hold the distance to the centre, so
    // the centre itself cannot be recovered.
    view.getLookAt(eye, direction, up);
    EXPECT_TRUE(PointsNear(eye, row.eye)) << row.eye.toString();
    EXPECT_TRUE(PointsNear(direction, row.direction)) << row.eye.toString();
    EXPECT_TRUE(PointsNear(up, row.recomputedUp)) << row.eye.toString();
    // The eye goes to the origin and the centre onto the negative z axis.
    EXPECT_TRUE(PointsNear(view * row.eye, Point(0, 0, 0)));
    // A view only turns and moves, so the distance between eye and centre is preserved.
    double distance = (row.center - row.eye).length();
    EXPECT_TRUE(PointsNear(view * row.center, Point(0, 0, -distance)));
  }
}

}  // namespace
