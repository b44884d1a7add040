// The double-precision point of scene files and of everything that reads or
// writes them, in scene coordinates (the file's units, x mirrored on reading);
// +z is the camera's up axis. Header only.
#pragma once

struct Vec3d {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};
