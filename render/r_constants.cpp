// Shader constant tables: the parse of a compiled "CTAB" table, the merge of
// two stages' tables, lookups and equality.
#include "render/r_constants.h"

#include <algorithm>
#include <cstring>

#include "kernel/Device.h"
#include "kernel/HW.h"
#include "platform/core/zkDebug.h"
#include "render/ResourceManager.h"

namespace {
// Sizes of the compiled table's records (header, constant information, type information).
constexpr u32 kHeaderSize = 28;
// Also the stride from one constant to the next. The fields read are the name offset at 0,
// register set at 4, first register at 6, register count at 8 and type offset at 12.
constexpr u32 kInfoSize = 20;
constexpr u32 kTypeSize = 16;

// Register sets and parameter classes of the compiled table.
enum : u16 {
    RS_BOOL = 0,
    RS_INT4 = 1,
    RS_FLOAT4 = 2,
    RS_SAMPLER = 3,
};
// These numbers are part of the compiled shader format and are compared with values read from it,
// so they cannot be renumbered.
enum : u16 {
    PC_SCALAR = 0,
    PC_VECTOR = 1,
    PC_MATRIX_ROWS = 2,
    PC_MATRIX_COLUMNS = 3,
    PC_OBJECT = 4,
    PC_STRUCT = 5,
};
constexpr u16 PT_SAMPLER_FIRST = 10; // sampler, 1D, 2D, 3D, cube
constexpr u16 PT_SAMPLER_LAST = 14;

// Copies the bytes because an offset taken from the table need not be aligned. The caller must
// have checked that four bytes are there.
u32 ReadU32(const u8* p)
{
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
u16 ReadU16(const u8* p)
{
    u16 v;
    std::memcpy(&v, p, 2);
    return v;
}

// Orders by the text of the name, not by its interned pointer. The binary search in get(LPCSTR)
// uses the same strcmp order and would miss entries under another one.
bool NameLess(const ref_constant& a, const ref_constant& b)
{
    return std::strcmp(*a->name, *b->name) < 0;
}
} // namespace

// The handler takes part, so two tables with identical registers but different binders are not
// treated as one.
bool R_constant::equal(const R_constant& C) const
{
    const bool same_name = name == C.name || (name.c_str() && C.name.c_str() && 0 == std::strcmp(*name, *C.name));
    return same_name && type == C.type && destination == C.destination && ps.equal(C.ps) && vs.equal(C.vs) &&
           samp.equal(C.samp) && handler == C.handler;
}

// Temporary tables never had the registered bit set and skip the manager; the second test covers a
// table that outlives it.
R_constant_table::~R_constant_table()
{
    if ((dwFlags & RESOURCE_FLAG_REGISTERED) && Device.m_resources) Device.m_resources->_DeleteConstantTable(this);
}

// The checks in parse rely on control not coming back from here, since the reads they guard follow
// directly.
void R_constant_table::fatal(LPCSTR message)
{
    Debug.fatal(__FILE__, __LINE__, __PRETTY_FUNCTION__, "%s", message);
}

void R_constant_table::sort()
{
    std::sort(table.begin(), table.end(), NameLess);
}

// A linear search, so it also works while entries have been appended and not yet sorted. The
// pointer carries no reference of its own; the table keeps the constant alive.
R_constant* R_constant_table::find_any(const shared_str& name)
{
    for (ref_constant& C : table)
        if (C->name == name) return C._get();
    return nullptr;
}

// Needs the table sorted. The result refers to the table's own constant, so a handler set through
// it stays in the table; an unknown name gives an empty reference.
ref_constant R_constant_table::get(LPCSTR name)
{
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const ref_constant& C, LPCSTR n) { return std::strcmp(*C->name, n) < 0; });
    // lower_bound stops at the first name not less than the one asked for: with "a" and "c" in the
    // table, "b" lands on "c" and has to be rejected.
    if (it == table.end() || 0 != std::strcmp(*(*it)->name, name)) return ref_constant();
    return *it;
}

