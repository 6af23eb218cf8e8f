// The interfaces through which the engine drives a renderer module, and
// through which the renderer hands its objects back.
//
// A renderer module (zkRender_R1 or zkRender_R2) derives the concrete classes,
// makes one instance of its IRender_interface and stores its address in
// `Render` while it loads; the engine never writes `Render`. Every part of the
// engine, and the game module, calls the renderer through virtual operations,
// so their order is part of the modules' binary interface: a position the
// engine does not use is kept as a reserved operation, and a module built
// against another order would call the wrong operation. What the renderer
// makes (visuals, detail models, blenders, per-object data, lights, glows)
// goes back to it for deletion; the engine never frees such an object itself.
#pragma once
#include "core/resptr.h"
#include "core/zkMath.h"
#include "kernel/DLL_Pure.h"
#include "platform/win32/win32_types.h"
#include "render/Shader.h"
#include "visual/Frustum.h"
#include "visual/SkeletonCustom.h"

class IReader;
class CGameFont;
class IRender_Visual;
class IRenderable;
class IBlender;
struct IDirect3DBaseTexture9;
struct ID3DXInclude;
struct ID3DXBuffer;
struct ID3DXConstantTable;
struct D3DXMACRO;

// The main render target; the camera's post-process values go through it every frame.
class IRender_Target
{
public:
    // Post-process scalars 0 to 6 of the camera's parameter block.
    virtual void set_pp_scalar0(float value) = 0;
    virtual void set_pp_scalar1(float value) = 0;
    virtual void set_pp_scalar2(float value) = 0;
    virtual void set_pp_scalar3(float value) = 0;
    virtual void set_pp_scalar4(float value) = 0;
    // Arrives clamped to 0.001..1000.
    virtual void set_pp_scalar5(float value) = 0;
    virtual void set_pp_scalar6(float value) = 0;
    // The three packed post-process colours.
    virtual void set_pp_color0(u32 color) = 0;
    virtual void set_pp_color1(u32 color) = 0;
    virtual void set_pp_color2(u32 color) = 0;
    // Size of the target in pixels.
    virtual u32 target_width() = 0;
    virtual u32 target_height() = 0;
    virtual ~IRender_Target() {}
};

// A dynamic light, counted by ref_light handles; made by light_create.
class IRender_Light : public zk_resource
{
public:
    // Reserved for the modules.
    virtual void reserved_1() = 0;
    // Switches the light on or off.
    virtual void set_active(bool on) = 0;
    // Reserved for the modules.
    virtual void reserved_3() = 0;
    // The renderer's kind of light; 0 is a plain point light.
    virtual void set_type(u32 type) = 0;
    // Whether the light takes part in indirect lighting; ignored by default.
    virtual void set_indirect(bool) {}
    // Position in world space.
    virtual void set_position(const Fvector3& position) = 0;
    // Reserved for the modules.
    virtual void reserved_7() = 0;
    virtual void reserved_8() = 0;
    // Reach in metres.
    virtual void set_range(float range) = 0;
    // Reserved for the modules.
    virtual void reserved_10() = 0;
    virtual void reserved_11() = 0;
    // Colour, per channel.
    virtual void set_color(float r, float g, float b) = 0;
    // Reserved for the modules.
    virtual void reserved_13() = 0;
    // Tells the renderer (light_destroy) before the light's memory goes.
    virtual ~IRender_Light();
};

// A glow sprite, counted by ref_glow handles; all its operations belong to the modules.
class IRender_Glow : public zk_resource
{
public:
    // Reserved for the modules.
    virtual void reserved_1() = 0;
    virtual void reserved_2() = 0;
    virtual void reserved_3() = 0;
    virtual void reserved_4() = 0;
    virtual void reserved_5() = 0;
    virtual void reserved_6() = 0;
    virtual void reserved_7() = 0;
    virtual void reserved_8() = 0;
    // Tells the renderer (glow_destroy) before the glow's memory goes.
    virtual ~IRender_Glow();
};

// Handles: the renderer's light or glow lives while a handle holds it.
class resptrcode_light : public resptr_base<IRender_Light>
{
public:
    // Releases the light held and leaves the handle empty.
    void destroy() { _set(nullptr); }
};
typedef resptr_core<IRender_Light, resptrcode_light> ref_light;

