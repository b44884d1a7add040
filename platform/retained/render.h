// The renderer's entry points inside the engine (the stages behind them: render_pipeline.h).
#pragma once

#include "platform/retained/internal.h"

namespace retained {

// Worker threads of the renderer (the calling thread counts as one).
int renderThreadCount();
void setRenderThreadCount(int threads);

// The most vertices and triangles a share of whole instances holds (render.cpp); at least 1.
std::size_t renderShareLimit();
void setRenderShareLimit(std::size_t limit);

} // namespace retained
