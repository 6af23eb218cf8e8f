// What the shader compiler takes from the texture descriptions: the detail
// texture's name and binder, and the usage bits as the element's detail flags
// (none without usage words).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ResourceManager_fixture.h"
#include "platform/core/zkIni.h"
#include "platform/core/zkStream.h"
#include "render/TextureDescrManager.h"

using namespace rm_test;

namespace {

// A blender that allows a detail texture and records nothing.
class CDetailedBlender : public IBlender
{
public:
    CDetailedBlender() { std::strcpy(oT_Name, "$base0"); }
    LPCSTR getRemark() override { return "detailed"; }
    BOOL reserved_6() override { return FALSE; }
    BOOL canBeDetailed() override { return TRUE; }
};

class DetailCompileTest : public ResourceManagerTest
{
};

} // namespace

TEST_F(DetailCompileTest, UsageBitsOfTheDetailRecordBecomeTheElementsDetailFlags)
{
    const std::string text = "[association]\n"
                             "none = dt_a,1.0\n"
                             "diffuse = dt_b,2.0 usage[diffuse]\n"
                             "bump = dt_c,3.0 usage[bump]\n"
                             "both = dt_d,4.0 usage[diffuse_or_bump]\n";
    IReader F(text.data(), text.size());
    CInifile ini(&F);
    RM().m_textures_description.LoadLTX(ini);
    const struct
    {
        const char* texture;
        const char* detail; // null: not confirmed
        BOOL diffuse, bump;
    } cases[] = {
        {"none", "dt_a", FALSE, FALSE}, {"diffuse", "dt_b", TRUE, FALSE},       {"bump", "dt_c", FALSE, TRUE},
        {"both", "dt_d", TRUE, TRUE},   {"undescribed", nullptr, FALSE, FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texture);
        CBlender_Compile C;
        C.texture_names.push_back(shared_str(c.texture));
        CDetailedBlender B;
        ShaderElement e;
        C.blender = &B;
        C.detail = TRUE;
        C._cpp_Compile(&e);
        EXPECT_EQ(C.detail, c.detail ? TRUE : FALSE);
        if (c.detail) {
            ASSERT_NE(C.detail_name, nullptr);
            EXPECT_STREQ(C.detail_name, c.detail);
            EXPECT_NE(C.detail_setup, nullptr);
        } else {
            EXPECT_EQ(C.detail_name, nullptr);
        }
        EXPECT_EQ(C.detail_diffuse, c.diffuse);
        EXPECT_EQ(C.detail_bump, c.bump);
    }
}
