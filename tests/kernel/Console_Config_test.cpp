// The user configuration: "cfg_save" and "cfg_load", their paths and their failures.
#include "tests/kernel/Console_fixture.h"

#include <stdexcept>
#include <vector>

#include "kernel/Zk_input.h"
#include "platform/sound/Sound.h"
#include "platform/win32/windows.h"
#include "world/CameraManager.h"

using console_test::ConsoleTest;
using console_test::ReadFile;
using console_test::WriteFile;

namespace {

// Every kernel command with a value, in name order, as a saved file holds it.
const char kGoldenUserConfig[] = "cam_inert 0.5\r\n"
                                 "cam_slide_inert 0.25\r\n"
                                 "mouse_invert on\r\n"
                                 "mouse_sens 0.3\r\n"
                                 "net_dbg_dump_export_obj 1\r\n"
                                 "net_dbg_dump_import_obj 0\r\n"
                                 "net_dedicated_sleep 9\r\n"
                                 "r__supersample 2\r\n"
                                 "renderer renderer_r2a\r\n"
                                 "rs_c_brightness 1.2\r\n"
                                 "rs_c_contrast 1.\r\n"
                                 "rs_c_gamma 0.8\r\n"
                                 "rs_fullscreen off\r\n"
                                 "rs_refresh_60hz on\r\n"
                                 "rs_stats off\r\n"
                                 "rs_v_sync on\r\n"
                                 "rs_vis_distance 1.25\r\n"
                                 "snd_acceleration on\r\n"
                                 "snd_cache_size 16\r\n"
                                 "snd_efx off\r\n"
                                 "snd_targets 24\r\n"
                                 "snd_volume_eff 0.75\r\n"
                                 "snd_volume_music 0.5\r\n"
                                 "sv_console_update_rate 1\r\n"
                                 "sv_dedicated_server_update_rate 100\r\n"
                                 "texture_lod 3\r\n"
                                 "vid_mode 800x600\r\n";

// Five commands of the golden file have no line here: cam_slide_inert, net_dbg_dump_import_obj,
// rs_c_contrast, sv_console_update_rate and sv_dedicated_server_update_rate. They keep the value
// ResetValues gives them, so a new command with a value needs its line in the golden text and one
// here or in ResetValues.
const char* const kSettingLines[] = {
    "cam_inert 0.5",         "mouse_invert on",      "mouse_sens 0.3",        "net_dbg_dump_export_obj 1",
    "net_dedicated_sleep 9", "r__supersample 2",     "renderer renderer_r2a", "rs_c_brightness 1.2",
    "rs_c_gamma 0.8",        "rs_fullscreen off",    "rs_refresh_60hz on",    "rs_stats off",
    "rs_v_sync on",          "rs_vis_distance 1.25", "snd_acceleration on",   "snd_cache_size 16",
    "snd_efx off",           "snd_targets 24",       "snd_volume_eff 0.75",   "snd_volume_music 0.5",
    "texture_lod 3",         "vid_mode 800x600",
};

// Puts every bound value at a known start, different from the settings above.
void ResetValues()
{
    Console->Execute("cam_inert 0.7");
    // Must equal the golden text, because kSettingLines does not touch this command. The same
    // holds for net_dbg_dump_import_obj, rs_c_contrast and the two sv_ rates below.
    Console->Execute("cam_slide_inert 0.25");
    Console->Execute("mouse_invert off");
    Console->Execute("mouse_sens 0.12");
    Console->Execute("net_dbg_dump_export_obj 0");
    Console->Execute("net_dbg_dump_import_obj 0");
    Console->Execute("net_dedicated_sleep 5");
    Console->Execute("r__supersample 1");
    Console->Execute("renderer renderer_r1");
    Console->Execute("rs_c_brightness 1");
    // Saved as "1." in the golden text: the writer drops the trailing zeros of a fraction but
    // keeps the point.
    Console->Execute("rs_c_contrast 1");
    Console->Execute("rs_c_gamma 1");
    Console->Execute("rs_fullscreen on");
    Console->Execute("rs_refresh_60hz off");
    Console->Execute("rs_stats off");
    Console->Execute("rs_v_sync off");
    Console->Execute("rs_vis_distance 1");
    Console->Execute("snd_acceleration off");
    Console->Execute("snd_cache_size 8");
    Console->Execute("snd_efx on");
    Console->Execute("snd_targets 8");
    Console->Execute("snd_volume_eff 1");
    Console->Execute("snd_volume_music 1");
    Console->Execute("sv_console_update_rate 1");
    Console->Execute("sv_dedicated_server_update_rate 100");
    Console->Execute("texture_lod 0");
    Console->Execute("vid_mode 1024x768");
}

} // namespace

