// The spatial database: a loose octree of bounding spheres, and the base of
// everything stored in it.
//
// An owner keeps `spatial.sphere` up to date, then registers, moves or
// unregisters itself; the database places it in the deepest node whose
// children would be no larger than its radius (or at the smallest node, of
// half-size 8), and records that node's loose box (twice the node's
// half-size) so that moves inside it cost nothing. Queries (box, sphere, frustum, ray) walk
// the nodes whose loose box the query reaches and append qualifying objects to
// the caller's vector, unsorted. The tree covers the cube of half-size 1024
// around the origin; an object outside it lives in the root, and the root's
// own objects are tested by every query, so such objects are still found.
//
// Each database has one lock held for the whole of each insertion, removal,
// move and query, so objects may move on one thread while another queries: a
// moving object is taken out and put back under one hold, so no query misses
// it, and queries test the sphere and type that the database copied at the
// last insertion or move (a type bit changed later counts from the next move).
// Nodes come from blocks of 128 and are recycled through a free list.
#pragma once
#include "core/zkMath.h"
#include "core/zk_containers.h"
#include "platform/core/zkThread.h"
#include "platform/core/zkTimer.h"

class ISpatial;
class ISpatial_DB;
class IRender_Sector;
class IRenderable;
class CObject;
class CFrustum;
namespace Feel {
class Sound;
}
class IRender_Light;

// Type bits of a stored object.
enum : u32 {
    STYPE_RENDERABLE = 1,               // set by the drawable facet
    STYPE_COLLIDEABLE = 4,              // set by the collidable facet
    STYPE_VISIBLEFORAI = 8,             // a vision target
    STYPE_REACTTOSOUND = 16,            // a sound listener
    STYPEFLAG_INVALIDSECTOR = 0x10000u, // the cached sector is out of date
};

// Query options.
enum : u32 {
    O_ONLYFIRST = 1,   // stop at the first object found
    O_ONLYNEAREST = 2, // rays: shorten the range at every hit
};

// What a query tests of a stored object: its sphere and type bits as they were when it was last inserted or
// moved, copied under the database's lock. The owner's own record may be written on its thread at any time
// (the sphere before a move, the sector flag), so no query reads it.
struct ISpatial_Bound
{
    Fsphere sphere;
    u32 type;
};

// Per child, ISpatial_NODE::childHolderDepth holds this when no node at or below the child holds objects.
constexpr u8 ISpatial_NoHolder = 0xFF;

// One node of the tree: its parent, eight octant children and the objects stored here.
class ISpatial_NODE
{
public:
    ISpatial_NODE* parent;      // also links free nodes of a pool block
    ISpatial_NODE* children[8]; // octant i: bit 0 +x, bit 1 +y, bit 2 +z
    zk_vector<ISpatial*> items;
    zk_vector<ISpatial_Bound> bounds; // bounds[i] is what queries test of items[i]
    // Per child i: how many levels below it the nearest node holding objects lies (0: the child holds some
    // itself), ISpatial_NoHolder when none does; lets a walk bound a child's descendants without fetching it.
    u8 childHolderDepth[8];

    // Sets the parent, no children, no items.
    void _init(ISpatial_NODE* _parent);
    // Stores the object here (sets its node, copies its bound) and counts it in its database.
    void _insert(ISpatial* object);
    // Takes the object out (keeping the others' order) and uncounts it.
    void _remove(ISpatial* object);
    // Copies the object's current sphere and type into its bound.
    void _update(ISpatial* object);
    // No items and no children.
    bool _empty() const;
};

// Nodes live in 128-byte pool slots, aligned to 128: a node is one aligned pair of cache lines.
constexpr size_t ISpatial_NodeSlot = 128;
static_assert(sizeof(ISpatial_NODE) <= ISpatial_NodeSlot);

// Octant index of a child from the signs of its offset.
inline u32 _octant(u32 x, u32 y, u32 z)
{
    return x + 2 * y + 4 * z;
}
// Octant of the point as seen from the centre (bit set where the point is greater).
inline u32 _octant(const Fvector3& centre, const Fvector3& p)
{
    return _octant(p.x > centre.x ? 1u : 0u, p.y > centre.y ? 1u : 0u, p.z > centre.z ? 1u : 0u);
}

// The base of everything stored in a database.
class ISpatial
{
public:
    struct _spatial
    {
        u32 type;            // STYPE_* bits and STYPEFLAG_INVALIDSECTOR
        Fsphere sphere;      // world bound, kept current by the owner
        Fvector3 nodeCenter; // centre of the node holding it
        float nodeRadius;    // half-size of the loose box it may move in freely
        ISpatial_NODE* node; // null while not stored
        IRender_Sector* sector;
        ISpatial_DB* space; // the database it belongs to
    } spatial;

    // All fields zero, belonging to the given database.
    explicit ISpatial(ISpatial_DB* space);
    ISpatial(const ISpatial&) = delete;
    ISpatial& operator=(const ISpatial&) = delete;

