// The math helpers' only data: the shared identity matrix.
#include "core/zkMath.h"

const Fmatrix Fidentity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