class resptrcode_glow : public resptr_base<IRender_Glow>
{
public:
    // Releases the glow held and leaves the handle empty.
    void destroy() { _set(nullptr); }
};
typedef resptr_core<IRender_Glow, resptrcode_glow> ref_glow;

// The renderer's data for one renderable object, made on first request by ros_new.
class IRender_ObjectSpecific
{
public:
    // Reserved for the modules.
    virtual void reserved_1() = 0;
    virtual void reserved_2() = 0;
    // The object's hemisphere luminosity (how much sky lights it).
    virtual float get_luminosity_hemi() = 0;
    virtual ~IRender_ObjectSpecific() {}
};

// A small model that the engine writes into its own vertex batches (rain drops, thunderbolts).
class IRender_DetailModel
{
public:
    Fsphere m_bounds;      // the model's bounding sphere
    u32 m_rendererData[9]; // the renderer's own; copied, never read by the engine
    ref_shader m_shader;
    void* m_vertices; // the model's vertices, in the renderer's format
    u32 m_vertexCount;
    u16* m_indices;
    u32 m_indexCount;

    // Writes the vertices through xform with the colour and the texture offset, and the indices plus indexOffset.
    virtual void transfer(Fmatrix& xform, void* vertices, u32 color, u16* indices, u32 indexOffset, float uOffset,
                          float vOffset) = 0;
    // As above without a texture offset.
    virtual void transfer(Fmatrix& xform, void* vertices, u32 color, u16* indices, u32 indexOffset) = 0;
    virtual ~IRender_DetailModel() {}
};

// A portal between two sectors of a level.
class IRender_Portal
{
public:
    virtual ~IRender_Portal() {}
};

// A sector of a level; spatial objects keep the one sector_find gave them.
class IRender_Sector
{
public:
    virtual ~IRender_Sector() {}
};

// The renderer itself, reached through `Render`.
class IRender_interface
{
public:
    s32 m_skinning;            // vertex-shader skinning: -1 none, else 0, 1 or 2 (shader name suffix)
    CFrustum m_viewFrustum;    // the current view's frustum, kept by the renderer
    CFrustum* m_activeFrustum; // the frustum culling uses now; set by set_Frustum

    // Makes the frustum the one culling uses.
    void set_Frustum(CFrustum* frustum) { m_activeFrustum = frustum; }
    // Chooses the vertex-shader skinning variant for the shaders made next.
    void shader_option_skinning(int mode) { m_skinning = mode; }

