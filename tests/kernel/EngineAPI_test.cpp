// Module loading with the real modules: which renderer loads and what the log
// says, the assertions for missing modules and entry points, the factory and
// the profiler entries.
#include "kernel/EngineAPI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "kernel/zk_ioc_cmd.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkCore.h"
#include "tests/kernel/ModuleDir_fixture.h"
#include "visual/Render.h"

namespace {

// Runs the module loader against real modules placed in a folder and checks which ones load, what
// is logged and what is asserted. A test first fills a ModuleDir, sets the renderer flag and the
// command line, and only then calls Initialize, because its result depends on all three. Results
// are read from the loader's handles, the global Render, the captured log and the recorded win32
// calls. The device flags, renderer index and command line are process-wide, so the fixture saves
// them before each test and puts them back afterwards.
class EngineAPITest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Debug.set_test_mode(true);
        m_savedFlags = psDeviceFlags.get();
        m_savedIndex = psRendererIndex;
        m_savedParams = Core.Params;
        Core.SetParams("");
        StandIn::ClearCalls();
    }
    // Runs after tests that have already called Destroy and after ones whose Initialize threw, so
    // Destroy must accept a second call and a partly loaded state.
    void TearDown() override
    {
        m_api.Destroy();
        psDeviceFlags.assign(m_savedFlags);
        psRendererIndex = m_savedIndex;
        Core.SetParams(m_savedParams.c_str());
    }

    // The loader's own log lines, in order.
    std::vector<std::string> LoaderLines() const
    {
        std::vector<std::string> lines;
        // rfind with position 0 matches only at the start of the line, so a line that merely
        // mentions a module further in is left out.
        for (const std::string& line : m_log.Lines())
            if (line.rfind("Loading DLL:", 0) == 0 || line.rfind("...Failed", 0) == 0) lines.push_back(line);
        return lines;
    }
    // The message of the assertion Initialize fails with, or "" when it succeeds.
    std::string InitializeFailure()
    {
        // Only the debug layer's failure is caught; another exception type would escape and fail
        // the test. A wrong kind is recorded without stopping, so the caller still gets the
        // message to compare.
        try {
            m_api.Initialize();
        } catch (const zkDebugFailure& failure) {
            EXPECT_EQ(failure.kind(), zkDebugFailure::fail_assert);
            return failure.what();
        }
        return std::string();
    }

    ModuleDir m_dir;
    LogCaptureScope m_log;
    CEngineAPI m_api;
    u32 m_savedFlags = 0;
    u32 m_savedIndex = 0;
    std::string m_savedParams;
};

TEST_F(EngineAPITest, ConstructorLeavesEverythingUnboundAndTheProfilerCallable)
{
    CEngineAPI api;
    EXPECT_EQ(api.hGame, nullptr);
    EXPECT_EQ(api.hRender, nullptr);
    EXPECT_EQ(api.hTuner, nullptr);
    EXPECT_EQ(api.pCreate, nullptr);
    EXPECT_EQ(api.pDestroy, nullptr);
    // These two stop the test on null, since the calls below go through the pointers. Initialize
    // has not run, so the constructor alone must have set them.
    ASSERT_NE(api.tune_pause, nullptr);
    ASSERT_NE(api.tune_resume, nullptr);
    api.tune_pause();
    api.tune_resume();
}

struct RendererCase
{
    const char* what;
    bool secondWanted;              // device flag 0x80000 before loading
    bool secondPresent;             // zkRender_R2 in the module folder
    int dxLevel;                    // of the renderer that sets Render
    bool flagAfter;                 // device flag 0x80000 after loading
    u32 indexAfter;                 // psRendererIndex after loading (it starts at 2)
    std::vector<std::string> lines; // the loader's log lines
};

