// Where an MP3 file's ID3v2 tag ends and its audio begins, read from the
// bytes alone: the tagging checks with it that the audio stayed as it was,
// and the undo puts an old tag back in front of the audio with it. Needs
// no tag library, so the undo works in every build.
#pragma once

#include <cstddef>
#include <string_view>

namespace trelmo {

// The end of an ID3v2 tag at the start (its header, its size, a v2.4
// footer), or 0 when there is none or its size does not fit the bytes.
size_t Id3v2TagEnd(std::string_view Bytes);

}  // namespace trelmo
