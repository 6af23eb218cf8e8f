// The level's camera manager and its effectors.
//
// Placeholder until the camera manager is built: only the camera inertia
// values that the console commands "cam_inert" and "cam_slide_inert" bind.
#pragma once

// Inertia of the managed camera ("cam_inert", 0..1).
extern float psCamInert;
// Inertia of the camera slide, read by the game module ("cam_slide_inert", 0..1).
extern float psCamSlideInert;
