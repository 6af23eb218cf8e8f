// Placeholder of the environment: the far-plane scale only.
#include "environment/Environment.h"

float psVisDistance = 1.0f;
