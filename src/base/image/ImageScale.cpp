/*
 * Each call builds a temporary ImageScaler, so the column table is computed anew and no blended
 * rows outlast the call.
 */
#include "base/image/ImageScale.h"

#include "base/image/ImageScaler.h"

void scaleImageRows(const u8* source, u32 sourceWidth, u32 sourceHeight, u32 channels,
                    u8* destination, u32 destinationWidth, u32 destinationHeight,
                    u32 destinationPitch, u32 firstRow, u32 rowCount) {
    ImageScaler(sourceWidth, sourceHeight, channels, destinationWidth, destinationHeight)
        .scaleRows(source, destination, destinationPitch, firstRow, rowCount);
}

void scaleImage(const u8* source, u32 sourceWidth, u32 sourceHeight, u32 channels, u8* destination,
                u32 destinationWidth, u32 destinationHeight, u32 destinationPitch) {
    // Starting at row 0 with destinationHeight rows covers the whole image, so both entry points
    // share one path.
    scaleImageRows(source, sourceWidth, sourceHeight, channels, destination, destinationWidth,
                   destinationHeight, destinationPitch, 0, destinationHeight);
}
