// The DirectInput stand-in: the platform's values and layouts, buffering and
// acquisition, and the script of timed events.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/StandIn.h"
#include "platform/core/zkLog.h"
#include "platform/dinput/dinput_control.h"

namespace {

DWORD g_now = 0;
// Given to DInput_SetClock, so time stands still between two assignments to g_now and stamps can
// be compared exactly.
DWORD FakeClock()
{
    return g_now;
}

TEST(DInputValues, MatchThePlatformTable)
{
    // The expected side is written as plain numbers, so a changed constant or layout fails its row
    // instead of being compared with itself. The sizes follow from the members: DIPROPSTRING is a
    // 16-byte header plus 260 two-byte characters, 536 in all, and mouse button 7 lies at 12 + 7 =
    // 19, after three four-byte axes.
    struct Value
    {
        const char* name;
        // Wide enough for each row in one type. The DIERR codes go through u32 first, because a
        // negative 32-bit HRESULT widened directly would be sign-extended and would not equal
        // 0x80040154.
        long long actual, expected;
    } values[] = {
        {"DIRECTINPUT_VERSION", DIRECTINPUT_VERSION, 0x800},
        {"DIK_ESCAPE", DIK_ESCAPE, 1},
        {"DIK_A", DIK_A, 30},
        {"DIK_LMENU", DIK_LMENU, 56},
        {"DIK_F4", DIK_F4, 62},
        {"DIK_RMENU", DIK_RMENU, 184},
        {"DIK_F11", DIK_F11, 87},
        {"DIK_NUMPADENTER", DIK_NUMPADENTER, 156},
        {"DIK_DELETE", DIK_DELETE, 211},
        {"DIK_MEDIASELECT", DIK_MEDIASELECT, 237},
        {"DIMOFS_Z", DIMOFS_Z, 8},
        {"DIMOFS_BUTTON7", DIMOFS_BUTTON7, 19},
        {"DIPROP_BUFFERSIZE", (long long)DIPROP_BUFFERSIZE, 1},
        {"DIPROP_KEYNAME", (long long)DIPROP_KEYNAME, 20},
        {"DIPH_BYOFFSET", DIPH_BYOFFSET, 1},
        {"DISCL_NOWINKEY", DISCL_NOWINKEY, 16},
        {"DI_BUFFEROVERFLOW", DI_BUFFEROVERFLOW, 1},
        {"DIERR_DEVICENOTREG", (long long)(u32)DIERR_DEVICENOTREG, 0x80040154},
        {"DIERR_INPUTLOST", (long long)(u32)DIERR_INPUTLOST, 0x8007001E},
        {"DIERR_NOTACQUIRED", (long long)(u32)DIERR_NOTACQUIRED, 0x8007000C},
        {"DIERR_OTHERAPPHASPRIO", (long long)(u32)DIERR_OTHERAPPHASPRIO, 0x80070005},
        {"sizeof DIDEVICEOBJECTDATA", sizeof(DIDEVICEOBJECTDATA), 20},
        {"offsetof dwSequence", offsetof(DIDEVICEOBJECTDATA, dwSequence), 12},
        {"sizeof DIPROPHEADER", sizeof(DIPROPHEADER), 16},
        {"sizeof DIPROPDWORD", sizeof(DIPROPDWORD), 20},
        {"sizeof DIPROPSTRING", sizeof(DIPROPSTRING), 536},
        {"sizeof DIMOUSESTATE2", sizeof(DIMOUSESTATE2), 20},
    };
    // EXPECT and not ASSERT, so one run names all the rows that differ.
    for (const Value& v : values)
        EXPECT_EQ(v.actual, v.expected) << v.name;
}

class DInputTest : public ::testing::Test
{
protected:
    // Leaves the keyboard configured but not acquired, so each test chooses when events can begin
    // to reach it.
    void SetUp() override
    {
        // Not zero, so that a stamp in clock time (5030) cannot be mistaken for a time relative to
        // the script (20).
        g_now = 5000;
        DInput_SetClock(FakeClock);
        // Failures are injected by name into shared state; one left over from another test would
        // make a call here fail.
        StandIn::ClearFailures();
        void* di = nullptr;
        ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, &di, nullptr), DI_OK);
        m_di = static_cast<IDirectInput8A*>(di);
        ASSERT_EQ(m_di->CreateDevice(GUID_SysKeyboard, &m_kb, nullptr), DI_OK);
        ASSERT_EQ(m_kb->SetDataFormat(&c_dfDIKeyboard), DI_OK);
        ASSERT_EQ(m_kb->SetCooperativeLevel(nullptr, DISCL_FOREGROUND | DISCL_EXCLUSIVE), DI_OK);
        // BufferKeepsOrderStampsAndReportsOverflow counts on exactly four entries; another size
        // changes which of its events are lost.
        SetBuffer(m_kb, 4);
    }
    // Releases the device before the interface that made it, and resets the library only when both
    // references are gone.
    void TearDown() override
    {
        m_kb->Release();
        m_di->Release();
        DInput_Reset();
    }
    // Takes the device as a parameter because the mouse test needs a buffer too. A failed ASSERT
    // in here leaves only this helper, not the test that called it.
    static void SetBuffer(IDirectInputDevice8A* d, DWORD size)
    {
        DIPROPDWORD p{};
        // dwSize is the size of the whole property and dwHeaderSize that of its header alone. With
        // DIPH_DEVICE the property is that of the device as a whole, so the object field is 0.
        p.diph = {sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
        p.dwData = size;
        ASSERT_EQ(d->SetProperty(DIPROP_BUFFERSIZE, &p.diph), DI_OK);
    }
    // Reads up to max events and shrinks out to the number received. It returns the result instead
    // of checking it, because several tests expect a failure or an overflow.
    HRESULT Read(std::vector<DIDEVICEOBJECTDATA>& out, DWORD max = 16)
    {
        out.assign(max, DIDEVICEOBJECTDATA{});
        // Goes in as the capacity of the array and comes back as the count of events. The flags
        // value 0 also takes the events out of the buffer, so the next read goes on after them.
        DWORD n = max;
        const HRESULT hr = m_kb->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), out.data(), &n, 0);
        out.resize(n);
        return hr;
    }

    // Both references are owned by the fixture and given back in TearDown.
    IDirectInput8A* m_di = nullptr;
    IDirectInputDevice8A* m_kb = nullptr;
};