ref_constant R_constant_table::get(const shared_str& name)
{
    for (ref_constant& C : table)
        if (C->name == name) return C;
    return ref_constant();
}

// Turns each compiled constant into a named entry, with its register stored in the pixel or vertex
// load that destination selects. A name already in the table is extended instead of added again.
BOOL R_constant_table::parse(const void* data, u32 size, u16 destination)
{
    // Every count and offset of the table is checked against the comment that holds it
    // before anything is read; a table that does not fit is fatal, like an unsupported one.
    const u8* base = static_cast<const u8*>(data);
    if (!base || size < kHeaderSize) fatal("CTAB: table shorter than its header");
    const u32 count = ReadU32(base + 12);
    const u32 info_offset = ReadU32(base + 16);
    // Testing the offset first keeps the subtraction from wrapping, and dividing avoids an
    // overflow of count times 20. With size 100 and offset 28, 72 / 20 allows 3 constants and a
    // count of 4 is fatal.
    if (info_offset > size || count > (size - info_offset) / kInfoSize)
        fatal("CTAB: constant information lies outside the table");

    for (u32 i = 0; i < count; ++i) {
        const u8* info = base + info_offset + i * kInfoSize;
        const u32 name_offset = ReadU32(info + 0);
        const u16 reg_set = ReadU16(info + 4);
        const u16 reg_index = ReadU16(info + 6);
        const u16 reg_count = ReadU16(info + 8);
        const u32 type_offset = ReadU32(info + 12);

        // Finding the terminator inside the table is what allows the name to be used as a C string
        // below.
        if (name_offset >= size || !std::memchr(base + name_offset, 0, size - name_offset))
            fatal("CTAB: constant name lies outside the table");
        if (type_offset > size || size - type_offset < kTypeSize)
            fatal("CTAB: type information lies outside the table");
        const char* name = reinterpret_cast<const char*>(base + name_offset);
        const u8* type_info = base + type_offset;
        const u16 cls = ReadU16(type_info + 0);
        const u16 ptype = ReadU16(type_info + 2);
        const u16 rows = ReadU16(type_info + 4);
        const u16 columns = ReadU16(type_info + 6);

        u16 r_type = RC_float;
        if (reg_set == RS_BOOL)
            r_type = RC_bool;
        else if (reg_set == RS_INT4)
            r_type = RC_int;

        u16 r_cls = RC_1x1;
        bool sampler = false;
        switch (cls) {
        case PC_SCALAR:
            r_cls = RC_1x1;
            break;
        case PC_VECTOR:
            r_cls = RC_1x4;
            break;
        case PC_MATRIX_ROWS:
            if (columns != 4) fatal("MATRIX_ROWS: unsupported number of Columns");
            // A three-row matrix may occupy only two registers. The class keeps that number, so a
            // later set writes two registers and leaves the one after them, which may belong to
            // another constant, alone.
            if (rows == 3) {
                if (reg_count == 2)
                    r_cls = RC_2x4;
                else if (reg_count == 3)
                    r_cls = RC_3x4;
                else
                    fatal("MATRIX_ROWS: unsupported number of RegisterCount");
            } else if (rows == 4)
                r_cls = RC_4x4;
            else
                fatal("MATRIX_ROWS: unsupported number of Rows");
            break;
        case PC_MATRIX_COLUMNS:
            fatal("Pclass MATRIX_COLUMNS unsupported");
        case PC_STRUCT:
            fatal("Pclass D3DXPC_STRUCT unsupported");
        case PC_OBJECT:
            // Of the object types only the sampler kinds, 10 to 14, can be bound to a register
            // here.
            if (ptype < PT_SAMPLER_FIRST || ptype > PT_SAMPLER_LAST)
                fatal("Pclass D3DXPC_OBJECT - object isn't of 'sampler' type");
            sampler = true;
            break;
        default:
            // Continues the loop over constants, so one of an unknown class gets no entry at all.
            continue;
        }

        const shared_str interned(name);
        R_constant* C = find_any(interned);
        if (!sampler) {
            // Only the load of the given stage is overwritten. A constant at register 0 in the
            // vertex shader and 4 in the pixel shader is one entry with both destination bits and
            // two loads.
            if (C) {
                C->destination |= destination;
                R_constant_load& L = (destination & RC_dest_pixel) ? C->ps : C->vs;
                L.index = reg_index;
                L.cls = r_cls;
            } else {
                ref_constant N(NewObject<R_constant>());
                N->name = interned;
                N->destination = destination;
                N->type = r_type;
                R_constant_load& L = (destination & RC_dest_pixel) ? N->ps : N->vs;
                L.index = reg_index;
                L.cls = r_cls;
                table.push_back(N);
            }
        } else {
            // Shifts vertex samplers into their own index range, so register 0 of the vertex
            // shader is not confused with register 0 of the pixel shader.
            const u16 r_index = (destination & RC_dest_pixel) ? reg_index : u16(RC_vertex_sampler_base + reg_index);
            if (C) {
                // A sampler has a single load for both stages, so a repeated name must agree on
                // the register.
                R_ASSERT(C->destination == RC_dest_sampler);
                R_ASSERT(C->type == RC_sampler);
                R_constant_load& L = C->samp;
                R_ASSERT(L.index == r_index);
                R_ASSERT(L.cls == RC_sampler);
            } else {
                ref_constant N(NewObject<R_constant>());
                N->name = interned;
                N->destination = RC_dest_sampler;
                N->type = RC_sampler;
                N->samp.index = r_index;
                N->samp.cls = RC_sampler;
                table.push_back(N);
            }
        }
    }
    // Entries were appended in the order of the compiled table, and get(LPCSTR) needs them ordered
    // by name.
    sort();
    return TRUE;
}

