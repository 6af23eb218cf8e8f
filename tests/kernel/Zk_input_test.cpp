// Input: key and mouse sequences on a fake clock, the receiver stack, Alt+F4,
// exclusivity and key names, through the DirectInput stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/Device.h"
#include "kernel/Engine.h"
#include "kernel/Zk_input.h"
#include "platform/core/StandIn.h"
#include "platform/core/zkCore.h"
#include "platform/dinput/dinput_control.h"

namespace {

u64 g_fakeMs = 0;
u64 FakeTicks()
{
    return g_fakeMs;
}
DWORD FakeMs()
{
    return DWORD(g_fakeMs);
}

// Writes down every event it gets, as "name args".
class CRecorder : public IInputReceiver
{
public:
    explicit CRecorder(std::string tag = "") : m_tag(std::move(tag)) {}
    // Logs before calling the base, because the base call sends the releases and axis stops for
    // held input. The log therefore reads "deactivate", "release 17", "stop 0 0", "stop 4 0".
    void IR_OnDeactivate() override
    {
        Add("deactivate");
        IInputReceiver::IR_OnDeactivate();
    }
    void IR_OnActivate() override { Add("activate"); }
    void IR_OnMousePress(int b) override { Add("mpress " + std::to_string(b)); }
    void IR_OnMouseRelease(int b) override { Add("mrelease " + std::to_string(b)); }
    void IR_OnMouseHold(int b) override { Add("mhold " + std::to_string(b)); }
    void IR_OnMouseWheel(int d) override { Add("wheel " + std::to_string(d)); }
    void IR_OnMouseMove(int x, int y) override { Add("move " + std::to_string(x) + " " + std::to_string(y)); }
    void IR_OnMouseStop(int axis, int v) override { Add("stop " + std::to_string(axis) + " " + std::to_string(v)); }
    void IR_OnKeyboardPress(int k) override { Add("press " + std::to_string(k)); }
    void IR_OnKeyboardRelease(int k) override { Add("release " + std::to_string(k)); }
    void IR_OnKeyboardHold(int k) override { Add("hold " + std::to_string(k)); }

    // The swap leaves the log empty, so each call returns just the events since the previous one.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(m_events);
        return out;
    }
    std::vector<std::string>* m_shared = nullptr; // a log shared by several receivers

private:
    // The receiver's own log stays untagged; only the shared copy carries the tag, which lets a
    // test check the order of events across receivers.
    void Add(const std::string& e)
    {
        m_events.push_back(e);
        if (m_shared) m_shared->push_back(m_tag + e);
    }
    std::string m_tag;
    std::vector<std::string> m_events;
};

typedef std::vector<std::string> Events;

class InputTest : public ::testing::Test
{
protected:
    // The clocks must be in place before CInput is made and before any event is stamped. The last
    // Take drops the "activate" that capturing m_rec produces, so tests start with an empty log.
    void SetUp() override
    {
        Debug.set_test_mode(true);
        g_fakeMs = 1000;
        CPU::SetClock(FakeTicks, 1000);
        DInput_SetClock(FakeMs);
        // The timer starts while the fake clock reads 1000, so it counts from 0 there; the offset
        // of 1000 on the next line brings the sum back to the fake time.
        Device.m_continualTimer.Start();
        Device.m_mmTimeOffset = 1000; // the multimedia time equals the fake clock
        StandIn::ClearCalls();
        StandIn::ClearFailures();
        pInput = new CInput(Exclusive(), CInput::DEVICE_MOUSE | CInput::DEVICE_KEYBOARD);
        pInput->SetAllAcquire(TRUE);
        m_rec.IR_Capture();
        m_rec.Take();
    }
    // Deletes whatever pInput points to by then, so a test that replaces the object must store the
    // new one in pInput. m_rec is a fixture member and outlives this call.
    void TearDown() override
    {
        delete pInput;
        pInput = nullptr;
        DInput_Reset();
        CPU::SetClock(nullptr, 0);
        StandIn::ClearFailures();
    }
    virtual BOOL Exclusive() const { return TRUE; }

