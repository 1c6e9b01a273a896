#pragma once

#include <vector>

// Removes the first element equal to p by moving the last element into its place;
// the order of the rest is not kept. Nothing happens when p is absent.
template <typename T>
void eraseFromPointerVector(std::vector<T*>& v, const T* p) {
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (*it != p) continue;
        *it = v.back();
        v.pop_back();
        return;
    }
}