TEST_F(DInputTest, CreationChecksVersionAndInterface)
{
    // Any non-null value will do. It starts non-null so that the null check below proves the
    // failed call cleared it.
    void* out = &out;
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8A, &out, nullptr), DIERR_OLDDIRECTINPUTVERSION);
    EXPECT_EQ(out, nullptr);
    // A valid GUID of the wrong sort: a device where an interface is wanted. The CreateDevice call
    // below makes the opposite swap.
    EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, GUID_SysMouse, &out, nullptr), DIERR_NOINTERFACE);
    IDirectInputDevice8A* d = nullptr;
    EXPECT_EQ(m_di->CreateDevice(IID_IDirectInput8A, &d, nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(d, nullptr);
}

// The second read, after Acquire, is what proves the loss: had the pushed event been kept, it
// would show up there. Scripted events behave otherwise and wait for the device.
TEST_F(DInputTest, UnacquiredDeviceDropsEventsAndSaysSo)
{
    DInput_Push(DInputKeyboard, DIK_A, 0x80);
    std::vector<DIDEVICEOBJECTDATA> got;
    EXPECT_EQ(Read(got), DIERR_NOTACQUIRED);
    ASSERT_EQ(m_kb->Acquire(), DI_OK);
    EXPECT_EQ(Read(got), DI_OK);
    EXPECT_TRUE(got.empty());
}

TEST_F(DInputTest, BufferKeepsOrderStampsAndReportsOverflow)
{
    ASSERT_EQ(m_kb->Acquire(), DI_OK);
    // Offsets 1 to 6 with stamps 101 to 106 go into four entries, so 1 to 4 stay and 5 and 6 are
    // lost. The stamps are given explicitly and differ from the clock's 5000.
    for (DWORD k = 1; k <= 6; ++k)
        DInput_Push(DInputKeyboard, k, 0x80, 100 + k);
    std::vector<DIDEVICEOBJECTDATA> got;
    // The overflow is reported along with the oldest three events, not in place of them. The next
    // read returns DI_OK, so one loss is told once.
    EXPECT_EQ(Read(got, 3), DI_BUFFEROVERFLOW);
    ASSERT_EQ(got.size(), 3u);
    for (DWORD i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].dwOfs, i + 1);
        EXPECT_EQ(got[i].dwTimeStamp, 101 + i);
        EXPECT_EQ(got[i].dwData, 0x80u);
    }
    // Only the rising order is checked; the numbers themselves are left open.
    EXPECT_LT(got[0].dwSequence, got[1].dwSequence);
    EXPECT_EQ(Read(got), DI_OK); // the fourth; the two past the buffer were lost
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dwOfs, 4u);
}

