// The sample run's models: build/bin/zelk on a copy of the generated sample
// data, the level left running for a few seconds and ended with Alt+F4, the
// Direct3D stand-in placing fixed-function draws of untransformed vertices
// (ZK_D3D_TRANSFORM=1) and keeping the back buffer of a frame of the running
// level. The log shows each step of the scene (the three models loaded with
// their kinds and bone counts, the swinging bone, the wallmark, the picked
// bone with its range, the frames' draw counts, the models deleted at the
// stop), and the frame shows the models where the configured camera sees
// them: pixels of the model colour at each model's projected place, on the
// scene's background.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/zkTypes.h"
#include "tests/support/PngImage.h"
#include "tests/support/ZelkProcess.h"

namespace {

namespace fs = std::filesystem;

// The frames kept: some frames into the level, long before the Alt+F4 of the script below; the latest of
// them that the run reached is checked, so that a slow run (a loaded machine, the sanitizers) still has one.
constexpr int kLevelPresents[] = {10, 20, 40};
const char* kInput = "8000 key 0x38 down\n8010 key 0x3E down\n8100 key 0x3E up\n8110 key 0x38 up\n";
// The model colour: the sample shader draws the vertex colour, white without one.
constexpr u32 kModelColor = 0xFFFFFF;

using test_support::ReadPng;
using test_support::SImage;

std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// One section of an ".ltx" file: keys and trimmed values, comments dropped.
std::map<std::string, std::string> ReadSection(const fs::path& path, const std::string& wanted)
{
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line, section;
    while (std::getline(in, line)) {
        const size_t comment = line.find(';');
        if (comment != std::string::npos) line.erase(comment);
        line = Trim(line);
        if (line.empty()) continue;
        if (line[0] == '[') {
            section = Trim(line.substr(1, line.find(']') - 1));
            continue;
        }
        const size_t eq = line.find('=');
        if (section == wanted && eq != std::string::npos) out[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    return out;
}

struct SVec
{
    float x = 0, y = 0, z = 0;
};

SVec Vec(const std::string& text)
{
    SVec v;
    std::sscanf(text.c_str(), "%f , %f , %f", &v.x, &v.y, &v.z);
    return v;
}

SVec Sub(SVec a, SVec b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
float Dot(SVec a, SVec b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
SVec Cross(SVec a, SVec b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
SVec Unit(SVec a)
{
    const float l = std::sqrt(Dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

// The pixel where a world point shows: the camera looks from eye at target, left-handed, y up,
// fov the vertical angle in degrees, the aspect that of the screen.
bool Project(SVec point, SVec eye, SVec target, float fov, u32 w, u32 h, float& px, float& py)
{
    const SVec d = Unit(Sub(target, eye));
    const SVec up = {0, 1, 0};
    const SVec u = Unit(Sub(up, {d.x * Dot(up, d), d.y * Dot(up, d), d.z * Dot(up, d)}));
    const SVec r = Cross(u, d);
    const SVec p = Sub(point, eye);
    const float vx = Dot(p, r), vy = Dot(p, u), vz = Dot(p, d);
    if (vz <= 0.f) return false;
    const float t = 1.f / std::tan(fov * 0.5f * 3.14159265f / 180.f);
    const float cx = vx * t * (float(h) / float(w)) / vz, cy = vy * t / vz;
    px = (1.f + cx) * 0.5f * float(w);
    py = (1.f - cy) * 0.5f * float(h);
    return true;
}

// The box of a model file's header (chunk 1), model space; false when the file has none.
bool ModelBox(const fs::path& path, SVec& lo, SVec& hi)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        u32 id, size;
        std::memcpy(&id, &bytes[at], 4);
        std::memcpy(&size, &bytes[at + 4], 4);
        at += 8;
        if (size > bytes.size() - at) return false;
        if (id == 1 && size >= 44) {
            float box[6];
            std::memcpy(box, &bytes[at + 4], sizeof(box));
            lo = {box[0], box[1], box[2]};
            hi = {box[3], box[4], box[5]};
            return true;
        }
        at += size;
    }
    return false;
}

class ZelkModels : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/zk_models_XXXXXX";
        if (!mkdtemp(pattern)) return;
        s_dir = pattern;
        fs::copy(ZK_GAMEDATA_DIR, s_dir / "gamedata", fs::copy_options::recursive);
        fs::create_directories(s_dir / "xdg");
        fs::create_directories(s_dir / "shots");
        std::ofstream(s_dir / "input.txt") << kInput;
        s_exit = Run();
        s_log = Read(s_dir / "xdg" / "zelk" / "logs" / "zelk.log");
        for (int present : kLevelPresents) {
            char name[32];
            std::snprintf(name, sizeof(name), "present_%04d.png", present);
            if (!fs::exists(s_dir / "shots" / name)) continue;
            s_frame = ReadPng(s_dir / "shots" / name);
            s_present = present;
        }
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        if (!s_dir.empty()) fs::remove_all(s_dir, ec);
    }

    static int Run()
    {
        const fs::path data = s_dir / "gamedata";
        std::vector<std::string> args = {
            "zelk", "-fsltx", (data / "fs.ltx").string(), "-start", "server(sample/single)", "client(localhost)"};
        std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen",
                                        "XDG_DATA_HOME=" + (s_dir / "xdg").string(),
                                        "ZK_LOCK_DIR=" + s_dir.string(),
                                        "ZK_INPUT_SCRIPT=" + (s_dir / "input.txt").string(),
                                        "ZK_D3D_TRANSFORM=1",
                                        "ZK_D3D_SCREENSHOTS=" + (s_dir / "shots").string() + ":10,20,40"};
        return test_support::WaitProcess(
            test_support::StartZelk(args, env, (s_dir / "stdout.txt").string()));
    }
    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void ExpectRun()
    {
        ASSERT_EQ(s_exit, 0) << Read(s_dir / "stdout.txt");
        ASSERT_FALSE(s_log.empty());
    }
    // The first log line matching the pattern, its groups in m; false when none does.
    // The log's lines that start with the prefix (and end with the suffix), in order.
    static std::vector<std::string> Lines(const std::string& prefix, const std::string& suffix = "")
    {
        std::vector<std::string> out;
        std::istringstream in(s_log);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(prefix, 0) == 0 && line.size() >= prefix.size() + suffix.size() &&
                line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(line);
        return out;
    }
    static bool HasLine(const std::string& line) { return !Lines(line).empty() && Lines(line)[0] == line; }
    static std::map<std::string, std::string> Scene()
    {
        return ReadSection(s_dir / "gamedata" / "config" / "game.ltx", "sample_scene");
    }

    static fs::path s_dir;
    static int s_exit;
    static std::string s_log;
    static SImage s_frame;
    static int s_present; // the present s_frame shows, 0 when none was kept
};
fs::path ZelkModels::s_dir;
int ZelkModels::s_exit = -1;
std::string ZelkModels::s_log;
SImage ZelkModels::s_frame;
int ZelkModels::s_present = 0;

TEST_F(ZelkModels, TheLogShowsTheThreeModelsLoadedWithTheirKinds)
{
    ASSERT_NO_FATAL_FAILURE(ExpectRun());
    const auto scene = Scene();
    EXPECT_TRUE(HasLine("* Sample model [" + scene.at("static") + "] loaded: static mesh")) << s_log;
    EXPECT_TRUE(HasLine("* Sample model [" + scene.at("hierarchy") + "] loaded: hierarchy of 2 meshes")) << s_log;
    EXPECT_TRUE(HasLine("* Sample model [" + scene.at("skeleton") + "] loaded: skeleton of 6 bones, 2 skinned parts"))
        << s_log;
    EXPECT_EQ(Lines("* Bone [", "] of [" + scene.at("skeleton") + "] swings").size(), 1u) << s_log;
    // Nothing of the scene went wrong.
    for (const char* failure : {"! Sample", "! The wallmark", "! No bone"})
        EXPECT_TRUE(Lines(failure).empty()) << Lines(failure)[0];
}

TEST_F(ZelkModels, TheRayLeavesAWallmarkAndPicksABoneInFrontOfTheCamera)
{
    ASSERT_NO_FATAL_FAILURE(ExpectRun());
    const auto scene = Scene();
    const std::string wallmarkPrefix = "* Wallmark added to [" + scene.at("skeleton") + "]: ";
    const std::vector<std::string> wallmark = Lines(wallmarkPrefix, " faces");
    ASSERT_EQ(wallmark.size(), 1u) << s_log;
    EXPECT_GT(std::atoi(wallmark[0].c_str() + wallmarkPrefix.size()), 0) << wallmark[0];
    const std::vector<std::string> picked = Lines("* Bone picked on [" + scene.at("skeleton") + "]: [");
    ASSERT_EQ(picked.size(), 1u) << s_log;
    const size_t at = picked[0].find("] at range ");
    ASSERT_NE(at, std::string::npos) << picked[0];
    const float range = std::strtof(picked[0].c_str() + at + 11, nullptr);
    // The hit lies in front of the camera, no farther than just past the skeleton's placement.
    const SVec eye = Vec(scene.at("camera_position")), place = Vec(scene.at("skeleton_position"));
    const SVec d = Sub(place, eye);
    EXPECT_GT(range, 0.f) << picked[0];
    EXPECT_LT(range, std::sqrt(Dot(d, d)) + 1.f) << picked[0];
    // The wallmark comes before the pick, both before the first frame's report.
    const size_t wallmarkAt = s_log.find("* Wallmark added");
    const size_t pickedAt = s_log.find("* Bone picked");
    const size_t frameAt = s_log.find("* Frame ");
    EXPECT_LT(wallmarkAt, pickedAt);
    EXPECT_LT(pickedAt, frameAt);
}

TEST_F(ZelkModels, EachSecondReportsTheFramesDrawsAndTheStopDeletesTheModels)
{
    ASSERT_NO_FATAL_FAILURE(ExpectRun());
    // A static mesh, two meshes of the hierarchy and two skinned parts at least, and the swinging bone
    // at another angle from one report to another: the skeleton is calculated as the frames go.
    std::vector<float> angles;
    for (const std::string& line : Lines("* Frame ", " degrees")) {
        unsigned frame = 0, draws = 0, triangles = 0;
        char bone[64] = "";
        float angle = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "* Frame %u: %u draws, %u triangles; bone [%63[^]]] at %f degrees", &frame,
                              &draws, &triangles, bone, &angle),
                  5)
            << line;
        EXPECT_GE(draws, 5u) << line;
        EXPECT_GT(triangles, 0u) << line;
        angles.push_back(angle);
    }
    ASSERT_GE(angles.size(), 3u) << s_log;
    // Degrees, within the swing's half-radian amplitude.
    EXPECT_GT(*std::max_element(angles.begin(), angles.end()) - *std::min_element(angles.begin(), angles.end()), 1.f);
    for (float a : angles)
        EXPECT_LE(std::fabs(a), 28.7f) << a;
    ASSERT_TRUE(HasLine("* Sample models deleted: 3")) << s_log;
    EXPECT_LT(s_log.find("* Sample models deleted"), s_log.find("stopped after"));
}

TEST_F(ZelkModels, TheLevelFrameShowsEachModelAtItsProjectedPlace)
{
    ASSERT_NO_FATAL_FAILURE(ExpectRun());
    ASSERT_TRUE(s_frame.ok()) << "no shot of the level (presents 10, 20, 40)";
    // The level ran at least as many frames as that present's number, so the present showed the level.
    const size_t stopped = s_log.find("stopped after ");
    ASSERT_NE(stopped, std::string::npos);
    ASSERT_GE(std::atoi(s_log.c_str() + stopped + 14), s_present) << "present " << s_present << " came after the level";
    const auto scene = Scene();
    const u32 background = u32(std::stoul(scene.at("background"), nullptr, 0)) & 0xFFFFFF;
    // The corners are the background: the frame was cleared and no model reaches them.
    for (const auto& p : {std::pair<u32, u32>{2, 2}, {s_frame.width - 3, 2}, {2, s_frame.height - 3}})
        EXPECT_EQ(s_frame.at(p.first, p.second), background) << p.first << ", " << p.second;
    const SVec eye = Vec(scene.at("camera_position")), target = Vec(scene.at("camera_target"));
    const float fov = std::stof(scene.at("fov"));
    for (const char* key : {"static", "hierarchy", "skeleton"}) {
        // The screen rectangle of the model's box where the level placed it.
        SVec lo, hi;
        ASSERT_TRUE(ModelBox(s_dir / "gamedata" / "meshes" / (scene.at(key) + ".ogf"), lo, hi)) << key;
        const SVec at = Vec(scene.at(std::string(key) + "_position"));
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (int corner = 0; corner < 8; ++corner) {
            const SVec p = {at.x + (corner & 1 ? hi.x : lo.x), at.y + (corner & 2 ? hi.y : lo.y),
                            at.z + (corner & 4 ? hi.z : lo.z)};
            float px = 0, py = 0;
            ASSERT_TRUE(Project(p, eye, target, fov, s_frame.width, s_frame.height, px, py)) << key;
            x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
        }
        ASSERT_GE(x0, 0.f) << key << " is not all on the screen";
        ASSERT_LE(x1, float(s_frame.width)) << key << " is not all on the screen";
        // A fair share of the rectangle shows the model.
        int inside = 0;
        for (u32 y = u32(std::max(0.f, y0)); y < u32(std::min(float(s_frame.height), y1)); ++y)
            for (u32 x = u32(x0); x < u32(x1); ++x)
                inside += s_frame.at(x, y) == kModelColor;
        const float area = (x1 - x0) * (y1 - y0);
        EXPECT_GT(float(inside), 0.1f * area) << key << " in " << x0 << ".." << x1 << " x " << y0 << ".." << y1;
    }
}

} // namespace
