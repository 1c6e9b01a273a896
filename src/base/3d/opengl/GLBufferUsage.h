#pragma once

#include "base/3d/opengl/GLFunctions.h"
#include "base/util/Types.h"

// OpenGL buffer usage of a description's usage word: exactly static (with or without
// write-only) is static drawing, 14 streaming, everything else dynamic.
GLenum glBufferUsage(u32 usage);
// Whether buffers of this usage are only written through mappings.
bool isWriteOnlyUsage(u32 usage);
