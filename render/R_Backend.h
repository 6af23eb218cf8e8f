// The render-state cache through which every draw goes.
//
// Placeholder until the cache is built: only the device-life, frame and
// transform operations the render device calls. Of these only the quad index
// buffer and the release of the streams at device destruction touch the
// Direct3D device yet.
#pragma once
#include "core/zkMath.h"
#include "render/R_DStreams.h"

class CBackend
{
public:
    _VertexStream Vertex;
    _IndexStream Index;
    IDirect3DIndexBuffer9* QuadIB = nullptr;
    IDirect3DIndexBuffer9* QuadIB_prev = nullptr; // identity only, kept across a device reset

    // Makes the index buffer of 4096 quads.
    void CreateQuadIB();
    // Creates the quad index buffer and the dynamic streams, and invalidates the cache.
    void OnDeviceCreate();
    // Releases the streams and the quad index buffer.
    void OnDeviceDestroy();
    // Clears the frame statistics and rewinds the streams.
    void OnFrameBegin();
    // Unbinds what the frame bound and invalidates the cache.
    void OnFrameEnd();
    // Sets the view transform.
    void set_xform_view(const Fmatrix& m);
    // Sets the projection transform.
    void set_xform_project(const Fmatrix& m);
};

extern CBackend RCache;
