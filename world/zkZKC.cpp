#include "world/zkZKC.h"

zkZKC ZKC;

// No collider is embedded yet, so there is no result list to empty.
void zkZKC::r_clear() {}
