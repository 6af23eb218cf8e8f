// The dynamic vertex and index streams.
//
// Placeholder until the streams are built: no device buffer is made.
#include "render/R_DStreams.h"

namespace {
template <class T> void ReleaseCom(T*& p)
{
    if (p) p->Release();
    p = nullptr;
}
} // namespace

void _VertexStream::Create()
{
    mWritePos = 0;
    mDiscards = 0;
}

void _VertexStream::Destroy()
{
    ReleaseCom(pVB);
    mSize = mWritePos = mDiscards = 0;
}

void _VertexStream::reset_begin()
{
    pVB_prev = pVB;
    Destroy();
}

void _IndexStream::Create()
{
    mWritePos = 0;
    mDiscards = 0;
}

void _IndexStream::Destroy()
{
    ReleaseCom(pIB);
    mSize = mWritePos = mDiscards = 0;
}

void _IndexStream::reset_begin()
{
    pIB_prev = pIB;
    Destroy();
}
