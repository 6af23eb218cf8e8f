// Skinned-mesh vertex records: the bind-pose vertices of a skinned model file
// and the vertices the software skinning routines write. Only the records are
// here so far; the skinned mesh itself is not.
#pragma once
#include "core/zkMath.h"

// A vertex bound to one bone (file vertex type 0x12071980).
struct vertBoned1W
{
    Fvector3 P; // bind-pose position, model space
    Fvector3 N; // normal
    Fvector3 T; // tangent
    Fvector3 B; // binormal
    float u, v; // texture coordinates
    u32 matrix; // bone id (low 16 bits)
};
static_assert(sizeof(vertBoned1W) == 60, "file layout of a one-weight vertex");

// A vertex blended between two bones (file vertex type 0x240E3300).
struct vertBoned2W
{
    u16 matrix0; // bone id 0, weighing 1 - w
    u16 matrix1; // bone id 1, weighing w
    Fvector3 P;  // bind-pose position, model space
    Fvector3 N;  // normal
    Fvector3 T;  // tangent
    Fvector3 B;  // binormal
    float w;     // weight of bone 1
    float u, v;  // texture coordinates
};
static_assert(sizeof(vertBoned2W) == 64, "file layout of a two-weight vertex");

// A skinned vertex as the software skinning routines write it.
struct vertRender
{
    Fvector3 P; // position, model space
    Fvector3 N; // normal
    float u, v; // texture coordinates
};
static_assert(sizeof(vertRender) == 32, "a skinned vertex is 32 bytes");
