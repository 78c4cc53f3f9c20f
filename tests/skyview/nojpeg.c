/* Preloaded into the standalone program by the sky's end-to-end test: every
 * JPEG header read fails the way a damaged file does, so the baked pictures
 * cannot be read while everything else (the WebP still) still decodes. */
#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>
#include <jpeglib.h>

int jpeg_read_header(j_decompress_ptr cinfo, boolean require_image)
{
    (void) require_image;
    /* The framework's decoder keeps its failure flag in client_data. */
    if (cinfo->client_data != NULL)
        *(bool*) cinfo->client_data = true;
    return JPEG_SUSPENDED;
}
