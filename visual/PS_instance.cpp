// Particle-system instances: life, queues and teardown.
#include "visual/PS_instance.h"

#include "visual/Render.h"
#include "world/IGame_Persistent.h"

#include <algorithm>
#include <cmath>
#include <limits>

CPS_Instance::CPS_Instance(bool destroyOnGameLoad)
    : ISpatial(g_SpatialSpace), ISheduled(), IRenderable(this), m_destroyOnGameLoad(destroyOnGameLoad),
      m_lifeTime(0x7FFFFFFF), m_autoRemove(TRUE), m_dead(FALSE)
{
    m_rosAllowed = FALSE; // particles never get renderer per-object data
    if (g_pGamePersistent) g_pGamePersistent->m_particlesActive.insert(this);
}

CPS_Instance::~CPS_Instance()
{
    if (g_pGamePersistent) {
        g_pGamePersistent->m_particlesActive.erase(this);
        auto& destroy = g_pGamePersistent->m_particlesToDestroy;
        destroy.erase(std::remove(destroy.begin(), destroy.end(), this), destroy.end());
        auto& play = g_pGamePersistent->m_particlesToPlay;
        play.erase(std::remove(play.begin(), play.end(), this), play.end());
    }
    spatial_unregister();
    shedule_unregister();
}

void CPS_Instance::PSI_internal_delete()
{
    delete this;
}

void CPS_Instance::PSI_destroy()
{
    m_dead = TRUE;
    m_lifeTime = 0;
    if (!g_pGamePersistent) return;
    auto& destroy = g_pGamePersistent->m_particlesToDestroy;
    if (std::find(destroy.begin(), destroy.end(), this) == destroy.end()) destroy.push_back(this);
}

void CPS_Instance::PSI_SetLifeTime(float seconds)
{
    const float ms = std::floor(seconds * 1000.f);
    // A life beyond what s32 holds is no limit (or over long ago); NaN is no life at all. The
    // bounds are powers of two, exact in float: ms below 2^31 converts safely.
    if (std::isnan(ms))
        m_lifeTime = 0;
    else if (ms >= 2147483648.f)
        m_lifeTime = std::numeric_limits<s32>::max();
    else if (ms <= -2147483648.f)
        m_lifeTime = std::numeric_limits<s32>::min();
    else
        m_lifeTime = s32(ms);
}

void CPS_Instance::shedule_Update(u32 deltaMs)
{
    if (m_ros && Render) {
        Render->ros_delete(m_ros);
        m_ros = nullptr;
    }
    // Counted down in 64 bits and held at the s32 floor: a life that went on long past its end
    // (automatic removal cleared) must not wrap round to a long life.
    m_lifeTime = s32(std::max<s64>(s64(m_lifeTime) - s64(deltaMs), std::numeric_limits<s32>::min()));
    if (!m_dead && m_autoRemove && m_lifeTime <= 0) PSI_destroy();
}