TEST_F(ConsoleTest, UserConfigurationRoundTrip)
{
    // Run before the settings, so that the golden bytes do not depend on values left in the
    // globals by an earlier test.
    ResetValues();
    for (const char* line : kSettingLines)
        Console->Execute(line);
    LogCaptureScope log;
    // Without a name the command writes user.ltx in the app data folder.
    Console->Execute("cfg_save");
    const auto saved = AppData() / "user.ltx";
    EXPECT_TRUE(log.Contains(("Config-file [" + saved.string() + "] saved successfully").c_str()));
    EXPECT_EQ(ReadFile(saved), kGoldenUserConfig);
    // The save writes to this temporary name first, and after a successful save the rename has
    // used it up.
    EXPECT_FALSE(std::filesystem::exists(AppData() / "user.ltx.new"));

    // Moves the values away from the saved ones. Without this the checks after the load would pass
    // even if the load did nothing; the 1024 below proves that the reset took effect, so the later
    // 800 has to come from the file.
    ResetValues();
    EXPECT_EQ(psCurrentVidMode[0], 1024u);
    // Drops what the save and the reset logged, so the checks below see the load's lines alone.
    log.Clear();
    Console->Execute("cfg_load user");
    EXPECT_TRUE(log.Contains("Executing config-script \"user\"..."));
    EXPECT_TRUE(log.Contains(("[" + saved.string() + "] successfully loaded.").c_str()));
    // Each line the save wrote must be one its own command accepts, or the file could not be read
    // back in full.
    EXPECT_FALSE(log.Contains("~ Invalid syntax"));
    EXPECT_EQ(psCurrentVidMode[0], 800u);
    EXPECT_EQ(psCurrentVidMode[1], 600u);
    EXPECT_EQ(psRendererIndex, 1u);
    EXPECT_FLOAT_EQ(psMouseSens, 0.3f);
    EXPECT_EQ(psSoundTargets, 24);

    // Saved again, the loaded values give the same bytes.
    std::filesystem::remove(saved);
    // The old file was removed just above, so the bytes compared next can only come from this
    // second save.
    Console->Execute("cfg_save");
    EXPECT_EQ(ReadFile(saved), kGoldenUserConfig);
    ResetValues();
}

TEST_F(ConsoleTest, ScriptLinesAreNotHistory)
{
    // One valid line, one unknown command and one value out of range. The 9 is refused and leaves
    // the 2 of the first line in place, which also shows that neither bad line undoes a good one.
    WriteFile(AppData() / "script.ltx", "texture_lod 2\r\nbogus_command 1\r\ntexture_lod 9\r\n");
    LogCaptureScope log;
    Console->ExecuteScript("script");
    EXPECT_EQ(psTextureLOD, 2);
    EXPECT_TRUE(log.Contains("bogus_command")); // unknown command reported, script goes on
    EXPECT_TRUE(log.Contains("~ Invalid syntax in call to 'texture_lod'"));
    // A typed command is echoed with a "~ " mark, and a script's must not be. Searching backwards
    // from position 0 can match only at the start of the line, so the syntax hint, which names
    // texture_lod further in, does not count.
    for (const auto& line : log.Lines())
        EXPECT_NE(line.rfind("~ texture_lod", 0), 0u) << line;
    // The value is a global that outlives the test, and RendererChoiceBeforeTheModulesLoad expects
    // to find 0 in it.
    psTextureLOD = 0;
}

