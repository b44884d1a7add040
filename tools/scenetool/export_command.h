// scenetool export: a scene file written as a standard model file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// export [FILE] -o OUT.glb|OUT.gltf|OUT.obj|OUT.ply|OUT.stl
// FILE defaults to trans.dat. Exit status: 0 written; 1 the scene is refused
// (the message of `scenetool check`) or the model cannot be written; 2 bad
// arguments or a scene file that cannot be opened (as `check`).
int runModelExport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
