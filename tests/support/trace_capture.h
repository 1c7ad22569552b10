// Every trace line of the process's logger, whatever its level, for the life of the object.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "VelLogWrapper.h"

class TraceCapture {
  public:
    typedef std::pair<int, std::string> Line;  // level, text without the final newline

    TraceCapture() { getVelLogFs()->setObserver(&TraceCapture::observe, this); }
    ~TraceCapture() { getVelLogFs()->setObserver(nullptr, nullptr); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    const std::vector<Line>& lines() const { return lines_; }
    void clear() { lines_.clear(); }

    bool contains(const std::string& text) const { return count(text) > 0; }
    int count(const std::string& text) const {
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                              [&](const Line& l) { return l.second == text; }));
    }
    // Lines that begin with the prefix, in order.
    std::vector<Line> startingWith(const std::string& prefix) const {
        std::vector<Line> out;
        for (const Line& l : lines_) {
            if (l.second.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        }
        return out;
    }

  private:
    static void observe(int level, const char* text, void* context) {
        static_cast<TraceCapture*>(context)->lines_.emplace_back(level, text ? text : "");
    }
    std::vector<Line> lines_;
};