    // Bit 0x80 means down, as in DirectInput data. The stamp is the time before the next Frame
    // moves the clock: events pushed at the start of a test carry 1000, even when they are read at
    // 1010.
    void Key(DWORD code, bool down) { DInput_Push(DInputKeyboard, code, down ? 0x80 : 0, FakeMs()); }
    void Mouse(DWORD offset, DWORD data) { DInput_Push(DInputMouse, offset, data, FakeMs()); }
    // One frame at the fake time.
    Events Frame(u64 atMs)
    {
        g_fakeMs = atMs;
        pInput->OnFrame();
        return m_rec.Take();
    }

    CRecorder m_rec;
};

TEST_F(InputTest, KeyPressedAndReleasedInOneFrameGivesNoHold)
{
    // Both events are read in one frame. Holds go to the keys still down once the buffer is
    // drained, so none follows here. DIK_A is 30.
    Key(DIK_A, true);
    Key(DIK_A, false);
    EXPECT_EQ(Frame(1010), (Events{"press 30", "release 30"}));
    EXPECT_EQ(Frame(1020), Events{});
}

TEST_F(InputTest, KeyHeldAcrossFramesGivesPressHoldsRelease)
{
    Key(DIK_A, true);
    EXPECT_EQ(Frame(1010), (Events{"press 30", "hold 30"}));
    EXPECT_EQ(Frame(1020), (Events{"hold 30"}));
    EXPECT_TRUE(m_rec.IR_GetKeyState(DIK_A));
    Key(DIK_A, false);
    EXPECT_EQ(Frame(1030), (Events{"release 30"}));
    EXPECT_FALSE(m_rec.IR_GetKeyState(DIK_A));
}

TEST_F(InputTest, KeyOffsetsOutsideTheKeyTableAreIgnored)
{
    // 300 lies outside the key table: it must neither reach the receiver nor stop the reading, as
    // the valid DIK_B (48) behind it still arrives. State queries outside the table answer false.
    Key(300, true);
    Key(DIK_B, true);
    EXPECT_EQ(Frame(1010), (Events{"press 48", "hold 48"}));
    EXPECT_FALSE(pInput->iGetAsyncKeyState(300));
    EXPECT_FALSE(pInput->iGetAsyncKeyState(-1));
}

TEST_F(InputTest, MouseStopsOnceOnEachAxisAfterTheDelay)
{
    // The negative delta travels as a wrapped DWORD and must come back as -3. Both axes are merged
    // into one move event, while the wheel is reported apart and gets no stop.
    Mouse(DIMOFS_X, DWORD(-3));
    Mouse(DIMOFS_Y, 4);
    Mouse(DIMOFS_Z, 120);
    EXPECT_EQ(Frame(1005), (Events{"move -3 4", "wheel 120"}));
    Ivector2 delta;
    m_rec.IR_GetLastMouseDelta(delta);
    EXPECT_EQ(delta.x, -3);
    EXPECT_EQ(delta.y, 4);
    EXPECT_EQ(Frame(1020), Events{}); // 20 ms: not yet
    // The delay runs from the event stamp, 1000: 20 ms is too short and 25 ms is enough. The first
    // number is the axis offset, 4 for DIMOFS_Y and 0 for DIMOFS_X. Here Y comes first, whereas a
    // deactivation reports X first.
    EXPECT_EQ(Frame(1025), (Events{"stop 4 0", "stop 0 0"}));
    EXPECT_EQ(Frame(1100), Events{});
}

TEST_F(InputTest, MouseButtonsPressHoldAndRelease)
{
    Mouse(DIMOFS_BUTTON0, 0x80);
    // Unlike a key, a button gets no hold in the frame of its press; holds begin with the next
    // frame.
    EXPECT_EQ(Frame(1010), (Events{"mpress 0"}));
    EXPECT_TRUE(m_rec.IR_GetBtnState(0));
    EXPECT_EQ(Frame(1020), (Events{"mhold 0"}));
    Mouse(DIMOFS_BUTTON0, 0);
    EXPECT_EQ(Frame(1030), (Events{"mrelease 0"}));
}

