// Skeletons for tests: models written by the OGF writer from descriptions and
// loaded by the renderer stand-ins' own visuals (skinned children included),
// through a recording renderer that counts what is made and deleted.
//
// A loaded model is kept by the fixture and released before it is deleted
// (as the renderer's model pool does); copies are made and deleted through
// `Render` as objects get them.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/zk_alloc.h"
#include "modules/render_common/SkeletonVisual.h"
#include "modules/render_common/Visuals.h"
#include "platform/core/zkDebug.h"
#include "platform/core/zkStream.h"
#include "tests/support/RecordingRender.h"
#include "tools/lib/OgfWriter.h"
#include "visual/OGF_Format.h"
#include "visual/SkeletonCustom.h"
#include "visual/SkeletonX.h"

namespace skeleton_test {

// A skeleton that counts the hook run before every time test.
class CountingSkeleton : public zk_render::CSkeletonVisual
{
public:
    int m_hooks = 0;
    void OnCalculateBones() override { ++m_hooks; }
};

// The renderer's visual for a header type, with skeletons that count their hook.
inline IRender_Visual* MakeVisual(u32 type)
{
    if (type == MT_SKELETON) return NewObject<CountingSkeleton>();
    return zk_render::CreateVisual(type);
}

// A model file in memory.
class ModelFile
{
public:
    explicit ModelFile(const std::string& description)
    {
        std::string error;
        m_ok = WriteOgfDescription(description, m_writer, error);
        EXPECT_TRUE(m_ok) << error;
    }
    // A model made in code (possibly malformed on purpose).
    explicit ModelFile(const SOgfModel& model) : m_ok(true) { WriteOgfModel(m_writer, model); }
    bool ok() const { return m_ok; }
    IReader reader() const { return IReader(m_writer.pointer(), m_writer.size()); }

private:
    CMemoryWriter m_writer;
    bool m_ok = false;
};

class SkeletonFixture : public ::testing::Test
{
protected:
    test_support::RecordingRender render;

    void SetUp() override
    {
        Debug.set_test_mode(true);
        render.m_make = [this](LPCSTR name, IReader* data) -> IRender_Visual* {
            if (!data) return nullptr; // a level-of-detail model by name: recorded, not made
            ogf_header header = {};
            if (data->r_chunk(OGF_HEAD, &header, sizeof(header)) < 2) return nullptr;
            IRender_Visual* v = MakeVisual(header.type);
            if (!v) return nullptr;
            try {
                v->Load(name, data, 0);
            } catch (...) {
                if (m_releaseRefused)
                    zk_render::DestroyVisual(v);
                else
                    DestroyAndFree(v);
                throw;
            }
            return v;
        };
        render.m_instance = [](IRender_Visual* from) -> IRender_Visual* {
            IRender_Visual* v = dynamic_cast<test_support::RecordedVisual*>(from)
                                    ? NewObject<test_support::RecordedVisual>()
                                    : MakeVisual(from->m_type);
            if (v) v->Copy(from);
            return v;
        };
    }
    void TearDown() override
    {
        for (IRender_Visual* model : m_models) {
            model->Release();
            IRender_Visual* v = model;
            render.visual_delete(v, false);
        }
        m_models.clear();
        EXPECT_TRUE(render.m_foreignDeleted.empty());
        Debug.set_ignore_assertions(false);
        Debug.set_test_mode(false);
    }

    // Loads a model as the renderer does (null when the file or the load fails).
    CKinematics* Load(const std::string& description, const char* name = "models\\test.ogf")
    {
        ModelFile file(description);
        if (!file.ok()) return nullptr;
        return Load(file, name);
    }
    CKinematics* Load(const ModelFile& file, const char* name = "models\\test.ogf")
    {
        IReader r = file.reader();
        IRender_Visual* v = render.visual_new_from_data(name, &r);
        if (!v) return nullptr;
        m_models.push_back(v);
        return v->dcast_PKinematics();
    }
    // A new instance of a loaded model, as an object gets it.
    CountingSkeleton* Instance(CKinematics* model)
    {
        return dynamic_cast<CountingSkeleton*>(render.visual_instance(model));
    }
    void Delete(CKinematics* instance)
    {
        IRender_Visual* v = instance;
        render.visual_delete(v, false);
    }

    std::vector<IRender_Visual*> m_models;
    // A refused model is released before it is deleted, as the stand-in renderer does; a renderer
    // that only deletes it must lose nothing either.
    bool m_releaseRefused = true;
};

// Bind-pose checks.
inline bool Near(const Fmatrix& a, const Fmatrix& b, float eps = 1e-5f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::abs(a.m[r][c] - b.m[r][c]) > eps) return false;
    return true;
}

inline std::string Rows(const Fmatrix& m)
{
    std::string s;
    for (int r = 0; r < 4; ++r) {
        s += "(";
        for (int c = 0; c < 4; ++c)
            s += std::to_string(m.m[r][c]) + (c < 3 ? " " : ")");
    }
    return s;
}

} // namespace skeleton_test
