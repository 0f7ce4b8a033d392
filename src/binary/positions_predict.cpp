#include "binary/positions_predict.h"

namespace tavrelon::binary {

std::vector<int32_t> IntroCorners(int64_t count, const int32_t* vertex, int64_t triangles) {
  std::vector<int32_t> intro(static_cast<size_t>(count), -1);
  for (int64_t t = 1; t < triangles; ++t) {
    const int32_t v = vertex[3 * t];
    if (v >= 0 && v < count && intro[static_cast<size_t>(v)] < 0)
      intro[static_cast<size_t>(v)] = static_cast<int32_t>(3 * t);
  }
  return intro;
}

void Gather(int32_t v, int32_t start, const int32_t* vertex, const int32_t* opposite, int64_t corners, int maxTerms,
            Neighbours& n) {
  n.terms = 0;
  n.nearCount = 0;
  if (start < 0) return;
  auto visit = [&](int32_t c) {
    const int32_t a = vertex[NextOf(c)], b = vertex[PrevOf(c)];
    const bool knownA = a >= 0 && a < v, knownB = b >= 0 && b < v;
    if (knownA && n.nearCount < 2 * kMaxTerms) n.near[n.nearCount++] = a;
    if (knownB && n.nearCount < 2 * kMaxTerms) n.near[n.nearCount++] = b;
    if (!knownA || !knownB || n.terms == maxTerms) return;
    const int32_t oc = opposite[c];
    if (oc < 0 || oc >= corners) return;
    const int32_t o = vertex[oc];
    if (o < 0 || o >= v) return;
    n.a[n.terms] = a;
    n.b[n.terms] = b;
    n.o[n.terms] = o;
    ++n.terms;
  };
  // Turn about v one way from the introducing corner, then the other way
  // unless the first turn came round. Once every parallelogram is had, the
  // rest of the turn would add neighbours that no prediction then uses.
  visit(start);
  int32_t c = start;
  bool round = false;
  for (int i = 0; i < 16 && n.terms < maxTerms; ++i) {
    const int32_t o = opposite[NextOf(c)];
    if (o < 0 || o >= corners) break;
    c = NextOf(o);
    if (c == start) {
      round = true;
      break;
    }
    visit(c);
  }
  if (round) return;
  c = start;
  for (int i = 0; i < 16 && n.terms < maxTerms; ++i) {
    const int32_t o = opposite[PrevOf(c)];
    if (o < 0 || o >= corners) break;
    c = PrevOf(o);
    if (c == start) break;
    visit(c);
  }
}

}  // namespace tavrelon::binary
