// The spatial database: the stored-object base, the node supply, insertion and removal.
#include "world/ISpatial.h"

#include "platform/core/zkDebug.h"
#include "visual/Render.h"

#include <algorithm>
#include <new>

// Stored objects file themselves into a loose octree by their bounding sphere and take themselves
// out again. Registering leads through the database's insert, which walks down from the root to a
// node of fitting size, and the node then copies the sphere and type that queries test. A move
// refreshes that copy while the sphere stays in the node's loose box, and otherwise removes and
// re-inserts the object. Removal prunes the branch it empties and keeps the nodes for reuse. The
// root must exist, through initialize, before anything can be stored.
ISpatial_DB* g_SpatialSpace = nullptr;
ISpatial_DB* g_SpatialSpacePhysic = nullptr;

namespace {
constexpr float kRootHalfSize = 1024.f;
// Halving 1024 seven times gives 8, so a node is at most seven levels below the root. The batched
// query walk relies on this: its order key has seven 4-bit digits, the first at bit 24.
constexpr float kSmallestHalfSize = 8.f;

// The sphere lies within the cube of half-size h around c, less its radius, on every axis.
bool SphereWithin(const Fsphere& s, const Fvector3& c, float h)
{
    // A radius above h makes the room negative, so the test fails wherever the centre is: h 1024
    // and R 1100 leave -76.
    const float room = h - s.R;
    return std::fabs(s.P.x - c.x) <= room && std::fabs(s.P.y - c.y) <= room && std::fabs(s.P.z - c.z) <= room;
}
} // namespace

// --- nodes -----------------------------------------------------------------

void ISpatial_NODE::_init(ISpatial_NODE* _parent)
{
    parent = _parent;
    for (ISpatial_NODE*& child : children)
        child = nullptr;
    items.clear();
    bounds.clear();
    std::fill_n(childHolderDepth, 8, ISpatial_NoHolder);
}

namespace {
// Recomputes the node's holder depth after its items or a child's depth changed, and carries it up while it
// changes the parent's record.
void UpdateHolderDepth(ISpatial_NODE* node)
{
    // A node's depth is stored in its parent. If a node gains its first object, its parent records
    // 0; if that parent has no objects itself, the grandparent records 1, and so on up to the
    // root, which has no record.
    while (ISpatial_NODE* parent = node->parent) {
        u32 depth = ISpatial_NoHolder;
        if (!node->items.empty()) {
            depth = 0;
        } else {
            for (u32 i = 0; i < 8; ++i)
                if (node->children[i] && node->childHolderDepth[i] != ISpatial_NoHolder)
                    depth = _min(depth, node->childHolderDepth[i] + 1u);
        }
        u32 i = 0;
        while (i < 8 && parent->children[i] != node)
            ++i;
        if (i == 8) return; // not linked to its parent: nothing to record
        u8& record = parent->childHolderDepth[i];
        // Ancestors derive their depth from this record, so an unchanged value means nothing above
        // can change either.
        if (record == depth) return;
        record = u8(depth);
        node = parent;
    }
}
} // namespace

void ISpatial_NODE::_insert(ISpatial* object)
{
    object->spatial.node = this;
    // Read before the push, because only the step from empty to occupied can change the holder
    // depth.
    const bool first = items.empty();
    bounds.push_back({object->spatial.sphere, object->spatial.type});
    try {
        items.push_back(object);
    } catch (...) { // out of memory: leave the node as it was
        bounds.pop_back();
        object->spatial.node = nullptr;
        throw;
    }
    if (first) UpdateHolderDepth(this);
    object->spatial.space->m_objectCount++;
}

void ISpatial_NODE::_remove(ISpatial* object)
{
    object->spatial.node = nullptr;
    auto it = std::find(items.begin(), items.end(), object);
    if (it == items.end()) return;
    // Both arrays must lose the same index, or queries would test one object's sphere and return
    // another. The bound goes first, while the iterator still gives the index.
    bounds.erase(bounds.begin() + (it - items.begin()));
    items.erase(it);
    if (items.empty()) UpdateHolderDepth(this);
    object->spatial.space->m_objectCount--;
}

void ISpatial_NODE::_update(ISpatial* object)
{
    auto it = std::find(items.begin(), items.end(), object);
    if (it == items.end()) return;
    bounds[size_t(it - items.begin())] = {object->spatial.sphere, object->spatial.type};
}

bool ISpatial_NODE::_empty() const
{
    if (!items.empty()) return false;
    for (ISpatial_NODE* child : children)
        if (child) return false;
    return true;
}

// --- stored objects ----------------------------------------------------------

ISpatial::ISpatial(ISpatial_DB* space)
{
    spatial.type = 0;
    spatial.sphere.P.set(0.f, 0.f, 0.f);
    spatial.sphere.R = 0.f;
    spatial.nodeCenter.set(0.f, 0.f, 0.f);
    spatial.nodeRadius = 0.f;
    spatial.node = nullptr;
    spatial.sector = nullptr;
    spatial.space = space;
}