    // 1. The renderer generation times ten (90 for the second renderer).
    virtual int required_dx_level() = 0;
    // 2. After the resource manager has made its device objects.
    virtual void OnDeviceCreate() = 0;
    // 3. Before the resource manager destroys its device objects.
    virtual void OnDeviceDestroy() = 0;
    // 4. First step of a device reset, before the resource manager releases its objects.
    virtual void reset_begin() = 0;
    // 5. Last step of a device reset, after the resource manager has re-made its objects.
    virtual void reset_end() = 0;
    // 6. Reads the renderer's level data from the open level stream.
    virtual void level_load_data(IReader* stream) = 0;
    // 7. Drops the level data.
    virtual void level_unload_data() = 0;
    // 8. Loads a texture by name; null when it cannot; size (0 on entry) gets its memory size.
    virtual IDirect3DBaseTexture9* texture_load_surface(LPCSTR name, u32& size) = 0;
    // 9. Compiles shader source; the arguments after the name are those of the extension library's compiler.
    virtual HRESULT shader_compile_source(LPCSTR name, const void* source, u32 size, const D3DXMACRO* defines,
                                          ID3DXInclude* include, LPCSTR entry, LPCSTR profile, u32 flags,
                                          ID3DXBuffer** code, ID3DXBuffer** errors, ID3DXConstantTable** table) = 0;
    // 10. Prints the renderer's own counters with the statistics font; nothing by default.
    virtual void Statistics(CGameFont*) {}
    // 11. The shader folder under "$game_shaders$", ending in a path separator.
    virtual LPCSTR shader_path_get() = 0;
    // 12. Shader number index of the loaded level.
    virtual ref_shader level_shader_get(u16 index) = 0;
    // 13. Reserved for the modules.
    virtual void reserved_13() = 0;
    // 14. Visual number index of the loaded level; the level keeps it.
    virtual IRender_Visual* level_visual_get(u32 index) = 0;
    // 15. The sector holding the point, or null.
    virtual IRender_Sector* sector_find(const Fvector3& point) = 0;
    // 16. The main render target.
    virtual IRender_Target* target_get() = 0;
    // 17 to 28. Reserved for the modules.
    virtual void reserved_17() = 0;
    virtual void reserved_18() = 0;
    virtual void reserved_19() = 0;
    virtual void reserved_20() = 0;
    virtual void reserved_21() = 0;
    virtual void reserved_22() = 0;
    virtual void reserved_23() = 0;
    virtual void reserved_24() = 0;
    virtual void reserved_25() = 0;
    virtual void reserved_26() = 0;
    virtual void reserved_27() = 0;
    virtual void reserved_28() = 0;
    // 29. Draws a visible skeleton wallmark this frame; the renderer keeps one reference until done.
    virtual void skeleton_wallmark_add(ref_wallmark wallmark) = 0;
    // 30. A new blender of the class code, or null for a code the renderer does not build.
    virtual IBlender* blender_new(ClassCode code) = 0;
    // 31. Destroys a blender made by blender_new.
    virtual void blender_delete(IBlender*& blender) = 0;
    // 32. Per-object render data for the renderable.
    virtual IRender_ObjectSpecific* ros_new(IRenderable* object) = 0;
    // 33. Destroys per-object render data (never called with null).
    virtual void ros_delete(IRender_ObjectSpecific*& data) = 0;
    // 34. A new light with a reference count of 0.
    virtual IRender_Light* light_create() = 0;
    // 35. Told by each light's destructor before its memory goes; nothing by default.
    virtual void light_destroy(IRender_Light*) {}
    // 36. Reserved for the modules.
    virtual void reserved_36() = 0;
    // 37. Told by each glow's destructor before its memory goes; nothing by default.
    virtual void glow_destroy(IRender_Glow*) {}
    // 38. Reserved for the modules.
    virtual void reserved_38() = 0;
    // 39. A detail model read from the stream; everything needed is copied during the call.
    virtual IRender_DetailModel* detail_model_new(IReader* data) = 0;
    // 40. A new instance of the named model.
    virtual IRender_Visual* visual_new_by_name(LPCSTR name, bool flag) = 0;
    // 41. A visual read from the data under the name; a null reader loads the model by name.
    virtual IRender_Visual* visual_new_from_data(LPCSTR name, IReader* data) = 0;
    // 42. A new instance (copy) of a visual.
    virtual IRender_Visual* visual_instance(IRender_Visual* visual) = 0;
    // 43. Destroys a detail model.
    virtual void detail_model_delete(IRender_DetailModel*& model) = 0;
    // 44. Destroys a visual; null does nothing.
    virtual void visual_delete(IRender_Visual*& visual, bool flag) = 0;
    // 45. Brackets the creation of prefetched objects (false before, true after).
    virtual void prefetch_mark(bool done) = 0;
    // 46. Loads what the models made so far need, when a game starts.
    virtual void visuals_prefetch() = 0;
    // 47. Drops unused models, when a game ends.
    virtual void visuals_clear(bool complete) = 0;
    // 48 to 50. Reserved for the modules.
    virtual void reserved_48() = 0;
    virtual void reserved_49() = 0;
    virtual void reserved_50() = 0;
    // 51. Works out what the frame shows.
    virtual void frame_calculate() = 0;
    // 52. Draws the frame.
    virtual void frame_render() = 0;
    // 53. Screenshot: mode 0 plain, 1 one cube-map face ("1" to "6"), 3 level map under the name.
    virtual void screenshot_make(int mode, LPCSTR name) = 0;
    // 54. Reserved for the modules.
    virtual void reserved_54() = 0;
    // 55. Switches to the far projection (sky and clouds).
    virtual void projection_far() = 0;
    // 56. Switches back to the normal projection.
    virtual void projection_normal() = 0;
    // 57. Reserved for the modules.
    virtual void reserved_57() = 0;
    // 58.
    virtual ~IRender_interface() {}
};

extern IRender_interface* Render;
