// Models the renderer stand-ins cannot use are refused with a fatal error
// that names the model, and nothing made of them is left behind (the
// sanitizer build checks the heap, the stand-in counts the device objects),
// nor is the skinning option left set for the shaders made next.
#include "tests/render_common/ModelRender_fixture.h"

namespace model_test {
namespace {

class ModelRefusalTest : public ModelRenderTest
{
};

// A static triangle with the lines given added.
std::string Triangle(const std::string& extra)
{
    return "type static\ntexture \"t\" \"models\\model\"\nvertex 0 0 0  0 1 0  0 0\nvertex 0 1 0  0 1 0  0 1\n"
           "vertex 1 0 0  0 1 0  1 0\nface 0 1 2\n" +
           extra;
}

// A child description ("child {" ...) whose lines are not checked, with lines added.
std::string Unchecked(const std::string& child, const std::string& extra = "")
{
    return "child {\n unchecked\n" + extra + child.substr(8);
}

TEST_F(ModelRefusalTest, MalformedModelsAreRefusedByName)
{
    const struct
    {
        const char* what;
        std::string description;
        const char* says; // part of the message
    } cases[] = {
        {"no header", Triangle("no_header\n"), "no header"},
        {"unknown kind", Triangle("type 7\n"), "unknown kind 7"},
        {"other vertex format", Triangle("fvf 0x142\nunchecked\n"), "format"},
        {"more vertices than the chunk holds", Triangle("vertex_count 4\n"), "vertices"},
        {"a huge vertex count", Triangle("vertex_count 0x80000000\n"), "vertices"},
        {"indices not in triangles", Triangle("index_count 2\n"), "not whole triangles"},
        {"more indices than the chunk holds", Triangle("index_count 6\n"), "indices"},
        {"an index past the vertices", Triangle("face 0 1 3\nunchecked\n"), "has 3 vertices"},
        {"no vertex chunk", "type static\ntexture \"t\" \"models\\model\"\n", "no vertices"},
        {"no index chunk", "type static\ntexture \"t\" \"models\\model\"\nvertex 0 0 0  0 1 0  0 0\n", "no indices"},
        {"a bad child of a hierarchy", "type hierarchy\nchild {\n" + Triangle("index_count 2\n") + "}\n",
         "models\\bad:1"},
        {"a level visual the level lacks", "type hierarchy\nlevel_visuals 0 5\n", "level visual 0"},
        {"a skinned part with a bone the skeleton lacks", SkeletonDescription(2, Unchecked(Skinned1W(0, 1, 0, 5))),
         "bone 5"},
        {"a skinned part with another vertex type",
         SkeletonDescription(2, Unchecked(Skinned1W(0, 1, 0, 1), " vertex_type 0x12345678\n")), "models\\bad:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<u8> bytes = ModelBytes(c.description);
        if (bytes.empty()) continue;
        IRender_Visual* v = nullptr;
        const std::string message = Refusal([&] { v = FromBytes("models\\bad.ogf", bytes); });
        EXPECT_EQ(v, nullptr);
        if (v) m_render->visual_delete(v, false);
        EXPECT_NE(message.find("models\\bad"), std::string::npos) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_TRUE(m_render->Models().Roots().empty());
        EXPECT_EQ(NewObjects(), 0u) << "a refused model left device objects";
        EXPECT_EQ(Render->m_skinning, -1);
    }
}

TEST_F(ModelRefusalTest, NestingPastTheLimitIsRefused)
{
    std::string d = Triangle("");
    for (int i = 0; i < 70; ++i)
        d = "type hierarchy\nchild {\n" + d + "}\n";
    const std::string message = Refusal([&] { FromData("models\\deep.ogf", d); });
    EXPECT_NE(message.find("nests more than 64"), std::string::npos) << message;
    EXPECT_EQ(NewObjects(), 0u);
}

TEST_F(ModelRefusalTest, AnEmptyMeshLoadsAndDrawsNothing)
{
    IRender_Visual* v =
        FromData("models\\empty.ogf", "type static\nraw 3 12 01 00 00 00 00 00 00\nraw 4 00 00 00 00\n");
    ASSERT_NE(v, nullptr);
    StandIn::ClearCalls();
    m_render->frame_render();
    EXPECT_TRUE(CallsStarting("DrawIndexedPrimitive").empty());
    m_render->visual_delete(v, false);
}

} // namespace
} // namespace model_test
