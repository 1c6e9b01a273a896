#pragma once

#include "base/util/MathTypes.h"

// Answers whether a spot is free of the other animals of a herd.
class IProximityQuery {
public:
    virtual ~IProximityQuery() = default;
    // True when the disc of radius around position is taken by an animal other than
    // (typeIndex, indexInType).
    virtual bool isPositionOccupied(const Vector3& position, f32 radius, u32 typeIndex,
                                    u32 indexInType) = 0;
};

// Every spot is free.
class NullProximityQuery : public IProximityQuery {
public:
    bool isPositionOccupied(const Vector3&, f32, u32, u32) override { return false; }
};