TEST_F(ConsoleTest, SaveNamesAndExtensions)
{
    struct Case
    {
        const char* args;
        std::filesystem::path expected; // below the app data folder
    };
    // The saved name ends in .ltx whatever was typed. Only the part after the last dot of the file
    // name is replaced, so "two.dots.txt" keeps its first dot, and both kinds of slash separate
    // folders.
    const Case cases[] = {
        {"", "user.ltx"},
        {"other", "other.ltx"},
        {"other.cfg", "other.ltx"},
        {"two.dots.txt", "two.dots.ltx"},
        {"sub.dir\\named", "sub.dir/named.ltx"}, // a '.' in a folder name is not an extension
        {"sub.dir/named.ini", "sub.dir/named.ltx"},
    };
    for (const Case& c : cases) {
        // Does nothing when the folder is already there, so it can run on each pass.
        std::filesystem::create_directories(AppData() / "sub.dir");
        Console->Execute((std::string("cfg_save ") + c.args).c_str());
        EXPECT_TRUE(std::filesystem::exists(AppData() / c.expected)) << c.args;
        // This file would appear if the extension were cut at the first dot of the whole path:
        // "sub.dir/named.ini" would become "sub" plus ".ltx".
        EXPECT_FALSE(std::filesystem::exists(AppData() / "sub.ltx")) << c.args;
    }
}

TEST_F(ConsoleTest, SaveWithADriveLetterSkipsTheAlias)
{
    const auto cwd = std::filesystem::current_path();
    // A name with a drive letter is used as typed, which makes it relative to the current folder
    // here, where a colon is an ordinary character in a file name. Moving to the test's own folder
    // keeps the file out of wherever the tests were started.
    std::filesystem::current_path(m_dir);
    Console->Execute("cfg_save x:cfg");
    // The current folder belongs to the whole process, so it is put back before any check.
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::exists(m_dir / "x:cfg.ltx"));
    EXPECT_FALSE(std::filesystem::exists(AppData() / "x:cfg.ltx"));
}

