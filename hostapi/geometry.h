// The server's rectangle and distance helpers. Rectangles cover columns
// x .. x + width - 1 and rows y .. y + height - 1.
#pragma once

#include "hostapi/export.h"
#include "hostapi/types.h"

// The engine's component record; only its leading rectangle is read here.
struct ConnectedComponent;

// a becomes the bounding box of a and b (sizes taken as given, no empty-rectangle case).
HOSTAPI_EXPORT void RectangleMerge(IppiRect* a, IppiRect b);

// a becomes the intersection; disjoint or only touching: width and height 0, false.
HOSTAPI_EXPORT bool RectangleIntersect(IppiRect* a, IppiRect b);

// Non-zero when a, grown by tol on every side (tol < 0 shrinks it), shares at
// least one pixel with b; for tol >= 0: the empty gap between them is below tol.
HOSTAPI_EXPORT int RectanglesOverlap(IppiRect a, IppiRect b, int tol);

// Same test with a grown by tx columns and ty rows on each side.
HOSTAPI_EXPORT int RectanglesOverlapXYTol(IppiRect a, IppiRect b, int tx, int ty);

// Euclidean length of the empty gap (columns, rows) between a and b, truncated;
// 0 when they overlap or touch.
HOSTAPI_EXPORT int MinDistBtwn2Rects(IppiRect a, IppiRect b);

// (x + width / 2, y + height / 2), integer halves.
HOSTAPI_EXPORT IppiPoint GetCenter(IppiRect r);

HOSTAPI_EXPORT double GetDistance(int x1, int y1, int x2, int y2);

// The largest Euclidean displacement among the four corresponding corners of a and b.
HOSTAPI_EXPORT double GetDistanceMax(IppiRect a, IppiRect b);

// Integer octagon approximation of sqrt(dx^2 + dy^2):
// (1007 max + 441 min) / 1024, less 40 max / 1024 when max < 16 min, rounded; within 4%.
HOSTAPI_EXPORT int approx_distance(int dx, int dy);

// Distance between the two components' bounding rectangles (their leading m_rect):
// d = (column gap, row gap), each >= 0, result = sqrt(d.x^2 + d.y^2); 0 when they overlap.
// A null component gives -1 and d = (0, 0).
HOSTAPI_EXPORT double ContourDistBtwnExtractedObjs(const ConnectedComponent* a, const ConnectedComponent* b,
                                                   IppiPoint* d);

// Perspective-normalised size: sqrt(width * height) / P; 0 when P <= 0 or the rectangle is empty.
HOSTAPI_EXPORT double Normalize(IppiRect r, double P);

// Ground-plane distance in metres between the floor points seen at two pixels of a
// width x height image. Camera K1 m above a flat floor; the centre row sees the floor
// K2 m away, the bottom row K3 m away (K2 > K3 > 0). -1 when not measurable
// (bad calibration or size, or a pixel at or above the horizon).
HOSTAPI_EXPORT double GetRealDistanceOfTwoPoints(int x1, int y1, int x2, int y2, int width, int height, double K1,
                                                 double K2, double K3);
