#pragma once

#include <vector>

// The period of a swing sampled once a step: the upward zero crossings of its angle,
// interpolated within their step, and the mean time between them.
class SwingPeriod {
public:
    SwingPeriod(float step, float startAngle) : step(step), previous(startAngle) {}

    // The angle after the given step's index, in step order.
    void add(unsigned index, float angle) {
        if (previous < 0.0f && angle >= 0.0f)
            crossings.push_back((static_cast<float>(index) - angle / (angle - previous)) * step);
        previous = angle;
    }

    unsigned swings() const {
        return crossings.empty() ? 0 : static_cast<unsigned>(crossings.size() - 1);
    }

    // The mean period from the skip-th crossing on (earlier swings may still settle).
    float period(unsigned skip = 0) const {
        if (crossings.size() < skip + 2) return 0.0f;
        return (crossings.back() - crossings[skip]) /
               static_cast<float>(crossings.size() - 1 - skip);
    }

private:
    float step;
    float previous;
    std::vector<float> crossings;
};