ISpatial::~ISpatial()
{
    // The node is null for an object never stored, already taken out, or cut loose by the
    // database's destructor, so a database that is gone is not called.
    if (spatial.node && spatial.space) {
        spatial.space->remove(this);
        spatial.node = nullptr;
        spatial.sector = nullptr;
    }
}

BOOL ISpatial::spatial_inside() const
{
    // The stored radius is already the loose one. In a node of half-size 8 it is 16, so a sphere
    // of radius 3 may have its centre up to 13 from the node's centre on each axis.
    return SphereWithin(spatial.sphere, spatial.nodeCenter, spatial.nodeRadius) ? TRUE : FALSE;
}

void ISpatial::spatial_updatesector_internal()
{
    IRender_Sector* found = Render ? Render->sector_find(spatial_sector_point()) : nullptr;
    // Cleared even when no sector was found: the previous sector stays, and the lookup is not
    // repeated until the next registration or move.
    spatial.type &= ~STYPEFLAG_INVALIDSECTOR;
    if (found) spatial.sector = found;
}

void ISpatial::spatial_register()
{
    // Set before the stored check, so registering an object again still makes its sector be looked
    // up anew.
    spatial.type |= STYPEFLAG_INVALIDSECTOR;
    if (spatial.node) return;
    R_ASSERT(spatial.space);
    if (!spatial.space) return;
    spatial.space->insert(this);
    spatial.sector = nullptr;
}

void ISpatial::spatial_unregister()
{
    if (!spatial.node) return;
    spatial.space->remove(this);
    spatial.node = nullptr;
    spatial.sector = nullptr;
}

void ISpatial::spatial_move()
{
    if (!spatial.node) return;
    spatial.type |= STYPEFLAG_INVALIDSECTOR;
    // One hold for the whole move: a query sees the object at its old place or at its new one, never missing.
    zkCriticalSection::raii guard(spatial.space->m_lock);
    if (spatial_inside()) {
        // Queries read only the node's copy, so it must be refreshed even though the object keeps
        // its node.
        spatial.node->_update(this);
        return;
    }
    // Both calls take the lock that this method already holds, so it must allow its own thread to
    // enter again.
    spatial.space->remove(this);
    spatial.space->insert(this);
}

// --- node supply ---------------------------------------------------------------

namespace {
// Nodes sit on 128-byte slots aligned to 128, so a node's children and items share one aligned pair of cache
// lines, which the processor fetches together.
constexpr size_t kNodeSlot = ISpatial_NodeSlot;
inline ISpatial_NODE* NodeAt(void* block, u32 i)
{
    return reinterpret_cast<ISpatial_NODE*>(static_cast<char*>(block) + size_t(i) * kNodeSlot);
}
} // namespace

ISpatial_DB::NodePool::~NodePool()
{
    for (ISpatial_NODE* block : m_blocks) {
        for (u32 i = 0; i < BlockSize; ++i)
            NodeAt(block, i)->~ISpatial_NODE();
        ::operator delete(static_cast<void*>(block), std::align_val_t(kNodeSlot));
    }
}

ISpatial_NODE* ISpatial_DB::NodePool::create()
{
    // A new block is chained in slot order, 0 to 127, and slot 0 is handed out at once. The node
    // still carries its chain link in the parent field, so callers must run _init on it before
    // use.
    if (!m_free) {
        void* raw = ::operator new(kNodeSlot* BlockSize, std::align_val_t(kNodeSlot));
        for (u32 i = 0; i < BlockSize; ++i) {
            ISpatial_NODE* node = new (NodeAt(raw, i)) ISpatial_NODE();
            node->parent = i + 1 < BlockSize ? NodeAt(raw, i + 1) : nullptr;
        }
        m_blocks.push_back(NodeAt(raw, 0));
        m_free = NodeAt(raw, 0);
    }
    ISpatial_NODE* node = m_free;
    m_free = node->parent;
    return node;
}

void ISpatial_DB::NodePool::destroy(ISpatial_NODE* node)
{
    node->parent = m_free;
    m_free = node;
}

// --- database ------------------------------------------------------------------

ISpatial_DB::ISpatial_DB()
    : m_insertObject(nullptr), m_root(nullptr), m_bounds(0.f), m_queryResult(nullptr), m_nodeCount(0), m_objectCount(0),
      m_simd((CPU::ID.feature & CPU::CPU_FEATURE_SSE) != 0)
{
    m_center.set(0.f, 0.f, 0.f);
}

