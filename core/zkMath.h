// All of the engine's math in one include: scalar helpers, vectors, matrices,
// quaternions, boxes, spheres, planes, oriented boxes, cylinders, colours,
// rectangles, and the bit-flag word.
#pragma once
#include "core/_box3.h"
#include "core/_color.h"
#include "core/_cylinder.h"
#include "core/_flags.h"
#include "core/_matrix.h"
#include "core/_matrix33.h"
#include "core/_obb.h"
#include "core/_plane.h"
#include "core/_quaternion.h"
#include "core/_rect.h"
#include "core/_sphere.h"
#include "core/_vector2.h"
#include "core/_vector3.h"
#include "core/_vector4.h"
#include "core/zkFloat.h"
