// Shader constant tables. Every compiled vertex and pixel shader carries a
// table of its named constants, read from the "CTAB" comment that the shader
// compiler embeds in the code; a pass merges the tables of its two shaders so
// that each named constant knows its registers in the pixel stage, the vertex
// stage and the samplers, and which binder fills it when the pass is bound.
// Tables stay sorted by name so that lookups by text are binary searches.
//
// R_constants keeps a memory copy of the 256 float registers of each shader
// stage: writers change registers by named constant, and the changed range of
// each stage goes to the device in one call just before the next draw.
#pragma once
#include "core/_matrix.h"
#include "core/_vector4.h"
#include "core/resptr.h"
#include "core/svector.h"
#include "core/zk_containers.h"
#include "render/zk_resource.h"

// Kind of value a constant holds.
enum : u16 {
    RC_float = 0,
    RC_int = 1,
    RC_bool = 2,
    RC_sampler = 99, // a texture sampler
};

// Register layout of a constant (the `cls` of a load).
enum : u16 {
    RC_1x1 = 0, // scalar, one register
    RC_1x4 = 1, // vector of four
    RC_2x4 = 2, // two rows of four
    RC_3x4 = 3, // three rows of four
    RC_4x4 = 4, // four rows of four
};

// Where a constant lives; the bits combine.
enum : u16 {
    RC_dest_pixel = 1,
    RC_dest_vertex = 2,
    RC_dest_sampler = 4,
};

// Vertex-texture samplers are numbered from here, so one numbering serves both stages.
constexpr u16 RC_vertex_sampler_base = 257;

// First register and layout of a constant in one stage.
struct R_constant_load
{
    u16 index = 0xFFFF;
    u16 cls = 0xFFFF;

    // Same register and layout.
    bool equal(const R_constant_load& o) const { return index == o.index && cls == o.cls; }
};

struct R_constant;

// A binder: computes and writes a constant's value when a pass is bound.
class R_constant_setup
{
public:
    // Computes the value of C and writes it through the backend's constant caches.
    virtual void setup_value(R_constant* C) = 0;
    virtual ~R_constant_setup() {}
};

// One named constant of a table.
struct R_constant : public zk_resource
{
    shared_str name;
    u16 type = 0xFFFF;
    u16 destination = 0;
    R_constant_load ps;
    R_constant_load vs;
    R_constant_load samp;
    R_constant_setup* handler = nullptr;

    // Same name (interned or by text), type, destination, loads and binder.
    bool equal(const R_constant& C) const;
    bool equal(const R_constant* C) const { return equal(*C); }
};

typedef resptr_core<R_constant, resptr_base<R_constant>> ref_constant;

// The constants of one shader, or of a pass's two shaders merged.
class R_constant_table : public zk_resource_flagged
{
public:
    typedef zk_vector<ref_constant> c_table;
    c_table table;

    R_constant_table() = default;
    // Copies the constants (one more reference each) and the flag word.
    R_constant_table(const R_constant_table& o) = default;
    R_constant_table& operator=(const R_constant_table& o) = default;
    // Unregisters when registered, then releases the constants.
    ~R_constant_table();

    // Adds the constants of the compiled "CTAB" table for destination 1 (pixel) or 2 (vertex);
    // table_size is the size of the comment that holds it, against which every offset is checked.
    BOOL parse(const void* table, u32 table_size, u16 destination);
    // Adds the constants of another table (null does nothing); handlers are not merged.
    void merge(R_constant_table* other);
    // The constant of that name (binary search), or an empty handle.
    ref_constant get(LPCSTR name);
    // The constant of that interned name (linear search), or an empty handle.
    ref_constant get(const shared_str& name);
    // Releases every constant, keeping the storage.
    void clear() { table.clear(); }
    // 1 when the table holds no constant.
    BOOL empty() const { return table.empty(); }
    // Same number of constants, pairwise equal in order.
    BOOL equal(R_constant_table& C) const;
    BOOL equal(R_constant_table* C) const { return equal(*C); }

private:
    // Ends the process with the message.
    [[noreturn]] void fatal(LPCSTR message);
    // The constant of that name among all constants, sorted or not; null when absent.
    R_constant* find_any(const shared_str& name);
    // Sorts the table by name, byte-wise.
    void sort();
};

typedef resptr_core<R_constant_table, resptr_base<R_constant_table>> ref_ctable;
typedef ref_ctable ref_constant_table;

// The float registers of one shader stage, with the range changed since the last upload.
// The range always starts at register 0: dirty_lo starts there and only ever goes down.
struct alignas(16) R_constant_array
{
    typedef svector<Fvector4, 256> t_f;

    t_f regs;         // register copy; its count is always 256
    u32 dirty_lo = 0; // first register of the changed range
    u32 dirty_hi = 0; // one past the last register of the changed range
    u32 dirty = 0;    // some register was written since the last upload

    // Every register (0, 0, 0, 0), nothing dirty.
    R_constant_array();

    // Widens the changed range to [lo, hi) and marks the array dirty.
    void mark(u32 lo, u32 hi)
    {
        if (lo < dirty_lo) dirty_lo = lo;
        if (hi > dirty_hi) dirty_hi = hi;
        dirty = 1;
    }
    // Registers index + k (k below rows) receive column k + 1 of the matrix; nothing when they would pass 255.
    void set_matrix(u64 index, u32 rows, const Fmatrix& m);
    // Register index receives the four floats; nothing past register 255.
    void set_vector(u64 index, float x, float y, float z, float w);
    // Registers a layout covers: 2, 3 or 4 for a matrix by cls.
    static u32 matrix_rows(u16 cls) { return cls == RC_2x4 ? 2u : cls == RC_3x4 ? 3u : 4u; }
};

// The pixel and the vertex register caches. Writes whose registers would pass the
// last register (255) write nothing, so a bad index never reaches past the arrays.
class R_constants
{
public:
    R_constant_array pixel_array;
    R_constant_array vertex_array;

    // Matrix: n registers from the load's index (column k + 1 into register index + k).
    void set(R_constant* C, const Fmatrix& A);
    // Vector into the load's register.
    void set(R_constant* C, const Fvector4& A) { set(C, A.x, A.y, A.z, A.w); }
    // Four floats into the load's register.
    void set(R_constant* C, float x, float y, float z, float w);
    // Element e of a matrix array: as set, from index + e x n.
    void seta(R_constant* C, u32 e, const Fmatrix& A);
    // Element e of a vector array: register index + e.
    void seta(R_constant* C, u32 e, const Fvector4& A) { seta(C, e, A.x, A.y, A.z, A.w); }
    // Element e of a vector array, four floats.
    void seta(R_constant* C, u32 e, float x, float y, float z, float w);
    // Uploads when either array is dirty.
    void flush()
    {
        if (pixel_array.dirty || vertex_array.dirty) flush_cache();
    }
    // Uploads the changed range of each dirty array (pixel: at most the device's pixel register count).
    void flush_cache();
    // Pixel registers the device takes: 32 below pixel shader 3.0, else 224.
    static u32 pixel_register_count();
};
