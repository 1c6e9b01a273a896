#include "base/animals/AnimalLocomotionConfig.h"

#include <cstring>

AnimalLocomotionConfig::AnimalLocomotionConfig() {
    std::memset(transitionTable, NoTransition, sizeof(transitionTable));
}
