// Placeholder of the object base: loading reads nothing yet.
#include "world/Object.h"

CObject::~CObject() {}

void CObject::Load(LPCSTR) {}
