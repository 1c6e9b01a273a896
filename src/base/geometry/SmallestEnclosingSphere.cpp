/*
 * Computes the smallest enclosing sphere by keeping the points that define it at the front of a
 * list. MoveToFrontSolver repeatedly takes the point farthest outside the current sphere, forces
 * it onto the surface through SupportBasis, and solves again for the points at the front. Each
 * push is matched by a pop, but the sphere itself outlives the pop and is the result read at the
 * end. The list must hold at least one point before solve is called.
 */
#include "base/geometry/SmallestEnclosingSphere.h"

#include "base/util/VectorMath.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The points in a doubly linked list over one array, so that moving a point to the front
// allocates nothing. A point is named by its index; End is the position after the last.
class PointList {
public:
    using Index = u32;
    static constexpr Index End = ~0u;

    explicit PointList(std::vector<Vector3> copies)
        : points(std::move(copies)), links(points.size()) {
        const Index count = static_cast<Index>(points.size());
        for (Index i = 0; i < count; ++i)
            links[i] = {i == 0 ? End : i - 1, i + 1 == count ? End : i + 1};
        head = count == 0 ? End : 0;
    }

    Index begin() const { return head; }
    Index next(Index i) const { return links[i].next; }
    const Vector3& operator[](Index i) const { return points[i]; }

    // Only links change, so indices held by the solver still name the same points. Moving 2 to the
    // front of 0, 1, 2 gives 2, 0, 1.
    void moveToFront(Index i) {
        if (i == head) return;
        Link& link = links[i];
        links[link.previous].next = link.next;
        if (link.next != End) links[link.next].previous = link.previous;
        link = {End, head};
        links[head].previous = i;
        head = i;
    }

private:
    struct Link {
        Index previous;
        Index next;
    };
    // Declared before links, because the constructor sizes links from points once copies has been
    // moved from.
    std::vector<Vector3> points;
    std::vector<Link> links;
    Index head = End;
};
using PointIterator = PointList::Index;

// The sphere through up to four support points, grown one point at a time (Gärtner's
// incremental basis): each push keeps the previous support points on the surface.
class SupportBasis {
public:
    u32 size() const { return m; }
    const Vector3& centre() const { return currentCentre; }
    f32 squaredRadius() const { return currentSquaredRadius; }

    // Positive outside the sphere. The initial squared radius of -1 puts even the origin outside,
    // so the first point examined is always pushed.
    f32 excess(const Vector3& p) const {
        return lengthSquared(p - currentCentre) - currentSquaredRadius;
    }

    // False, changing nothing, when p is affinely dependent on the support points.
    bool push(const Vector3& p) {
        if (m == 0) {
            q0 = p;
            c[0] = p;
            sqrR[0] = 0.0f;
        } else {
            // Removes from v its parts along the earlier directions, leaving the part
            // perpendicular to them. Since z[i] is twice the squared length of vs[i], 2 / z[i] is
            // the projection's divisor.
            Vector3 v = p - q0;
            for (u32 i = 1; i < m; ++i)
                a[m][i] = (2.0f / z[i]) * dotProduct(vs[i], v);
            for (u32 i = 1; i < m; ++i)
                v = v - vs[i] * a[m][i];
            const f32 zm = 2.0f * lengthSquared(v);
            if (zm < 1e-30f * currentSquaredRadius) return false;
            vs[m] = v;
            z[m] = zm;
            // The centre moves along v until p lies on the surface too. For support (0, 0, 0) and
            // p = (2, 0, 0), zm is 8, e is 4 and f is 0.5, giving centre (1, 0, 0) and squared
            // radius 1.
            const f32 e = lengthSquared(p - c[m - 1]) - sqrR[m - 1];
            const f32 f = e / zm;
            c[m] = c[m - 1] + v * f;
            sqrR[m] = sqrR[m - 1] + e * f * 0.5f;
        }
        currentCentre = c[m];
        currentSquaredRadius = sqrR[m];
        ++m;
        return true;
    }

