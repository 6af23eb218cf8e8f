// Loading a 1 MB ini file (CInifile: parse, index, sort) beside the baseline
// of reading the same file and splitting it into lines, in the same run. The
// target is a load at most 3x the baseline with owned line strings.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/core/zkIni.h"

namespace {

const std::string& ini_file()
{
    static std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / ("zk_ini_bench_" + std::to_string(::getpid()) + ".ltx")).string();
        std::string text;
        int s = 0;
        while (text.size() < 1024 * 1024) {
            text += "[section_" + std::to_string(s) + "]";
            text += s > 0 && s % 10 == 0 ? ":section_" + std::to_string(s - 1) + "\r\n" : "\r\n";
            for (int k = 0; k < 24; ++k)
                text +=
                    "key_" + std::to_string(k) + " = " + std::to_string(s * 100 + k) + ", 0.5, value text ; note\r\n";
            text += "\r\n";
            ++s;
        }
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        std::atexit([] { std::filesystem::remove(ini_file()); });
        return p;
    }();
    return path;
}

std::string read_file(const std::string& path)
{
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    std::fseek(f, 0, SEEK_END);
    bytes.resize(size_t(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    bytes.resize(got);
    std::fclose(f);
    return bytes;
}

void BM_IniLoad(benchmark::State& state)
{
    const std::string& path = ini_file();
    for (auto _ : state) {
        CInifile ini(path.c_str());
        benchmark::DoNotOptimize(ini.sections().size());
    }
}
BENCHMARK(BM_IniLoad)->Unit(benchmark::kMillisecond);

// Baseline: the file read whole and split into owned line strings.
void BM_ReadAndSplitLines(benchmark::State& state)
{
    const std::string& path = ini_file();
    for (auto _ : state) {
        const std::string bytes = read_file(path);
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < bytes.size()) {
            size_t eol = bytes.find('\n', pos);
            if (eol == std::string::npos) eol = bytes.size();
            lines.emplace_back(bytes, pos, eol - pos);
            pos = eol + 1;
        }
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(BM_ReadAndSplitLines)->Unit(benchmark::kMillisecond);

// A stricter baseline: lines as views into the read buffer, nothing copied.
void BM_ReadAndSplitLineViews(benchmark::State& state)
{
    const std::string& path = ini_file();
    for (auto _ : state) {
        const std::string bytes = read_file(path);
        std::vector<std::string_view> lines;
        size_t pos = 0;
        while (pos < bytes.size()) {
            size_t eol = bytes.find('\n', pos);
            if (eol == std::string::npos) eol = bytes.size();
            lines.emplace_back(bytes.data() + pos, eol - pos);
            pos = eol + 1;
        }
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(BM_ReadAndSplitLineViews)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
