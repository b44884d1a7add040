// The whole content of a file as bytes, for tests that look at what a program wrote: empty
// when the file cannot be opened.
#pragma once

#include <cstdio>
#include <string>

inline std::string readFileBytes(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}
