// Shader constant tables. Every compiled vertex and pixel shader carries a
// table of its named constants, read from the "CTAB" comment that the shader
// compiler embeds in the code; a pass merges the tables of its two shaders so
// that each named constant knows its registers in the pixel stage, the vertex
// stage and the samplers, and which binder fills it when the pass is bound.
// Tables stay sorted by name so that lookups by text are binary searches.
#pragma once
#include "core/resptr.h"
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
