// Shared set-up of the render-device tests: the debug layer's test mode, a
// file system with "$game_data$" in a temporary folder, the Direct3D stand-in
// back to its default adapter, a windowed 800x600 mode, and helpers that
// create the device headless and read the log and the stand-in's records.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernel/Device.h"
#include "kernel/HW.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkCore.h"
#include "platform/d3d9/d3d9_control.h"
#include "platform/win32/windows.h"
#include "tests/support/TestShaderLibrary.h"

extern u32 psCurrentVidMode[2];

namespace device_test {

// Lines logged while alive.
class LogCapture
{
public:
    std::vector<std::string> Lines() const { return m_scope.Lines(); }
    void Clear() { m_scope.Clear(); }
    // Index of the first line that starts with the prefix after index from, or -1.
    int Find(const std::string& prefix, int from = 0) const
    {
        const std::vector<std::string> l = Lines();
        for (size_t i = size_t(std::max(from, 0)); i < l.size(); ++i)
            if (l[i].compare(0, prefix.size(), prefix) == 0) return int(i);
        return -1;
    }
    bool Has(const std::string& prefix) const { return Find(prefix) >= 0; }

private:
    LogCaptureScope m_scope;
};

// Calls recorded by one stand-in layer that start with the prefix.
inline std::vector<std::string> CallsStarting(LPCSTR layer, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& c : StandIn::Calls(layer))
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

class DeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Debug.set_test_mode(true);
        char pattern[] = "/tmp/zk_device_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        std::filesystem::create_directories(m_dir / "data");
        std::ofstream(m_dir / "fs.ltx") << "$game_data$ = data\\\n";
        FS._initialize((m_dir / "fs.ltx").c_str());
        Core.SetParams(Params());
        // The resource manager loads this library when the device is created.
        ASSERT_TRUE(test_support::WriteDeviceShaderLibrary((m_dir / "data" / "shaders.zk").string()));
        m_render = std::make_unique<test_support::ScopedBlenderRender>();

        ZkD3D_Restore();
        // The stand-in counts the swap chain's own surfaces as default-pool resources
        // that block a reset; the device's resets are checked by their results instead.
        ZkD3D_SetStrictReset(FALSE);
        Win32_ResetMessages();
        StandIn::ClearCalls();
        StandIn::ClearFailures();
        psDeviceFlags.flags = 0x1C641 & ~u32(rsFullscreen);
        psCurrentVidMode[0] = 800;
        psCurrentVidMode[1] = 600;
        psCurrentBPP = 32;
        HW.m_resetTimeoutMs = 30000;
    }

    void TearDown() override
    {
        Device.Destroy();
        m_render.reset();
        if (HW.pD3D) HW.DestroyDevice();
        g_pauseMngr.Pause(FALSE);
        ZkD3D_Restore();
        StandIn::ClearFailures();
        FS._destroy();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        Core.SetParams("");
        psDeviceFlags.flags = 0x1C641;
    }

    // The command line the device is made under.
    virtual const char* Params() const { return ""; }

    // Window, forcing switches and the device, as start-up makes them.
    void CreateDevice()
    {
        Device.Initialize();
        Device.Create();
        ASSERT_TRUE(Device.m_isReady);
    }

    std::filesystem::path m_dir;
    std::unique_ptr<test_support::ScopedBlenderRender> m_render;
};

} // namespace device_test
