// The environment: the weather blended over game time.
//
// Placeholder until the environment is built: only the far-plane scale that
// the console command "rs_vis_distance" binds.
#pragma once

// Scale of the blended far plane ("rs_vis_distance", 0.4..1.5).
extern float psVisDistance;