// Adds another table's constants as new objects, not shared ones, so handlers bound in the merged
// table do not reach the shader's own table.
void R_constant_table::merge(R_constant_table* other)
{
    if (!other) return;
    for (ref_constant& src : other->table) {
        // Looked for among every constant, those appended by this merge included: the table
        // is sorted again only at the end.
        R_constant* C = find_any(src->name);
        if (C) {
            C->destination |= src->destination;
            // One load is copied per constant, chosen by the source's destination, so the source
            // is expected to come from a single shader stage.
            if (src->destination & RC_dest_sampler)
                C->samp = src->samp;
            else if (src->destination & RC_dest_pixel)
                C->ps = src->ps;
            else
                C->vs = src->vs;
        } else {
            ref_constant N(NewObject<R_constant>());
            N->name = src->name;
            N->destination = src->destination;
            N->type = src->type;
            N->ps = src->ps;
            N->vs = src->vs;
            N->samp = src->samp;
            // Binders are not inherited from the source; the caller binds them again once the
            // merge is done.
            N->handler = nullptr;
            table.push_back(N);
        }
    }
    sort();
}

// Comparing position by position is enough because both tables are kept in name order.
BOOL R_constant_table::equal(R_constant_table& C) const
{
    if (table.size() != C.table.size()) return FALSE;
    for (size_t i = 0; i < table.size(); ++i)
        if (!table[i]->equal(*C.table[i])) return FALSE;
    return TRUE;
}

R_constant_array::R_constant_array()
{
    regs.assign(256, Fvector4().set(0, 0, 0, 0));
}

// The index is 64 bits wide so that an element offset computed by seta cannot wrap before the
// range test. Three rows at 253 end at 256 and are written; at 254 they would end at 257 and are
// dropped.
void R_constant_array::set_matrix(u64 index, u32 rows, const Fmatrix& m)
{
    // A write that would pass the last register is dropped whole: half a matrix is worse than none.
    if (index + rows > 256) return;
    Fvector4* r = &regs[u32(index)];
    const float(*e)[4] = m.m;
    // For example, e[3][0] goes to the w of the first register, so a three-row matrix drops only
    // the fourth column.
    for (u32 k = 0; k < rows; ++k)
        r[k].set(e[0][k], e[1][k], e[2][k], e[3][k]); // stored transposed: register k is column k + 1
    // The marked range is half open: three rows at 10 mark 10 to 13, and flush_cache takes the
    // difference as the register count.
    mark(u32(index), u32(index) + rows);
}