// Buttons from the fourth on are reported as key codes, 337 plus the button number: button 3 gives
// 340 and button 7 gives 344. The three real button states must stay false throughout.
TEST_F(InputTest, ExtraMouseButtonsAreKeysAndLeaveTheButtonStates)
{
    struct Case
    {
        DWORD offset;
        int key;
    } cases[] = {{DIMOFS_BUTTON3, 340}, {DIMOFS_BUTTON4, 341}, {DIMOFS_BUTTON7, 344}};
    for (const Case& c : cases) {
        Mouse(c.offset, 0x80);
        Mouse(c.offset, 0);
        EXPECT_EQ(Frame(1010), (Events{"press " + std::to_string(c.key), "release " + std::to_string(c.key)}));
        for (int b = 0; b < 3; ++b)
            EXPECT_FALSE(pInput->iGetAsyncBtnState(b));
    }
}

TEST_F(InputTest, CapturingDeactivatesThePreviousReceiverFirst)
{
    Events shared;
    CRecorder console("console: ");
    m_rec.m_shared = &shared;
    console.m_shared = &shared;
    // W (17) stays down through the whole test. The release sent on deactivation is only a notice
    // to that receiver and leaves the key state set, which is why the console later gets a
    // "release 17" of its own.
    Key(DIK_W, true);
    Frame(1010);
    shared.clear();
    console.IR_Capture();
    // Pending input is flushed to the old top first (the held key holds once more).
    EXPECT_EQ(shared, (Events{"hold 17", "deactivate", "release 17", "stop 0 0", "stop 4 0", "console: activate"}));
    EXPECT_EQ(pInput->CurrentIR(), &console);
    shared.clear();
    // Releasing the top reads no pending input first: no "console: hold 17" precedes the
    // deactivation. The receiver below is activated last.
    console.IR_Release();
    EXPECT_EQ(shared, (Events{"console: deactivate", "console: release 17", "console: stop 0 0", "console: stop 4 0",
                              "activate"}));
    // The shared log is a local, while m_rec lives on into TearDown, so the pointer must not
    // outlast this scope.
    m_rec.m_shared = nullptr;
}

TEST_F(InputTest, ReleasingANonTopReceiverRemovesItSilently)
{
    CRecorder top;
    top.IR_Capture();
    m_rec.Take();
    top.Take();
    // m_rec now lies below the top. Taking it out changes nothing for the active receiver, so
    // neither side gets an event.
    m_rec.IR_Release();
    EXPECT_EQ(m_rec.Take(), Events{});
    EXPECT_EQ(top.Take(), Events{});
    EXPECT_EQ(pInput->CurrentIR(), &top);
    Key(DIK_E, true);
    // Frame would return the events of m_rec, so the frame is run by hand and the log of top is
    // read instead.
    g_fakeMs = 1010;
    pInput->OnFrame();
    EXPECT_EQ(top.Take(), (Events{"press 18", "hold 18"}));
    // Not in the stack at all: nothing happens.
    m_rec.IR_Release();
    EXPECT_EQ(pInput->CurrentIR(), &top);
    // top is a local and must leave the stack before it is destroyed, since pInput lives until
    // TearDown.
    top.IR_Release();
}

TEST_F(InputTest, ReleasingEveryReceiverNeverPopsAnEmptyStack)
{
    m_rec.IR_Release();
    while (IInputReceiver* r = pInput->CurrentIR())
        pInput->iRelease(r);
    EXPECT_EQ(pInput->m_receivers.size(), 0u);
    // A release on an empty stack must be harmless and leave CurrentIR null.
    pInput->iRelease(&m_rec);
    EXPECT_EQ(pInput->CurrentIR(), nullptr);
    Key(DIK_A, true);
    Frame(1010); // events with no receiver go nowhere
    // Key states are kept even when no receiver is there to be told.
    EXPECT_TRUE(pInput->iGetAsyncKeyState(DIK_A));
}

