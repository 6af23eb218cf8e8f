// Placeholder of the camera manager: the inertia values only.
#include "world/CameraManager.h"

float psCamInert = 0.7f;
float psCamSlideInert = 0.25f;
