// The renderer's entry points inside the engine (the stages behind them: render_pipeline.h).
#pragma once

#include "platform/retained/internal.h"

namespace retained {

// Worker threads of the renderer (the calling thread counts as one).
int renderThreadCount();
void setRenderThreadCount(int threads);

} // namespace retained
