// The debug-drawing object. Placeholder: device life with no effect.
#include "render/D3DUtils.h"

CDrawUtilities DUImpl;

void CDrawUtilities::OnDeviceCreate() {}
void CDrawUtilities::OnDeviceDestroy() {}
