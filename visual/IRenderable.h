// The drawable facet of an object: its world transform, its model and the
// renderer's per-object data.
//
// The facet owns both the visual and the per-object data and hands them back
// to the renderer (visual_delete, ros_delete) when it goes; the renderer makes
// the per-object data on first request unless the owner forbids it.
#pragma once
#include "core/zkMath.h"

class IRender_Visual;
class IRender_ObjectSpecific;
class ISpatial;

class IRenderable
{
public:
    Fmatrix m_xform;               // world transform
    IRender_Visual* m_visual;      // owned; released through visual_delete
    IRender_ObjectSpecific* m_ros; // owned; made on first request
    BOOL m_rosAllowed;             // while 0 no per-object data is made

    // Identity transform, no visual or data. A derived object that is also stored in a spatial
    // database passes its spatial part, whose type then gets the renderable bit: a base
    // constructor cannot find the derived object by a run-time cast.
    explicit IRenderable(ISpatial* spatialPart = nullptr);
    IRenderable(const IRenderable&) = delete;
    IRenderable& operator=(const IRenderable&) = delete;
    // Gives the visual and the per-object data back to the renderer.
    virtual ~IRenderable();
    // Draws the object; only the renderer modules call it.
    virtual void renderable_Render() = 0;
    // Whether the object casts a shadow; no in the base.
    virtual BOOL renderable_ShadowGenerate() { return FALSE; }
    // Whether the object receives shadows; no in the base.
    virtual BOOL renderable_ShadowReceive() { return FALSE; }

    // The per-object data, asking the renderer for it the first time when allowed.
    IRender_ObjectSpecific* renderable_ROS();
};