TEST_F(InputTest, DeactivationReleasesHeldKeysAndUnacquires)
{
    Key(DIK_S, true);
    Frame(1010);
    pInput->OnAppDeactivate();
    EXPECT_EQ(m_rec.Take(), (Events{"deactivate", "release 31", "stop 0 0", "stop 4 0"}));
    Key(DIK_D, true); // not acquired: lost
    pInput->OnAppActivate();
    EXPECT_EQ(m_rec.Take(), (Events{"activate"}));
    // The empty frame shows two things: D never arrived, and S no longer counts as down, or "hold
    // 31" would appear.
    EXPECT_EQ(Frame(1020), Events{});
}

TEST_F(InputTest, LostInputIsReacquiredOnceAndRead)
{
    Key(DIK_Q, true);
    StandIn::InjectFailure("dinput.GetDeviceData");
    // The first read loses the buffer with the device; the re-acquired read sees later events.
    EXPECT_EQ(Frame(1010), Events{});
    Key(DIK_Q, true);
    EXPECT_EQ(Frame(1020), (Events{"press 16", "hold 16"}));
    StandIn::InjectFailure("dinput.GetDeviceData");
    // With the re-acquire failing too, the read is given up for this frame. Q is still marked as
    // down, yet no "hold 16" is sent.
    StandIn::InjectFailure("dinput.Acquire");
    EXPECT_EQ(Frame(1030), Events{}); // skipped, state kept
    EXPECT_TRUE(pInput->iGetAsyncKeyState(DIK_Q));
}

// The handling works once per process, so this test needs a process in which no earlier Alt+F4 was
// handled. Nine frames with both keys down, 1010 to 1090, still defer just one pair of events.
TEST_F(InputTest, AltF4DefersDisconnectAndQuitOnce)
{
    Engine.m_events.Deferred.clear();
    Key(DIK_LMENU, true);
    Key(DIK_F4, true);
    for (u64 t = 1010; t < 1100; t += 10)
        Frame(t);
    // An assertion rather than an expectation, because the next lines index both entries.
    ASSERT_EQ(Engine.m_events.Deferred.size(), 2u);
    EXPECT_STREQ(Engine.m_events.Deferred[0].E->GetFull(), "KERNEL:DISCONNECT");
    EXPECT_STREQ(Engine.m_events.Deferred[1].E->GetFull(), "KERNEL:QUIT");
    Key(DIK_F4, false);
    Key(DIK_RMENU, true);
    Key(DIK_F4, true);
    Frame(1200);
    EXPECT_EQ(Engine.m_events.Deferred.size(), 2u);
    // The deferred list holds event references, so each is given back through Destroy before the
    // list is cleared.
    for (auto& d : Engine.m_events.Deferred)
        Engine.m_events.Destroy(d.E);
    Engine.m_events.Deferred.clear();
}

TEST_F(InputTest, EitherAltWithF4EndsTheGame)
{
    // The handling runs once per process: each case runs in a process of its own and exits with
    // the number of deferred events.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The Control keys are the counter-cases: F4 with either of them must defer nothing, giving
    // exit code 0.
    struct Case
    {
        DWORD modifier;
        int deferred;
    } cases[] = {
        {DIK_LMENU, 2},
        {DIK_RMENU, 2},
        {DIK_LCONTROL, 0},
        {DIK_RCONTROL, 0},
    };
    for (const Case& c : cases) {
        // In the "threadsafe" style the child starts the test program afresh, so the once-only
        // handling is unused in each case. The count travels back as the exit code.
        EXPECT_EXIT(
            {
                Engine.m_events.Deferred.clear();
                Key(c.modifier, true);
                Key(DIK_F4, true);
                Frame(1010);
                const int deferred = int(Engine.m_events.Deferred.size());
                for (auto& d : Engine.m_events.Deferred)
                    Engine.m_events.Destroy(d.E);
                Engine.m_events.Deferred.clear();
                std::exit(deferred);
            },
            ::testing::ExitedWithCode(c.deferred), "")
            << c.modifier;
    }
}

