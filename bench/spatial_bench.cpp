// The spatial database against Boost.Geometry's R-tree and against brute
// force: 100,000 spheres (centres uniform in a 2,000 m cube, radii 0.5 to
// 5 m, fixed seed), answering box, sphere, frustum and ray queries with the
// same filter (type mask, then the exact sphere test). Insertion and move
// churn are reported beside.
#include "visual/Frustum.h"
#include "world/ISpatial.h"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <memory>
#include <random>
#include <vector>

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {
// Builds one shared World holding the same spheres in an ISpatial_DB and in a Boost R-tree, along
// with a list of prepared queries. Spatial, RTree and Brute each run those queries for one Kind
// and report the mean number of hits, so their answers can be set side by side. The R-tree first
// collects candidates by bounding box and then filters them, while Brute tests every ball
// directly. The churn benchmarks modify the shared World, so the order in which benchmarks are
// registered matters.
typedef bg::model::point<float, 3, bg::cs::cartesian> BPoint;
typedef bg::model::box<BPoint> BBox;
typedef bg::model::segment<BPoint> BSegment;
typedef std::pair<BBox, u32> BValue; // sphere's box, index of the object

constexpr int kObjects = 100000;
constexpr int kQueries = 1000;
constexpr u32 kMask = STYPE_RENDERABLE;

class Ball : public ISpatial
{
public:
    explicit Ball(ISpatial_DB* db) : ISpatial(db) {}
};

// Everything a query needs is worked out in advance, the frustum and its box included, so the
// timed loops pay only for searching.
struct Query
{
    Fvector3 centre, half, dir;
    float radius, range;
    CFrustum frustum;
    BBox frustumBox;
};

struct World
{
    // Declared before balls, so it is destroyed after the objects that were constructed with its
    // address.
    ISpatial_DB db;
    std::vector<std::unique_ptr<Ball>> balls;
    bgi::rtree<BValue, bgi::rstar<16>> rtree;
    std::vector<Query> queries;

    World()
    {
        std::mt19937 rng(20261221);
        std::uniform_real_distribution<float> pos(-1000.f, 1000.f), rad(0.5f, 5.f), unit(-1.f, 1.f);
        Fbox3 bounds;
        bounds.invalidate();
        db.initialize(bounds);
        std::vector<BValue> values;
        for (int i = 0; i < kObjects; ++i) {
            auto b = std::make_unique<Ball>(&db);
            b->spatial.sphere.P.set(pos(rng), pos(rng), pos(rng));
            b->spatial.sphere.R = rad(rng);
            // Every fourth ball lacks the renderable flag, which gives the type filter 25,000
            // objects to reject.
            b->spatial.type = (i % 4 == 0) ? STYPE_COLLIDEABLE : STYPE_RENDERABLE | STYPE_COLLIDEABLE;
            // Position, radius and type are filled in first, because registration takes no
            // arguments and has only the object itself to go by.
            b->spatial_register();
            values.emplace_back(BoxOf(b->spatial.sphere), u32(i));
            balls.push_back(std::move(b));
        }
        // Building from a range packs the tree in bulk, which gives a different layout from
        // inserting the values one at a time.
        rtree = bgi::rtree<BValue, bgi::rstar<16>>(values.begin(), values.end());
        for (int i = 0; i < kQueries; ++i) {
            Query q;
            q.centre.set(pos(rng), pos(rng), pos(rng));
            q.half.set(30.f, 30.f, 30.f);
            // Equal to the half extents, so the query sphere fits exactly inside the query box.
            q.radius = 30.f;
            // Very short vectors are drawn again, since normalising one would divide by a length
            // near zero.
            do
                q.dir.set(unit(rng), unit(rng), unit(rng));
            while (q.dir.magnitude() < 0.1f);
            q.dir.normalize();
            q.range = 300.f;
            Fmatrix view, proj, full;
            Fvector3 up;
            up.set(0.f, 1.f, 0.f);
            // A view direction almost parallel to the up vector leaves the camera's side axis
            // undefined, so steep views use the x axis as up.
            if (std::fabs(q.dir.y) > 0.95f) up.set(1.f, 0.f, 0.f);
            view.build_camera_dir(q.centre, q.dir, up);
            proj.build_projection(1.0f, 0.75f, 0.5f, 120.f);
            full.mul(view, proj);
            q.frustum.CreateFromMatrix(full, 0x3F);
            q.frustumBox = FrustumBox(full);
            queries.push_back(q);
        }
    }

    // The R-tree's frustum query is its box around the view (the corners of the clip volume taken back to
    // world space), then the same sphere test. A singular matrix gives a box around everything, which is
    // slow but still right.
    static BBox FrustumBox(const Fmatrix& full)
    {
        Fmatrix inv;
        if (!inv.invert_44(full)) return BBox(BPoint(-flt_max, -flt_max, -flt_max), BPoint(flt_max, flt_max, flt_max));
        Fbox3 fb;
        fb.invalidate();
        for (int c = 0; c < 8; ++c) {
            Fvector4 h;
            // The three bits of c pick the corner: x and y run from -1 to 1, but depth from 0 to
            // 1. For example, c = 5 gives (1, -1, 1).
            h.set((c & 1) ? 1.f : -1.f, (c & 2) ? 1.f : -1.f, (c & 4) ? 1.f : 0.f, 1.f);
            Fvector3 p;
            // The inverse of a perspective matrix yields points with a w other than 1, so each
            // coordinate must be divided by it to land in world space.
            const float w = h.x * inv._14 + h.y * inv._24 + h.z * inv._34 + inv._44;
            p.set((h.x * inv._11 + h.y * inv._21 + h.z * inv._31 + inv._41) / w,
                  (h.x * inv._12 + h.y * inv._22 + h.z * inv._32 + inv._42) / w,
                  (h.x * inv._13 + h.y * inv._23 + h.z * inv._33 + inv._43) / w);
            fb.modify(p);
        }
        return BBox(BPoint(fb.min.x, fb.min.y, fb.min.z), BPoint(fb.max.x, fb.max.y, fb.max.z));
    }
    static BBox BoxOf(const Fsphere& s)
    {
        return BBox(BPoint(s.P.x - s.R, s.P.y - s.R, s.P.z - s.R), BPoint(s.P.x + s.R, s.P.y + s.R, s.P.z + s.R));
    }
    // One shared bit is enough here, whereas RayHit asks for all the bits of kMask.
    bool Typed(u32 i) const { return (balls[i]->spatial.type & kMask) != 0; }
    // Solves for the distances at which the ray meets the sphere. This needs q.dir to have unit
    // length, which World's constructor ensures, because the squared term's factor is taken as 1.
    // For a ball of radius 5 centred 100 ahead, b is -100 and disc is 25, so the ray enters at 95
    // and leaves at 105.
    bool RayHit(u32 i, const Query& q) const
    {
        if ((balls[i]->spatial.type & kMask) != kMask) return false;
        const Fsphere& s = balls[i]->spatial.sphere;
        Fvector3 d;
        d.sub(q.centre, s.P);
        const float b = q.dir.dot(d);
        const float disc = b * b - (d.square_magnitude() - s.R * s.R);
        if (disc < 0.f) return false;
        const float t1 = -b - std::sqrt(disc), t2 = -b + std::sqrt(disc);
        // The first case is an entry point ahead of the origin and short of the range; an entry at
        // exactly the range misses. The second is an origin inside the sphere, which counts as a
        // hit whatever the range.
        return (t1 >= 0.f && t1 < q.range) || (t1 < 0.f && t2 >= 0.f);
    }
};

// Built on the first call and kept for the whole run. Each benchmark calls this before its timed
// loop, so the cost of building is not measured.
World& TheWorld()
{
    static World world;
    return world;
}

enum Kind { kBox, kSphere, kFrustum, kRay };

void Spatial(benchmark::State& state, Kind kind)
{
    World& w = TheWorld();
    zk_vector<ISpatial*> result;
    size_t found = 0;
    for (auto _ : state) {
        for (const Query& q : w.queries) {
            switch (kind) {
            case kBox:
                w.db.q_box(result, 0, kMask, q.centre, q.half);
                break;
            case kSphere:
                w.db.q_sphere(result, 0, kMask, q.centre, q.radius);
                break;
            case kFrustum:
                w.db.q_frustum(result, 0, kMask, q.frustum);
                break;
            case kRay:
                w.db.q_ray(result, 0, kMask, q.centre, q.dir, q.range);
                break;
            }
            found += result.size();
        }
    }
    // Hits averaged over all queries and iterations, for comparison with the same figure from
    // RTree.
    state.counters["found/query"] = double(found) / double(state.iterations() * kQueries);
    state.SetItemsProcessed(state.iterations() * kQueries);
}

void RTree(benchmark::State& state, Kind kind)
{
    World& w = TheWorld();
    std::vector<BValue> hits;
    std::vector<u32> result;
    size_t found = 0;
    for (auto _ : state) {
        for (const Query& q : w.queries) {
            // Clearing keeps the capacity, so after the first few queries the vectors seldom
            // allocate.
            hits.clear();
            result.clear();
            switch (kind) {
            case kBox:
            // Both kinds search with the box from q.half, and Brute treats them alike too.
            case kSphere: {
                const Fvector3& h = q.half;
                const BBox box(BPoint(q.centre.x - h.x, q.centre.y - h.y, q.centre.z - h.z),
                               BPoint(q.centre.x + h.x, q.centre.y + h.y, q.centre.z + h.z));
                w.rtree.query(bgi::intersects(box), std::back_inserter(hits));
                for (const BValue& v : hits)
                    if (w.Typed(v.second)) result.push_back(v.second);
                break;
            }
            case kFrustum:
                // The box around the view is larger than the view itself, so this returns extra
                // candidates that the sphere test below removes.
                w.rtree.query(bgi::intersects(q.frustumBox), std::back_inserter(hits));
                for (const BValue& v : hits) {
                    const Fsphere& s = w.balls[v.second]->spatial.sphere;
                    // A fresh mask for each candidate, so nothing one test does to m can reach the
                    // next.
                    u32 m = q.frustum.getMask();
                    if (w.Typed(v.second) && q.frustum.testSphere(s.P, s.R, m) != fcvNone) result.push_back(v.second);
                }
                break;
            case kRay: {
                Fvector3 end;
                end.mad(q.centre, q.dir, q.range);
                // The ray becomes a segment 300 long. It can cross the corner of a ball's box
                // without touching the ball, which is why RayHit checks each candidate.
                const BSegment seg(BPoint(q.centre.x, q.centre.y, q.centre.z), BPoint(end.x, end.y, end.z));
                w.rtree.query(bgi::intersects(seg), std::back_inserter(hits));
                for (const BValue& v : hits)
                    if (w.RayHit(v.second, q)) result.push_back(v.second);
                break;
            }
            }
            found += result.size();
        }
    }
    state.counters["found/query"] = double(found) / double(state.iterations() * kQueries);
    state.SetItemsProcessed(state.iterations() * kQueries);
}

void Brute(benchmark::State& state, Kind kind)
{
    World& w = TheWorld();
    std::vector<u32> result;
    size_t found = 0;
    for (auto _ : state) {
        // Even so, one iteration makes 2,000,000 ball tests. The figures below divide by 20 to
        // stay per query, but they cover only the first 20 queries, so the hit average can differ
        // from the other two.
        for (int qi = 0; qi < 20; ++qi) { // a fiftieth of the queries: each one scans everything
            const Query& q = w.queries[qi];
            result.clear();
            for (u32 i = 0; i < u32(w.balls.size()); ++i) {
                const Fsphere& s = w.balls[i]->spatial.sphere;
                bool hit = false;
                switch (kind) {
                case kBox:
                case kSphere:
                    // Compares the query box with the ball's bounding box, the same overlap that
                    // the R-tree's stored boxes give. With a half extent of 30 and a radius of 5,
                    // a centre 34 away on an axis still overlaps and one 36 away does not.
                    hit = w.Typed(i) && std::fabs(s.P.x - q.centre.x) <= q.half.x + s.R &&
                          std::fabs(s.P.y - q.centre.y) <= q.half.y + s.R &&
                          std::fabs(s.P.z - q.centre.z) <= q.half.z + s.R;
                    break;
                case kFrustum: {
                    u32 m = q.frustum.getMask();
                    hit = w.Typed(i) && q.frustum.testSphere(s.P, s.R, m) != fcvNone;
                    break;
                }
                case kRay:
                    hit = w.RayHit(i, q);
                    break;
                }
                if (hit) result.push_back(i);
            }
            found += result.size();
        }
    }
    state.counters["found/query"] = double(found) / double(state.iterations() * 20);
    state.SetItemsProcessed(state.iterations() * 20);
}

// Removing and re-inserting every object.
void Spatial_InsertChurn(benchmark::State& state)
{
    World& w = TheWorld();
    for (auto _ : state) {
        // All balls leave before any returns, so the database is emptied in each iteration and is
        // full again at the end of it. One removal plus one insertion counts as one item.
        for (auto& b : w.balls)
            b->spatial_unregister();
        for (auto& b : w.balls)
            b->spatial_register();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}

// Every object moves by up to a metre each way and back: mostly inside its loose box.
void Spatial_MoveChurn(benchmark::State& state)
{
    World& w = TheWorld();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> step(-1.f, 1.f);
    float sign = 1.f;
    for (auto _ : state) {
        for (auto& b : w.balls) {
            // The sphere is edited in place, and spatial_move then lets the database catch up. The
            // R-tree is not told, so its stored boxes no longer match the balls.
            b->spatial.sphere.P.x += sign * 0.75f;
            b->spatial_move();
        }
        // Every second iteration steps back, so the balls stay near their starting places however
        // many iterations run.
        sign = -sign;
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}

// The R-tree's counterpart: remove and insert every object.
void RTree_InsertChurn(benchmark::State& state)
{
    World& w = TheWorld();
    for (auto _ : state) {
        // Removal looks for an equal value, box and index both, so the boxes recomputed here must
        // match the stored ones exactly. That holds only while no ball has moved since it was
        // inserted.
        for (u32 i = 0; i < u32(w.balls.size()); ++i)
            w.rtree.remove(BValue(World::BoxOf(w.balls[i]->spatial.sphere), i));
        for (u32 i = 0; i < u32(w.balls.size()); ++i)
            w.rtree.insert(BValue(World::BoxOf(w.balls[i]->spatial.sphere), i));
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
} // namespace

// The queries are registered ahead of the churn benchmarks, so by default they run on the
// bulk-built tree and on balls that have not moved.
BENCHMARK_CAPTURE(Spatial, box, kBox)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RTree, box, kBox)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Brute, box, kBox)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Spatial, sphere, kSphere)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RTree, sphere, kSphere)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Brute, sphere, kSphere)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Spatial, frustum, kFrustum)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RTree, frustum, kFrustum)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Brute, frustum, kFrustum)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Spatial, ray, kRay)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RTree, ray, kRay)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Brute, ray, kRay)->Unit(benchmark::kMillisecond);
BENCHMARK(Spatial_InsertChurn)->Unit(benchmark::kMillisecond);
BENCHMARK(RTree_InsertChurn)->Unit(benchmark::kMillisecond);
// Kept last because it shifts the balls, which would stop RTree_InsertChurn from finding its
// values.
BENCHMARK(Spatial_MoveChurn)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