TEST_F(DInputTest, ForegroundDeviceOfAnInactiveWindowIsRefused)
{
    m_kb->Unacquire();
    // Acts on one call only: the next Acquire succeeds, and the one after finds the device already
    // acquired and returns DI_NOEFFECT, which is a success code.
    StandIn::InjectFailure("dinput.Acquire");
    EXPECT_EQ(m_kb->Acquire(), DIERR_OTHERAPPHASPRIO);
    EXPECT_EQ(m_kb->Acquire(), DI_OK);
    EXPECT_EQ(m_kb->Acquire(), DI_NOEFFECT);
}

TEST_F(DInputTest, KeyNamesByOffset)
{
    DIPROPSTRING p{};
    // With DIPH_BYOFFSET the object field holds the key's offset in the keyboard data format, here
    // the DIK code.
    p.diph = {sizeof(DIPROPSTRING), sizeof(DIPROPHEADER), DIK_RETURN, DIPH_BYOFFSET};
    ASSERT_EQ(m_kb->GetProperty(DIPROP_KEYNAME, &p.diph), DI_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(p.wsz)), u"Enter");
    // Within the 256 keys but without a name, whereas the 100000 below lies far outside them. Both
    // must give the same answer.
    p.diph.dwObj = 0x54;
    EXPECT_EQ(m_kb->GetProperty(DIPROP_KEYNAME, &p.diph), DIERR_OBJECTNOTFOUND);
    p.diph.dwObj = 100000;
    EXPECT_EQ(m_kb->GetProperty(DIPROP_KEYNAME, &p.diph), DIERR_OBJECTNOTFOUND);
    // The size of a DIPROPDWORD, not of the 536-byte string property. The offset is still the bad
    // 100000, so this result also shows that the size is checked first.
    p.diph.dwSize = 20;
    EXPECT_EQ(m_kb->GetProperty(DIPROP_KEYNAME, &p.diph), DIERR_INVALIDPARAM);
}

