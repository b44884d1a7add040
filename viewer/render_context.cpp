/*
 * Builds the render context on a window in a fixed order: it releases the old context, then
 * creates the scene frames, a clipper bound to the window, a device and viewport of the client
 * size, and finally loads the scene. The first failing step shows its message and returns 0, and
 * the handles already made stay for the teardown.
 */
#include "viewer/render_context.h"

#include "platform/retained/retained.h"
#include "platform/winapi/winapi.h"
#include "viewer/scene_assembly.h"
#include "viewer/scene_file.h"

namespace {

int fail(HWND window, const char* text) {
    MessageBoxA(window, text, nullptr, MB_ICONERROR);
    return 0;
}

} // namespace

int createDeviceAndViewport(ViewerState& state, HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    const int width = client.right;
    const int height = client.bottom;
    // A zero-sized client area gives 0 with no message of its own, so the caller reports
    // kMsgNoViewport.
    if (width <= 0 || height <= 0)
        return 0;
    if (!created(state.rmDevice, [&](IDirect3DRMDevice** out) {
            return state.rmRoot->CreateDeviceFromClipper(state.rmClipper, nullptr, width, height,
                                                         out);
        }))
        return 0;
    return createViewport(state) ? 1 : 0;
}

int buildRenderContext(ViewerState& state, HWND window, const char* scenePath) {
    // Releasing first keeps an earlier context's objects from outliving a rebuild at resize.
    releaseRenderContext(state);

    if (const char* failure = createSceneFrames(state))
        return fail(window, failure);
    if (!created(state.rmClipper,
                 [](IDirectDrawClipper** out) { return DirectDrawCreateClipper(0, out, nullptr); }))
        return fail(window, kMsgNoClipper);
    // Any nonzero status counts as failure here.
    if (state.rmClipper->SetHWnd(0, window) != 0)
        return fail(window, kMsgNoClipperWindow);
    if (createDeviceAndViewport(state, window) == 0)
        return fail(window, kMsgNoViewport);
    if (loadScene(state, scenePath) == 0)
        return fail(window, kMsgNoScene);
    return 1;
}

int buildRenderContext(HWND window) {
    return buildRenderContext(viewerState, window, kSceneFileName);
}
