// What a guarded import child writes on its stderr, passed on to the caller
// segment by segment (a segment ends at '\n' or '\r', so progress lines pass
// at once), holding back the model library's own assertion text and the
// sanitizer reports whose stacks start in the library: the library's faults
// are told as one reason by the guard, ours are passed on whole.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

class ChildOutputRelay {
  public:
    explicit ChildOutputRelay(std::ostream& out) : out_(out) {}
    void take(const char* data, std::size_t n);
    // Passes on what is left once the child has closed its stderr.
    void finish();
    // The library's assertion text held back ("" when none).
    const std::string& held() const { return held_; }

  private:
    void endReport();
    void flushSegment();

    std::ostream& out_;
    std::string pending_;
    std::string held_;
    std::string report_;
    bool inReport_ = false;
    bool lastHeld_ = false; // the last report ended was held back
};
