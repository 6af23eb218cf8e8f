// The shader library and the device lifecycle of the resource manager.
//
// "shaders.zk" is a chunked stream: chunk 0 the colour constants, chunk 1 the
// texture matrices, chunk 2 the blenders as nested chunks 0, 1, 2, ... (each a
// 176-byte header and the blender's property stream). Every record is checked
// against what its chunk holds before it is read; a bad record gets a "! "
// line and is skipped, so a damaged library loads what it can.
#include "render/ResourceManager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/Device.h"
#include "kernel/HW.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkFS.h"
#include "platform/core/zkLog.h"
#include "platform/core/zkMemory.h"
#include "platform/core/zkStream.h"
#include "render/R_Backend.h"
#include "render/SH_RT.h"
#include "render/SH_Texture.h"
#include "render/blenders/Blender.h"
#include "visual/Render.h"

namespace {
// Closes a reader when it goes, also when an assertion unwinds the load.
struct ReaderGuard
{
    IReader* r;
    explicit ReaderGuard(IReader* reader) : r(reader) {}
    ~ReaderGuard()
    {
        if (r) r->close();
    }
    ReaderGuard(const ReaderGuard&) = delete;
    ReaderGuard& operator=(const ReaderGuard&) = delete;
    IReader* operator->() const { return r; }
    explicit operator bool() const { return r != nullptr; }
};

// Hands a blender back to the renderer unless it was kept.
struct BlenderGuard
{
    IBlender* b;
    explicit BlenderGuard(IBlender* blender) : b(blender) {}
    ~BlenderGuard() { release(); }
    BlenderGuard(const BlenderGuard&) = delete;
    BlenderGuard& operator=(const BlenderGuard&) = delete;
    void release()
    {
        if (b && Render) Render->blender_delete(b);
        b = nullptr;
    }
};

constexpr size_t kMaxLibraryName = 255;
constexpr size_t kConstantRecord = 4 * sizeof(WaveForm);   // 80 bytes
constexpr size_t kMatrixRecord = 8 + 5 * sizeof(WaveForm); // 108 bytes
constexpr size_t kBlenderHeader = 176;
constexpr size_t kHeaderNameOffset = 8;
constexpr size_t kHeaderNameSize = 128;
constexpr size_t kHeaderVersionOffset = 172;

// The next name of a constant or matrix chunk; false (with a "! " line) when the name is
// unterminated, empty or longer than the library allows.
bool ReadLibraryName(IReader& fs, std::string& name, LPCSTR what)
{
    const char* p = static_cast<const char*>(fs.pointer());
    const size_t left = fs.elapsed();
    const void* end = std::memchr(p, 0, left);
    if (!end) {
        Msg("! Shader library: unterminated %s name", what);
        fs.seek(fs.length());
        return false;
    }
    const size_t len = size_t(static_cast<const char*>(end) - p);
    name.assign(p, len);
    fs.advance(len + 1);
    if (len == 0) {
        Msg("! Shader library: %s without a name", what);
        return false;
    }
    if (len > kMaxLibraryName) {
        Msg("! Shader library: %s name longer than %u characters: '%.64s...'", what, unsigned(kMaxLibraryName),
            name.c_str());
        return false;
    }
    return true;
}
} // namespace

void CResourceManager::OnDeviceCreate(LPCSTR file_name)
{
    IReader* opened = FS.r_open(file_name);
    IReader* F = opened;
    R_ASSERT2(F, file_name);
    if (!F) return;
    ReaderGuard guard(opened);
    const bool has_id = F->length() >= 8;
    if (has_id && 0 == std::memcmp(F->data(), "shENGINE", 8)) FATAL("Unsupported blender library. Compressed?");
    OnDeviceCreate(F);
}

void CResourceManager::OnDeviceCreate(IReader* F)
{
    if (!Device.m_isReady) return;
    LS_Load();

    std::string name;
    if (ReaderGuard fs{F->open_chunk(0)}) {
        while (!fs->eof()) {
            const bool named = ReadLibraryName(*fs.r, name, "constant");
            if (fs->elapsed() < kConstantRecord) {
                Msg("! Shader library: constant '%.64s' is cut short", name.c_str());
                break;
            }
            if (!named) {
                fs->advance(kConstantRecord);
                continue;
            }
            CConstant* C = _CreateConstant(name.c_str());
            C->Load(fs.r);
        }
    }

    if (ReaderGuard fs{F->open_chunk(1)}) {
        while (!fs->eof()) {
            const bool named = ReadLibraryName(*fs.r, name, "matrix");
            if (fs->elapsed() < kMatrixRecord) {
                Msg("! Shader library: matrix '%.64s' is cut short", name.c_str());
                break;
            }
            if (!named) {
                fs->advance(kMatrixRecord);
                continue;
            }
            CMatrix* M = _CreateMatrix(name.c_str());
            M->Load(fs.r);
        }
    }

    if (ReaderGuard fs{F->open_chunk(2)}) {
        for (u32 chunk = 0;; ++chunk) {
            ReaderGuard chunk_reader{fs->open_chunk(chunk)};
            if (!chunk_reader) break;
            if (chunk_reader->length() < kBlenderHeader) {
                Msg("! Shader library: blender %u has no complete header", chunk);
                continue;
            }
            const u8* header = static_cast<const u8*>(chunk_reader->data());
            ClassCode cls;
            std::memcpy(&cls, header, sizeof(cls));
            // The name ends within its field, whatever the file holds.
            char b_name[kHeaderNameSize + 1];
            std::memcpy(b_name, header + kHeaderNameOffset, kHeaderNameSize);
            b_name[kHeaderNameSize] = 0;
            u16 version;
            std::memcpy(&version, header + kHeaderVersionOffset, sizeof(version));

            IBlender* B = Render ? Render->blender_new(cls) : nullptr;
            if (!B) {
                Msg("! Renderer doesn't support blender '%s'", b_name);
                continue;
            }
            // Until the map holds it, the blender goes back to the renderer if a property
            // assertion of its Load unwinds.
            BlenderGuard guard(B);
            if (B->getDescription().version != version) Msg("! Version conflict in shader '%s'", b_name);
            chunk_reader->seek(0);
            B->Load(*chunk_reader.r, version);

            LPSTR key = zk_strdup(b_name);
            const auto I = m_blenders.insert(std::make_pair(key, B));
            if (I.second)
                guard.b = nullptr;
            else {
                // The blender loaded first keeps the name; the second goes back to the renderer.
                Memory.mem_free(key);
                guard.release();
                R_ASSERT2(I.second, "shader.zk - found duplicate name!!!");
            }
        }
    }

    m_textures_description.Load();
}

