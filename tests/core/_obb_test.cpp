// Oriented box: frame matrix and placement by a transform.
#include "core/_obb.h"

#include <gtest/gtest.h>

TEST(obb, GetTransformAppendsTheCentre)
{
    Fobb b;
    Fmatrix33 r;
    r.set(Fvector3{0, 0, -1}, Fvector3{0, 1, 0}, Fvector3{1, 0, 0});
    b.set(r, Fvector3{4, 5, 6}, Fvector3{1, 2, 3});
    Fmatrix m;
    b.GetTransform(m);
    Fmatrix expected;
    expected.set(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 4, 5, 6, 1);
    EXPECT_TRUE(m.similar(expected, 0.f));
}

TEST(obb, TransformRotatesAndMovesTheCentre)
{
    Fobb src;
    src.identity();
    src.m_translate.set(1, 0, 0);
    src.m_halfsize.set(1, 2, 3);

    Fmatrix m;
    m.SetRotationY(PI_DIV_2);
    m.translate_over(Fvector3{0, 0, 5});
    Fobb dst;
    dst.Transform(src, m);
    EXPECT_TRUE(dst.m_translate.similar(Fvector3{0, 0, 4}, 1e-6f)); // (1, 0, 0) turned to -z, then moved
    EXPECT_EQ(dst.m_halfsize, (Fvector3{1, 2, 3}));
    Fmatrix33 rot;
    rot.set(m);
    EXPECT_TRUE(dst.m_rotate.similar(rot, 0.f));

    // A second placement composes: src rotation x the new 3 x 3.
    Fobb twice;
    twice.Transform(dst, m);
    Fmatrix m2;
    m2.mul_43(m, m);
    Fobb direct;
    direct.Transform(src, m2);
    EXPECT_TRUE(twice.m_rotate.similar(direct.m_rotate, 1e-6f));
    EXPECT_TRUE(twice.m_translate.similar(direct.m_translate, 1e-5f));

    // The placed box agrees with its frame matrix on the corners.
    Fmatrix frame;
    dst.GetTransform(frame);
    Fvector3 corner;
    frame.transform_tiny(corner, Fvector3{0.99f, 1.99f, 2.99f});
    EXPECT_TRUE(dst.contains(corner));
    frame.transform_tiny(corner, Fvector3{1.1f, 2, 3});
    EXPECT_FALSE(dst.contains(corner));
}

// A turned box placed by a transform with another turn: each of the box's axes
// is turned by the transform (src rotation x the transform's 3 x 3, not the
// reverse), and its centre is placed as a point.
TEST(obb, TransformTurnsEachAxisOfATurnedBox)
{
    struct Case
    {
        const char* name;
        Fvector3 srcAngles; // of the box's own rotation
        Fvector3 mAngles;   // of the transform's rotation
        Fvector3 move;      // the transform's translation
    };
    const Case cases[] = {
        {"x then y", {PI_DIV_2, 0, 0}, {0, PI_DIV_2, 0}, {0, 0, 5}},
        {"z then x", {0, 0, PI_DIV_4}, {PI_DIV_3, 0, 0}, {1, -2, 3}},
        {"mixed", {0.3f, -1.1f, 0.7f}, {-0.4f, 0.9f, 2.f}, {-4, 0.5f, 8}},
    };
    for (const Case& c : cases) {
        Fmatrix srcFrame, m;
        srcFrame.SetRotationAngles(c.srcAngles);
        m.SetRotationAngles(c.mAngles);
        m.translate_over(c.move);
        Fobb src;
        Fmatrix33 r;
        r.set(srcFrame);
        src.set(r, Fvector3{1, 2, 3}, Fvector3{0.5f, 1, 2});

        Fobb dst;
        dst.Transform(src, m);
        Fvector3 axis;
        m.transform_dir(axis, src.m_rotate.i);
        EXPECT_TRUE(dst.m_rotate.i.similar(axis, 1e-6f)) << c.name;
        m.transform_dir(axis, src.m_rotate.j);
        EXPECT_TRUE(dst.m_rotate.j.similar(axis, 1e-6f)) << c.name;
        m.transform_dir(axis, src.m_rotate.k);
        EXPECT_TRUE(dst.m_rotate.k.similar(axis, 1e-6f)) << c.name;
        Fvector3 centre;
        m.transform_tiny(centre, src.m_translate);
        EXPECT_TRUE(dst.m_translate.similar(centre, 1e-5f)) << c.name;

        // A point near a corner, in the box's own frame, lands inside the placed box.
        Fmatrix frame, placed;
        src.GetTransform(frame);
        placed.mul_43(frame, m);
        Fvector3 p;
        placed.transform_tiny(p, Fvector3{0.49f, -0.99f, 1.99f});
        EXPECT_TRUE(dst.contains(p)) << c.name;
        placed.transform_tiny(p, Fvector3{0.49f, -0.99f, 2.01f});
        EXPECT_FALSE(dst.contains(p)) << c.name;
    }
}
