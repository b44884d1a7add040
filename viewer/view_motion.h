// The view in motion: while the camera moves (keys held, mouse drags) the window draws the
// scene's coarse copy (coarse_level.h), which is built in the background after a context's
// first full picture; once the view has rested kRestMs the full scene is drawn again. Every
// picture that stays on screen is therefore the full one. No Qt, no window: the window calls
// these from its paint, its key and mouse handlers and its timer tick.
#pragma once

#include <cstdint>

#include "viewer/coarse_level.h"
#include "viewer/viewer_state.h"

// Quiet time after the last move after which the view is at rest and the full scene is drawn.
inline constexpr std::int64_t kRestMs = 200;
// Scenes of fewer triangles are drawn whole even while moving: their frame is fast enough.
inline constexpr std::uint64_t kCoarseFromTriangles = 300000;

// Milliseconds of a steady clock (the times the functions below take).
std::int64_t viewerClockMs();

// A move of the view (a navigation key, a drag, the wheel): the paints that follow draw the
// coarse copy when there is one, until the view rests.
void noteViewMoving(ViewerState& state, std::int64_t nowMs);
void noteViewMoving(ViewerState& state);

// The timer's question: true when the view has just come to rest (kRestMs after the last move)
// with the coarse picture on screen, so the window must paint the full one. Ends the motion.
bool viewComesToRest(ViewerState& state, std::int64_t nowMs);

// The view at rest at once (Copy takes the full picture): true when the coarse picture is on
// screen and a paint must follow.
bool settleView(ViewerState& state);

// After a full picture: starts the background build of the coarse copy of meshRootA's meshes,
// once per context, when they hold at least minTriangles triangles. The build reads the meshes
// only; nothing may change them until it has been adopted or stopped.
void startCoarseBuild(ViewerState& state, std::uint64_t minTriangles = kCoarseFromTriangles,
                      const CoarseLevelOptions& options = {});

// On the engine's thread, when the background build has finished: its meshes made into
// meshRootCoarse. True when the copy was adopted by this call.
bool adoptCoarseBuild(ViewerState& state);

// Whether a build is running (not yet adopted).
bool coarseBuildRunning(const ViewerState& state);

// Cancels a running build and waits for its thread; releases meshRootCoarse. Safe to call
// more than once; the release of the context runs it first.
void stopCoarseLevel(ViewerState& state);

// The coarse copy made on the calling thread, at once (tests, tools): true when meshRootCoarse
// exists afterwards.
bool buildCoarseLevelNow(ViewerState& state, const CoarseLevelOptions& options = {});
