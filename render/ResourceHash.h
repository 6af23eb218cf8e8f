// Hashes of listed resources for the resource manager's list indices. Each
// covers exactly what the resource's equality test compares (and nothing
// else), so equal resources always hash alike.
#pragma once
#include <cstdint>

#include "render/Shader.h"

namespace resource_hash {

inline u64 Mix(u64 h, u64 v)
{
    return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

inline u64 Ptr(const void* p)
{
    return u64(reinterpret_cast<uintptr_t>(p));
}

// ShaderElement::equal: the six flag bits, the pass count and the pass objects.
inline u64 Element(const ShaderElement& E)
{
    const ShaderElement::Flags& f = E.flags;
    u64 h =
        u64(f.iPriority) | u64(f.bStrictB2F) << 2 | u64(f.bEmissive) << 3 | u64(f.bDistort) << 4 | u64(f.bWmark) << 5;
    h = Mix(h, E.passes.size());
    for (u32 p = 0; p < E.passes.size(); ++p)
        h = Mix(h, Ptr(E.passes[p]._get()));
    return h;
}

// Shader::equal: elements 0 to 4, each absent or by its element hash (element 5 takes no part).
inline u64 Shader5(const Shader& S)
{
    u64 h = 0;
    for (int i = 0; i < 5; ++i) {
        const ShaderElement* E = S.E[i]._get();
        h = Mix(h, E ? Element(*E) : 0x51);
    }
    return h;
}

// SPass::equal: the six stored objects (the matrix list takes no part).
inline u64 Pass(const SState* state, const SPS* ps, const SVS* vs, const R_constant_table* constants,
                const STextureList* T, const SConstantList* C)
{
    u64 h = Mix(0, Ptr(state));
    h = Mix(h, Ptr(ps));
    h = Mix(h, Ptr(vs));
    h = Mix(h, Ptr(constants));
    h = Mix(h, Ptr(T));
    return Mix(h, Ptr(C));
}

// STextureList::equal: the pairs, stage and texture object, in order.
inline u64 TextureList(const STextureList& L)
{
    u64 h = Mix(0, L.size());
    for (const auto& p : L) {
        h = Mix(h, p.first);
        h = Mix(h, Ptr(p.second._get()));
    }
    return h;
}

} // namespace resource_hash
