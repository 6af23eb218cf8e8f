// The string container under many threads (labels: threads): every thread
// docks, copies and drops overlapping texts while others clean; equal texts
// must always come back as one record with an exact count.
#include "platform/core/shared_str.h"
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

TEST(StringContainerThreads, EqualTextsGiveOneRecordAcrossThreads)
{
    constexpr int k_threads = 8, k_texts = 500;
    std::vector<std::vector<str_value*>> seen(k_threads, std::vector<str_value*>(k_texts));
    std::vector<std::vector<shared_str>> held(k_threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t)
        threads.emplace_back([t, &seen, &held] {
            for (int i = 0; i < k_texts; ++i) {
                // Each thread walks the texts in its own order.
                const int n = (i * 7 + t * 131) % k_texts;
                shared_str s(("mt_text_" + std::to_string(n)).c_str());
                seen[t][n] = s._get();
                held[t].push_back(s);
                shared_str copy = s;
                shared_str dropped(("mt_drop_" + std::to_string(n % 37)).c_str());
            }
        });
    for (auto& th : threads)
        th.join();
    for (int n = 0; n < k_texts; ++n) {
        for (int t = 1; t < k_threads; ++t)
            ASSERT_EQ(seen[0][n], seen[t][n]) << n;
        EXPECT_EQ(seen[0][n]->dwReference.load(), u32(k_threads)) << n;
    }
}

TEST(StringContainerThreads, CleanRacesWithDockingSafely)
{
    std::atomic<bool> stop{false};
    std::thread cleaner([&stop] {
        while (!stop.load())
            g_pStringContainer->clean();
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < 20000; ++i) {
                shared_str s(("race_" + std::to_string((i + t) % 64)).c_str());
                ASSERT_EQ(std::string(s.c_str()), "race_" + std::to_string((i + t) % 64));
                ASSERT_GE(s._get()->dwReference.load(), 1u);
            }
        });
    for (auto& w : workers)
        w.join();
    stop = true;
    cleaner.join();
    g_pStringContainer->clean();
    shared_str fresh("race_1");
    EXPECT_EQ(fresh._get()->dwReference.load(), 1u);
}
