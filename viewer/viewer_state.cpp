#include "viewer/viewer_state.h"

// Dynamically initialised: the small fields get their initial values before
// main, the tables stay in zero-filled static storage.
ViewerState viewerState;