TEST_F(InputTest, KeyNamesAreTerminatedAndBounded)
{
    char text[16];
    EXPECT_TRUE(pInput->get_dik_name(DIK_F4, text, sizeof(text)));
    EXPECT_STREQ(text, "F4");
    EXPECT_TRUE(pInput->get_dik_name(DIK_RMENU, text, sizeof(text)));
    EXPECT_STREQ(text, "Right Alt");

    LogCaptureScope log;
    // Filled without a terminator, so a zero in the first place can only come from the call.
    // "Space" needs 6 bytes with its terminator and 3 are offered.
    char small[3] = {'x', 'x', 'x'};
    EXPECT_FALSE(pInput->get_dik_name(DIK_SPACE, small, sizeof(small))); // "Space" does not fit
    EXPECT_EQ(small[0], 0);
    bool logged = false;
    for (const std::string& l : log.Lines())
        logged |= l.rfind("! cant convert dik_name for dik[57], prop=[Space]", 0) == 0;
    EXPECT_TRUE(logged);

    // The first three are codes without a name, the last two lie outside the table. The 'x' is set
    // again each time, or the empty text of the previous key would hide a missing write.
    const int unnamed[] = {0, 0x54, 255, 256, -1};
    for (int key : unnamed) {
        text[0] = 'x';
        EXPECT_FALSE(pInput->get_dik_name(key, text, sizeof(text))) << key;
        EXPECT_EQ(text[0], 0) << key;
    }
}

TEST_F(InputTest, ExclusiveDevicesAskForExclusiveLevels)
{
    // Made in SetUp: keyboard foreground exclusive, mouse also without the Windows key.
    delete pInput;
    StandIn::ClearCalls();
    pInput = new CInput(TRUE);
    const std::vector<std::string> calls = StandIn::Calls("dinput");
    // 0x5 is exclusive (1) plus foreground (4); the mouse adds 0x10, which disables the Windows
    // key.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetCooperativeLevel keyboard 0x5"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetCooperativeLevel mouse 0x15"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetProperty keyboard BUFFERSIZE 64"), calls.end());
    EXPECT_TRUE(g_inputExclusive);
}

TEST_F(InputTest, NonExclusiveDevicesAndModeSwitch)
{
    delete pInput;
    StandIn::ClearCalls();
    pInput = new CInput(FALSE);
    EXPECT_FALSE(g_inputExclusive);
    std::vector<std::string> calls = StandIn::Calls("dinput");
    // 0x6 is non-exclusive (2) plus foreground (4); the mouse again adds 0x10.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetCooperativeLevel keyboard 0x6"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetCooperativeLevel mouse 0x16"), calls.end());
    StandIn::ClearCalls();
    pInput->exclusive_mode(true);
    calls = StandIn::Calls("dinput");
    // The whole list is compared: the switch sets new levels on the existing devices, keyboard
    // first, and creates no device again.
    EXPECT_EQ(calls, (std::vector<std::string>{"SetCooperativeLevel keyboard 0x5", "SetCooperativeLevel mouse 0x15"}));
}

TEST_F(InputTest, CooperativeLevelNotImplementedIsLoggedAndCreationGoesOn)
{
    delete pInput;
    LogCaptureScope log;
    // This one failure is tolerated: it leaves a log line and the keyboard is still made, whereas
    // other failures of the same call end the program.
    StandIn::InjectFailure("dinput.SetCooperativeLevel.notimpl");
    pInput = new CInput(TRUE);
    EXPECT_NE(pInput->m_pKeyboard, nullptr);
    bool logged = false;
    for (const std::string& l : log.Lines())
        logged |= l == "! INPUT: Can't set coop level. Emulation???";
    EXPECT_TRUE(logged);
}

TEST_F(InputTest, OtherCooperativeLevelFailuresAreErrorReports)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Test mode turns failures into exceptions, so the child switches it off to reach the real
    // report, which ends the process with code 3 and names the failing function.
    EXPECT_EXIT(
        {
            Debug.set_test_mode(false);
            StandIn::InjectFailure("dinput.SetCooperativeLevel");
            new CInput(TRUE);
        },
        ::testing::ExitedWithCode(3), "CInput::CreateInputDevice");
}

} // namespace
