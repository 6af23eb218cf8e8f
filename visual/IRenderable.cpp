// The drawable facet.
#include "visual/IRenderable.h"

#include "visual/Render.h"
#include "world/ISpatial.h"

// Ties an object's visual and per-object data to the renderer: data is made on demand, and both go
// back on destruction if a renderer still exists.
IRenderable::IRenderable(ISpatial* spatialPart) : m_visual(nullptr), m_ros(nullptr), m_rosAllowed(TRUE)
{
    m_xform.identity();
    if (spatialPart) spatialPart->spatial.type |= STYPE_RENDERABLE;
}

IRenderable::~IRenderable()
{
    if (Render) {
        Render->visual_delete(m_visual, false);
        if (m_ros) Render->ros_delete(m_ros);
    }
    m_visual = nullptr;
    m_ros = nullptr;
}

IRender_ObjectSpecific* IRenderable::renderable_ROS()
{
    // Clearing m_rosAllowed later keeps existing data; a null result is requested again next time.
    if (!m_ros && m_rosAllowed && Render) m_ros = Render->ros_new(this);
    return m_ros;
}