TEST_F(ConsoleTest, ReadOnlyFileIsMadeWritableFirst)
{
    const auto saved = AppData() / "user.ltx";
    WriteFile(saved, "old\r\n");
    ASSERT_TRUE(SetFileAttributesA(saved.c_str(), FILE_ATTRIBUTE_READONLY));
    // Confirms that the attribute really took hold; otherwise the save would have nothing to
    // overcome.
    EXPECT_EQ(GetFileAttributesA(saved.c_str()) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    Console->Execute("cfg_save");
    EXPECT_NE(ReadFile(saved), "old\r\n");
    // Compares the whole attribute value, so the read-only bit must be gone after the save.
    EXPECT_EQ(GetFileAttributesA(saved.c_str()), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(ConsoleTest, FailedSavesSaySoAndKeepTheOldFile)
{
    const auto saved = AppData() / "user.ltx";
    const std::string message = "!Cannot store config file [" + saved.string() + "]";
    struct Case
    {
        const char* failure; // stand-in call made to fail
    };
    // Three points of failure: changing the attributes of the old file, the rename itself, and the
    // sync that belongs to it.
    const Case cases[] = {{"win32.SetFileAttributes"}, {"win32.MoveFileEx"}, {"win32.MoveFileEx.sync"}};
    for (const Case& c : cases) {
        // Written anew on each pass, so that every failure meets the same old content.
        WriteFile(saved, "old\r\n");
        StandIn::InjectFailure(c.failure);
        LogCaptureScope log;
        Console->Execute("cfg_save");
        // Cleared as soon as the save returns, so the injected failure cannot reach the checks or
        // the next pass.
        StandIn::ClearFailures();
        EXPECT_TRUE(log.Contains(message.c_str())) << c.failure;
        EXPECT_FALSE(log.Contains("saved successfully")) << c.failure;
        EXPECT_EQ(ReadFile(saved), "old\r\n") << c.failure;
        // A failed save also removes its temporary file.
        EXPECT_FALSE(std::filesystem::exists(AppData() / "user.ltx.new")) << c.failure;
    }
}

TEST_F(ConsoleTest, SaveReachesTheDiskBeforeItReplacesTheOldFile)
{
    const std::string saved = (AppData() / "user.ltx").string();
    const std::string temp = saved + ".new";
    WriteFile(saved, "old\r\n");
    // Forgets calls made while preparing the file, leaving the save's own in the record.
    StandIn::ClearCalls();
    LogCaptureScope log;
    Console->Execute("cfg_save");
    ASSERT_TRUE(log.Contains("saved successfully"));
    // The new file is synced, then renamed over the old one, then its folder is synced.
    const std::vector<std::string> expected = {
        "MoveFileEx " + temp + " " + saved + " 0x9",
        "MoveFileEx sync file " + temp,
        "MoveFileEx sync folder " + AppData().string(),
    };
    // Keeps the recorded order and drops other calls, such as those on file attributes. Comparing
    // whole vectors then checks order and number together, so a missing or extra sync fails too.
    std::vector<std::string> moves;
    for (const std::string& call : StandIn::Calls("win32"))
        if (call.rfind("MoveFileEx ", 0) == 0) moves.push_back(call);
    EXPECT_EQ(moves, expected);
    EXPECT_NE(ReadFile(saved), "old\r\n");
}

TEST_F(ConsoleTest, SaveThatCannotBeWrittenSaysItFailed)
{
    // A file where the folder should be: the writer cannot be made.
    WriteFile(AppData() / "blocked", "not a folder");
    // Opened after the blocking file is written; the save then needs a folder of that same name
    // and cannot have it.
    LogCaptureScope log;
    Console->Execute("cfg_save blocked/user");
    EXPECT_TRUE(log.Contains("!Cannot store config file ["));
    EXPECT_FALSE(log.Contains("saved successfully"));
}

TEST_F(ConsoleTest, OverlongNamesAreRefused)
{
    // Long enough for both commands to refuse the name before any file is saved or loaded.
    const std::string name(600, 'n');
    LogCaptureScope log;
    Console->Execute(("cfg_save " + name).c_str());
    Console->Execute(("cfg_load " + name).c_str());
    EXPECT_FALSE(log.Contains("saved successfully"));
    EXPECT_FALSE(log.Contains("successfully loaded"));
    // Each refused command answers with one hint line starting with "~ ". The comparison adds 1 or
    // 0 per line, so the total must be exactly 2, one for the save and one for the load.
    size_t hints = 0;
    for (const auto& line : log.Lines())
        hints += line.rfind("~ ", 0) == 0;
    EXPECT_EQ(hints, 2u);
}

TEST_F(ConsoleTest, MissingScriptIsReported)
{
    LogCaptureScope log;
    Console->Execute("cfg_load nothing_here");
    // The message shows the name after the .ltx extension was added.
    EXPECT_TRUE(log.Contains("! Cannot open script file [nothing_here.ltx]"));
}

TEST_F(ConsoleTest, ScriptOutsideTheAliasIsReadByItsName)
{
    WriteFile(m_dir / "elsewhere.ltx", "texture_lod 4\r\n");
    // The extension is replaced on loading as well: asking for elsewhere.cfg opens elsewhere.ltx,
    // in the folder the full path gives.
    Console->Execute(("cfg_load " + (m_dir / "elsewhere.cfg").string()).c_str());
    EXPECT_EQ(psTextureLOD, 4);
    psTextureLOD = 0;
}

TEST_F(ConsoleTest, ScriptThatLoadsItselfEnds)
{
    // Each level sets the value and then starts the next level, so the nesting limit is the only
    // thing that ends the chain. The 1 checked below shows that the lines before the limit still
    // ran.
    WriteFile(AppData() / "loop.ltx", "texture_lod 1\r\ncfg_load loop\r\n");
    LogCaptureScope log;
    Console->Execute("cfg_load loop");
    EXPECT_TRUE(log.Contains("! Console lines nested too deep"));
    EXPECT_EQ(psTextureLOD, 1);
    psTextureLOD = 0;
}

namespace {
// A command that throws, as one whose assertion fails under the debug layer's test mode does.
class CCC_Throws : public IConsole_Command
{
public:
    // The test runs this command without arguments, and the flag lets such a line reach Execute.
    CCC_Throws() : IConsole_Command("throws") { m_emptyArgsHandled = true; }
    void Execute(LPCSTR) override
    {
        // Counted before the throw, since the function has no normal return.
        ++runs;
        throw std::runtime_error("command failed");
    }
    int runs = 0;
};
} // namespace

TEST_F(ConsoleTest, CommandThatThrowsGivesBackItsNestingLevel)
{
    CCC_Throws throws;
    // The console keeps a pointer to this local object, so it has to be removed again before the
    // test ends.
    Console->AddCommand(&throws);
    WriteFile(AppData() / "throwing.ltx", "throws\r\ntexture_lod 4\r\n");
    struct Case
    {
        const char* line; // run many times, each run ends in the command's exception
        bool typed;       // through the Enter key's path instead of a silent line
    };
    const Case cases[] = {{"throws", false}, {"throws", true}, {"cfg_load throwing", false}};
    for (const Case& c : cases) {
        // A nesting level lost on each throw would add up over 40 runs until the plain texture_lod
        // line below was refused as nested too deep.
        for (int i = 0; i < 40; ++i) {
            if (c.typed)
                EXPECT_THROW(Type(c.line), std::runtime_error) << c.line;
            else
                EXPECT_THROW(Console->Execute(c.line), std::runtime_error) << c.line;
        }
        EXPECT_TRUE(Console->m_recordCommands) << c.line; // typed lines are echoed again
        std::vector<std::string> open;
        // Lists the files still open. A script whose reader was not closed while the exception
        // passed through would show up here.
        FS.open_files(open);
        EXPECT_TRUE(open.empty()) << c.line << ": " << (open.empty() ? "" : open.front());
        LogCaptureScope log;
        Console->Execute("texture_lod 2");
        EXPECT_EQ(psTextureLOD, 2) << c.line;
        EXPECT_FALSE(log.Contains("nested too deep")) << c.line;
        psTextureLOD = 0;
    }
    // Three cases of 40 runs each: every line got through to the command, and none was stopped by
    // the depth limit.
    EXPECT_EQ(throws.runs, 120);
    // The depth limit itself still holds after all of that.
    WriteFile(AppData() / "loop.ltx", "cfg_load loop\r\n");
    LogCaptureScope log;
    Console->Execute("cfg_load loop");
    EXPECT_TRUE(log.Contains("! Console lines nested too deep"));
    Console->RemoveCommand(&throws);
}

TEST_F(ConsoleTest, RendererChoiceBeforeTheModulesLoad)
{
    WriteFile(AppData() / "user.ltx", "texture_lod 3\r\nrenderer renderer_r2\r\n");
    // Kept because choosing a renderer can change the device flags, which other tests share.
    const u32 flags = psDeviceFlags.flags;
    // The text is a prefix, trailing space included: lines of the file that start with it are run.
    CCC_LoadCFG_custom chooser("renderer ");
    string_path path;
    FS.update_path(path, "$app_data_root$", "user.ltx");
    // Takes a finished path, so the alias is resolved by hand above.
    chooser.Execute(path);
    EXPECT_EQ(psRendererIndex, 2u);
    EXPECT_EQ(psTextureLOD, 0); // other lines are skipped
    Console->Execute("renderer renderer_r1");
    // Restored last, after the renderer command above, so that anything it did to the flags is
    // undone too.
    psDeviceFlags.flags = flags;
}

TEST_F(ConsoleTest, DestroySavesTheConfiguration)
{
    // No cfg_save is issued here; Destroy saves under the default name by itself and then empties
    // the command list.
    Console->Destroy();
    EXPECT_TRUE(std::filesystem::exists(AppData() / "user.ltx"));
    EXPECT_TRUE(Console->m_commands.empty());
}

// Same fixture, started with a renderer given on the command line.
class ConsoleR2Test : public ConsoleTest
{
protected:
    const char* Params() const override { return "-r2a"; }
};

TEST_F(ConsoleR2Test, RendererIsNotSavedUnderR2)
{
    Console->Execute("cfg_save");
    const std::string text = ReadFile(AppData() / "user.ltx");
    EXPECT_EQ(text.find("renderer"), std::string::npos);
    // Shows that the file has content, since an empty one would also pass the check above.
    EXPECT_NE(text.find("rs_stats"), std::string::npos);
}
