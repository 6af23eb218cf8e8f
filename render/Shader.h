// Shared render resources and their counted handles. So far only the counted
// base and the shader handle that the renderer interface and the device hold;
// the resource kinds themselves are not here yet.
#pragma once
#include "core/resptr.h"
#include "platform/core/zkTypes.h"

// Base of every counted render resource: the number of handles that hold it, 0 when made.
struct zk_resource
{
    u32 dwReference = 0;
};

// A complete shader: the elements of every rendering phase.
class Shader : public zk_resource
{
};

class resptrcode_shader : public resptr_base<Shader>
{
};
typedef resptr_core<Shader, resptrcode_shader> ref_shader;