// Each case uses its own loader and folder, with the fixture's m_api left unloaded. In the second
// case zkRender_R2 fails to load, so the loader clears the flag, sets the index to 0 and takes
// zkRender_R1, which leaves four log lines instead of two.
TEST_F(EngineAPITest, ChoosesTheRendererByTheDeviceFlagAndFallsBackToTheFirst)
{
    const RendererCase cases[] = {
        {"second wanted and present",
         true,
         true,
         90,
         true,
         2,
         {"Loading DLL: zkRender_R2.dll", "Loading DLL: zkGame.dll"}},
        {"second wanted and missing",
         true,
         false,
         10,
         false,
         0,
         {"Loading DLL: zkRender_R2.dll", "...Failed - incompatible hardware.", "Loading DLL: zkRender_R1.dll",
          "Loading DLL: zkGame.dll"}},
        {"first wanted, both present",
         false,
         true,
         10,
         false,
         0,
         {"Loading DLL: zkRender_R1.dll", "Loading DLL: zkGame.dll"}},
    };
    for (const RendererCase& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleDir dir;
        dir.Add("zkRender_R1");
        dir.Add("zkGame");
        if (c.secondPresent) dir.Add("zkRender_R2");
        psDeviceFlags.Set(rsR2, c.secondWanted ? TRUE : FALSE);
        // Starting from 2 makes the 0 expected with the first renderer visible as a write by the
        // loader.
        psRendererIndex = 2;
        // The log and the call record span the whole loop. Without clearing both, the first case's
        // zkRender_R2 lines would break the later comparisons.
        m_log.Clear();
        StandIn::ClearCalls();

        CEngineAPI api;
        api.Initialize();
        EXPECT_NE(api.hRender, nullptr);
        EXPECT_NE(api.hGame, nullptr);
        ASSERT_NE(Render, nullptr);
        EXPECT_EQ(Render->required_dx_level(), c.dxLevel);
        EXPECT_EQ(psDeviceFlags.Test(rsR2) != 0, c.flagAfter);
        EXPECT_EQ(psRendererIndex, c.indexAfter);
        EXPECT_EQ(LoaderLines(), c.lines);
        // The second renderer is present in this case, so finding no call that names it shows that
        // it was never tried, not that it failed to load.
        if (!c.secondWanted) {
            for (const std::string& call : StandIn::Calls("win32"))
                EXPECT_EQ(call.find("zkRender_R2"), std::string::npos) << call;
        }
        api.Destroy();
        EXPECT_EQ(Render, nullptr);
    }
}

TEST_F(EngineAPITest, DestroyUnloadsTheGameBeforeTheRendererAndForgetsTheFactory)
{
    m_dir.Add("zkRender_R1");
    m_dir.Add("zkGame");
    psDeviceFlags.Set(rsR2, FALSE);
    m_api.Initialize();
    StandIn::ClearCalls();
    // An event still alive during Destroy gives the dump something to print; its name appears
    // there in upper case. The log is cleared after the creation, so the line must come from
    // Destroy.
    CEvent* live = Engine.m_events.Create("loader:live");
    m_log.Clear();
    m_api.Destroy();
    EXPECT_TRUE(m_log.Contains("* [1] LOADER:LIVE")) << "unloading the modules dumps the events";
    Engine.m_events.Destroy(live);

    EXPECT_EQ(m_api.hGame, nullptr);
    EXPECT_EQ(m_api.hRender, nullptr);
    EXPECT_EQ(m_api.pCreate, nullptr);
    EXPECT_EQ(m_api.pDestroy, nullptr);
    EXPECT_EQ(Render, nullptr);
    std::vector<std::string> frees;
    for (const std::string& call : StandIn::Calls("win32"))
        if (call.rfind("FreeLibrary", 0) == 0) frees.push_back(call);
    // Comparing whole vectors checks the order and also that each module is freed exactly once.
    EXPECT_EQ(frees, (std::vector<std::string>{"FreeLibrary zkGame.so ok", "FreeLibrary zkRender_R1.so ok"}));
}

struct MissingCase
{
    const char* what;
    // The two names differ when one module poses as another: zkCPU_Pipe offered as zkGame loads,
    // but has no factory entry.
    std::vector<std::pair<std::string, std::string>> modules; // offered name, built module
    const char* params;                                       // command line
    // The parts include the location, such as EngineAPI:58, so they must be updated when the
    // assertion's reported position changes.
    std::vector<std::string> expected;                        // parts of the assertion message
};