TEST(DInputScript, ParsesLinesAndReportsBadOnes)
{
    // Each line is parsed alone. Negative movement is kept as the wrapped DWORD, so -5 is expected
    // as 0xFFFFFFFB. The bad rows sit close to good ones: 256 is the first offset past the
    // keyboard and button8 the first past the eight mouse buttons.
    struct Case
    {
        const char* line;
        bool ok;
        DInputScriptEvent ev;
    } cases[] = {
        {"120 key 0x3E down", true, {120, DInputKeyboard, 0x3E, 0x80}},
        {"5 key 30 up  # comment", true, {5, DInputKeyboard, 30, 0}},
        {"7 mouse x -5", true, {7, DInputMouse, DIMOFS_X, DWORD(-5)}},
        {"8 mouse z 120", true, {8, DInputMouse, DIMOFS_Z, 120}},
        {"9 mouse button4 down", true, {9, DInputMouse, DIMOFS_BUTTON4, 0x80}},
        // Decimal unless written 0x: a leading zero is not octal.
        {"010 key 010 down", true, {10, DInputKeyboard, 10, 0x80}},
        {"08 key 09 up", true, {8, DInputKeyboard, 9, 0}},
        {"0x10 key 0X1e down", true, {16, DInputKeyboard, 0x1E, 0x80}},
        {"1 mouse y -010", true, {1, DInputMouse, DIMOFS_Y, DWORD(-10)}},
        {"1 mouse y -0x10", true, {1, DInputMouse, DIMOFS_Y, DWORD(-16)}},
        {"1 key 0x down", false, {}},
        {"1 key 0x-5 down", false, {}},
        {"1 key 1e1 down", false, {}},
        {"1 key 0xFG down", false, {}},
        {"99999999999999999999 key 1 down", false, {}},
        {"1 key 256 down", false, {}},
        {"1 key 30 sideways", false, {}},
        {"-1 key 30 down", false, {}},
        {"x key 30 down", false, {}},
        {"1 mouse button8 down", false, {}},
        {"1 mouse w 3", false, {}},
        {"1 joystick 1 down", false, {}},
        {"1 key 30 down extra", false, {}},
        {"1 key", false, {}},
    };
    for (const Case& c : cases) {
        // New for each row, so the first captured line belongs to this row and not to an earlier
        // bad one.
        LogCaptureScope log;
        std::vector<DInputScriptEvent> out;
        EXPECT_EQ(DInput_ParseScript(c.line, out), c.ok) << c.line;
        if (c.ok) {
            ASSERT_EQ(out.size(), 1u) << c.line;
            EXPECT_EQ(out[0].time, c.ev.time) << c.line;
            EXPECT_EQ(out[0].kind, c.ev.kind) << c.line;
            EXPECT_EQ(out[0].offset, c.ev.offset) << c.line;
            EXPECT_EQ(out[0].data, c.ev.data) << c.line;
        } else {
            EXPECT_TRUE(out.empty()) << c.line;
            ASSERT_FALSE(log.Lines().empty()) << c.line;
            // rfind with position 0 can match only at the start, so this is a prefix test; the
            // rest of the message is free to change.
            EXPECT_EQ(log.Lines()[0].rfind("! input script: line 1", 0), 0u) << c.line;
        }
    }
}

// Time 0 is the read at 5010, so the press is due at 5030 and the release at 5050. The read at
// 5045 must give the first only. The bad line is skipped without failing the load, which leaves
// two events.
TEST_F(DInputTest, ScriptEventsArriveWhenTheirTimeComes)
{
    ASSERT_EQ(m_kb->Acquire(), DI_OK);
    const std::string path = ::testing::TempDir() + "zk_dinput_script.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // script is loaded.
    std::ofstream(path) << "# a key tap\n20 key 0x1E down\n\n40 key 0x1E up\nbad line\n";
    ASSERT_TRUE(DInput_LoadScript(path.c_str()));
    EXPECT_EQ(DInput_ScriptEventsLeft(), 2u);
    std::vector<DIDEVICEOBJECTDATA> got;
    g_now = 5010; // the first read: the script's time 0
    EXPECT_EQ(Read(got), DI_OK);
    EXPECT_TRUE(got.empty());
    g_now = 5045;
    EXPECT_EQ(Read(got), DI_OK);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dwTimeStamp, 5030u); // stamped with its own time, not the read's
    EXPECT_EQ(got[0].dwData, 0x80u);
    g_now = 5050;
    EXPECT_EQ(Read(got), DI_OK);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dwTimeStamp, 5050u);
    EXPECT_EQ(got[0].dwData, 0u);
    EXPECT_EQ(DInput_ScriptEventsLeft(), 0u);
    EXPECT_FALSE(DInput_LoadScript((path + ".missing").c_str()));
}

