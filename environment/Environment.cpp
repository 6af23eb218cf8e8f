// Placeholder of the environment: the far-plane scale; the operations do nothing yet.
#include "environment/Environment.h"

float psVisDistance = 1.0f;

CEnvironment::~CEnvironment() {}
void CEnvironment::load() {}
void CEnvironment::unload() {}
void CEnvironment::mods_load() {}
void CEnvironment::mods_unload() {}
void CEnvironment::OnFrame() {}