TEST_F(EngineAPITest, AMissingModuleOrEntryPointIsTheLoadersAssertion)
{
    // Each case gets one check further than the one before: renderer, game module, factory,
    // profiler module, profiler entry. The last two need -tune on the command line.
    const MissingCase cases[] = {
        {"no renderer at all",
         {{"zkGame", "zkGame"}},
         "",
         {"Assertion failed: hRender\n", "At: EngineAPI:58, CEngineAPI::Initialize"}},
        {"no game module",
         {{"zkRender_R1", "zkRender_R1"}},
         "",
         {"Assertion failed: hGame\n",
          "Description: Game DLL raised exception during loading or there is no game DLL at all",
          "At: EngineAPI:67, CEngineAPI::Initialize"}},
        {"game module without its factory",
         {{"zkRender_R1", "zkRender_R1"}, {"zkGame", "zkCPU_Pipe"}},
         "",
         {"Assertion failed: pCreate\n", "At: EngineAPI:68, CEngineAPI::Initialize"}},
        {"-tune without the profiler",
         {{"zkRender_R1", "zkRender_R1"}, {"zkGame", "zkGame"}},
         "-tune",
         {"Assertion failed: hTuner\n", "Description: Intel vTune is not installed",
          "At: EngineAPI:80, CEngineAPI::Initialize"}},
        {"-tune with a profiler lacking its entries",
         {{"zkRender_R1", "zkRender_R1"}, {"zkGame", "zkGame"}, {"vTuneAPI", "zkCPU_Pipe"}},
         "-tune",
         {"Assertion failed: tune_pause\n", "At: EngineAPI:82, CEngineAPI::Initialize"}},
    };
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleDir dir;
        for (const auto& [name, built] : c.modules)
            dir.AddAs(name, built);
        psDeviceFlags.Set(rsR2, FALSE);
        Core.SetParams(c.params);
        const std::string message = InitializeFailure();
        // If Initialize unexpectedly succeeds, the message is empty and every part is reported as
        // missing.
        for (const std::string& part : c.expected)
            EXPECT_NE(message.find(part), std::string::npos) << message;
        // A failed Initialize can leave modules loaded, for example the renderer when the game is
        // missing. They are released here so that the next case starts unloaded.
        m_api.Destroy();
    }
}

TEST_F(EngineAPITest, WithoutTuneTheProfilerIsNotLoadedAndItsEntriesDoNothing)
{
    m_dir.Add("zkRender_R1");
    m_dir.Add("zkGame");
    // The profiler is offered on purpose, so its absence from the log is the loader's choice. This
    // substitute lacks the entries, so loading it as -tune does would end in an assertion.
    m_dir.AddAs("vTuneAPI", "zkCPU_Pipe");
    psDeviceFlags.Set(rsR2, FALSE);
    m_api.Initialize();
    EXPECT_FALSE(m_api.tune_active);
    EXPECT_EQ(m_api.hTuner, nullptr);
    m_api.tune_pause();
    m_api.tune_resume();
    for (const std::string& line : m_log.Lines())
        EXPECT_EQ(line.find("vTuneAPI"), std::string::npos) << line;
}

TEST_F(EngineAPITest, TheFactoryMakesObjectsByClassCode)
{
    m_dir.Add("zkRender_R1");
    m_dir.Add("zkGame");
    psDeviceFlags.Set(rsR2, FALSE);
    m_api.Initialize();
    ASSERT_NE(m_api.pCreate, nullptr);
    ASSERT_NE(m_api.pDestroy, nullptr);

    DLL_Pure* object = m_api.pCreate(ClassCodeOf("DLL_PURE"));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->cls_code, ClassCodeOf("DLL_PURE"));
    // The object goes back through the module's own destroy entry, not delete, and before TearDown
    // unloads that module.
    m_api.pDestroy(object);
}

TEST_F(EngineAPITest, AFactoryThatMakesNothingIsAFatalErrorNamingTheCode)
{
    m_dir.Add("zkRender_R1");
    m_dir.Add("zkGame");
    psDeviceFlags.Set(rsR2, FALSE);
    m_api.Initialize();
    try {
        m_api.pCreate(ClassCodeOf("NO_CLASS"));
        FAIL() << "a null object was handed out";
    } catch (const zkDebugFailure& failure) {
        // The kind is fatal here, unlike the assertions for missing modules, and the message must
        // name the code that was asked for.
        EXPECT_EQ(failure.kind(), zkDebugFailure::fail_fatal);
        EXPECT_NE(std::string(failure.what()).find("'NO_CLASS'"), std::string::npos) << failure.what();
    }
}

} // namespace