ISpatial_DB::~ISpatial_DB()
{
    // Stored objects may outlive the database only unregistered; cut their links so they never call back.
    if (m_root) {
        zk_vector<ISpatial_NODE*> stack{m_root};
        while (!stack.empty()) {
            ISpatial_NODE* node = stack.back();
            stack.pop_back();
            // With the link cut, an object destroyed or unregistered later skips the call to
            // remove.
            for (ISpatial* object : node->items)
                object->spatial.node = nullptr;
            for (ISpatial_NODE* child : node->children)
                if (child) stack.push_back(child);
            m_nodePool.destroy(node);
        }
        m_root = nullptr;
    }
    for (ISpatial_NODE* node : m_freeNodes)
        m_nodePool.destroy(node);
    m_freeNodes.clear();
}

ISpatial_NODE* ISpatial_DB::_node_create()
{
    // Counts nodes in the tree only; released ones waiting for reuse are left out, which is what
    // verify compares against.
    m_nodeCount++;
    ISpatial_NODE* node;
    if (!m_freeNodes.empty()) {
        node = m_freeNodes.back();
        m_freeNodes.pop_back();
    } else {
        node = m_nodePool.create();
    }
    return node;
}

void ISpatial_DB::_node_destroy(ISpatial_NODE*& node)
{
    m_nodeCount--;
    m_freeNodes.push_back(node);
    node = nullptr;
}

void ISpatial_DB::initialize(const Fbox3&)
{
    if (m_root) return;
    m_freeNodes.reserve(128);
    m_center.set(0.f, 0.f, 0.f);
    m_bounds = kRootHalfSize;
    m_insertObject = nullptr;
    m_root = _node_create();
    m_root->_init(nullptr);
}

void ISpatial_DB::_insert(ISpatial_NODE* node, const Fvector3& centre, float halfSize)
{
    Fvector3 c = centre;
    float h = halfSize;
    const Fsphere& s = m_insertObject->spatial.sphere;
    // Down while a child would still be larger than the object and the node is not the smallest.
    while (h > kSmallestHalfSize && h * 0.5f > s.R) {
        const float q = h * 0.5f;
        const u32 octant = _octant(c, s.P);
        ISpatial_NODE*& child = node->children[octant];
        if (!child) {
            // The child is linked before the object is stored below it, because the holder-depth
            // update looks the node up among its parent's children.
            child = _node_create();
            child->_init(node);
        }
        c.set(c.x + ((octant & 1) ? q : -q), c.y + ((octant & 2) ? q : -q), c.z + ((octant & 4) ? q : -q));
        node = child;
        h = q;
    }
    node->_insert(m_insertObject);
    m_insertObject->spatial.nodeCenter = c;
    // The sphere's centre lies within h of the node's centre and its radius is below h, so the
    // doubled box holds it wherever in the node it landed.
    m_insertObject->spatial.nodeRadius = h * 2.f;
}

void ISpatial_DB::insert(ISpatial* object)
{
    zkCriticalSection::raii guard(m_lock);
    if (!m_root) return; // before initialize: a limit the callers respect
    if (SphereWithin(object->spatial.sphere, m_center, m_bounds)) {
        m_insertObject = object;
        _insert(m_root, m_center, m_bounds);
        m_insertObject = nullptr;
    } else {
        // Outside the cube: kept in the root and re-inserted on every move while outside.
        m_root->_insert(object);
        object->spatial.nodeCenter = m_center;
        // Not doubled as in _insert: spatial_inside then repeats the cube test above and fails as
        // long as the sphere reaches outside.
        object->spatial.nodeRadius = m_bounds;
    }
}

void ISpatial_DB::remove(ISpatial* object)
{
    zkCriticalSection::raii guard(m_lock);
    ISpatial_NODE* node = object->spatial.node;
    if (!node) return;
    // Runs while the node is still linked, so that the holder depths above it can be corrected
    // before the branch is pruned.
    node->_remove(object);
    while (node->_empty() && node->parent) {
        // Fetched first, because _node_destroy sets the node variable to null. The climb ends at a
        // node that still has objects or children, or at the root, which is kept even when empty.
        ISpatial_NODE* parent = node->parent;
        for (u32 i = 0; i < 8; ++i)
            if (parent->children[i] == node) {
                parent->children[i] = nullptr;
                parent->childHolderDepth[i] = ISpatial_NoHolder;
                break;
            }
        _node_destroy(node);
        node = parent;
    }
}

void ISpatial_DB::verify_node(ISpatial_NODE* node, u32& nodes, u32& objects)
{
    nodes++;
    objects += u32(node->items.size());
    for (ISpatial_NODE* child : node->children)
        if (child) verify_node(child, nodes, objects);
}

BOOL ISpatial_DB::verify()
{
    u32 nodes = 0, objects = 0;
    if (m_root) verify_node(m_root, nodes, objects);
    // Recounts the tree against the counters that insertion and removal maintain; with no root,
    // both sides are zero. Nothing may change the tree meanwhile.
    return nodes == m_nodeCount && objects == m_objectCount ? TRUE : FALSE;
}
