// The debug-drawing object.
//
// Placeholder until debug drawing is built: the one instance and the two
// device-life operations the render device calls; they make nothing yet.
#pragma once

class CDrawUtilities
{
public:
    // Builds the shapes, geometries and font and joins the render registry.
    void OnDeviceCreate();
    // Leaves the render registry and releases what OnDeviceCreate made.
    void OnDeviceDestroy();
};

// The one instance; reachable by the device for its device life only.
extern CDrawUtilities DUImpl;
