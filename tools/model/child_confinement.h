// Confinement of the import's child before it touches the model: the kernel's
// Landlock limits its file access to reading the model's folder tree and
// writing its staging folder, and a seccomp filter keeps it from the network,
// from starting programs and from touching other processes. Each applies
// where the running kernel offers it; the result says which did.
#pragma once

#include <string>
#include <vector>

struct Confinement {
    int landlockAbi = 0;       // 0: file access not confined (the kernel lacks Landlock)
    bool seccomp = false;      // system calls filtered
    std::string landlockError; // why not, when the kernel has it but it failed
    std::string seccompError;

    // One line for --verbose: what is confined and what is not, and why.
    std::string describe() const;
};

// Confines the calling process for good (and the threads it starts later):
// it may read files and folders under `readRoots`, read and write under
// `writeFolder`, and nothing else of the file system (libraries already
// loaded stay usable); it may not create sockets, run programs, start
// processes (threads are allowed), or signal, trace or read other processes.
Confinement confineImportChild(const std::vector<std::string>& readRoots,
                               const std::string& writeFolder);
