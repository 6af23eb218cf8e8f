// The render-state cache. Placeholder: only the operations the device calls, with no effect.
#include "render/R_Backend.h"

CBackend RCache;

void CBackend::OnDeviceCreate() {}
void CBackend::OnDeviceDestroy() {}
void CBackend::OnFrameBegin() {}
void CBackend::OnFrameEnd() {}
void CBackend::set_xform_view(const Fmatrix&) {}
void CBackend::set_xform_project(const Fmatrix&) {}
// Placeholder: no buffer is made.
void CBackend::CreateQuadIB() {}
