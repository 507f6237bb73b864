// Loads arbitrary bytes into the picture control as a file's contents (GIF animations and the stills of
// every format the image reader knows) and shows them. Run with an allocation limit (`./run fuzz` sets
// one): a picture that makes the control allocate far beyond what its screen can show is a finding.

#include "tests/fuzz/PictureRun.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The last byte of the input also says how many frames the animation draws.
    const int frames = size == 0 ? 0 : data[size - 1] % 8;
    (void)fuzzing::ShowPicture(std::span(data, size), frames);
    return 0;
}
