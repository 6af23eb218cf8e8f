// The sound stand-in across threads: the sound update moves the listener on the
// device's secondary thread while the primary thread asks where it is.
// labels: threads
#include "platform/sound/Sound.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {
TEST(SoundThreads, ListenerPositionIsReadWhileTheUpdateMovesIt)
{
    CSound_manager_interface::_create(1);
    ASSERT_NE(Sound, nullptr);
    std::atomic<bool> stop{false};
    // Every position the update writes has x == y, so a torn read shows.
    std::thread secondary([&] {
        for (int k = 0; !stop.load(); ++k) {
            const float v = float(k % 1000);
            Sound->update(Fvector3{v, v, 0}, Fvector3{0, 0, 1}, Fvector3{0, 1, 0});
        }
    });
    int torn = 0;
    for (int k = 0; k < 20000; ++k) {
        const Fvector3& p = Sound->listener_position();
        if (p.x != p.y) ++torn;
    }
    stop = true;
    secondary.join();
    EXPECT_EQ(torn, 0);
    CSound_manager_interface::_destroy();
}
} // namespace
