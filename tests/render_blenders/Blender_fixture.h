// What the blender tests share: a stand-in Direct3D device in HW.pDevice whose
// call log the tests read, and the debug layer's test mode.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/HW.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkDebug.h"
#include "platform/d3d9/d3d9_control.h"
#include "platform/win32/win32_window.h"
#include "tests/support/TestWindow.h"

namespace blender_test {

inline HWND Window()
{
    static HWND window = test_support::MakeTestWindow("blender_test", 640, 480, 0, 0);
    return window;
}

// A windowed stand-in device in HW.pDevice for the test's life; the call log is cleared after creation.
class DeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Debug.set_test_mode(true);
        ZkD3D_Restore();
        m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = test_support::WindowedPresentParams(Window());
        ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, Window(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_device),
                  D3D_OK);
        HW.pDevice = m_device;
        StandIn::ClearCalls();
    }
    void TearDown() override
    {
        EXPECT_EQ(ZkD3D_RefusedCalls(), m_expectedRefusals) << "calls the Direct3D stand-in refused";
        HW.pDevice = nullptr;
        if (m_device) m_device->Release();
        if (m_d3d) m_d3d->Release();
        ZkD3D_Restore();
        Debug.set_test_mode(false);
    }
    // The device calls since the last clear whose text begins with one of the prefixes.
    static std::vector<std::string> Log(const std::vector<std::string>& prefixes)
    {
        std::vector<std::string> out;
        for (const std::string& c : StandIn::Calls("d3d9"))
            for (const std::string& p : prefixes)
                if (c.compare(0, p.size(), p) == 0) {
                    // Object addresses differ from run to run.
                    out.push_back(c.substr(0, c.find(" -> ")));
                    break;
                }
        return out;
    }

    IDirect3D9* m_d3d = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    u32 m_expectedRefusals = 0; // a test that provokes refusals on purpose says how many
};

// The message of the debug failure that fn raises, or "" when it raises none.
template <class F> std::string FailureOf(F&& fn)
{
    try {
        fn();
    } catch (const zkDebugFailure& f) {
        return f.what();
    }
    return std::string();
}

} // namespace blender_test