void CResourceManager::OnDeviceDestroy(BOOL)
{
    if (Device.m_isReady) return;

    m_textures_description.Clear();

    // A matrix or constant still held elsewhere loses only the manager's reference (its
    // last handle frees it later); the assertions are raised once everything is dropped,
    // so that going on past them leaves nothing half done.
    bool matrix_held = false, constant_held = false;
    for (auto& m : m_matrices) {
        CMatrix* M = m.second;
        M->dwFlags &= ~RESOURCE_FLAG_REGISTERED;
        if (1 == M->dwReference)
            DestroyAndFree(M);
        else {
            matrix_held = true;
            M->dwReference--;
        }
    }
    m_matrices.clear();

    for (auto& c : m_constants) {
        CConstant* C = c.second;
        C->dwFlags &= ~RESOURCE_FLAG_REGISTERED;
        if (1 == C->dwReference)
            DestroyAndFree(C);
        else {
            constant_held = true;
            C->dwReference--;
        }
    }
    m_constants.clear();

    for (auto& b : m_blenders) {
        Memory.mem_free(const_cast<char*>(b.first));
        IBlender* B = b.second;
        if (Render) Render->blender_delete(B);
    }
    m_blenders.clear();

    LS_Unload();

    static bool ignore_matrix = false, ignore_constant = false;
    if (matrix_held && !ignore_matrix)
        Debug.fail("1==m->second->dwReference", __FILE__, __LINE__, __PRETTY_FUNCTION__, ignore_matrix);
    if (constant_held && !ignore_constant)
        Debug.fail("1==c->second->dwReference", __FILE__, __LINE__, __PRETTY_FUNCTION__, ignore_constant);
}

void CResourceManager::reset_begin()
{
    if (Render) Render->reset_begin();

    for (SState* S : v_states)
        if (S->state) {
            S->state->Release();
            S->state = nullptr;
        }
    for (auto& rt : m_rtargets)
        rt.second->reset_begin();
    for (auto& rt : m_rtargets_c)
        rt.second->reset_begin();

    RCache.QuadIB_prev = RCache.QuadIB;
    if (RCache.QuadIB) RCache.QuadIB->Release();
    RCache.QuadIB = nullptr;
    RCache.index_stream.reset_begin();
    RCache.vertex_stream.reset_begin();
}

void CResourceManager::reset_end()
{
    // The reset device holds none of the states the cache remembers.
    RCache.OnDeviceReset();
    RCache.vertex_stream.Create();
    RCache.index_stream.Create();
    if (HW.pDevice) HW.pDevice->EvictManagedResources();
    RCache.CreateQuadIB();

    // Only a buffer that existed is matched: a geometry without an index buffer must not
    // pick up the stream's new one because the old one was null too.
    IDirect3DVertexBuffer9* old_vb = RCache.vertex_stream.pVB_prev;
    IDirect3DIndexBuffer9* old_ib = RCache.index_stream.pIB_prev;
    IDirect3DIndexBuffer9* old_quad = RCache.QuadIB_prev;
    for (SGeometry* G : v_geoms) {
        if (old_vb && G->vb == old_vb) G->vb = RCache.vertex_stream.Buffer();
        if (old_ib && G->ib == old_ib)
            G->ib = RCache.index_stream.Buffer();
        else if (old_quad && G->ib == old_quad)
            G->ib = RCache.QuadIB;
    }

    {
        zk_vector<CRT*> rt;
        for (auto& r : m_rtargets)
            rt.push_back(r.second);
        std::stable_sort(rt.begin(), rt.end(), [](const CRT* a, const CRT* b) { return a->_order < b->_order; });
        for (CRT* r : rt)
            r->create(*r->cName, r->dwWidth, r->dwHeight, r->fmt);
    }
    {
        zk_vector<CRTC*> rt;
        for (auto& r : m_rtargets_c)
            rt.push_back(r.second);
        std::stable_sort(rt.begin(), rt.end(), [](const CRTC* a, const CRTC* b) { return a->_order < b->_order; });
        for (CRTC* r : rt)
            r->create(*r->cName, r->dwSize, r->fmt);
    }

    for (SState* S : v_states)
        S->state = S->state_code.record();

    if (Render) Render->reset_end();
}
