// Particle-system instances: life, queues and teardown.
#include "visual/PS_instance.h"

#include "visual/Render.h"
#include "world/IGame_Persistent.h"

#include <algorithm>
#include <cmath>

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
    m_lifeTime = s32(std::floor(seconds * 1000.f));
}

void CPS_Instance::shedule_Update(u32 deltaMs)
{
    if (m_ros && Render) {
        Render->ros_delete(m_ros);
        m_ros = nullptr;
    }
    m_lifeTime -= s32(deltaMs);
    if (!m_dead && m_autoRemove && m_lifeTime <= 0) PSI_destroy();
}
