#include "base/core/UpdateableRendered.h"

std::vector<UpdateableRendered*> renderedUpdateables;