    // Drops the last support point but leaves the current centre and radius, so the sphere found
    // with that point still serves the caller.
    void pop() { --m; }

private:
    u32 m = 0;
    Vector3 q0{};
    Vector3 vs[4]{};
    f32 a[4][4]{};
    f32 z[4]{};
    Vector3 c[4]{};
    f32 sqrR[4]{};
    Vector3 currentCentre{0.0f, 0.0f, 0.0f};
    f32 currentSquaredRadius = -1.0f;
};

class MoveToFrontSolver {
public:
    explicit MoveToFrontSolver(PointList& points) : list(points), supportEnd(points.begin()) {}

    void solve() {
        PointIterator t = list.next(list.begin());
        moveToFront(t);
        f32 maxExcess = 0.0f, oldSquaredRadius = -1.0f;
        do {
            PointIterator pivot = PointList::End;
            maxExcess = findMaxExcess(t, pivot);
            if (maxExcess > 0.0f) {
                // Read before the call below, which resets supportEnd. The pivot is about to move
                // to the front, so t must step off it or the next scan would start at the head.
                t = supportEnd;
                if (t == pivot) t = list.next(t);
                oldSquaredRadius = basis.squaredRadius();
                // The basis is empty here, as every earlier push has been popped, so this push
                // cannot fail.
                basis.push(list[pivot]);
                moveToFront(supportEnd);
                basis.pop();
                bringToFront(pivot);
            }
        } while (maxExcess > 0.0f && basis.squaredRadius() > oldSquaredRadius);
    }

    const SupportBasis& result() const { return basis; }

private:
    // Makes the sphere enclose every point before end, with the current support kept on it.
    void moveToFront(PointIterator end) {
        supportEnd = list.begin();
        // Four points fix a sphere in space, and the arrays of SupportBasis have no room for a
        // fifth.
        if (basis.size() == 4) return;
        for (PointIterator k = list.begin(); k != end;) {
            // k advances before j is relinked; otherwise the walk would continue from the front of
            // the list.
            const PointIterator j = k;
            k = list.next(k);
            if (basis.excess(list[j]) > 0.0f && basis.push(list[j])) {
                // A point outside must lie on the surface of the sphere enclosing it and the
                // points before it, so only those points are solved again with j as support.
                moveToFront(j);
                basis.pop();
                bringToFront(j);
            }
        }
    }

    f32 findMaxExcess(PointIterator from, PointIterator& pivot) const {
        f32 maxExcess = 0.0f;
        for (PointIterator k = from; k != PointList::End; k = list.next(k)) {
            const f32 e = basis.excess(list[k]);
            if (e > maxExcess) {
                maxExcess = e;
                pivot = k;
            }
        }
        return maxExcess;
    }

    void bringToFront(PointIterator j) {
        // Keeps supportEnd just past the support points when the one it names joins them.
        if (supportEnd == j) supportEnd = list.next(supportEnd);
        list.moveToFront(j);
    }

    PointList& list;
    PointIterator supportEnd;
    SupportBasis basis;
};

} // namespace

BoundingSphere* computeBoundingSphere(const f32* points, u32 count, u32 stride) {
    if (count == 0) return new BoundingSphere();
    // Copying bytes lets the points sit at any stride and alignment; with stride 20, point 2
    // starts at byte 40.
    const size_t step = stride == 0 ? sizeof(Vector3) : stride;
    const auto* bytes = reinterpret_cast<const unsigned char*>(points);
    std::vector<Vector3> copies(count);
    for (u32 i = 0; i < count; ++i)
        std::memcpy(&copies[i], bytes + i * step, sizeof(Vector3));
    PointList list(std::move(copies));
    MoveToFrontSolver solver(list);
    solver.solve();
    const SupportBasis& basis = solver.result();
    return new BoundingSphere(basis.centre(), std::sqrt(basis.squaredRadius()));
}