    // The sphere lies within the loose box of its node.
    BOOL spatial_inside() const;
    // Looks the sector up when it is marked out of date.
    void spatial_updatesector()
    {
        if (spatial.type & STYPEFLAG_INVALIDSECTOR) spatial_updatesector_internal();
    }
    // Asks the renderer for the sector of spatial_sector_point(); keeps it only when found.
    void spatial_updatesector_internal();

    // Stores the object (its sphere set first); asserts that it has a database.
    virtual void spatial_register();
    // Takes the object out when stored.
    virtual void spatial_unregister();
    // Takes the new sphere; re-inserts the object when it left its loose box.
    virtual void spatial_move();
    // The point whose sector the object is in: the sphere's centre.
    virtual Fvector3 spatial_sector_point() { return spatial.sphere.P; }
    // Casts that derived classes answer; null here.
    virtual CObject* dcast_CObject() { return nullptr; }
    virtual Feel::Sound* dcast_FeelSound() { return nullptr; }
    virtual IRenderable* dcast_Renderable() { return nullptr; }
    virtual IRender_Light* dcast_Light() { return nullptr; }
    // Takes the object out when stored.
    virtual ~ISpatial();
};

// A node a batched query walk has reached: its cube, its place in visiting order, and the frustum planes left.
struct ISpatial_Visit
{
    ISpatial_NODE* node;
    Fvector3 centre;
    float halfSize;
    u32 order;  // one 4-bit digit per level (octant + 1): sorting by it gives the depth-first visiting order
    u32 planes; // frustum planes still to test below this node
};

// A loose octree over the cube of half-size 1024 around the origin.
class ISpatial_DB
{
public:
    // Node supply: blocks of 128 nodes, free ones chained through their parent field.
    class NodePool
    {
    public:
        static constexpr u32 BlockSize = 128;
        NodePool() = default;
        NodePool(const NodePool&) = delete;
        NodePool& operator=(const NodePool&) = delete;
        ~NodePool();
        // A node from the chain, allocating a block when the chain is empty.
        ISpatial_NODE* create();
        // Puts the node back on the chain.
        void destroy(ISpatial_NODE* node);

    private:
        ISpatial_NODE* m_free = nullptr;
        zk_vector<ISpatial_NODE*> m_blocks;
    };

    zkCriticalSection m_lock;
    NodePool m_nodePool;
    zk_vector<ISpatial_NODE*> m_freeNodes; // released nodes, reused first
    ISpatial* m_insertObject;
    ISpatial_NODE* m_root;
    Fvector3 m_center;
    float m_bounds; // half-size of the root
    zk_vector<ISpatial*>* m_queryResult;
    u32 m_nodeCount;
    u32 m_objectCount;
    CStatTimer m_insertTimer; // "spInsert"; not run here
    CStatTimer m_removeTimer; // "spRemove"; not run here

    // Empty, no root.
    ISpatial_DB();
    ISpatial_DB(const ISpatial_DB&) = delete;
    ISpatial_DB& operator=(const ISpatial_DB&) = delete;
    // Returns every node to the pool and frees the blocks.
    ~ISpatial_DB();

    // Creates the root once; the box is not used (the tree always spans -1024..+1024).
    void initialize(const Fbox3& box);
    // Stores the object by its sphere.
    void insert(ISpatial* object);
    // Takes the object out and releases the branch it leaves empty.
    void remove(ISpatial* object);

    // Objects with any mask bit whose sphere's box overlaps centre +- halfSize.
    void q_box(zk_vector<ISpatial*>& result, u32 options, u32 mask, const Fvector3& centre, const Fvector3& halfSize);
    // q_box with the half-size (radius, radius, radius).
    void q_sphere(zk_vector<ISpatial*>& result, u32 options, u32 mask, const Fvector3& centre, float radius);
    // Objects with any mask bit whose sphere the frustum does not reject; options unused.
    void q_frustum(zk_vector<ISpatial*>& result, u32 options, u32 mask, const CFrustum& frustum);
    // Objects with all mask bits whose sphere the ray (unit direction) hits within range.
    void q_ray(zk_vector<ISpatial*>& result, u32 options, u32 mask, const Fvector3& start, const Fvector3& dir,
               float range);
    // Ray query with the chosen walker form (the database picks SIMD when the processor has it).
    void q_ray_form(zk_vector<ISpatial*>& result, u32 options, u32 mask, const Fvector3& start, const Fvector3& dir,
                    float range, bool simd);

    // Counts nodes and objects without the lock; TRUE when both match the counters.
    BOOL verify();

    // Internal: the node supply and the recursive insertion.
    ISpatial_NODE* _node_create();
    void _node_destroy(ISpatial_NODE*& node);
    void _insert(ISpatial_NODE* node, const Fvector3& centre, float halfSize);

    // Internal: the reached nodes of a batched query walk, one tree level at a time, and those holding objects.
    // Kept between queries (under the lock) so that a warm database allocates nothing per query.
    zk_vector<ISpatial_Visit> m_walkLevel, m_walkNext, m_walkItems;

private:
    void verify_node(ISpatial_NODE* node, u32& nodes, u32& objects);
    bool m_simd;
};

// Drawables, collidables, sound listeners and vision targets.
extern ISpatial_DB* g_SpatialSpace;
// Left to the game module's physics.
extern ISpatial_DB* g_SpatialSpacePhysic;