TEST_F(DInputTest, ScriptClockStartsAtTheFirstRead)
{
    ASSERT_EQ(m_kb->Acquire(), DI_OK);
    DInput_SetScript({{0, DInputKeyboard, DIK_LMENU, 0x80}, {20, DInputKeyboard, DIK_F4, 0x80}});
    std::vector<DIDEVICEOBJECTDATA> got;
    g_now = 5300; // a slow start: 300 ms before anything reads the keyboard
    EXPECT_EQ(Read(got), DI_OK);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dwOfs, DWORD(DIK_LMENU));
    EXPECT_EQ(got[0].dwTimeStamp, 5300u);
    // One millisecond before F4 is due at 5300 + 20. Had the clock started when the script was set
    // at 5000, F4 would be overdue and would come in this read.
    g_now = 5319;
    EXPECT_EQ(Read(got), DI_OK);
    EXPECT_TRUE(got.empty()); // 20 ms after the first read, not after the script was set
    g_now = 5320;
    EXPECT_EQ(Read(got), DI_OK);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dwOfs, DWORD(DIK_F4));
    EXPECT_EQ(got[0].dwTimeStamp, 5320u);
}

// A press and its release at different times never share a read, however late it comes, while
// events of the same time stay together.
TEST_F(DInputTest, EachDueTimeComesInAReadOfItsOwn)
{
    ASSERT_EQ(m_kb->Acquire(), DI_OK);
    // Alt+F4 pressed and released, with two keys of the same moment at the start.
    DInput_SetScript({{0, DInputKeyboard, DIK_LMENU, 0x80},
                      {0, DInputKeyboard, DIK_LSHIFT, 0x80},
                      {10, DInputKeyboard, DIK_F4, 0x80},
                      {100, DInputKeyboard, DIK_F4, 0},
                      {110, DInputKeyboard, DIK_LMENU, 0}});
    struct Step
    {
        DWORD now;
        std::vector<DWORD> offsets; // what the read hands over
        std::vector<DWORD> data;
    } steps[] = {
        {5000, {DIK_LMENU, DIK_LSHIFT}, {0x80, 0x80}},
        {6000, {DIK_F4}, {0x80}}, // a long frame: everything is due, one time comes
        {6000, {DIK_F4}, {0}},
        {6000, {DIK_LMENU}, {0}},
        {6000, {}, {}},
    };
    for (const Step& step : steps) {
        g_now = step.now;
        std::vector<DIDEVICEOBJECTDATA> got;
        EXPECT_EQ(Read(got), DI_OK);
        // ASSERT, because the loop below indexes the expected lists by the number of events
        // received.
        ASSERT_EQ(got.size(), step.offsets.size()) << step.now;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].dwOfs, step.offsets[i]);
            EXPECT_EQ(got[i].dwData, step.data[i]);
        }
    }
    EXPECT_EQ(DInput_ScriptEventsLeft(), 0u);
}

// Two events fall due together, one for each device. The waiting keyboard event must neither hold
// up the mouse event nor be lost.
TEST_F(DInputTest, ScriptEventsWaitForADeviceThatCanTakeThem)
{
    IDirectInputDevice8A* mouse = nullptr;
    ASSERT_EQ(m_di->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
    ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse2), DI_OK);
    SetBuffer(mouse, 4);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    DInput_SetScript({{10, DInputKeyboard, DIK_F4, 0x80}, {10, DInputMouse, DIMOFS_X, 3}});
    DIDEVICEOBJECTDATA data[4];
    DWORD n = 4;
    EXPECT_EQ(mouse->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), data, &n, 0), DI_OK); // starts the clock
    EXPECT_EQ(n, 0u);
    g_now = 5010;
    // Set again because the previous call wrote 0 into it; left alone it would offer no room for
    // events.
    n = 4;
    EXPECT_EQ(mouse->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), data, &n, 0), DI_OK);
    EXPECT_EQ(n, 1u);
    std::vector<DIDEVICEOBJECTDATA> got;
    EXPECT_EQ(Read(got), DIERR_NOTACQUIRED); // the keyboard is not acquired: its event waits
    EXPECT_EQ(DInput_ScriptEventsLeft(), 1u);
    ASSERT_EQ(m_kb->Acquire(), DI_OK);
    // The clock has not moved since 5010 and this is the keyboard's first successful read, so the
    // script time started by the mouse read holds for both devices.
    EXPECT_EQ(Read(got), DI_OK);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dwOfs, DWORD(DIK_F4));
    // TearDown knows only the keyboard, so the mouse is released here.
    mouse->Release();
}

} // namespace
