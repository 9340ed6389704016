#include "pelyx_srb.h"

#include <math.h>
#include <stdlib.h>

namespace PelyxCpp {

const double ____srb_octahedron_vertices[6][3] = {{1, 0, 0},  {0, 1, 0}, {-1, 0, 0},
                                                  {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
const int ____srb_octahedron_triangles[8][3] = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4},
                                                {1, 0, 5}, {2, 1, 5}, {3, 2, 5}, {0, 3, 5}};
const double ____srb_quadrilateral_vertices[4][3] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};

namespace {

// ---------------------------------------------------------------- working state

struct srb_vertex {
  double p[3];  // in sample units
  int number;
  srb_vertex* next;
};

struct srb_edge {
  srb_vertex* v[2];
  srb_edge* partner;   // 2-D: the edge across the centre
  srb_vertex* mid;     // made when the edge is split, with its children
  srb_edge* child[2];  // v[0] to mid, mid to v[1]
  int level;
  srb_edge* next;
};

// Edge k joins v[k] and v[(k + 1) % 3].
struct srb_triangle {
  srb_edge* e[3];
  srb_vertex* v[3];
  int level;
  srb_triangle* next;
};

template <class T>
struct srb_list {
  T* head = nullptr;
  T* tail = nullptr;
};

struct srb_state {
  const srb_input* input;
  double center[3];  // in sample units
  srb_list<srb_vertex> vertices;
  srb_list<srb_edge> edges;
  srb_list<srb_triangle> triangles;
  int level = 0;
};

// A zeroed node linked at the list's end; null when memory runs out.
template <class T>
T* Append(srb_list<T>& list) {
  T* node = (T*)calloc(1, sizeof(T));
  if (!node) return nullptr;
  if (list.tail)
    list.tail->next = node;
  else
    list.head = node;
  list.tail = node;
  return node;
}

template <class T>
void FreeList(srb_list<T>& list) {
  for (T* node = list.head; node;) {
    T* next = node->next;
    free(node);
    node = next;
  }
  list.head = list.tail = nullptr;
}

// ---------------------------------------------------------------- vectors

void Sub(const double* a, const double* b, double* out) {
  for (int i = 0; i < 3; i++) out[i] = a[i] - b[i];
}

double Length(const double* a) {
  return sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}

void Cross(const double* a, const double* b, double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// a divided by its length; a of length 0 stays 0.
void Unit(const double* a, double* out) {
  const double length = Length(a);
  for (int i = 0; i < 3; i++) out[i] = length > 0 ? a[i] / length : 0;
}

// p in output units.
void ToOutput(const srb_state& s, const double* p, double* out) {
  for (int i = 0; i < 3; i++) out[i] = p[i] * s.input->spacing[i];
}

// ---------------------------------------------------------------- steps

bool _srb_init(srb_state& s, const srb_input* input) {
  if (!input || !input->data || !(input->isovalue > 0)) return false;
  for (int i = 0; i < 3; i++) {
    if (input->dims[i] < 1) return false;
    if (!isfinite(input->spacing[i]) || input->spacing[i] == 0) return false;
    s.center[i] = input->center[i] / input->spacing[i];
    if (!isfinite(s.center[i])) return false;
  }
  s.input = input;
  return true;
}

// The samples around p interpolated over every axis but fixed, on which p is a whole number
// (-1 for none); 0 outside the grid. Upper neighbours of weight 0 are not read.
double Interpolate(const srb_state& s, const double* p, int fixed) {
  const int* n = s.input->dims;
  int low[3];
  double weight[3];
  for (int a = 0; a < 3; a++) {
    if (!(p[a] >= 0 && p[a] <= n[a] - 1)) return 0;
    low[a] = (int)p[a];
    weight[a] = a == fixed ? 0 : p[a] - low[a];
  }
  double value = 0;
  for (int corner = 0; corner < 8; corner++) {
    double w = 1;
    size_t index = 0, stride = 1;
    for (int a = 0; a < 3; a++) {
      const int up = (corner >> a) & 1;
      w *= up ? weight[a] : 1 - weight[a];
      index += (size_t)(low[a] + up) * stride;
      stride *= (size_t)n[a];
    }
    if (w > 0) value += w * s.input->data[index];
  }
  return value;
}

double _srb_interpolate_3d(const srb_state& s, const double* p) {
  return Interpolate(s, p, -1);
}

double _srb_interpolate_2d(const srb_state& s, const double* p, int axis) {
  return Interpolate(s, p, axis);
}

// Where the samples fall below the isovalue along d from o, the planes between samples
// crossed one by one; o itself when its value is below or d is 0.
void _srb_cast_ray(const srb_state& s, const double* o, const double* d, double* hit) {
  const double isovalue = s.input->isovalue;
  for (int i = 0; i < 3; i++) hit[i] = o[i];
  double p[3] = {o[0], o[1], o[2]}, q[3];
  double c = _srb_interpolate_3d(s, o), w;
  if (c < isovalue) return;
  for (;;) {
    double plane[3], t[3];
    for (int a = 0; a < 3; a++) {
      plane[a] = d[a] < 0 ? ceil(p[a] - 1) : floor(p[a] + 1);
      t[a] = d[a] != 0 ? (plane[a] - p[a]) / d[a] : INFINITY;
    }
    int axis = t[1] <= t[0] ? 1 : 0;
    if (t[2] <= t[axis]) axis = 2;
    if (!isfinite(t[axis])) return;
    for (int a = 0; a < 3; a++) q[a] = p[a] + t[axis] * d[a];
    q[axis] = plane[axis];
    w = _srb_interpolate_2d(s, q, axis);
    if (w < isovalue) break;
    for (int a = 0; a < 3; a++) p[a] = q[a];
    c = w;
  }
  for (int a = 0; a < 3; a++) hit[a] = p[a] + (q[a] - p[a]) * (isovalue - c) / (w - c);
}

// The hit of the ray from the centre through p.
void CastThrough(const srb_state& s, const double* p, double* hit) {
  double d[3];
  Sub(p, s.center, d);
  _srb_cast_ray(s, s.center, d, hit);
}

void _srb_tolerance_cast(const srb_state& s, const double* m, double& sum, double& error) {
  double hit[3], toM[3], toHit[3];
  CastThrough(s, m, hit);
  Sub(m, s.center, toM);
  Sub(hit, s.center, toHit);
  sum += Length(toM);
  error += fabs(Length(toHit) - Length(toM));
}

// True when the error of a level is within tolerance.
bool WithinTolerance(const srb_state& s, double sum, double error) {
  const double ratio = sum > 0 ? fabs(100 * error / sum) : 0;
  return s.input->tolerance >= ratio;
}

// A vertex at the hit of the ray from the centre along direction; null when memory runs out.
srb_vertex* HitVertex(srb_state& s, const double* direction) {
  srb_vertex* v = Append(s.vertices);
  if (v) _srb_cast_ray(s, s.center, direction, v->p);
  return v;
}

srb_edge* NewEdge(srb_state& s, srb_vertex* a, srb_vertex* b) {
  srb_edge* e = Append(s.edges);
  if (!e) return nullptr;
  e->v[0] = a;
  e->v[1] = b;
  e->level = s.level;
  return e;
}

srb_edge* _srb_edge_new_unique(srb_state& s, srb_vertex* a, srb_vertex* b) {
  for (srb_edge* e = s.edges.head; e; e = e->next)
    if ((e->v[0] == a && e->v[1] == b) || (e->v[0] == b && e->v[1] == a)) return e;
  return NewEdge(s, a, b);
}

srb_triangle* NewTriangle(srb_state& s, srb_vertex* a, srb_vertex* b, srb_vertex* c, srb_edge* ab,
                          srb_edge* bc, srb_edge* ca) {
  srb_triangle* t = Append(s.triangles);
  if (!t) return nullptr;
  t->v[0] = a;
  t->v[1] = b;
  t->v[2] = c;
  t->e[0] = ab;
  t->e[1] = bc;
  t->e[2] = ca;
  t->level = s.level;
  return t;
}

// Splits e at the midpoint of its ends (3-D) or at the hit between its ends' directions (2-D).
bool SplitEdge(srb_state& s, srb_edge* e, bool midpoint) {
  srb_vertex* m = Append(s.vertices);
  if (!m) return false;
  if (midpoint) {
    for (int i = 0; i < 3; i++) m->p[i] = (e->v[0]->p[i] + e->v[1]->p[i]) / 2;
  } else {
    double a[3], b[3], ua[3], ub[3], d[3];
    Sub(e->v[0]->p, s.center, a);
    Sub(e->v[1]->p, s.center, b);
    Unit(a, ua);
    Unit(b, ub);
    for (int i = 0; i < 3; i++) d[i] = ua[i] + ub[i];
    _srb_cast_ray(s, s.center, d, m->p);
  }
  e->mid = m;
  e->child[0] = NewEdge(s, e->v[0], m);
  e->child[1] = NewEdge(s, m, e->v[1]);
  return e->child[0] && e->child[1];
}

// The child of split edge e that ends at v.
srb_edge* ChildAt(const srb_edge* e, const srb_vertex* v) {
  return e->child[e->v[0] == v ? 0 : 1];
}

// Four triangles of the next level in place of t: one at each corner and the middle one.
bool SplitTriangle(srb_state& s, const srb_triangle* t) {
  srb_vertex *v0 = t->v[0], *v1 = t->v[1], *v2 = t->v[2];
  srb_vertex *m01 = t->e[0]->mid, *m12 = t->e[1]->mid, *m20 = t->e[2]->mid;
  srb_edge* i0 = NewEdge(s, m01, m12);
  srb_edge* i1 = NewEdge(s, m12, m20);
  srb_edge* i2 = NewEdge(s, m20, m01);
  if (!i0 || !i1 || !i2) return false;
  return NewTriangle(s, v0, m01, m20, ChildAt(t->e[0], v0), i2, ChildAt(t->e[2], v0)) &&
         NewTriangle(s, v1, m12, m01, ChildAt(t->e[1], v1), i0, ChildAt(t->e[0], v1)) &&
         NewTriangle(s, v2, m20, m12, ChildAt(t->e[2], v2), i1, ChildAt(t->e[1], v2)) &&
         NewTriangle(s, m01, m12, m20, i0, i1, i2);
}

bool Start3d(srb_state& s) {
  srb_vertex* v[6];
  for (int i = 0; i < 6; i++)
    if (!(v[i] = HitVertex(s, ____srb_octahedron_vertices[i]))) return false;
  for (const int* corner : ____srb_octahedron_triangles) {
    srb_vertex *a = v[corner[0]], *b = v[corner[1]], *c = v[corner[2]];
    srb_edge* ab = _srb_edge_new_unique(s, a, b);
    srb_edge* bc = _srb_edge_new_unique(s, b, c);
    srb_edge* ca = _srb_edge_new_unique(s, c, a);
    if (!ab || !bc || !ca || !NewTriangle(s, a, b, c, ab, bc, ca)) return false;
  }
  return true;
}

// Level s.level + 1 of the mesh; stop is set when its error is within tolerance.
bool Refine3d(srb_state& s, bool& stop) {
  srb_edge* const lastEdge = s.edges.tail;
  srb_triangle* const lastTriangle = s.triangles.tail;
  srb_vertex* const lastVertex = s.vertices.tail;
  s.level++;
  for (srb_edge* e = s.edges.head; e; e = e == lastEdge ? nullptr : e->next)
    if (e->level == s.level - 1 && !e->mid && !SplitEdge(s, e, true)) return false;
  for (srb_triangle* t = s.triangles.head; t; t = t == lastTriangle ? nullptr : t->next)
    if (t->level == s.level - 1 && !SplitTriangle(s, t)) return false;
  for (srb_vertex* v = lastVertex->next; v; v = v->next) {
    const double m[3] = {v->p[0], v->p[1], v->p[2]};
    CastThrough(s, m, v->p);
  }
  double sum = 0, error = 0;
  for (srb_triangle* t = lastTriangle->next; t; t = t->next) {
    double centroid[3];
    for (int i = 0; i < 3; i++) centroid[i] = (t->v[0]->p[i] + t->v[1]->p[i] + t->v[2]->p[i]) / 3;
    _srb_tolerance_cast(s, centroid, sum, error);
  }
  stop = WithinTolerance(s, sum, error);
  return true;
}

bool Start2d(srb_state& s) {
  srb_vertex* v[4];
  srb_edge* e[4];
  for (int i = 0; i < 4; i++)
    if (!(v[i] = HitVertex(s, ____srb_quadrilateral_vertices[i]))) return false;
  for (int i = 0; i < 4; i++)
    if (!(e[i] = NewEdge(s, v[i], v[(i + 1) % 4]))) return false;
  for (int i = 0; i < 4; i++) e[i]->partner = e[(i + 2) % 4];
  return true;
}

// Level s.level + 1 of the outline; stop is set when its error is within tolerance.
bool Refine2d(srb_state& s, bool& stop) {
  srb_edge* const lastEdge = s.edges.tail;
  s.level++;
  for (srb_edge* e = s.edges.head; e; e = e == lastEdge ? nullptr : e->next)
    if (e->level == s.level - 1 && !SplitEdge(s, e, false)) return false;
  for (srb_edge* e = s.edges.head; e; e = e == lastEdge ? nullptr : e->next)
    if (e->level == s.level - 1 && e->partner && e->partner->mid)
      for (int i = 0; i < 2; i++) e->child[i]->partner = e->partner->child[i];
  double sum = 0, error = 0;
  for (srb_edge* e = lastEdge->next; e; e = e->next) {
    double m[3];
    for (int i = 0; i < 3; i++) m[i] = (e->v[0]->p[i] + e->v[1]->p[i]) / 2;
    _srb_tolerance_cast(s, m, sum, error);
  }
  stop = WithinTolerance(s, sum, error);
  return true;
}

// Every vertex, numbered in list order, and the triangles of the last level, in output units.
// False when memory runs out.
bool _srb_finalize(srb_state& s, srb_mesh*& result) {
  srb_mesh* mesh = (srb_mesh*)calloc(1, sizeof(srb_mesh));
  if (!mesh) return false;
  for (srb_vertex* v = s.vertices.head; v; v = v->next) v->number = mesh->num_vertices++;
  for (srb_triangle* t = s.triangles.head; t; t = t->next)
    if (t->level == s.level) mesh->num_triangles++;
  mesh->vertices = (double*)malloc(sizeof(double) * 3 * mesh->num_vertices);
  mesh->triangles = (int*)malloc(sizeof(int) * 3 * mesh->num_triangles);
  if (!mesh->vertices || !mesh->triangles) {
    srb_mesh_destroy(mesh);
    return false;
  }
  for (srb_vertex* v = s.vertices.head; v; v = v->next)
    ToOutput(s, v->p, mesh->vertices + 3 * v->number);
  int k = 0;
  for (srb_triangle* t = s.triangles.head; t; t = t->next) {
    if (t->level != s.level) continue;
    double p[3][3], ca[3], ba[3], normal[3], toCenter[3];
    for (int i = 0; i < 3; i++) {
      mesh->triangles[3 * k + i] = t->v[i]->number;
      ToOutput(s, t->v[i]->p, p[i]);
    }
    Sub(p[2], p[0], ca);
    Sub(p[1], p[0], ba);
    Cross(ca, ba, normal);
    Sub(s.input->center, p[0], toCenter);
    mesh->volume +=
        fabs(toCenter[0] * normal[0] + toCenter[1] * normal[1] + toCenter[2] * normal[2]) / 6;
    mesh->area += Length(normal) / 2;
    k++;
  }
  result = mesh;
  return true;
}

// The first end of every edge of the last level, in order around the centre, in output units.
// False when memory runs out.
bool _srb_finalize(srb_state& s, srb_fan*& result) {
  srb_fan* fan = (srb_fan*)calloc(1, sizeof(srb_fan));
  if (!fan) return false;
  for (srb_edge* e = s.edges.head; e; e = e->next)
    if (e->level == s.level) fan->num_points++;
  fan->points = (double*)malloc(sizeof(double) * 3 * fan->num_points);
  if (!fan->points) {
    srb_fan_destroy(fan);
    return false;
  }
  double smallest = INFINITY;
  int k = 0;
  for (srb_edge* e = s.edges.head; e; e = e->next) {
    if (e->level != s.level) continue;
    double a[3], b[3], toA[3], toB[3], normal[3];
    ToOutput(s, e->v[0]->p, a);
    ToOutput(s, e->v[1]->p, b);
    for (int i = 0; i < 3; i++) fan->points[3 * k + i] = a[i];
    Sub(a, s.input->center, toA);
    Sub(b, s.input->center, toB);
    Cross(toA, toB, normal);
    fan->area += Length(normal) / 2;
    if (e->partner) {
      double across[3], partnerEnd[3];
      ToOutput(s, e->partner->v[1]->p, partnerEnd);
      Sub(a, partnerEnd, across);
      const double squared = across[0] * across[0] + across[1] * across[1] + across[2] * across[2];
      if (squared < smallest) smallest = squared;
    }
    k++;
  }
  fan->spread = sqrt(smallest);
  result = fan;
  return true;
}

void _srb_fan_delete(srb_state& s) {
  FreeList(s.vertices);
  FreeList(s.edges);
}

void _srb_mesh_delete(srb_state& s) {
  FreeList(s.triangles);
  _srb_fan_delete(s);
}

// A run: the starting shape, then levels until one is within tolerance or max_levels were
// made; the working state is freed by release.
template <class Result>
Result* Run(const srb_input* input, bool (*start)(srb_state&), bool (*refine)(srb_state&, bool&),
            void (*release)(srb_state&)) {
  srb_state s;
  if (!_srb_init(s, input)) return nullptr;
  Result* result = nullptr;
  bool ok = start(s), stop = false;
  for (int level = 1; ok && !stop && level <= input->max_levels; level++) ok = refine(s, stop);
  if (ok) _srb_finalize(s, result);
  release(s);
  return result;
}

}  // namespace

srb_mesh* srb_run_3d(const srb_input* input) {
  return Run<srb_mesh>(input, Start3d, Refine3d, _srb_mesh_delete);
}

srb_fan* srb_run_2d(const srb_input* input) {
  return Run<srb_fan>(input, Start2d, Refine2d, _srb_fan_delete);
}

void srb_mesh_destroy(srb_mesh* mesh) {
  if (!mesh) return;
  free(mesh->vertices);
  free(mesh->triangles);
  free(mesh);
}

void srb_fan_destroy(srb_fan* fan) {
  if (!fan) return;
  free(fan->points);
  free(fan);
}

}  // namespace PelyxCpp
