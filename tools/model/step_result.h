// The outcome of one step of the model work (the import in its child, the
// guard around it, the command over both): a status and, when the step
// failed, why, as one line that names what it is about and carries no
// program prefix ("m.ply: holds no meshes"). Each caller words it for its
// own user ("scenetool: ...", "scenetool thumbnail: ...").
#pragma once

#include <string>
#include <utility>

struct StepResult {
    int status = 0;     // 0: done; else the step's exit status (1 to 255)
    std::string reason; // empty when done, and when nothing more is known

    StepResult() = default;
    // A bare status converts (work that has no reason to give).
    StepResult(int stepStatus, std::string why = {}) // NOLINT(google-explicit-constructor)
        : status(stepStatus), reason(std::move(why)) {}
    bool done() const { return status == 0; }
};
