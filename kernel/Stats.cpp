// On-screen statistics. Placeholder: only the operations the device calls, doing nothing.
#include "kernel/Stats.h"

CStats::CStats() {}
CStats::~CStats() {}
void CStats::OnDeviceCreate() {}
void CStats::OnDeviceDestroy() {}
void CStats::Show() {}