void R_constant_array::set_vector(u64 index, float x, float y, float z, float w)
{
    if (index >= 256) return;
    regs[u32(index)].set(x, y, z, w);
    mark(u32(index), u32(index) + 1);
}

// Changes the arrays only; the device sees the values at the next flush_cache. A constant used by
// both stages is written twice, each time at that stage's own register and size. C must not be
// null.
void R_constants::set(R_constant* C, const Fmatrix& A)
{
    if (C->destination & RC_dest_pixel)
        pixel_array.set_matrix(C->ps.index, R_constant_array::matrix_rows(C->ps.cls), A);
    if (C->destination & RC_dest_vertex)
        vertex_array.set_matrix(C->vs.index, R_constant_array::matrix_rows(C->vs.cls), A);
}

void R_constants::set(R_constant* C, float x, float y, float z, float w)
{
    if (C->destination & RC_dest_pixel) pixel_array.set_vector(C->ps.index, x, y, z, w);
    if (C->destination & RC_dest_vertex) vertex_array.set_vector(C->vs.index, x, y, z, w);
}

// Elements lie one matrix apart, so the step is the number of registers of the stage's class. With
// three rows at register 10, element 2 starts at 10 + 2 * 3 = 16.
void R_constants::seta(R_constant* C, u32 e, const Fmatrix& A)
{
    if (C->destination & RC_dest_pixel) {
        const u32 n = R_constant_array::matrix_rows(C->ps.cls);
        pixel_array.set_matrix(u64(C->ps.index) + u64(e) * n, n, A);
    }
    if (C->destination & RC_dest_vertex) {
        const u32 n = R_constant_array::matrix_rows(C->vs.cls);
        vertex_array.set_matrix(u64(C->vs.index) + u64(e) * n, n, A);
    }
}

// Vector elements take one register each, so the element number is added directly.
void R_constants::seta(R_constant* C, u32 e, float x, float y, float z, float w)
{
    if (C->destination & RC_dest_pixel) pixel_array.set_vector(u64(C->ps.index) + e, x, y, z, w);
    if (C->destination & RC_dest_vertex) vertex_array.set_vector(u64(C->vs.index) + e, x, y, z, w);
}

u32 R_constants::pixel_register_count()
{
    return HW.m_caps.m_psMajor >= 3 ? 224u : 32u;
}

// Sends one continuous span per stage, then empties it so that unchanged registers are not sent
// again. It has to run after the constants are set and before the draw that uses them.
void R_constants::flush_cache()
{
    if (pixel_array.dirty) {
        // The device takes only its own number of pixel registers; values above stay in the array.
        const u32 count = pixel_register_count();
        const u32 lo = pixel_array.dirty_lo;
        // With 32 registers a dirty range of 30 to 40 is cut to 30 and 31, while one of 40 to 44
        // ends below its start and sends nothing.
        const u32 hi = pixel_array.dirty_hi < count ? pixel_array.dirty_hi : count;
        if (lo < hi) {
            if (HW.pDevice) HW.pDevice->SetPixelShaderConstantF(lo, &pixel_array.regs[lo].x, hi - lo);
        }
        pixel_array.dirty_lo = pixel_array.dirty_hi = 0;
        pixel_array.dirty = 0;
    }
    if (vertex_array.dirty) {
        const u32 lo = vertex_array.dirty_lo;
        // No cut is needed for the array's sake, since the setters refuse writes past register
        // 255.
        const u32 hi = vertex_array.dirty_hi;
        if (lo < hi) {
            if (HW.pDevice) HW.pDevice->SetVertexShaderConstantF(lo, &vertex_array.regs[lo].x, hi - lo);
        }
        vertex_array.dirty_lo = vertex_array.dirty_hi = 0;
        vertex_array.dirty = 0;
    }
}
